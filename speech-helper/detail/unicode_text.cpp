#include "speech-helper/detail/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::speech_helper::detail {

std::u32string scalars(std::string_view text) {
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    std::u32string out(static_cast<std::size_t>(unicode.countChar32()), U'\0');
    UErrorCode status = U_ZERO_ERROR;
    unicode.toUTF32(reinterpret_cast<UChar32*>(out.data()), int32_t(out.size()), status);
    return out;
}

bool is_white_space_or_newline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_Z_MASK) != 0;
}

bool is_space_separator(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_ZS_MASK) != 0; }

bool is_alphanumeric(char32_t c) {
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool extends_grapheme(char32_t c) {
    return c == 0x200D || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0 || (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace tessary::speech_helper::detail
