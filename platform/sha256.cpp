/*
 * Computes SHA-256 of bytes in memory or of what remains to be read from a descriptor, both
 * through Sha256, which forwards to an EvpDigest.
 */
#include "platform/sha256.hpp"

#include "platform/evp_digest.hpp"

#include <openssl/crypto.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <vector>

namespace tessary::platform {

struct Sha256::Context {
    detail::EvpDigest digest{EVP_sha256()};
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { m_context->digest.update(bytes); }

std::string Sha256::finish_hex() { return m_context->digest.finish_hex(); }

bool digests_equal(std::string_view first, std::string_view second) {
    // Sizes go first: CRYPTO_memcmp reads first.size() bytes from both, which would run past a
    // shorter second.
    return first.size() == second.size() && CRYPTO_memcmp(first.data(), second.data(), first.size()) == 0;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish_hex();
}

Result<StreamDigest> digest_stream(int fd, const std::filesystem::path& path, std::stop_token stop, size_t chunk_bytes,
                                   const std::function<void()>& after_chunk) {
    Sha256 hasher;
    StreamDigest result;
    // Must not be empty: a read of 0 bytes returns 0, which the loop takes for the end.
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(Operation::read, path.string()));
        }
        if (got == 0) break;
        // Comes after the end check, so a stop arriving once the last chunk is hashed still yields
        // the digest.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        // Reads may fall short: 10 bytes in chunks of 4 can arrive as 4, 4 and 2.
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
        result.bytes += got;
        if (after_chunk) after_chunk();
    }
    result.sha256 = hasher.finish_hex();
    return result;
}

}  // namespace tessary::platform
