#include "TessaryMedia/export_publication.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "TessaryMedia/detail/move_without_replacing.hpp"
#include "platform/atomic_write.hpp"

namespace tessary::media {

namespace {

namespace fs = std::filesystem;

MediaRenderError is_source_error() {
    return MediaRenderError{"export_is_source", "That file is used by this project. Choose another export filename."};
}

MediaRenderError exists_error() {
    return MediaRenderError{"export_exists", "Choose a new export filename; the existing file will be preserved."};
}

// What a path leads to: the file's identity when something is there (links followed), and the absolute path
// with links resolved as far as it exists, so a file that is not there yet still compares by name.
struct Identity {
    std::optional<std::pair<dev_t, ino_t>> inode;
    fs::path resolved;
};

Identity identify(const fs::path& path) {
    Identity identity;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) identity.inode = std::pair{status.st_dev, status.st_ino};
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    fs::path resolved = fs::weakly_canonical(absolute, error);
    std::string text = (error ? absolute.lexically_normal() : resolved).string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();  // "a/b/" names the same item as "a/b"
    identity.resolved = std::move(text);
    return identity;
}

bool same_file(const Identity& a, const Identity& b) {
    if (a.inode && b.inode && *a.inode == *b.inode) return true;
    return a.resolved == b.resolved;
}

// Whether `inner` lies in the folder `folder` at any depth (both resolved).
bool lies_in(const fs::path& inner, const fs::path& folder) {
    const std::string& in = inner.native();
    const std::string& out = folder.native();
    if (out == "/") return true;
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0 && in[out.size()] == '/';
}

// Whether the destination is a file the composition reads or one of the protected paths, or lies inside a
// protected folder at any depth.
bool is_source(const fs::path& destination, const std::vector<const std::vector<fs::path>*>& lists) {
    const Identity target = identify(destination);
    for (const auto* list : lists) {
        for (const fs::path& path : *list) {
            if (path.empty()) continue;
            const Identity protectedItem = identify(path);
            if (same_file(target, protectedItem)) return true;
            std::error_code error;
            if (fs::is_directory(path, error) && lies_in(target.resolved, protectedItem.resolved)) return true;
        }
    }
    return false;
}

MediaRenderError errno_failure(platform::Operation operation, const fs::path& path) {
    return media_error(platform::errno_error(operation, path.string()));
}

}  // namespace

namespace detail {

std::expected<void, MediaRenderError> move_without_replacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno == EEXIST) return std::unexpected(exists_error());
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno_failure(platform::Operation::rename, to));
    // The file system cannot rename without replacing; a new hard link never replaces an existing name either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return std::unexpected(exists_error());
        return std::unexpected(errno_failure(platform::Operation::rename, to));
    }
    // The export is at its destination now; a temporary name that cannot be removed is only a second name of it.
    (void)::unlink(from.c_str());
    return {};
}

}  // namespace detail

std::expected<void, MediaRenderError> MediaExportPublication::refuseProtected(
    const std::vector<fs::path>& protecting) const {
    const std::vector<const std::vector<fs::path>*> lists{&media.sources, &protectedPaths, &protecting};
    if (is_source(destination, lists)) return std::unexpected(is_source_error());
    return {};
}

std::expected<MediaExportPublication::Result, MediaRenderError> MediaExportPublication::publish(
    const std::vector<fs::path>& protecting, std::stop_token stop) const {
    if (stop.stop_requested()) return std::unexpected(cancelled_error());
    const std::vector<const std::vector<fs::path>*> lists{&media.sources, &protectedPaths, &protecting};
    if (is_source(destination, lists)) return std::unexpected(is_source_error());

    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) {
        if (!replacingExisting) return std::unexpected(exists_error());
        if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode))
            return std::unexpected(MediaRenderError{"export_exists", "Choose a file to replace, not a folder."});
        // Checked again right before the replacement: what is there now is what gets replaced.
        if (is_source(destination, lists)) return std::unexpected(is_source_error());
        // rename replaces the name in one step (a link itself, never the file it points to).
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            return std::unexpected(errno_failure(platform::Operation::rename, destination));
    } else if (errno == ENOENT) {
        if (auto moved = detail::move_without_replacing(temporary, destination); !moved)
            return std::unexpected(std::move(moved).error());
    } else {
        return std::unexpected(errno_failure(platform::Operation::status, destination));
    }
    // The export is published; a folder that cannot be flushed only means the new name may not survive a
    // power cut, which is no reason to call a finished export failed.
    const fs::path folder = destination.parent_path();
    (void)platform::sync_folder(folder.empty() ? fs::path(".") : folder);
    return Result{id};
}

}  // namespace tessary::media
