#pragma once

#include <string>
#include <string_view>

// Small Unicode-aware text helpers shared by the shell's plain code (UTF-8 in, UTF-8 out).
namespace tessary::app::text {

// Whether a code point is white space or a line break (Unicode White_Space).
[[nodiscard]] bool is_space(char32_t c);

// Decodes UTF-8; an invalid byte becomes U+FFFD.
[[nodiscard]] std::u32string decode(std::string_view utf8);

// The text without white space and line breaks at either end.
[[nodiscard]] std::string trimmed(std::string_view utf8);

// Whether the text is empty once white space and line breaks are trimmed.
[[nodiscard]] bool is_blank(std::string_view utf8);

}  // namespace tessary::app::text
