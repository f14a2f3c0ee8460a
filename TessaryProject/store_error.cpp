#include "TessaryProject/store_error.hpp"

#include "base/hex.hpp"
#include "platform/sha256.hpp"

namespace tessary::project {

std::string StoreError::log_line() const {
    std::string line = code + ": " + message;
    if (!detail.empty()) line += " [" + detail + "]";
    return line;
}

std::string digest(std::string_view bytes) { return platform::sha256_hex(bytes); }

bool isDigestString(std::string_view text) noexcept { return hex::is_lower_hex(text, 64); }

}  // namespace tessary::project
