/*
 * File system operations of the model store: creating private folders, removing and setting aside
 * trees, listing, bounded reading, atomic writing and digest checks. Paths are inspected before
 * they are acted on, and failures come back as results, mostly a ModelStoreError naming the item.
 * The functions build on each other: moveAside creates its trash folder with
 * createPrivateDirectories and empties it with removeTree, and verifyFile relies on digestFile.
 * Since other processes may change the same folders, several steps check again or accept that an
 * item has come or gone in between.
 */
#include "QuorvelModels/file_helpers.hpp"

#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/bounded_read.hpp"
#include "platform/directory_listing.hpp"
#include "platform/extended_attribute.hpp"
#include "platform/file_status.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"
#include "platform/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tessary::model_store {
namespace {

namespace fs = std::filesystem;

// Standardized first, because a path with a trailing slash has an empty filename: "models/a/"
// gives "a".
std::string name_of(const fs::path& path) { return standard_path(path).filename().string(); }

std::string errno_text(int number) { return " (errno " + std::to_string(number) + ")"; }

// An absolute path keeps its root "/" as the first part; the empty part after a trailing slash is
// dropped.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const fs::path& part : path) {
        if (!part.empty()) parts.push_back(part.string());
    }
    return parts;
}

// Errors of the system that may clear up by themselves, as opposed to a refusal.
bool is_transient_errno(int number) {
    return number == EMFILE || number == ENFILE || number == EIO || number == ENOMEM || number == EAGAIN ||
           number == ENOBUFS;
}

// Creates the root and its missing parents with 0700.
Result<void> create_root(const fs::path& root) {
    fs::path path;
    for (const fs::path& part : root) {
        path /= part;
        // The root directory itself is never created: for "/a/b" the steps are "/a" and "/a/b".
        if (part.empty() || path == path.root_path()) continue;
        const auto status = TRY(platform::inspect(path));
        // Existing parents keep the permissions they have.
        if (status) continue;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(ModelStoreError::unavailable("cannot create " + root.filename().string()));
        (void)::chmod(path.c_str(), 0700);  // the umask must not narrow it; a failure shows at first use
    }
    return {};
}

}  // namespace

// Works on the text of the path alone and resolves no links. "a/b/../c/" becomes "a/c"; "/" has no
// relative part and stays as it is.
fs::path standard_path(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Creates the missing folders from root down to folder and returns the standardized folder. A
// folder equal to the root is allowed and needs no further step.
Result<fs::path> createPrivateDirectories(const fs::path& folder, const fs::path& root) {
    const fs::path standard_root = standard_path(root);
    const fs::path standard_folder = standard_path(folder);
    // Compared part by part, not as strings: "/data/models2" begins with the text "/data/models"
    // but does not lie inside it.
    const std::vector<std::string> root_parts = components(standard_root);
    const std::vector<std::string> folder_parts = components(standard_folder);
    if (folder_parts.size() < root_parts.size() ||
        !std::equal(root_parts.begin(), root_parts.end(), folder_parts.begin()) ||
        standard_folder.is_absolute() != standard_root.is_absolute())
        return std::unexpected(ModelStoreError::unsafePath(folder.string()));

    if (!TRY(platform::inspect(standard_root))) TRY_VOID(create_root(standard_root));
    struct stat root_status {};
    // stat follows links, so the root may be a link to a directory.
    if (::stat(standard_root.c_str(), &root_status) != 0 || !S_ISDIR(root_status.st_mode))
        return std::unexpected(ModelStoreError::unsafePath(standard_root.string()));

    fs::path path = standard_root;
    for (size_t i = root_parts.size(); i < folder_parts.size(); ++i) {
        path /= folder_parts[i];
        auto status = TRY(platform::inspect(path));
        if (!status) {
            if (::mkdir(path.c_str(), 0700) != 0) {
                // EEXIST means that another process made the entry after the inspection. That is
                // no failure yet: the second inspection below decides whether it is a folder.
                if (errno != EEXIST)
                    return std::unexpected(
                        ModelStoreError::unavailable("cannot create " + folder_parts[i] + errno_text(errno)));
            } else {
                (void)::chmod(path.c_str(), 0700);  // exact permissions whatever the umask
            }
            status = TRY(platform::inspect(path));
            if (!status) return std::unexpected(ModelStoreError::unsafePath(path.string()));
        }
        if (!platform::is_folder(*status)) return std::unexpected(ModelStoreError::unsafePath(path.string()));
    }
    return path;
}

// A path that does not exist counts as removed, so a call can be repeated after a partial failure.
// The first error stops the work and leaves the rest in place.
Result<void> removeTree(const fs::path& path) {
    const auto status = TRY(platform::inspect(path));
    if (!status) return {};
    if (platform::is_folder(*status)) {
        (void)::chmod(path.c_str(), 0700);  // a read-only folder cannot be emptied; a failure shows below
        const std::vector<std::string> names = TRY(platform::list_directory(path));
        // The contents go first, since rmdir removes just empty directories.
        for (const std::string& name : names) TRY_VOID(removeTree(path / name));
        if (::rmdir(path.c_str()) != 0)
            return std::unexpected(ModelStoreError::unavailable("cannot remove " + name_of(path)));
        return {};
    }
    // ENOENT means that the item vanished after the inspection, which is the wanted outcome.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(ModelStoreError::unavailable("cannot remove " + name_of(path)));
    return {};
}

// The rename takes the item out of its place in one step, however long the removal then takes. If
// the removal fails, the call reports it, but the item has already left its old place and its
// remains lie in the trash. The trash must be on the same file system, because rename cannot cross
// to another.
Result<void> moveAside(const fs::path& item, const fs::path& trash) {
    if (!TRY(platform::inspect(item))) return {};
    const fs::path standard_trash = standard_path(trash);
    // With its own parent as the root, the trash folder itself is created too when missing.
    const fs::path trash_folder = TRY(createPrivateDirectories(standard_trash, standard_trash.parent_path()));
    const std::string name = name_of(item);
    // The random suffix lets items of the same name lie in the trash together.
    const fs::path moved = trash_folder / (name + "." + platform::random_uuid());
    if (::rename(item.c_str(), moved.c_str()) != 0)
        return std::unexpected(ModelStoreError::unavailable("cannot move " + name + " aside"));
    return removeTree(moved);
}

// Adds an entry for each item that is not a folder, keyed by its path relative to the first
// folder, such as "a/b.bin". Folders get no entry, even empty ones. After a failure the map keeps
// what was added before it.
Result<void> walkFiles(const fs::path& folder, const std::string& prefix, int depth, FileTypeMap& map) {
    // Started at depth 0, it lists folders down to level 31 and fails on the next, which bounds
    // the recursion.
    if (depth > 31) return std::unexpected(ModelStoreError::unsafePath(folder.string()));
    const std::vector<std::string> names = TRY(platform::list_directory(folder));
    for (const std::string& name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        const auto status = TRY(platform::inspect(folder / name));
        // The item disappeared between the listing and this look at it.
        if (!status) continue;
        if (platform::is_folder(*status)) {
            TRY_VOID(walkFiles(folder / name, relative, depth + 1, map));
        } else {
            // The mask keeps the type bits and drops the permissions.
            map[relative] = static_cast<uint16_t>(status->st_mode & S_IFMT);
        }
    }
    return {};
}

// A missing file is a success with an empty optional, so callers can tell it from an unusable one,
// which fails with invalidRecord.
Result<std::optional<std::string>> readBoundedFile(const fs::path& path, size_t limit) {
    const std::string name = name_of(path);
    const auto status = TRY(platform::inspect(path));
    if (!status) return std::optional<std::string>{};
    // Checked before opening, so an oversized file is refused without reading it. A size of
    // exactly limit is accepted.
    if (!platform::is_regular_file(*status) || static_cast<uint64_t>(status->st_size) > limit)
        return std::unexpected(ModelStoreError::invalidRecord(name));
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) {
        // A passing shortage, such as too many open files, is handed on as it is; reporting it as
        // an invalid record would blame a file that may be fine. Other refusals, including a link
        // met because of O_NOFOLLOW, make the record invalid.
        if (is_transient_errno(fd.error().code)) return std::unexpected(fd.error());
        return std::unexpected(ModelStoreError::invalidRecord(name));
    }
    // One byte past the limit shows a file that grew after it was measured.
    std::string bytes = TRY(platform::read_bounded(fd->get(), limit + 1, path));
    if (bytes.size() > limit) return std::unexpected(ModelStoreError::invalidRecord(name));
    return std::optional<std::string>(std::move(bytes));
}

