#pragma once

#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent::detail {

// One character of UTF-8 text and the bytes it takes.
struct Decoded {
    char32_t c;
    std::size_t length;
};

// The character that starts at byte `at` (before the end): an ill-formed sequence reads as U+FFFD over the
// bytes it takes. Inline, as the readers ask it for every character they read.
[[nodiscard]] inline Decoded decode_at(std::string_view utf8, std::size_t at) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) return {lead, 1};
    // A character takes four bytes at the most: given only those, a text of any length is indexed in 32 bits.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data() + at);
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size() - at, 4));
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    return {c < 0 ? U'\uFFFD' : static_cast<char32_t>(c), static_cast<std::size_t>(i)};
}

// The scalar values of UTF-8 text; an ill-formed byte becomes U+FFFD.
[[nodiscard]] std::u32string decode(std::string_view utf8);
// Unicode alphabetic, or a numeric general category (Nd, Nl, No).
[[nodiscard]] bool is_alphanumeric(char32_t c);
// Full Unicode lower-case mapping, independent of locale (one character may become several).
[[nodiscard]] std::string to_lower(std::string_view utf8);
// The pieces of a text between runs of Unicode White_Space, in order.
[[nodiscard]] std::vector<std::string> split_white_space(std::string_view utf8);
// ASCII A-Z to a-z; every other byte unchanged.
[[nodiscard]] std::string fold_ascii(std::string_view text);
// Whether every byte of the text is ASCII.
[[nodiscard]] bool is_ascii(std::string_view text);
// Without any run of ' and " at either end.
[[nodiscard]] std::string_view strip_quotes(std::string_view text);

}  // namespace tessary::agent::detail
