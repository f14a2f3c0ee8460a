#include "editcore/core/digest/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.hpp"

namespace tessary::digest {

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int size = 0;
    // EVP_Digest fails only when OpenSSL cannot allocate its context; there is nothing sensible to hash then.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
        size != digest.size())
        std::abort();
    return digest;
}

std::string hex_digest(const Sha256Digest& digest) { return hex::encode(digest); }

}  // namespace tessary::digest
