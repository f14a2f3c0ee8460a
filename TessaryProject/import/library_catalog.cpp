/*
 * Keeps a project's list of asset ids, and the links from originals to prepared videos, in
 * library.json. include and link describe their change as a function and hand it to update, which
 * locks, reads the current manifest, applies the change and writes only if something differs.
 * Reads go through readLocked, which reuses the last decoded manifest while the file's stamp is
 * the same. The mutex guards that cache within one catalog object, and the lock file keeps
 * separate updaters of the same folder apart.
 */
#include "TessaryProject/import/library_catalog.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_identifier.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file_lock.hpp"
#include "platform/json/json_value.hpp"
#include "platform/open_file.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tessary::project {

namespace fs = std::filesystem;
using platform::JsonValue;

namespace {

// Shared by several causes: malformed JSON, invalid ids, another project's file, and a file that
// changed while it was read.
StoreError damaged() {
    return StoreError{"invalid_library",
                      "The project library is damaged or belongs to a different project. Its files were left "
                      "unchanged."};
}

// The mode is part of the stamp, so a change of permissions also makes a cached manifest stale.
// File type and permission bits fit in 16 bits.
CatalogFileStamp stamp_of(const struct stat& status) {
    return CatalogFileStamp{platform::FileStamp::from_status(status), static_cast<std::uint16_t>(status.st_mode)};
}

// The manifest of a file's bytes: the four keys required, other keys ignored, a repeated id counted once.
Result<LibraryManifest> decode(std::string_view bytes) {
    const auto json = platform::parse_json(bytes);
    if (!json || !json->is_object()) return std::unexpected(damaged());
    const JsonValue* ids = json->find("assetIDs");
    const JsonValue* prepared = json->find("prepared");
    const JsonValue* project = json->find("projectID");
    const JsonValue* version = json->find("version");
    if (!ids || !ids->is_array() || !prepared || !prepared->is_object() || !project || !project->is_string() ||
        !version || !version->is_integer())
        return std::unexpected(damaged());
    LibraryManifest manifest;
    // Only version 1 is valid: every other number is kept as 0 for validation to refuse.
    manifest.version = version->is_unsigned() && version->as_uint64() == 1 ? 1 : 0;
    manifest.projectID = project->as_string();
    for (const JsonValue& id : ids->as_array()) {
        if (!id.is_string()) return std::unexpected(damaged());
        manifest.assetIDs.insert(id.as_string());
    }
    for (const auto& [original, video] : prepared->as_object()) {
        if (!video.is_string()) return std::unexpected(damaged());
        manifest.prepared.emplace(original, video.as_string());
    }
    return manifest;
}

}  // namespace

// Runs on both sides of the file: readLocked calls it before caching a manifest, write before
// encoding one.
Result<void> LibraryManifest::validate() const {
    if (version != 1 || !isValidIdentifier(projectID)) return std::unexpected(damaged());
    if (assetIDs.size() > maxEntries || prepared.size() > maxEntries) return std::unexpected(damaged());
    for (const std::string& id : assetIDs)
        if (!isValidIdentifier(id)) return std::unexpected(damaged());
    // Both ends of a link must be listed in assetIDs. Chains are allowed: a prepared video may
    // itself be the original of another link.
    for (const auto& [original, video] : prepared)
        if (!isValidIdentifier(original) || !isValidIdentifier(video) || !assetIDs.contains(original) ||
            !assetIDs.contains(video))
            return std::unexpected(damaged());
    // Every walk along the links ends; ids already known to end are not walked again.
    std::set<std::string> ending;
    // With a to b and b to c, the walk from a visits a and b and stops at c, which has no link; a
    // and b join ending, so the walk from b stops at once. With a to b and b to a, the third step
    // meets a again and is refused as a cycle.
    for (const auto& [original, video] : prepared) {
        std::set<std::string> visited;
        for (std::string current = original;;) {
            const auto next = prepared.find(current);
            if (next == prepared.end() || ending.contains(current)) break;
            if (!visited.insert(current).second)
                return std::unexpected(StoreError{"invalid_preparation", "Prepared video links cannot form a cycle."});
            current = next->second;
        }
        ending.merge(visited);
    }
    return {};
}

