/*
 * Decides whether a manifest is installed, and keeps the entry records and folders that answer
 * depends on. `checkInstalled` is the centre: it looks at the entry folder, then its record, then
 * the names, types and sizes inside, and `installedEntry` and `verifiedEntry` build on its answer.
 * Lookups keep "proven absent or different" apart from "could not be read", so a passing read
 * failure isn't mistaken for a bad entry. Removal moves folders into the trash rather than
 * deleting them in place.
 */
#include "QuorvelModels/model_store.hpp"

#include "QuorvelModels/detail/model_json.hpp"
#include "QuorvelModels/model_file_lock.hpp"
#include "base/try.hpp"
#include "platform/file_status.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

// Whether a failure proves that what was looked at is not what it should be (as opposed to a failure to
// look at it, which may clear up by itself).
bool is_proven_mismatch(const Error& error) {
    // A JSON error means the content was obtained but did not parse, so it counts as proof.
    if (error.json() != nullptr) return true;
    // Null for platform errors and cancellation, which therefore prove nothing; store errors such
    // as `unavailable` don't count either.
    const ModelStoreError* store = error.store();
    return store != nullptr &&
           (store->kind() == ModelStoreError::Case::invalidRecord ||
            store->kind() == ModelStoreError::Case::unsafePath || store->kind() == ModelStoreError::Case::integrity);
}

// Failures that prove a mismatch read as "nothing"; the others pass on.
template <class T> Result<std::optional<T>> mismatch_as_nothing(Result<std::optional<T>> result) {
    // The failure becomes a successful empty result, so a `TRY` around the call carries on instead
    // of returning.
    if (!result && is_proven_mismatch(result.error())) return std::optional<T>{};
    return result;
}

}  // namespace

ModelStore::ModelStore(const fs::path& root, UsesRecording usesRecording)
    : m_root(standard_path(root)), m_usesRecording(std::move(usesRecording)) {
    // Equality compares this folder as well, so it is standardised like the root; the other kinds
    // don't use it.
    if (m_usesRecording.kind == UsesRecording::Kind::directory)
        m_usesRecording.folder = standard_path(m_usesRecording.folder);
}

fs::path ModelStore::entryPath(const ModelManifest& manifest) const { return m_root / manifest.entryName(); }
// Lies outside both the entry folder and the partial folder, so moving either aside leaves the
// lock file in place.
fs::path ModelStore::lockFile(const std::string& entryName) const { return m_root / ".locks" / (entryName + ".lock"); }
fs::path ModelStore::partialFolder(const std::string& entryName) const { return m_root / ".partial" / entryName; }

// Runs the cheap checks first and walks the folder only when the record agrees. No file content is
// read, so a file altered without changing its size still passes here.
Result<std::optional<fs::path>> ModelStore::checkInstalled(const ModelManifest& manifest) const {
    const fs::path folder = entryPath(manifest);
    const auto status = TRY(platform::inspect(folder));
    if (!status || !platform::is_folder(*status)) return std::optional<fs::path>{};
    const auto record = TRY(mismatch_as_nothing(readEntryRecord(manifest.entryName())));
    // Compares the whole manifest, because the folder name covers only repository and revision.
    // Two manifests of one commit, one listing "a" and the other "a" and "b", share a folder, and
    // only the recorded one counts as installed.
    if (!record || *record != manifest) return std::optional<fs::path>{};
    auto matches = entryFolderMatches(folder, manifest.files());
    if (!matches) {
        // Does for a plain bool what `mismatch_as_nothing` does for the record.
        if (is_proven_mismatch(matches.error())) return std::optional<fs::path>{};
        return std::unexpected(std::move(matches).error());
    }
    if (!*matches) return std::optional<fs::path>{};
    return std::optional<fs::path>(folder);
}

std::optional<fs::path> ModelStore::installedEntry(const ModelManifest& manifest) const {
    auto installed = checkInstalled(manifest);
    if (!installed) return std::nullopt;  // an unreadable part reads as "not installed" here, by design
    return *installed;
}

Result<std::optional<fs::path>> ModelStore::verifiedEntry(const ModelManifest& manifest, std::stop_token stop) const {
    const std::optional<fs::path> folder = TRY(checkInstalled(manifest));
    if (!folder) return std::optional<fs::path>{};
    // Goes in manifest order and stops at the first failure. A wrong size has normally been caught
    // above and reads as "not installed", so this mainly finds changed content.
    for (const ModelFile& file : manifest.files()) TRY_VOID(verifyFile(*folder / file.path, file, stop));
    return folder;
}

int64_t ModelStore::partialBytes(const ModelManifest& manifest) const {
    const fs::path folder = partialFolder(manifest.entryName());
    const auto status = platform::inspect(folder);
    // Two layers: the look itself may fail, or it may succeed and find nothing. Both count as 0
    // bytes.
    if (!status || !*status || !platform::is_folder(**status)) return 0;
    int64_t total = 0;
    for (const ModelFile& file : manifest.files()) {
        const auto file_status = platform::inspect(folder / file.path);
        // A file pinned at 100 bytes with 130 on disk counts as 100, so the sum can't exceed the
        // manifest's total.
        if (file_status && *file_status && platform::is_regular_file(**file_status))
            total += std::min<int64_t>(file.bytes, (*file_status)->st_size);
    }
    return total;
}