Result<void> writeFileAtomically(std::string_view bytes, const fs::path& target, mode_t mode) {
    auto written = platform::write_file_atomically(target, bytes, mode, platform::FolderSync::no);
    if (written) return {};
    const std::string name = target.filename().string();
    // Failures to create or rename get a message with the target's name; those of other steps keep
    // the platform error.
    switch (written.error().operation) {
    case platform::Operation::create: return std::unexpected(ModelStoreError::unavailable("cannot write " + name));
    case platform::Operation::rename: return std::unexpected(ModelStoreError::unavailable("cannot replace " + name));
    default: return std::unexpected(written.error());
    }
}

Result<void> excludeFromBackup(const fs::path& folder) {
    static const std::string kAttribute = "user.xdg.robots.backup";
    // A folder that already carries the mark is not written again. A missing or different value
    // falls through to the write.
    if (auto marked = platform::read_extended_attribute(folder, kAttribute);
        marked && *marked == std::optional<std::string>("false"))
        return {};  // a failed read is no reason to stop: setting it decides
    auto set = platform::write_extended_attribute(folder, kAttribute, "false");
    if (set || set.error().code == ENOTSUP) return {};  // this file system keeps no marks: nothing to set
    return std::unexpected(ModelStoreError::unavailable("cannot exclude " + name_of(folder) + " from backup"));
}

Result<FileDigest> digestFile(const fs::path& path, std::stop_token stop) {
    const auto status = TRY(platform::inspect(path));
    if (!status || !platform::is_regular_file(*status))
        return std::unexpected(ModelStoreError::unsafePath(path.string()));
    // O_NOFOLLOW makes the open fail if the last part of the path has become a link since the
    // inspection.
    auto fd = platform::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return std::unexpected(ModelStoreError::unavailable("cannot read " + name_of(path)));
    const platform::StreamDigest digest = TRY(platform::digest_stream(fd->get(), path, stop));
    return FileDigest{digest.bytes, digest.sha256};
}

// A mismatch is reported under file.path, the path in the record, not the place on disk. Errors
// while reading, or from a requested stop, are passed on unchanged.
Result<void> verifyFile(const fs::path& path, const ModelFile& file, std::stop_token stop) {
    const auto status = TRY(platform::inspect(path));
    // The size is compared first, so a truncated file fails without being hashed.
    if (!status || !platform::is_regular_file(*status) || status->st_size != file.bytes)
        return std::unexpected(ModelStoreError::integrity(file.path));
    const FileDigest digest = TRY(digestFile(path, stop));
    // The byte count is compared again because the file may have changed between the inspection
    // and the read.
    if (digest.bytes != file.bytes || digest.sha256 != file.sha256)
        return std::unexpected(ModelStoreError::integrity(file.path));
    return {};
}

}  // namespace tessary::model_store
