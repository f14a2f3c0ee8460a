/*
 * Classifies single code points by ICU general category, plus characters that category alone would
 * miss.
 */
#include "speech-helper/detail/unicode_text.hpp"

#include <unicode/uchar.h>

namespace tessary::speech_helper::detail {

bool is_white_space_or_newline(char32_t c) {
    // These are control characters, outside the separator categories tested below.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_Z_MASK) != 0;
}

bool is_space_separator(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_ZS_MASK) != 0; }

bool is_alphanumeric(char32_t c) {
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool extends_grapheme(char32_t c) {
    // The zero-width joiner is a format character, not a mark.
    return c == 0x200D || (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0 || (c >= 0xFE00 && c <= 0xFE0F);
}

}  // namespace tessary::speech_helper::detail
