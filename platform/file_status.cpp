/*
 * Queries an item's metadata with lstat, keeping absence apart from failure.
 */
#include "platform/file_status.hpp"

#include <cerrno>

namespace tessary::platform {

Result<std::optional<struct stat>> inspect(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return status;
    // Any other errno, such as EACCES, leaves existence unknown and is an error.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<struct stat>{};
    return std::unexpected(errno_error(Operation::status, path.string()));
}

}  // namespace tessary::platform
