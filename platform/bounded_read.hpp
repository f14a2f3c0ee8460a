#pragma once

#include "platform/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessary::platform {

// Reads from the descriptor's current position until `limit` bytes have arrived or the file ends, looping
// over short reads and EINTR (a short read is not the end of a file). Fails with `Operation::read`.
[[nodiscard]] Result<std::string> read_bounded(int fd, size_t limit, const std::filesystem::path& path);

}  // namespace tessary::platform
