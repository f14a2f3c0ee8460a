#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::digest {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 fed piece by piece, its state held in place. A compile derives tens of thousands of ids from a few
// dozen bytes each; a context taken from the heap per id cost more than the hashing, and feeding the pieces
// spares gathering them in one buffer first.
class Sha256 {
public:
    Sha256();
    void update(std::string_view bytes);
    // The digest of everything fed; the hasher is spent after it.
    [[nodiscard]] Sha256Digest finish();

private:
    // Room for OpenSSL's state, kept out of this header (checked against its size where it is used).
    alignas(8) std::array<std::byte, 112> m_state;
};

// The SHA-256 digest of the bytes.
[[nodiscard]] Sha256Digest sha256(std::string_view bytes);
// The digest as 64 lowercase hexadecimal digits, most significant nibble of each byte first.
[[nodiscard]] std::string hex_digest(const Sha256Digest& digest);

}  // namespace tessary::digest
