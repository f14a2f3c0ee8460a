// Uses records and garbage collection of the model store.

#include "QuorvelModels/detail/model_json.hpp"
#include "QuorvelModels/model_file_lock.hpp"
#include "QuorvelModels/model_store.hpp"
#include "QuorvelModels/model_store_names.hpp"
#include "base/try.hpp"
#include "platform/directory_listing.hpp"
#include "platform/file_status.hpp"

#include <algorithm>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

// A path with nothing there gives false, not an error, so callers can treat a missing folder as an
// empty one; a failed inspection is passed on.
Result<bool> is_folder_at(const fs::path& path) {
    const auto status = TRY(platform::inspect(path));
    return status.has_value() && platform::is_folder(*status);
}

}  // namespace

// Writes the application's whole record each time, so a model left out of `manifests` is no longer
// held by this application. The identifier is checked before the recording mode, so a bad one
// fails even when recording is disabled.
Result<void> ModelStore::recordUses(const std::string& appIdentifier,
                                    const std::vector<ModelManifest>& manifests) const {
    // The identifier becomes a file name. The pattern admits no slash and no leading dot, so the
    // record stays inside the folder and is not skipped by readUsesRecords.
    if (!isValidAppIdentifier(appIdentifier))
        return std::unexpected(ModelStoreError::invalidManifest("invalid app identifier"));
    fs::path folder;
    switch (m_usesRecording.kind) {
    case UsesRecording::Kind::disabled: return {};
    case UsesRecording::Kind::store:
        TRY_VOID(prepareFolders());
        folder = m_root / ".uses";
        break;
    case UsesRecording::Kind::directory:
        folder = TRY(createPrivateDirectories(m_usesRecording.folder, m_usesRecording.folder));
        break;
    }
    std::vector<std::string> models;
    models.reserve(manifests.size());
    // Duplicates stay in the list, so uses of b, a, b are written as a, b, b; the reader collects
    // names into a set, where they merge. Sorting makes the text independent of the caller's
    // order.
    for (const ModelManifest& manifest : manifests) models.push_back(manifest.entryName());
    std::sort(models.begin(), models.end());
    platform::JsonValue::Array listed(models.begin(), models.end());
    const platform::JsonValue record =
        platform::JsonValue::Object{{"version", 1}, {"app", appIdentifier}, {"models", std::move(listed)}};
    // The file name and the "app" field must come from the same identifier, because
    // readUsesRecords rejects a record where they differ.
    return writeFileAtomically(detail::json_text(record, platform::JsonStyle::indented) + "\n",
                               folder / (appIdentifier + ".json"), 0644);
}

// One record that cannot be understood fails the whole read. Skipping it would make its models
// look unused, and collection could then remove entries that an application still needs.
Result<std::set<std::string>> ModelStore::readUsesRecords(const fs::path& folder, const std::string& label) const {
    std::set<std::string> models;
    if (!TRY(is_folder_at(folder))) return models;
    const std::vector<std::string> names = TRY(platform::list_directory(folder));
    for (const std::string& name : names) {
        if (name.starts_with(".")) continue;  // temporaries of atomic writes
        const ModelStoreError unreadable = ModelStoreError::invalidRecord(label + "/" + name);
        if (!name.ends_with(".json")) return std::unexpected(unreadable);
        const std::optional<std::string> bytes = TRY(readBoundedFile(folder / name, kStoreRecordLimit));
        if (!bytes) return std::unexpected(unreadable);
        auto parsed = detail::parse_json(*bytes);
        if (!parsed || !detail::require_object(*parsed, "record")) return std::unexpected(unreadable);
        auto version = detail::integer_field(*parsed, "version");
        auto app = detail::string_field(*parsed, "app");
        auto listed = detail::array_field(*parsed, "models");
        // A file a.json must name the app "a"; with "b" inside it is refused, as is a version
        // other than 1.
        if (!version || *version != 1 || !app || *app + ".json" != name || !listed) return std::unexpected(unreadable);
        for (const platform::JsonValue& model : **listed) {
            if (!model.is_string()) return std::unexpected(unreadable);
            models.insert(model.as_string());
        }
    }
    return models;
}

