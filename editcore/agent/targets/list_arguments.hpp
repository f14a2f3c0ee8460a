#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"
#include "editcore/core/json/value.hpp"

// Readers of the list arguments of operations, given as one string or as a list.
namespace tessary::ops {

// Pieces between commas, trimmed, empty ones dropped ("sources" given as one string).
[[nodiscard]] std::vector<std::string> comma_list(std::string_view text);
// Pieces between commas and spaces, as written, empty ones dropped ("words" of the filler cut).
[[nodiscard]] std::vector<std::string> word_list(std::string_view text);
// Pieces between commas and spaces, trimmed, stripped of quotes, ASCII lower-cased, empty ones dropped.
[[nodiscard]] std::vector<std::string> token_list(std::string_view text);
// The texts of the string items of a list, in order; items of other kinds are skipped.
[[nodiscard]] std::vector<std::string> string_items(const std::vector<parse::Value>& items);
[[nodiscard]] std::vector<std::string> string_items(const json::Array& items);

}  // namespace tessary::ops
