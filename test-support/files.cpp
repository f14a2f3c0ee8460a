/*
 * Writes and reads whole files in binary mode, so bytes pass unchanged, and tries locks through a
 * descriptor opened just for the attempt.
 */
#include "test-support/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tessary::test_support {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ignored;  // a missing folder shows up as the test's own failure to read the file back
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool lockable_from_outside(const std::filesystem::path& lockFile) {
    // A flock belongs to the open file description, so this fresh open conflicts even with a lock
    // this same process holds. Without O_CREAT a missing lock file gives false and is not created.
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
}

bool project_lockable_from_outside(const std::filesystem::path& folder) {
    return lockable_from_outside(folder / ".tessary" / "owner.lock");
}

}  // namespace tessary::test_support
