#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/core/json/value.hpp"

// Readers of the list arguments of operations, given as one string or as a list.
namespace tessary::agent::ops {

// Pieces between commas and spaces (U+0020), as written, empty ones dropped ("words" of the filler cut).
[[nodiscard]] std::vector<std::string> split_words(std::string_view text);
// Pieces between commas, trimmed of white space, empty ones dropped ("sources" given as one string).
[[nodiscard]] std::vector<std::string> split_sources(std::string_view text);
// The texts of the string items of a list, in order; items of other kinds (identifiers too) are skipped.
[[nodiscard]] std::vector<std::string> list_texts(const std::vector<parse::Value>& items);
[[nodiscard]] std::vector<std::string> list_texts(const parse::Items& items);
[[nodiscard]] std::vector<std::string> list_texts(const json::Array& items);

}  // namespace tessary::agent::ops

namespace tessary::agent::targets {

// Pieces between commas and spaces, trimmed, stripped of quotes, ASCII lower-cased, empty ones dropped:
// the clip ids a target may be made of ("C2, 'c3'" gives c2 and c3).
[[nodiscard]] std::vector<std::string> clip_pieces(std::string_view text);

}  // namespace tessary::agent::targets
