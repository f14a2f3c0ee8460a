#include "platform/atomic_write.hpp"

#include "base/try.hpp"
#include "platform/open_file.hpp"
#include "platform/random_uuid.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::platform {
namespace {

Result<void> write_temporary(UniqueFd fd, const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // The umask must not narrow the permissions the caller asked for.
    if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errno_error(Operation::change_mode, path.string()));
    TRY_VOID(write_all(fd.get(), bytes.data(), bytes.size(), path));
    TRY_VOID(sync_file(fd.get(), path));
    return close_file(std::move(fd), path);
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                                   FolderSync sync) {
    const std::filesystem::path folder = target.parent_path();
    const std::filesystem::path temporary = folder / ("." + target.filename().string() + "." + random_uuid() + ".tmp");
    UniqueFd fd = TRY(open_file(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode));
    if (auto written = write_temporary(std::move(fd), temporary, bytes, mode); !written) {
        (void)::unlink(temporary.c_str());  // the write's own error is the one worth reporting
        return written;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        Error error = errno_error(Operation::rename, target.string());
        (void)::unlink(temporary.c_str());
        return std::unexpected(std::move(error));
    }
    if (sync == FolderSync::yes) return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
    return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(Error{Operation::sync_folder, fd.error().code, folder.string()});
    while (::fsync(fd->get()) != 0) {
        if (errno != EINTR) return std::unexpected(errno_error(Operation::sync_folder, folder.string()));
    }
    return {};
}

}  // namespace tessary::platform
