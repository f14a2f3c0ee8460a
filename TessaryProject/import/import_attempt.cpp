#include "TessaryProject/import/import_attempt.hpp"

#include "TessaryProject/source_stamp.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/json/json_value.hpp"
#include "platform/random_uuid.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;
using platform::JsonValue;

constexpr std::size_t kRecordLimit = 4096;
// How often an import refused as stale (an edit committed while it was planned) is planned again.
constexpr int kStalePlans = 3;

fs::path folder_of(const fs::path& root) { return root / ".tessary" / "import-attempts"; }

StoreError damaged_attempt() { return StoreError{"invalid_record", "A kept import attempt is damaged."}; }

StoreError not_saved(std::string detail) {
    return StoreError{"write_failed", "The import could not be prepared. Free some disk space, then import again.",
                      std::move(detail)};
}

}  // namespace

Result<std::string> ImportAttempt::key(const std::string& projectID, const std::vector<fs::path>& files,
                                       const ImportDestination& destination) {
    JsonValue::Array sources;
    for (const fs::path& file : files)
        sources.emplace_back(JsonValue::Object{{"path", file.lexically_normal().string()},
                                               {"stamp", to_json(TRY(source_stamp_of(file.lexically_normal())))}});
    const JsonValue intent(JsonValue::Object{
        {"projectId", projectID}, {"destination", to_json(destination)}, {"files", std::move(sources)}});
    auto text = platform::write_json(intent, platform::JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"invalid_request", "The import could not be written down."});
    return digest(*text);
}

Result<std::optional<ImportAttempt>> ImportAttempt::find(const fs::path& root, const std::string& key) {
    const fs::path path = folder_of(root) / (key + ".json");
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.is_open()) {
        if (errno == ENOENT) return std::optional<ImportAttempt>{};
        return std::unexpected(StoreError{"read_failed", "A kept import attempt could not be read.",
                                          path.string() + ": " + std::strerror(errno)});
    }
    auto bytes = platform::read_bounded(fd.get(), kRecordLimit, path);
    if (!bytes) return std::unexpected(damaged_attempt());
    auto json = platform::parse_json(*bytes);
    if (!json || !json->is_object()) return std::unexpected(damaged_attempt());
    const JsonValue* operation = json->find("operationId");
    const JsonValue* revision = json->find("expectedRevision");
    if (!operation || !operation->is_string() || !revision || !revision->is_unsigned())
        return std::unexpected(damaged_attempt());
    return std::optional<ImportAttempt>(ImportAttempt{operation->as_string(), revision->as_uint64()});
}

Result<void> ImportAttempt::save(const fs::path& root, const std::string& key) const {
    const fs::path folder = folder_of(root);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(not_saved(folder.string() + ": " + std::strerror(errno)));
    // Shared with other writers; the project's opening takes it alone to sweep what a killed writer left.
    platform::UniqueFd lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock.is_open()) return std::unexpected(not_saved(folder.string() + ": " + std::strerror(errno)));
    (void)::flock(lock.get(), LOCK_SH);  // a file system without locks still takes the record
    const JsonValue record(JsonValue::Object{{"operationId", operationID}, {"expectedRevision", expectedRevision}});
    auto bytes = platform::write_json(record, platform::JsonStyle::compact);
    if (!bytes) return std::unexpected(not_saved(bytes.error().message));
    auto written = platform::write_file_atomically(folder / (key + ".json"), *bytes, 0600, platform::FolderSync::yes);
    if (!written) return std::unexpected(not_saved(written.error().message()));
    return {};
}

Result<void> ImportAttempt::forget(const fs::path& root, const std::string& key) {
    const fs::path path = folder_of(root) / (key + ".json");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(StoreError{"write_failed", "A finished import attempt could not be removed.",
                                          path.string() + ": " + std::strerror(errno)});
    return {};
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
