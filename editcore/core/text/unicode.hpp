#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::text {

// Whether the code point has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);
// A code point below U+0020, U+007F, or U+0080 to U+009F.
[[nodiscard]] constexpr bool is_control(char32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f);
}
// Whether the UTF-8 text holds a control character; with AllowLineFeed::yes, U+000A is not counted.
enum class AllowLineFeed { no, yes };
[[nodiscard]] bool has_control_character(std::string_view utf8, AllowLineFeed allow_line_feed = AllowLineFeed::no);

// The text without the White_Space code points at either end; a view into `utf8`.
[[nodiscard]] std::string_view trim_white_space(std::string_view utf8);
// True when nothing is left after trimming.
[[nodiscard]] bool is_blank(std::string_view utf8);

// The number of Unicode scalar values (ill-formed bytes count one each).
[[nodiscard]] std::size_t scalar_count(std::string_view utf8);
// The number of extended grapheme clusters.
[[nodiscard]] std::size_t grapheme_count(std::string_view utf8);
// The text cut into its extended grapheme clusters, in order; joined they give the text.
[[nodiscard]] std::vector<std::string> graphemes(std::string_view utf8);

}  // namespace tessary::text
