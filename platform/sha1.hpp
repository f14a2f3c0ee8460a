#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessary::platform {

// Incremental SHA-1 over OpenSSL libcrypto, for identities that other tools define by it (git object ids);
// never for integrity of our own. Move-only.
class Sha1 {
public:
    Sha1();
    Sha1(Sha1&&) noexcept;
    Sha1& operator=(Sha1&&) noexcept;
    ~Sha1();

    void update(std::string_view bytes);
    // The digest of everything given, as 40 lowercase hexadecimal digits. The object is spent afterwards.
    [[nodiscard]] std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> m_context;
};

}  // namespace tessary::platform
