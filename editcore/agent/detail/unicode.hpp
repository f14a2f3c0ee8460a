#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Unicode helpers shared inside the agent library; nothing outside the target includes this header.
namespace tessary::agent::detail {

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
