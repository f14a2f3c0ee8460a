/*
 * Converts import statuses, source checks, reuse proofs and jobs to JSON values and back, and
 * writes destinations. The readers go through small helpers that turn a missing key or a wrong
 * type into one error, and TRY hands the first such error straight to the caller, so a reader
 * yields a whole record or none. Records nest: a list reads jobs, a job may read a proof, and a
 * proof reads its two checks. Keys are spelled out separately in writer and reader, so a renamed
 * key has to change in both.
 */
#include "TessaryProject/import/import_records.hpp"

#include "base/try.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {
namespace {

using platform::JsonValue;

// The key is quoted in the message, so the failing member can be told from the error alone. Where
// a whole value has the wrong shape, callers pass a label such as "job" or "payload" instead.
StoreError invalidRecord(std::string_view key) {
    return StoreError{"invalid_record", "A stored import record is damaged (\"" + std::string(key) + "\")."};
}

// A present member that is not null.
const JsonValue* member(const JsonValue& json, std::string_view key) {
    // Folds null into absent, so the helpers below need a single pointer test for both.
    const JsonValue* value = json.find(key);
    return value && !value->is_null() ? value : nullptr;
}

// Only presence and type are checked; an empty string is accepted as a value.
Result<std::string> required_text(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value || !value->is_string()) return std::unexpected(invalidRecord(key));
    return value->as_string();
}

// Keeps three outcomes apart: absent succeeds with nothing, a string succeeds with its text, and
// another type fails, so a damaged optional is not mistaken for one left out.
Result<std::optional<std::string>> optional_text(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return std::unexpected(invalidRecord(key));
    return value->as_string();
}

// The result has three states, since an absent flag is not the same as a stored false.
Result<std::optional<bool>> optional_flag(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::nullopt;
    if (!value->is_bool()) return std::unexpected(invalidRecord(key));
    return value->as_bool();
}

// Fails under the same key for text that is missing and for text that does not convert from a file
// URL to a path.
Result<std::filesystem::path> required_file(const JsonValue& json, std::string_view key) {
    const auto path = path_from_file_url(TRY(required_text(json, key)));
    if (!path) return std::unexpected(invalidRecord(key));
    return *path;
}

// The pointer is never null on success, which is why the readers dereference it directly in
// *TRY(...).
Result<const JsonValue*> required_member(const JsonValue& json, std::string_view key) {
    const JsonValue* value = member(json, key);
    if (!value) return std::unexpected(invalidRecord(key));
    return value;
}

// Runs before any member lookup in each record reader, so the lookups only ever see an object.
Result<void> require_object(const JsonValue& json, std::string_view what) {
    if (!json.is_object()) return std::unexpected(invalidRecord(what));
    return {};
}

void put_text(JsonValue::Object& object, const char* key, const std::optional<std::string>& value) {
    if (value) object.emplace(key, JsonValue(*value));
}
// Tests whether the flag is set, not its value: a stored false is written out and reads back as
// false.
void put_flag(JsonValue::Object& object, const char* key, const std::optional<bool>& value) {
    if (value) object.emplace(key, JsonValue(*value));
}

bool same_binding(const CompanionBinding& a, const CompanionBinding& b) {
    return a.source == b.source && a.candidates == b.candidates;
}

}  // namespace

// Also decides whether two jobs are equal, because the defaulted comparison of ImportJob compares
// its optional originReuse with this operator.
bool operator==(const OriginReuseProof& a, const OriginReuseProof& b) {
    return a.record == b.record && a.receiptStamp == b.receiptStamp && a.selected == b.selected &&
           a.retained == b.retained && same_binding(a.selectedCompanions, b.selectedCompanions) &&
           same_binding(a.retainedCompanions, b.retainedCompanions) && a.companionHash == b.companionHash;
}

JsonValue to_json(const ImportDestination& destination) {
    return std::visit(
        [](const auto& d) -> JsonValue {
            using D = std::decay_t<decltype(d)>;
            // The last branch takes whatever is neither Main nor Overlay, so a new alternative
            // needs a branch of its own here.
            if constexpr (std::is_same_v<D, ImportDestination::Main>) {
                // An unset index is written as an explicit null instead of being left out: index 3
                // gives {"kind": "main", "index": 3}, no index gives "index": null. The library's
                // projection follows the same pattern.
                return JsonValue::Object{{"kind", "main"}, {"index", d.index ? JsonValue(*d.index) : JsonValue()}};
            } else if constexpr (std::is_same_v<D, ImportDestination::Overlay>) {
                return JsonValue::Object{{"kind", "overlay"}, {"parentId", d.parentID}, {"at", model::to_json(d.at)}};
            } else {
                return JsonValue::Object{{"kind", "library"},
                                         {"projection", d.projection ? JsonValue(*d.projection) : JsonValue()}};
            }
        },
        destination.value);
}

JsonValue to_json(const ImportStatus& status) {
    JsonValue::Object object{{"assetID", JsonValue(status.assetID)}, {"state", JsonValue(status.state)}};
    put_text(object, "message", status.message);
    put_text(object, "code", status.code);
    if (status.attempt) object.emplace("attempt", JsonValue(*status.attempt));
    return JsonValue(std::move(object));
}

