#include "platform/sha256.hpp"

#include "base/hex.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <span>
#include <vector>

namespace tessary::platform {

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : m_context(std::make_unique<Context>()) {
    // Failing to start SHA-256 means libcrypto itself is broken: there is no sound way on.
    if (!m_context->context || EVP_DigestInit_ex(m_context->context.get(), EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(m_context->context.get(), bytes.data(), bytes.size()) != 1) std::abort();
}

std::string Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context->context.get(), digest, &length) != 1) std::abort();
    return hex::encode(std::span<const unsigned char>(digest, length));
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
    std::vector<char> buffer(chunk_bytes);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_error(Operation::read, path.string()));
        }
        if (got == 0) break;
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
        result.bytes += got;
        if (after_chunk) after_chunk();
    }
    result.sha256 = hasher.finish_hex();
    return result;
}

}  // namespace tessary::platform