// lstat does not follow links, so a root that is itself a link to a folder is refused, as is an
// empty or relative path.
Result<void> LibraryCatalog::checkRoot() const {
    struct stat status {};
    if (m_root.empty() || !m_root.is_absolute() || ::lstat(m_root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(
            StoreError{"unsafe_path", "The project library must remain in an ordinary project folder."});
    return {};
}

Result<LibraryManifest> LibraryCatalog::read(const std::string& projectID) const {
    std::scoped_lock lock(m_mutex);
    return readLocked(projectID);
}

// The caller must hold m_mutex, since this reads and replaces m_cached. It is separate from read
// so that update, which already holds the mutex, need not lock it again.
Result<LibraryManifest> LibraryCatalog::readLocked(const std::string& projectID) const {
    TRY_VOID(checkRoot());
    if (!isValidIdentifier(projectID)) return std::unexpected(damaged());
    const LibraryManifest fresh{1, projectID, {}, {}};
    const fs::path path = m_root / "library.json";
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            return std::unexpected(StoreError{"library_unavailable", "The project library could not be inspected."});
        // With the file gone the cached manifest no longer describes anything. A missing library
        // is a valid empty one, not an error.
        m_cached.reset();
        return fresh;
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0 || std::size_t(status.st_size) > maxFileBytes)
        return std::unexpected(damaged());
    const CatalogFileStamp stamp = stamp_of(status);
    // A cached manifest was validated before it was stored, so only the project id is compared
    // again; the caller may ask for a different one.
    if (m_cached && m_cached->first == stamp) {
        if (m_cached->second.projectID != projectID) return std::unexpected(damaged());
        return m_cached->second;
    }

    const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return fresh;
        return std::unexpected(StoreError{"library_unavailable", "The project library could not be opened safely."});
    }
    // Confirms that the opened file is the one inspected by path; a replacement between lstat and
    // open shows as another stamp.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || stamp_of(status) != stamp)
        return std::unexpected(StoreError{"invalid_library", "The project library is not a bounded regular file."});
    // One byte more than the limit is asked for, so a file that grew since it was looked at is caught.
    auto bytes = platform::read_bounded(fd.get(), maxFileBytes + 1, path);
    if (!bytes) return std::unexpected(store_error(bytes.error()));
    if (bytes->size() > maxFileBytes)
        return std::unexpected(StoreError{"invalid_library", "The project library is too large."});
    struct stat after {};
    // Checks the descriptor for a write to the open file and the path for a replacement, so the
    // bytes are cached only under a stamp that held throughout the read.
    if (::fstat(fd.get(), &after) != 0 || stamp_of(after) != stamp || ::lstat(path.c_str(), &after) != 0 ||
        stamp_of(after) != stamp)
        return std::unexpected(damaged());
    LibraryManifest manifest = TRY(decode(*bytes));
    if (manifest.projectID != projectID) return std::unexpected(damaged());
    TRY_VOID(manifest.validate());
    // Comes after decoding and validation, so a refused file never enters the cache.
    m_cached.emplace(stamp, manifest);
    return manifest;
}