Result<ImportStatus> import_status_from_json(const JsonValue& json) {
    TRY_VOID(require_object(json, "status"));
    ImportStatus status;
    status.assetID = TRY(required_text(json, "assetID"));
    status.state = TRY(required_text(json, "state"));
    status.message = TRY(optional_text(json, "message"));
    status.code = TRY(optional_text(json, "code"));
    if (const JsonValue* attempt = member(json, "attempt")) {
        // An unsigned number above INT64_MAX cannot be held by the signed field, so
        // 9223372036854775808 is refused rather than converted. No lower bound is checked here.
        if (!attempt->is_integer() || (attempt->is_unsigned() && attempt->as_uint64() > INT64_MAX))
            return std::unexpected(invalidRecord("attempt"));
        status.attempt = attempt->as_int64();
    }
    return status;
}

JsonValue to_json(const SourceCheck& check) {
    // The source becomes a file URL, while resolvedPath is already text and is stored unchanged.
    return JsonValue(JsonValue::Object{{"source", JsonValue(file_url_string(check.source))},
                                       {"resolvedPath", JsonValue(check.resolvedPath)},
                                       {"stamp", to_json(check.stamp)}});
}

Result<SourceCheck> source_check_from_json(const JsonValue& json) {
    TRY_VOID(require_object(json, "check"));
    SourceCheck check;
    check.source = TRY(required_file(json, "source"));
    check.resolvedPath = TRY(required_text(json, "resolvedPath"));
    // The inner TRY fetches the member or fails on its absence; the outer one passes on a failure
    // to parse it.
    check.stamp = TRY(source_stamp_from_json(*TRY(required_member(json, "stamp"))));
    return check;
}

JsonValue to_json(const OriginReuseProof& proof) {
    JsonValue::Object object{{"record", to_json(proof.record)},
                             {"receiptStamp", to_json(proof.receiptStamp)},
                             {"selected", to_json(proof.selected)},
                             {"retained", to_json(proof.retained)},
                             {"selectedCompanions", to_json(proof.selectedCompanions)},
                             {"retainedCompanions", to_json(proof.retainedCompanions)}};
    put_text(object, "companionHash", proof.companionHash);
    return JsonValue(std::move(object));
}

// Checks the shape of the proof only. Whether its record, checks and bindings fit together is left
// to OriginReuseProof::verify.
Result<OriginReuseProof> origin_reuse_proof_from_json(const JsonValue& json) {
    TRY_VOID(require_object(json, "proof"));
    OriginReuseProof proof;
    proof.record = TRY(import_source_record_from_json(*TRY(required_member(json, "record"))));
    proof.receiptStamp = TRY(source_stamp_from_json(*TRY(required_member(json, "receiptStamp"))));
    proof.selected = TRY(source_check_from_json(*TRY(required_member(json, "selected"))));
    proof.retained = TRY(source_check_from_json(*TRY(required_member(json, "retained"))));
    proof.selectedCompanions = TRY(companion_binding_from_json(*TRY(required_member(json, "selectedCompanions"))));
    proof.retainedCompanions = TRY(companion_binding_from_json(*TRY(required_member(json, "retainedCompanions"))));
    proof.companionHash = TRY(optional_text(json, "companionHash"));
    return proof;
}

JsonValue to_json(const ImportJob& job) {
    JsonValue::Object object{{"assetID", JsonValue(job.assetID)},
                             {"source", JsonValue(file_url_string(job.source))},
                             {"stamp", to_json(job.stamp)}};
    put_text(object, "trackID", job.trackID);
    put_flag(object, "verifyIdentity", job.verifyIdentity);
    put_flag(object, "reusesPlacementSource", job.reusesPlacementSource);
    put_text(object, "interpretationSourceID", job.interpretationSourceID);
    put_text(object, "resolvedPath", job.resolvedPath);
    // The proof is nested as a complete object, so the job carries its evidence with it.
    if (job.originReuse) object.emplace("originReuse", to_json(*job.originReuse));
    put_text(object, "upgradeFrom", job.upgradeFrom);
    return JsonValue(std::move(object));
}

// Members are read in a fixed order and the first bad one is reported: a job lacking both source
// and stamp fails with "source".
Result<ImportJob> import_job_from_json(const JsonValue& json) {
    TRY_VOID(require_object(json, "job"));
    ImportJob job;
    job.assetID = TRY(required_text(json, "assetID"));
    job.source = TRY(required_file(json, "source"));
    job.trackID = TRY(optional_text(json, "trackID"));
    job.stamp = TRY(source_stamp_from_json(*TRY(required_member(json, "stamp"))));
    job.verifyIdentity = TRY(optional_flag(json, "verifyIdentity"));
    job.reusesPlacementSource = TRY(optional_flag(json, "reusesPlacementSource"));
    job.interpretationSourceID = TRY(optional_text(json, "interpretationSourceID"));
    job.resolvedPath = TRY(optional_text(json, "resolvedPath"));
    // A proof that is present must parse completely; otherwise the whole job fails instead of
    // continuing without it.
    if (const JsonValue* proof = member(json, "originReuse"))
        job.originReuse = TRY(origin_reuse_proof_from_json(*proof));
    job.upgradeFrom = TRY(optional_text(json, "upgradeFrom"));
    return job;
}

JsonValue to_json(const std::vector<ImportJob>& jobs) {
    JsonValue::Array array;
    array.reserve(jobs.size());
    for (const ImportJob& job : jobs) array.push_back(to_json(job));
    return JsonValue(std::move(array));
}

// An empty array gives an empty list. One damaged entry fails the whole list, and the jobs read
// before it are dropped.
Result<std::vector<ImportJob>> import_jobs_from_json(const JsonValue& json) {
    if (!json.is_array()) return std::unexpected(invalidRecord("payload"));
    std::vector<ImportJob> jobs;
    for (const JsonValue& entry : json.as_array()) jobs.push_back(TRY(import_job_from_json(entry)));
    return jobs;
}

}  // namespace tessary::project