Result<bool> ModelStore::discardPartial(const ModelManifest& manifest) const {
    // Comes before `prepareFolders`, which would otherwise create a store just to find nothing to
    // discard.
    if (!TRY(platform::inspect(m_root))) return false;
    TRY_VOID(prepareFolders());
    const std::string entry = manifest.entryName();
    // Taken before the partial folder is looked at, so a download that holds the lock is never
    // moved from under its writer. An empty result means someone else holds it; a failure to lock
    // returns through `TRY`.
    std::optional<ModelFileLock> lock = TRY(ModelFileLock::tryAcquire(lockFile(entry)));
    if (!lock) return std::unexpected(ModelStoreError::unavailable("another app is downloading " + entry));
    const fs::path partial = partialFolder(entry);
    const auto status = TRY(platform::inspect(partial));
    if (!status || !platform::is_folder(*status)) return false;
    TRY_VOID(moveAside(partial, trashFolder()));
    return true;  // the lock is released as `lock` goes
}

Result<void> ModelStore::prepareFolders() const {
    for (const char* folder : {"", ".entries", ".uses", ".partial", ".locks"})
        TRY_VOID(createPrivateDirectories(*folder ? m_root / folder : m_root, m_root));
    // Last, because the root must exist before it can be marked.
    return excludeFromBackup(m_root);
}

Result<void> ModelStore::writeEntryRecord(const ModelManifest& manifest) const {
    // `readEntryRecord` accepts only version 1, so a change of format has to be made in both
    // places.
    const platform::JsonValue record = platform::JsonValue::Object{{"version", 1},
                                                                   {"repository", manifest.repository()},
                                                                   {"revision", manifest.revision()},
                                                                   {"files", detail::files_to_json(manifest.files())}};
    return writeFileAtomically(detail::json_text(record, platform::JsonStyle::indented) + "\n",
                               m_root / ".entries" / (manifest.entryName() + ".json"), 0644);
}

Result<std::optional<ModelManifest>> ModelStore::readEntryRecord(const std::string& name) const {
    const std::string label = ".entries/" + name + ".json";
    const std::optional<std::string> bytes =
        TRY(readBoundedFile(m_root / ".entries" / (name + ".json"), kStoreRecordLimit));
    if (!bytes) return std::optional<ModelManifest>{};
    auto parsed = detail::parse_json(*bytes);
    // A damaged record is reported under its path inside the store, not with the parser's own
    // error.
    if (!parsed || !detail::require_object(*parsed, "record"))
        return std::unexpected(ModelStoreError::invalidRecord(label));
    auto version = detail::integer_field(*parsed, "version");
    auto repository = detail::string_field(*parsed, "repository");
    auto revision = detail::string_field(*parsed, "revision");
    auto files = detail::files_field(*parsed, "files");
    // Checked before the version, so a record of version 2 reads as nothing only if it still has
    // these four fields with these types; otherwise it is `invalidRecord`.
    if (!version || !repository || !revision || !files) return std::unexpected(ModelStoreError::invalidRecord(label));
    if (*version != 1) return std::optional<ModelManifest>{};
    // Applies the full manifest rules again, so an edited record with an unsafe path is refused.
    // Whether the content belongs to `name` is not checked here; `checkInstalled` compares it with
    // the manifest it was asked about.
    auto manifest = ModelManifest::create(std::move(*repository), std::move(*revision), std::move(*files));
    if (!manifest) return std::unexpected(ModelStoreError::invalidRecord(label));
    return std::optional<ModelManifest>(std::move(*manifest));
}

Result<void> ModelStore::removeEntry(const std::string& name) const {
    // The folder goes first: if the move fails, the record stays and the entry is still whole. No
    // lock is taken here, so keeping others out is up to the caller.
    TRY_VOID(moveAside(m_root / name, trashFolder()));
    (void)::unlink((m_root / ".entries" / (name + ".json"))
                       .c_str());  // a stale record has no effect: lookups check the folder first
    return {};
}

Result<bool> ModelStore::entryFolderMatches(const fs::path& folder, const std::vector<ModelFile>& files) const {
    FileTypeMap found;
    TRY_VOID(walkFiles(folder, "", 0, found));
    // Equal counts plus every listed path found mean the two sets are the same, since a manifest
    // has no duplicate paths. With "a" and "c" on disk against "a" and "b", the counts agree and
    // "b" is missed below.
    if (found.size() != files.size()) return false;
    for (const ModelFile& file : files) {
        const auto item = found.find(file.path);
        if (item == found.end() || item->second != S_IFREG) return false;
    }
    for (const ModelFile& file : files) {
        const auto status = TRY(platform::inspect(folder / file.path));
        // A file that vanished since the walk counts as a difference, not as a failure.
        if (!status || status->st_size != file.bytes) return false;
    }
    return true;
}

}  // namespace tessary::model_store
