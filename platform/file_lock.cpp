/*
 * Takes and releases a flock lock whose lifetime is tied to the descriptor it owns.
 */
#include "platform/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace tessary::platform {

Result<std::optional<FileLock>> FileLock::try_acquire(UniqueFd fd, const std::filesystem::path& path) {
    for (;;) {
        // `fd` moves into the lock only on success; on the other returns it is still the
        // parameter's and closes with it.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(FileLock(std::move(fd)));
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<FileLock>{};
        return std::unexpected(errno_error(Operation::lock, path.string()));
    }
}

void FileLock::release() noexcept {
    if (!m_fd.is_open()) return;
    (void)::flock(m_fd.get(), LOCK_UN);  // closing releases it anyway; unlocking first is only tidier
    m_fd.reset();
}

}  // namespace tessary::platform
