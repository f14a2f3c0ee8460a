#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes.
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lowercase hexadecimal digits, most significant nibble of each byte first.
[[nodiscard]] std::string hex_digest(const Sha256Digest& digest);

}  // namespace tessary::digest
