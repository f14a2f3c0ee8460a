#include "TessaryProject/import/import_attempt.hpp"

#include "TessaryProject/refusal_remedy.hpp"
#include "TessaryProject/source_stamp.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

// How often an import refused as stale (an edit committed while it was planned) is planned again.
constexpr int kStalePlans = 3;

}  // namespace

Result<std::string> ImportAttempt::key(const std::string& projectID, const std::vector<fs::path>& files,
                                       const ImportDestination& destination) {
    JsonValue::Array sources;
    for (const fs::path& file : files) {
        // A file that is not there is refused by name, with what to do.
        auto stamp = source_stamp_of(file.lexically_normal());
        if (!stamp)
            return std::unexpected(
                refusal_about(std::move(stamp).error(), file.lexically_normal(), RefusedOperation::importing));
        sources.emplace_back(JsonValue::Object{{"path", file.lexically_normal().string()}, {"stamp", to_json(*stamp)}});
    }
    const JsonValue intent(JsonValue::Object{
        {"projectId", projectID}, {"destination", to_json(destination)}, {"files", std::move(sources)}});
    auto text = platform::write_json(intent, platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"invalid_request", "The import could not be written down."});
    return digest(*text);
}

Result<ImportSelectionResult> import_files_once(ImportCoordinator& importer, ProjectStoreActor& store,
                                                const std::vector<fs::path>& files,
                                                const ImportDestination& destination) {
    const fs::path root = store.directory();
    const model::Snapshot snapshot = store.committedSnapshot();
    const std::string key = TRY(ImportAttempt::key(snapshot.project.id, files, destination));
    if (const auto kept = TRY(ImportAttempt::find(root, key))) {
        auto resumed = importer.importFilesWithResult(files, destination, kept->operationID, kept->expectedRevision);
        if (resumed || resumed.error().code != "stale_revision") {
            // A record left behind would only make a later identical import answer this one again.
            if (resumed) (void)ImportAttempt::forget(root, key);
            return resumed;
        }
        // Planned at a revision the project has left without committing anything of it: start again.
        TRY_VOID(ImportAttempt::forget(root, key));
    }
    // The plan inspects the very snapshot whose revision its record keeps: background work (a transcript, a
    // digest) that commits while the record is written or the files are probed is moved past at the commit, as
    // for any import, instead of refusing the plan as stale. An edit of the user's meanwhile does refuse it; it
    // committed nothing, so it is planned again under a new operation.
    for (int attempt = 1;; ++attempt) {
        model::Snapshot inspected = store.committedSnapshot();
        const ImportAttempt planned{"import-" + platform::random_uuid(), inspected.project.revision};
        TRY_VOID(planned.save(root, key));
        auto result = importer.importFilesWithResult(files, destination, planned.operationID, planned.expectedRevision,
                                                     std::move(inspected));
        if (!result && result.error().code == "stale_revision" && attempt < kStalePlans) continue;
        if (result) (void)ImportAttempt::forget(root, key);  // as above
        return result;
    }
}

}  // namespace tessary::project
