#pragma once

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <sys/types.h>

#include <filesystem>

namespace tessary::platform {

// open(2) straight into an owner, retried on EINTR; O_CLOEXEC is always added. Fails with
// `Operation::open` (or `Operation::create` when O_CREAT is among the flags) and the path.
[[nodiscard]] Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

// Closes a descriptor that was written to and reports a failed close (data may be lost on some file systems).
[[nodiscard]] Result<void> close_file(UniqueFd fd, const std::filesystem::path& path);

// fsync(2) of an open file.
[[nodiscard]] Result<void> sync_file(int fd, const std::filesystem::path& path);

// Writes all bytes at the current position, looping over short writes and EINTR.
[[nodiscard]] Result<void> write_all(int fd, const void* data, size_t size, const std::filesystem::path& path);

}  // namespace tessary::platform
