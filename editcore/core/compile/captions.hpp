#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text tests of caption grouping and reveal, shared with callers that mark cue starts.
namespace tessary::compile {

// True when the text's last character is one of `characters`; false for an empty text.
[[nodiscard]] bool ends_with_any(std::string_view text, std::array<char32_t, 3> characters);

// The positions, counted in graphemes from 1, at which a run of non-white-space graphemes ends: position k
// when grapheme k is not white space and is the last one or followed by a white-space grapheme.
[[nodiscard]] std::vector<std::size_t> token_ends(std::span<const std::string> graphemes);

}  // namespace tessary::compile
