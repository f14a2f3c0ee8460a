#include "editcore/core/digest/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

#include "base/hex.hpp"

namespace tessary::digest {

namespace {

// The algorithm fetched once: a digest named by EVP_sha256() is looked up in the provider on every use, which
// costs more than hashing the short texts ids are derived from.
const EVP_MD* algorithm() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int size = 0;
    // EVP_Digest fails only when OpenSSL cannot allocate its context; there is nothing sensible to hash then.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, algorithm(), nullptr) != 1 ||
        size != digest.size())
        std::abort();
    return digest;
}

std::string hex_digest(const Sha256Digest& digest) { return hex::encode(digest); }

}  // namespace tessary::digest
