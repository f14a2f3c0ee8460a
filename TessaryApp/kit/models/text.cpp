/*
 * Decides blankness and trims text by decoding UTF-8 to code points, so multi-byte spaces are
 * recognised whole.
 */
#include "TessaryApp/kit/models/text.hpp"

#include "base/utf8.hpp"

namespace tessary::app::text {

bool is_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    // This range ends before U+200B, so a zero-width space counts as visible text.
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string decode(std::string_view utf8) { return utf8::decode(utf8); }

std::string trimmed(std::string_view utf8) {
    const std::u32string chars = decode(utf8);
    std::size_t begin = 0;
    // For all-space text the first loop brings begin up to end, and the result is empty.
    std::size_t end = chars.size();
    while (begin < end && is_space(chars[begin])) ++begin;
    while (end > begin && is_space(chars[end - 1])) --end;
    return utf8::encode(std::u32string_view(chars).substr(begin, end - begin));
}

bool is_blank(std::string_view utf8) { return trimmed(utf8).empty(); }

}  // namespace tessary::app::text
