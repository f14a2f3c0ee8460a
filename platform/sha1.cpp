/*
 * Hashes through an EvpDigest set to SHA-1, kept behind a pointer so the header needs no OpenSSL.
 */
#include "platform/sha1.hpp"

#include "platform/evp_digest.hpp"

namespace tessary::platform {

struct Sha1::Context {
    detail::EvpDigest digest{EVP_sha1()};
};

Sha1::Sha1() : m_context(std::make_unique<Context>()) {}
// The source is left without a context, so only assign to or destroy it.
Sha1::Sha1(Sha1&&) noexcept = default;
Sha1& Sha1::operator=(Sha1&&) noexcept = default;
Sha1::~Sha1() = default;

void Sha1::update(std::string_view bytes) { m_context->digest.update(bytes); }

std::string Sha1::finish_hex() { return m_context->digest.finish_hex(); }

}  // namespace tessary::platform
