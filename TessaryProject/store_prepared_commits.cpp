// Commits of prepared two-step operations (imports, Collect Assets) that may have to move onto a newer revision.
#include "TessaryProject/project_store.hpp"

#include <map>

#include "TessaryProject/detail/store_busy.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/model_json.hpp"

namespace tessary::project {

namespace {

// check_fresh_import returns this one error whichever of its checks fails, so the caller learns
// that the request was refused but not why.
const StoreError kNotAnImport{"invalid_request",
                              "A fresh import must contain source-backed import commands at its inspected revision."};
const StoreError kNotACollection{"invalid_request", "A collection must contain only verified source links."};

// A command that is no object, or has no string type, counts as not an import command instead of
// raising an error of its own.
bool is_import_command(const platform::JsonValue& command) {
    const platform::JsonValue* type = command.is_object() ? command.find("type") : nullptr;
    if (type == nullptr || !type->is_string()) return false;
    const std::string& name = type->as_string();
    return name == "register_asset" || name == "append" || name == "add_overlay";
}

// Ties the request to the project it was planned against: the same id and exactly the inspected
// revision. It also proves that commands is a non-empty array of objects, which the rebase in
// commitImport relies on when it uses that member without testing it again.
Result<void> check_fresh_import(const platform::JsonValue& request, const model::Project& inspected) {
    if (!request.is_object() || request.as_object().empty()) return std::unexpected(kNotAnImport);
    const platform::JsonValue* projectId = request.find("projectId");
    if (projectId == nullptr || !projectId->is_string() || projectId->as_string() != inspected.id)
        return std::unexpected(kNotAnImport);
    const platform::JsonValue* expected = request.find("expectedRevision");
    const std::optional<std::uint64_t> revision = expected == nullptr ? std::nullopt : exact_unsigned(*expected);
    if (!revision || *revision > kMaxRevision || *revision != inspected.revision) return std::unexpected(kNotAnImport);
    const platform::JsonValue* commands = request.find("commands");
    if (commands == nullptr || !commands->is_array() || commands->as_array().empty())
        return std::unexpected(kNotAnImport);
    for (const platform::JsonValue& command : commands->as_array()) {
        if (!is_import_command(command)) return std::unexpected(kNotAnImport);
    }
    return {};
}

Result<void> stop_check(std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    return {};
}

// The project as it was planned against, with what background work may change since taken from the committed one.
model::Project adjusted(const model::Project& planned, const model::Project& committed) {
    // Taking these two fields from the committed project hides them from a later comparison, so
    // any other difference still shows. A plan made at revision 7 equals a project now at revision
    // 9 if only transcripts were added in between.
    model::Project copy = planned;
    copy.revision = committed.revision;
    copy.transcripts = committed.transcripts;
    return copy;
}

// Written by the same function as the request's asset, with sorted keys, so that the two can be
// compared as strings.
Result<std::string> asset_text(const model::Asset& asset) {
    const platform::JsonValue value = TRY(from_model(model::jsonObject(asset)));
    return write_compact(value);
}

// Moves the request onto the committed revision, validates it and hands it to the caller's record.
Result<ValidatedRequest> hand_over(const ProjectStore& store, platform::JsonValue next, bool& handedOver,
                                   const ProjectStore::RecordRequest& recordRequest, std::stop_token stop) {
    // For a plan made at revision 7 and a project now at 9, the request goes on expecting 9. Its
    // text has changed, so it is validated again.
    next.as_object()["expectedRevision"] = store.snapshot().project.revision;
    const ValidatedRequest final = TRY(store.validateRequest(TRY(write_compact(next))));
    // Set before the callback runs, so that a project_busy from the callback itself is also
    // reported as a failed commit.
    handedOver = true;
    // The caller records the text as moved to the new revision, not the text it passed in. If
    // recording fails, or a stop is seen right after it, no request is returned to commit.
    TRY_VOID(recordRequest(final.text));
    TRY_VOID(stop_check(stop));
    return final;
}

}  // namespace

// Commits an import that was planned on `inspected` even if background work has moved the project
// on since. The request's form is checked first; the rebase step then compares the plan with the
// committed project and rewrites the commands to fit it.
Result<StoreResult> ProjectStore::commitImport(std::string_view request, const model::Project& inspected,
                                               const RecordRequest& recordRequest,
                                               const std::function<Result<void>()>& checkSources,
                                               std::stop_token stop) {
    // Tested before the guard is built, so a nested call, say from recordRequest, gets the busy
    // error and does not disturb the call in progress.
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    const ValidatedRequest validated = TRY(validateRequest(request));
    platform::JsonValue parsed = TRY(parse_store_json(validated.text, "import request"));
    TRY_VOID(check_fresh_import(parsed, inspected));

    bool handedOver = false;
    auto rebase = [&]() -> Result<ValidatedRequest> {
        model::Project copy = adjusted(inspected, m_committed->project);
        auto& assets = copy.assets;
        // A content hash that was missing at inspection and is there now does not make the plan
        // stale. Hashes are paired by position, and assets that were reordered or replaced still
        // fail the comparison below. A hash already known at inspection is kept, so a changed one
        // counts as a difference.
        if (assets.size() == m_committed->project.assets.size() && !assets.empty()) {
            for (std::size_t i = 0; i < assets.size(); ++i) {
                if (!assets[i].contentHash) assets[i].contentHash = m_committed->project.assets[i].contentHash;
            }
        }
        if (copy != m_committed->project) {
            // A stale plan is recorded too, with the request as first validated, before the import
            // is refused.
            handedOver = true;
            TRY_VOID(recordRequest(validated.text));
            TRY_VOID(stop_check(stop));
            return std::unexpected(
                StoreError{"stale_revision",
                           "The project changed while preparing this import. Your edits and original "
                           "files were preserved. Try importing again."});
        }
        // The maps point into the two projects and copy nothing, so neither project may change
        // while they are in use. For a repeated id, emplace keeps the first asset.
        std::map<std::string, const model::Asset*, std::less<>> inspectedAssets, committedAssets;
        for (const auto& asset : inspected.assets) inspectedAssets.emplace(asset.id, &asset);
        for (const auto& asset : m_committed->project.assets) committedAssets.emplace(asset.id, &asset);
        platform::JsonValue::Array rebased;
        for (const platform::JsonValue& command : parsed.find("commands")->as_array()) {
            const platform::JsonValue* asset = command.find("asset");
            const platform::JsonValue* id = asset != nullptr && asset->is_object() ? asset->find("id") : nullptr;
            if (id == nullptr || !id->is_string() || asset->as_object().empty())
                return std::unexpected(
                    StoreError{"invalid_request", "An import command must include its source asset."});
            const auto seen = inspectedAssets.find(id->as_string());
            const auto now = committedAssets.find(id->as_string());
            platform::JsonValue copyCommand = command;
            if (seen != inspectedAssets.end() && now != committedAssets.end()) {
                // Compared with the inspected asset, not the committed one, whose content hash may
                // have been filled in since and would make a matching request look wrong.
                if (TRY(write_compact(*asset)) != TRY(asset_text(*seen->second)))
                    return std::unexpected(StoreError{
                        "asset_conflict", "The import source does not match its inspected media properties."});
                // The command takes the committed form of the asset, including a hash added since
                // inspection. An asset that is new with this import skips this block and stays as
                // requested.
                copyCommand.as_object()["asset"] = TRY(from_model(model::jsonObject(*now->second)));
            }
            rebased.push_back(std::move(copyCommand));
        }
        platform::JsonValue next = parsed;
        next.as_object()["commands"] = std::move(rebased);
        return hand_over(*this, std::move(next), handedOver, recordRequest, stop);
    };
    // The second stop check catches a stop that arrives while the sources are being checked.
    auto check = [&]() -> Result<void> {
        TRY_VOID(stop_check(stop));
        TRY_VOID(checkSources());
        return stop_check(stop);
    };
    auto result = performOperation(
        check, [](const model::Snapshot&) {}, rebase);
    // Once the request has been handed over, a plain busy error would hide that the import got
    // that far, so it is replaced. Before that point project_busy is returned as it is.
    if (!result && handedOver && result.error().code == "project_busy")
        return std::unexpected(StoreError{
            "import_commit_failed",
            "Couldn\u2019t finish importing. Your project and original files are preserved. Try importing again."});
    return result;
}

// Works like commitImport but leaves the commands untouched and moves only the expected revision.
// It is stricter about changes: besides the revision, only transcripts may differ, so a content
// hash filled in since planning makes the request stale.
Result<StoreResult> ProjectStore::commitCollection(std::string_view request, const model::Project& expected,
                                                   const RecordRequest& recordRequest, std::stop_token stop) {
    if (m_busy) return std::unexpected(detail::busy_error());
    detail::BusyGuard busy(m_busy);
    const ValidatedRequest validated = TRY(validateRequest(request));
    platform::JsonValue parsed = TRY(parse_store_json(validated.text, "collection request"));
    const platform::JsonValue* commands = parsed.find("commands");
    if (commands == nullptr || !commands->is_array() || commands->as_array().empty())
        return std::unexpected(kNotACollection);
    // One command of another type refuses the whole request, before anything is recorded.
    for (const platform::JsonValue& command : commands->as_array()) {
        const platform::JsonValue* type = command.is_object() ? command.find("type") : nullptr;
        if (!command.is_object() || command.as_object().empty() || type == nullptr || !type->is_string() ||
            type->as_string() != "relink_asset")
            return std::unexpected(kNotACollection);
    }

    bool handedOver = false;
    auto rebase = [&]() -> Result<ValidatedRequest> {
        // A stale collection returns here without being recorded, unlike a stale import.
        if (adjusted(expected, m_committed->project) != m_committed->project)
            return std::unexpected(
                StoreError{"stale_revision",
                           "The project changed while collecting assets. Your edits and original files "
                           "were preserved. Try Collect Assets again."});
        // The parsed request is passed as a copy, so the one held here keeps its original
        // revision.
        return hand_over(*this, parsed, handedOver, recordRequest, stop);
    };
    auto result = performOperation([] { return Result<void>{}; }, [](const model::Snapshot&) {}, rebase);
    if (!result && handedOver && result.error().code == "project_busy")
        return std::unexpected(StoreError{"collection_commit_failed",
                                          "Couldn\u2019t finish collecting assets. Your project and original files are "
                                          "preserved. Try Collect Assets again."});
    return result;
}

}  // namespace tessary::project
