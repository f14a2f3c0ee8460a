#pragma once

// The libcrypto message-digest state behind Sha256 and Sha1; only their .cpp files include this header.

#include "base/hex.hpp"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessary::platform::detail {

class EvpDigest {
public:
    // A libcrypto that cannot start a digest is broken: there is no sound way on.
    explicit EvpDigest(const EVP_MD* algorithm) {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), algorithm, nullptr) != 1) std::abort();
    }
    void update(std::string_view bytes) {
        if (EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1) std::abort();
    }
    std::string finish_hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) std::abort();
        return hex::encode(std::span<const unsigned char>(digest, length));
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> m_context{EVP_MD_CTX_new()};
};

}  // namespace tessary::platform::detail
