/*
 * Wraps the POSIX file calls so that failures come back as error values naming the path. Opening,
 * syncing and writing start again when a signal interrupts them; closing does not.
 */
#include "platform/open_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessary::platform {

Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
    for (;;) {
        // Close-on-exec is always added, so programs started later do not inherit the descriptor.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR)
            return std::unexpected(errno_error((flags & O_CREAT) ? Operation::create : Operation::open, path.string()));
    }
}

Result<void> close_file(UniqueFd fd, const std::filesystem::path& path) {
    // Linux releases the descriptor even when close fails, so it must not be retried.
    if (::close(fd.release()) != 0 && errno != EINTR)
        return std::unexpected(errno_error(Operation::write, path.string()));
    return {};
}

// Returns only once the kernel reports the data flushed, or with the error.
Result<void> sync_file(int fd, const std::filesystem::path& path) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return std::unexpected(errno_error(Operation::sync, path.string()));
    }
    return {};
}

Result<void> write_all(int fd, const void* data, size_t size, const std::filesystem::path& path) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(Operation::write, path.string()));
        }
        // write may accept only part: if 4 of 10 bytes go out, the next pass sends the remaining
        // 6.
        next += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

}  // namespace tessary::platform
