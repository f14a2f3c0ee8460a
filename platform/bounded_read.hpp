#pragma once

#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tessary::platform {

// The memory a read text gets beyond its bytes: `toGrow` leaves an eighth more, for a text that is rewritten a
// little longer in place of the one read (a long text's fresh memory costs more to fault in than to read).
enum class ReadRoom { exact, toGrow };

// Reads from the descriptor's current position until `limit` bytes have arrived or the file ends, looping
// over short reads and EINTR (a short read is not the end of a file). Fails with `Operation::read`.
[[nodiscard]] Result<std::string> read_bounded(int fd, size_t limit, const std::filesystem::path& path,
                                               ReadRoom room = ReadRoom::exact);

// pread(2) of exactly `size` bytes at `offset`, looping over short reads and EINTR, the descriptor's position
// untouched. False when the file ends first or the read fails (callers of untrusted formats treat both alike).
[[nodiscard]] bool read_at(int fd, std::uint64_t offset, void* into, size_t size) noexcept;

}  // namespace tessary::platform
