#include "platform/bounded_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tessary::platform {

Result<std::string> read_bounded(int fd, size_t limit, const std::filesystem::path& path, ReadRoom room) {
    std::string bytes;
    constexpr size_t kChunk = 64 * 1024;
    // Room for a regular file's present size and the last chunk asked for past its end at once: grown a chunk at a
    // time, a long file's text would be copied and its memory faulted in again at every doubling.
    if (struct stat status{}; ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        const size_t size = std::min(limit, static_cast<size_t>(status.st_size));
        bytes.reserve(size + (room == ReadRoom::toGrow ? size / 8 : 0) + kChunk);
    }
    while (bytes.size() < limit) {
        const size_t before = bytes.size();
        const size_t want = std::min(kChunk, limit - before);
        bytes.resize(before + want);
        const ssize_t got = ::read(fd, bytes.data() + before, want);
        if (got < 0) {
            bytes.resize(before);
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(Operation::read, path.string()));
        }
        bytes.resize(before + static_cast<size_t>(got));
        if (got == 0) break;
    }
    return bytes;
}

bool read_at(int fd, std::uint64_t offset, void* into, size_t size) noexcept {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace tessary::platform
