#include "TessaryProject/store_error.hpp"

#include "platform/sha256.hpp"

namespace tessary::project {

std::string digest(std::string_view bytes) { return platform::sha256_hex(bytes); }

bool isDigestString(std::string_view text) noexcept {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace tessary::project
