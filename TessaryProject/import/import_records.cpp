#include "TessaryProject/import/import_records.hpp"

#include "base/try.hpp"

namespace tessary::project {
namespace {

using platform::JsonValue;

StoreError invalidRecord(std::string_view key) {
    return StoreError{"invalid_record", "A stored import record is damaged (\"" + std::string(key) + "\")."};
}

// A present member that is not null.
const JsonValue* member(const JsonValue& json, std::string_view key) {
    const JsonValue* value = json.find(key);
    return value && !value->is_null() ? value : nullptr;
}

Result<std::string> requiredText(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value || !value->is_string()) return std::unexpected(invalidRecord(key));
    return value->as_string();
}

Result<std::optional<std::string>> optionalText(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return std::unexpected(invalidRecord(key));
    return value->as_string();
}

Result<std::optional<bool>> optionalFlag(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::nullopt;
    if (!value->is_bool()) return std::unexpected(invalidRecord(key));
    return value->as_bool();
}

Result<std::filesystem::path> requiredFile(const JsonValue& json, std::string_view key) {
    const auto path = pathFromFileURL(TRY(requiredText(json, key)));
    if (!path) return std::unexpected(invalidRecord(key));
    return *path;
}

Result<const JsonValue*> requiredMember(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::unexpected(invalidRecord(key));
    return value;
}

Result<void> requireObject(const JsonValue& json, std::string_view what) {
    if (!json.is_object()) return std::unexpected(invalidRecord(what));
    return {};
}

void putText(JsonValue::Object& object, const char* key, const std::optional<std::string>& value) {
    if (value) object.emplace(key, JsonValue(*value));
}
void putFlag(JsonValue::Object& object, const char* key, const std::optional<bool>& value) {
    if (value) object.emplace(key, JsonValue(*value));
}

bool sameBinding(const CompanionBinding& a, const CompanionBinding& b) {
    return a.source == b.source && a.candidates == b.candidates;
}

}  // namespace

bool operator==(const OriginReuseProof& a, const OriginReuseProof& b) {
    return a.record == b.record && a.receiptStamp == b.receiptStamp && a.selected == b.selected &&
           a.retained == b.retained && sameBinding(a.selectedCompanions, b.selectedCompanions) &&
           sameBinding(a.retainedCompanions, b.retainedCompanions) && a.companionHash == b.companionHash;
}

JsonValue to_json(const ImportStatus& status) {
    JsonValue::Object object{{"assetID", JsonValue(status.assetID)}, {"state", JsonValue(status.state)}};
    putText(object, "message", status.message);
    putText(object, "code", status.code);
    if (status.attempt) object.emplace("attempt", JsonValue(*status.attempt));
    return JsonValue(std::move(object));
}

Result<ImportStatus> importStatusFromJson(const JsonValue& json) {
    TRY_VOID(requireObject(json, "status"));
    ImportStatus status;
    status.assetID = TRY(requiredText(json, "assetID"));
    status.state = TRY(requiredText(json, "state"));
    status.message = TRY(optionalText(json, "message"));
    status.code = TRY(optionalText(json, "code"));
    if (const JsonValue* attempt = member(json, "attempt")) {
        if (!attempt->is_integer() || (attempt->is_unsigned() && attempt->as_uint64() > INT64_MAX))
            return std::unexpected(invalidRecord("attempt"));
        status.attempt = attempt->as_int64();
    }
    return status;
}

JsonValue to_json(const SourceCheck& check) {
    return JsonValue(JsonValue::Object{{"source", JsonValue(fileURLString(check.source))},
                                       {"resolvedPath", JsonValue(check.resolvedPath)},
                                       {"stamp", to_json(check.stamp)}});
}

Result<SourceCheck> sourceCheckFromJson(const JsonValue& json) {
    TRY_VOID(requireObject(json, "check"));
    SourceCheck check;
    check.source = TRY(requiredFile(json, "source"));
    check.resolvedPath = TRY(requiredText(json, "resolvedPath"));
    check.stamp = TRY(sourceStampFromJson(*TRY(requiredMember(json, "stamp"))));
    return check;
}

