#pragma once

// Text assembly shared by the offline engines.

#include <string>
#include <string_view>

namespace tessary::brenvale {

// Every word-start marker "▁" (U+2581) as one space.
[[nodiscard]] std::string replaceWordMarkers(std::string_view text);
// Without horizontal white space (space separators and the tab; line breaks stay) at both ends.
[[nodiscard]] std::string trimHorizontalSpace(std::string_view text);
// Without any white space, line breaks included, at both ends.
[[nodiscard]] std::string trimWhitespaceAndNewlines(std::string_view text);

}  // namespace tessary::brenvale
