#pragma once

#include "QuorvelModels/file_helpers.hpp"
#include "QuorvelModels/model_manifest.hpp"
#include "QuorvelModels/model_store_error.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::model_store {

// The shared model store: one folder holding an entry folder per installed manifest, entry records in
// `.entries`, per-application uses records in `.uses`, unfinished downloads in `.partial`, one lock file
// per entry in `.locks` and `.trash`, through which everything is deleted. The value keeps no state of its
// own; every operation works on the folder when called, synchronously on the caller's thread. Processes
// exclude each other per entry through the lock files.
class ModelStore {
public:
    // Where `recordUses` writes and whether `collectGarbage` removes anything.
    struct UsesRecording {
        enum class Kind { directory, store, disabled };
        Kind kind = Kind::store;
        std::filesystem::path folder;  // for `directory` only

        [[nodiscard]] static UsesRecording directory(std::filesystem::path folder) {
            return {Kind::directory, std::move(folder)};
        }
        [[nodiscard]] static UsesRecording store() { return {}; }
        [[nodiscard]] static UsesRecording disabled() { return {Kind::disabled, {}}; }
        friend bool operator==(const UsesRecording&, const UsesRecording&) = default;
    };

    // Keeps the standard form of the root (and of a `directory` folder); creates nothing on disk.
    explicit ModelStore(const std::filesystem::path& root, UsesRecording usesRecording = UsesRecording::store());

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return m_root; }
    [[nodiscard]] const UsesRecording& usesRecording() const noexcept { return m_usesRecording; }

    // <root>/<entry>; no disk access.
    [[nodiscard]] std::filesystem::path entryPath(const ModelManifest& manifest) const;
    // The entry folder when the manifest is installed with its files' pinned names, types and sizes (no
    // file is read); nothing otherwise, including when a part cannot be read.
    [[nodiscard]] std::optional<std::filesystem::path> installedEntry(const ModelManifest& manifest) const;
    // As `installedEntry`, then every file's size and SHA-256. Fails with `integrity` <path> on a mismatch;
    // a failure to read (and cancellation) passes on, so a caller never takes an unreadable entry for a bad
    // one. Changes nothing on disk.
    [[nodiscard]] Result<std::optional<std::filesystem::path>> verifiedEntry(const ModelManifest& manifest,
                                                                             std::stop_token stop = {}) const;
    // Bytes of the manifest already in its unfinished download (each file counted up to its pinned size);
    // never fails.
    [[nodiscard]] int64_t partialBytes(const ModelManifest& manifest) const;
    // Moves the manifest's unfinished download aside; true when there was one. Fails with `unavailable`
    // "another app is downloading <entry>" while another holder has the entry's lock.
    [[nodiscard]] Result<bool> discardPartial(const ModelManifest& manifest) const;
    // Replaces the application's uses record with the sorted entry names of `manifests`. Fails with
    // `invalidManifest` "invalid app identifier" before anything else.
    [[nodiscard]] Result<void> recordUses(const std::string& appIdentifier,
                                          const std::vector<ModelManifest>& manifests) const;
    // Deletes complete entries and unfinished downloads that no uses record names and no one holds, and
    // empties the trash; the names of the removed entries, ascending. Uses are read again under each entry's
    // lock, so a use recorded meanwhile saves the entry.
    [[nodiscard]] Result<std::vector<std::string>> collectGarbage() const;

    // Internal operations, also used by the installer.

    // Creates the root, `.entries`, `.uses`, `.partial` and `.locks` (0700) and marks the root not for backup.
    [[nodiscard]] Result<void> prepareFolders() const;
    [[nodiscard]] Result<void> writeEntryRecord(const ModelManifest& manifest) const;
    // The manifest of `.entries/<name>.json`; nothing when absent or of another version; `invalidRecord`
    // when damaged.
    [[nodiscard]] Result<std::optional<ModelManifest>> readEntryRecord(const std::string& name) const;
    [[nodiscard]] Result<void> removeEntry(const std::string& name) const;
    // The folder holds exactly the listed files, as regular files of the listed sizes (empty sub-folders aside).
    [[nodiscard]] Result<bool> entryFolderMatches(const std::filesystem::path& folder,
                                                  const std::vector<ModelFile>& files) const;
    [[nodiscard]] Result<std::set<std::string>> referencedEntryNames() const;
    [[nodiscard]] Result<std::set<std::string>> readUsesRecords(const std::filesystem::path& folder,
                                                                const std::string& label) const;
    // Like `installedEntry`, but a failure to read fails instead of reading as "not installed"; nothing
    // means proven absent or different.
    [[nodiscard]] Result<std::optional<std::filesystem::path>> checkInstalled(const ModelManifest& manifest) const;

    [[nodiscard]] std::filesystem::path lockFile(const std::string& entryName) const;
    [[nodiscard]] std::filesystem::path partialFolder(const std::string& entryName) const;
    [[nodiscard]] std::filesystem::path trashFolder() const { return m_root / ".trash"; }

    // One step of the collection for an entry name the first read of the uses did not list: removes the
    // entry when it is complete, its lock is free and the uses read again under that lock still do not
    // name it; true when removed. `collectPartial` does the same for an unfinished download.
    [[nodiscard]] Result<bool> collectEntry(const std::string& name) const;
    [[nodiscard]] Result<void> collectPartial(const std::string& name) const;

    friend bool operator==(const ModelStore&, const ModelStore&) = default;

private:
    std::filesystem::path m_root;
    UsesRecording m_usesRecording;
};

// Store records are read with this limit.
inline constexpr size_t kStoreRecordLimit = 4 * 1024 * 1024;

}  // namespace tessary::model_store