JsonValue to_json(const OriginReuseProof& proof) {
    JsonValue::Object object{{"record", to_json(proof.record)},
                             {"receiptStamp", to_json(proof.receiptStamp)},
                             {"selected", to_json(proof.selected)},
                             {"retained", to_json(proof.retained)},
                             {"selectedCompanions", to_json(proof.selectedCompanions)},
                             {"retainedCompanions", to_json(proof.retainedCompanions)}};
    putText(object, "companionHash", proof.companionHash);
    return JsonValue(std::move(object));
}

Result<OriginReuseProof> originReuseProofFromJson(const JsonValue& json) {
    TRY_VOID(requireObject(json, "proof"));
    OriginReuseProof proof;
    proof.record = TRY(importSourceRecordFromJson(*TRY(requiredMember(json, "record"))));
    proof.receiptStamp = TRY(sourceStampFromJson(*TRY(requiredMember(json, "receiptStamp"))));
    proof.selected = TRY(sourceCheckFromJson(*TRY(requiredMember(json, "selected"))));
    proof.retained = TRY(sourceCheckFromJson(*TRY(requiredMember(json, "retained"))));
    proof.selectedCompanions = TRY(companionBindingFromJson(*TRY(requiredMember(json, "selectedCompanions"))));
    proof.retainedCompanions = TRY(companionBindingFromJson(*TRY(requiredMember(json, "retainedCompanions"))));
    proof.companionHash = TRY(optionalText(json, "companionHash"));
    return proof;
}

JsonValue to_json(const ImportJob& job) {
    JsonValue::Object object{{"assetID", JsonValue(job.assetID)},
                             {"source", JsonValue(fileURLString(job.source))},
                             {"stamp", to_json(job.stamp)}};
    putText(object, "trackID", job.trackID);
    putFlag(object, "verifyIdentity", job.verifyIdentity);
    putFlag(object, "reusesPlacementSource", job.reusesPlacementSource);
    putText(object, "interpretationSourceID", job.interpretationSourceID);
    putText(object, "resolvedPath", job.resolvedPath);
    if (job.originReuse) object.emplace("originReuse", to_json(*job.originReuse));
    putText(object, "upgradeFrom", job.upgradeFrom);
    return JsonValue(std::move(object));
}

Result<ImportJob> importJobFromJson(const JsonValue& json) {
    TRY_VOID(requireObject(json, "job"));
    ImportJob job;
    job.assetID = TRY(requiredText(json, "assetID"));
    job.source = TRY(requiredFile(json, "source"));
    job.trackID = TRY(optionalText(json, "trackID"));
    job.stamp = TRY(sourceStampFromJson(*TRY(requiredMember(json, "stamp"))));
    job.verifyIdentity = TRY(optionalFlag(json, "verifyIdentity"));
    job.reusesPlacementSource = TRY(optionalFlag(json, "reusesPlacementSource"));
    job.interpretationSourceID = TRY(optionalText(json, "interpretationSourceID"));
    job.resolvedPath = TRY(optionalText(json, "resolvedPath"));
    if (const JsonValue* proof = member(json, "originReuse")) job.originReuse = TRY(originReuseProofFromJson(*proof));
    job.upgradeFrom = TRY(optionalText(json, "upgradeFrom"));
    return job;
}

JsonValue to_json(const std::vector<ImportJob>& jobs) {
    JsonValue::Array array;
    array.reserve(jobs.size());
    for (const ImportJob& job : jobs) array.push_back(to_json(job));
    return JsonValue(std::move(array));
}

Result<std::vector<ImportJob>> importJobsFromJson(const JsonValue& json) {
    if (!json.is_array()) return std::unexpected(invalidRecord("payload"));
    std::vector<ImportJob> jobs;
    for (const JsonValue& entry : json.as_array()) jobs.push_back(TRY(importJobFromJson(entry)));
    return jobs;
}

}  // namespace tessary::project