Result<void> LibraryCatalog::write(const LibraryManifest& manifest) const {
    // Tested ahead of validate, which would report the same excess as a damaged library instead of
    // a limit the person has reached.
    if (manifest.assetIDs.size() > LibraryManifest::maxEntries ||
        manifest.prepared.size() > LibraryManifest::maxEntries)
        return std::unexpected(StoreError{"library_limit", "A project can hold up to 10,000 sources."});
    TRY_VOID(manifest.validate());
    TRY_VOID(checkRoot());
    JsonValue::Object prepared;
    for (const auto& [original, video] : manifest.prepared) prepared.emplace(original, video);
    const JsonValue value(
        JsonValue::Object{{"assetIDs", JsonValue::Array(manifest.assetIDs.begin(), manifest.assetIDs.end())},
                          {"prepared", std::move(prepared)},
                          {"projectID", manifest.projectID},
                          {"version", manifest.version}});
    auto text = platform::write_json(value, platform::JsonStyle::compact);
    if (!text) return std::unexpected(store_error(text.error()));
    if (text->size() > maxFileBytes)
        return std::unexpected(StoreError{"library_limit", "The project library is too large."});
    // Dropped before the write, so that whether it succeeds or fails the next read decodes what is
    // really on disk.
    m_cached.reset();
    return atomicWrite(*text, m_root / "library.json");
}

// Takes the mutex first, then the lock file, and only then reads, so change works on the latest
// manifest. Reading before the lock could lose ids another process had just added.
template <class Change> Result<void> LibraryCatalog::update(const std::string& projectID, Change change) const {
    std::scoped_lock lock(m_mutex);
    TRY_VOID(checkRoot());
    const fs::path folder = m_root / ".tessary";
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        // EEXIST is accepted because another process may create the folder first; the check below
        // then applies to a folder from either origin.
        if (errno != ENOENT || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
            return std::unexpected(StoreError{"library_unavailable", "The project library could not be saved."});
    }
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::unexpected(StoreError{"unsafe_path", "The project library state must remain inside its folder."});
    // A file of its own, so locking works before library.json exists and is not affected when that
    // file is replaced.
    const fs::path lockPath = folder / "library.lock";
    auto lockFile = platform::open_file(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!lockFile)
        return std::unexpected(StoreError{"unsafe_path", "The project library lock could not be opened safely."});
    if (::fstat(lockFile->get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::unexpected(damaged());
    // Held until this update returns, on every path.
    auto held = platform::FileLock::try_acquire(std::move(*lockFile), lockPath);
    if (!held) return std::unexpected(StoreError{"library_unavailable", "The project library could not be saved."});
    // An empty result means someone else holds the lock. The update does not wait; the caller gets
    // project_busy and may try again.
    if (!*held) return std::unexpected(StoreError{"project_busy", "Another library update is finishing. Try again."});
    const LibraryManifest current = TRY(readLocked(projectID));
    LibraryManifest changed = current;
    change(changed);
    // Including ids already listed, or repeating a link, leaves the manifest equal, so the file
    // and its stamp stay untouched.
    if (changed == current) return {};
    return write(changed);
}

Result<void> LibraryCatalog::include(const std::vector<std::string>& assetIDs, const std::string& projectID) const {
    // Bad ids are refused before any lock is taken, and one bad id means none of the list is
    // added.
    for (const std::string& id : assetIDs)
        if (!isValidIdentifier(id)) return std::unexpected(damaged());
    return update(projectID,
                  [&](LibraryManifest& manifest) { manifest.assetIDs.insert(assetIDs.begin(), assetIDs.end()); });
}

Result<void> LibraryCatalog::link(const std::string& original, const std::string& prepared,
                                  const std::string& projectID) const {
    if (original == prepared)
        return std::unexpected(StoreError{"invalid_preparation", "Choose a prepared video, not the camera original."});
    if (!isValidIdentifier(original) || !isValidIdentifier(prepared)) return std::unexpected(damaged());
    // Both ids are added because validate requires link ends to be listed. A second link for the
    // same original replaces the first. If b already leads to a, linking a to b forms a cycle,
    // which write refuses before it touches the file.
    return update(projectID, [&](LibraryManifest& manifest) {
        manifest.assetIDs.insert(original);
        manifest.assetIDs.insert(prepared);
        manifest.prepared[original] = prepared;
    });
}

}  // namespace tessary::project
