/*
 * Decodes text one UTF-8 scalar at a time with ICU and stops at the first malformed sequence,
 * control or format character; the identifier check tests the length before that scan.
 */
#include "TessaryProject/store_identifier.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tessary::project {

bool containsControlCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        // U8_NEXT reports an ill-formed sequence as a negative scalar.
        if (scalar < 0) return true;
        const int8_t category = u_charType(scalar);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return true;
    }
    return false;
}

bool isValidIdentifier(std::string_view text) {
    // The size counts bytes, so 128 two-byte letters such as é already reach the limit.
    return !text.empty() && text.size() <= 256 && !containsControlCharacter(text);
}

}  // namespace tessary::project
