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

constexpr std::string_view kTemporarySuffix = ".tmp";

// The one spelling of a temporary name, shared by the writer and atomic_write_target_name.
std::string temporary_name(const std::string& target_name) {
    return "." + target_name + "." + random_uuid() + std::string(kTemporarySuffix);
}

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
    const std::filesystem::path temporary = folder / temporary_name(target.filename().string());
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

std::optional<std::string> atomic_write_target_name(std::string_view temporary_name) {
    constexpr std::size_t kUuidLength = 36;
    // "." + at least one character + "." + UUID + ".tmp"
    if (temporary_name.size() < 2 + 1 + kUuidLength + kTemporarySuffix.size()) return std::nullopt;
    if (temporary_name.front() != '.' || !temporary_name.ends_with(kTemporarySuffix)) return std::nullopt;
    const std::size_t uuid_start = temporary_name.size() - kTemporarySuffix.size() - kUuidLength;
    if (temporary_name[uuid_start - 1] != '.' || !is_uuid_text(temporary_name.substr(uuid_start, kUuidLength)))
        return std::nullopt;
    return std::string(temporary_name.substr(1, uuid_start - 2));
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
