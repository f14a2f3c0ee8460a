// OpenSSL 3 marks its plain SHA-256 calls deprecated in favour of EVP contexts, which live on the heap and pass
// through the provider on every use. Here the digest is the whole of the work, so the plain calls are kept.
#define OPENSSL_API_COMPAT 0x10101000L
#include "editcore/core/digest/sha256.hpp"

#include <openssl/sha.h>

#include <cstdlib>
#include <new>

#include "base/hex.hpp"

namespace tessary::digest {

namespace {

static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8, "Sha256's room holds OpenSSL's state");

SHA256_CTX* state(std::array<std::byte, 112>& room) { return std::launder(reinterpret_cast<SHA256_CTX*>(room.data())); }

}  // namespace

Sha256::Sha256() : m_state{} {
    // SHA256_Init fails on no input; it only sets the initial words.
    if (SHA256_Init(new (m_state.data()) SHA256_CTX) != 1) std::abort();
}

void Sha256::update(std::string_view bytes) {
    if (SHA256_Update(state(m_state), bytes.data(), bytes.size()) != 1) std::abort();
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    if (SHA256_Final(digest.data(), state(m_state)) != 1) std::abort();
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string hex_digest(const Sha256Digest& digest) { return hex::encode(digest); }

}  // namespace tessary::digest
