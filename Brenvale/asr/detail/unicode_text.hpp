#pragma once

// Unicode helpers shared by the recognition core's text rules (ICU; not for use outside the target).
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace tessary::brenvale::detail {

[[nodiscard]] inline icu::UnicodeString unicode_of(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// The text without the leading and trailing code points for which `drop` holds.
template <class Predicate> [[nodiscard]] std::string trim_scalars(std::string_view text, Predicate drop) {
    const icu::UnicodeString string = unicode_of(text);
    std::int32_t start = 0;
    std::int32_t end = string.length();
    while (start < end && drop(string.char32At(start))) start = string.moveIndex32(start, 1);
    while (end > start && drop(string.char32At(string.moveIndex32(end, -1)))) end = string.moveIndex32(end, -1);
    std::string out;
    string.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

}  // namespace tessary::brenvale::detail