// The store's own .uses folder is read even when this store records elsewhere, so entries held by
// applications that record there stay protected.
Result<std::set<std::string>> ModelStore::referencedEntryNames() const {
    std::set<std::string> names = TRY(readUsesRecords(m_root / ".uses", ".uses"));
    if (m_usesRecording.kind == UsesRecording::Kind::directory) {
        std::set<std::string> more =
            TRY(readUsesRecords(m_usesRecording.folder, m_usesRecording.folder.filename().string()));
        names.merge(more);
    }
    return names;
}

// Removes one unreferenced entry when it is complete and free; true when it was removed.
Result<bool> ModelStore::collectEntry(const std::string& name) const {
    // A regular file can carry a name that matches the entry pattern; it is left alone.
    if (!TRY(is_folder_at(m_root / name))) return false;
    auto record = readEntryRecord(name);
    // A record moved here from another entry would supply the wrong file list, so its manifest
    // must yield this same name.
    if (!record || !*record || (*record)->entryName() != name) return false;  // this entry's own trouble: it stays
    auto matches = entryFolderMatches(m_root / name, (*record)->files());
    if (!matches || !*matches) return false;
    // The lock is held until return and so covers both the second reading of the uses and the
    // removal.
    std::optional<ModelFileLock> lock = TRY(ModelFileLock::tryAcquire(lockFile(name)));
    if (!lock) return false;
    // Another process may have recorded a use (and be about to rely on the entry) since the uses were
    // first read: only the uses read under the lock decide.
    if (TRY(referencedEntryNames()).contains(name)) return false;
    TRY_VOID(removeEntry(name));
    return true;
}

Result<void> ModelStore::collectPartial(const std::string& name) const {
    std::optional<ModelFileLock> lock = TRY(ModelFileLock::tryAcquire(lockFile(name)));
    if (!lock) return {};  // an installer is downloading it
    if (TRY(referencedEntryNames()).contains(name)) return {};
    // Trash is swept after the partials in collectGarbage, so the folder moved here can be deleted
    // in the same run.
    return moveAside(m_root / ".partial" / name, trashFolder());
}

// Lists only removed entries, not discarded partial downloads or swept trash. A failure part-way
// returns the error instead of the list, while earlier removals stand.
Result<std::vector<std::string>> ModelStore::collectGarbage() const {
    std::vector<std::string> removed;
    if (m_usesRecording.kind == UsesRecording::Kind::disabled) return removed;
    if (!TRY(is_folder_at(m_root))) return removed;
    // Reading the uses before the first removal lets a bad record stop the run with everything in
    // place. The set is only a first filter; each candidate is checked again under its lock.
    const std::set<std::string> referenced = TRY(referencedEntryNames());

    std::vector<std::string> names = TRY(platform::list_directory(m_root));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Entry names start with a letter or digit, which also keeps .uses, .partial and the other
        // dot folders out.
        if (!matchesEntryNamePattern(name) || referenced.contains(name)) continue;
        if (TRY(collectEntry(name))) removed.push_back(name);
    }

    const fs::path partial = m_root / ".partial";
    if (TRY(is_folder_at(partial))) {
        const std::vector<std::string> partials = TRY(platform::list_directory(partial));
        for (const std::string& name : partials) {
            if (!matchesEntryNamePattern(name) || referenced.contains(name)) continue;
            TRY_VOID(collectPartial(name));
        }
    }

    const fs::path trash = trashFolder();
    if (TRY(is_folder_at(trash))) {
        const std::vector<std::string> items = TRY(platform::list_directory(trash));
        for (const std::string& name : items) {
            if (isTrashItemName(name)) (void)removeTree(trash / name);  // what stays is swept next time
        }
    }
    return removed;
}

}  // namespace tessary::model_store
