#pragma once

// Unicode character classes of the word and guard code (over ICU); nothing outside this target includes them.
// Reading UTF-8 into scalars is base/utf8.hpp's.

namespace tessary::speech_helper::detail {

// White space and newlines (separators, U+0009 to U+000D, U+0085).
[[nodiscard]] bool is_white_space_or_newline(char32_t c);
// The space separators (general category Zs).
[[nodiscard]] bool is_space_separator(char32_t c);
// Letters, marks and digits of every script.
[[nodiscard]] bool is_alphanumeric(char32_t c);
// A combining mark or joiner that belongs to the grapheme before it.
[[nodiscard]] bool extends_grapheme(char32_t c);

}  // namespace tessary::speech_helper::detail
