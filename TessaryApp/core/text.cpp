/*
 * Trims Unicode white space from UTF-8 text and tells whether anything is left. The text is
 * decoded to code points first, because several of the spaces take more than one byte, and is
 * encoded again after trimming.
 */
#include "TessaryApp/core/text.hpp"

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
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

std::u32string decode(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask drops the length bits: for the bytes C3 A9 it leaves 3, and the loop then makes
        // (3 << 6) | 0x29 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Only the lead byte is skipped, so C3 41 gives U+FFFD followed by "A" and the valid
            // letter is kept.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

std::string trimmed(std::string_view utf8) {
    const std::u32string chars = decode(utf8);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_space(chars[begin])) ++begin;
    while (end > begin && is_space(chars[end - 1])) --end;
    return utf8::encode(std::u32string_view(chars).substr(begin, end - begin));
}

bool is_blank(std::string_view utf8) { return trimmed(utf8).empty(); }

}  // namespace tessary::app::text
