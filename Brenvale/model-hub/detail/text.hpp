#pragma once

#include <string_view>

namespace tessary::brenvale::detail {

// Whether the bytes are valid UTF-8; with `allowCutEnd`, a sequence cut off by the end of the bytes counts as
// valid (a window taken out of a longer text).
[[nodiscard]] inline bool is_valid_utf8(std::string_view bytes, bool allowCutEnd = false) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0) return false;
        if (i + length > bytes.size()) return allowCutEnd;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
        i += length;
    }
    return true;
}

}  // namespace tessary::brenvale::detail
