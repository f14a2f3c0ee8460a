#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// The bytes and words that end the clause after an exception or a negation phrase.
[[nodiscard]] std::span<const std::string_view> clause_terminators();
// The position of the earliest clause terminator at or after `start`, npos when none.
[[nodiscard]] size_t find_clause_end(std::string_view text, size_t start);
// The whole-list verdict of the exception and negation rules: when every element is marked the list stays and the
// answer is true (the request is refused as a whole); otherwise the marked elements go, the others keep their order.
[[nodiscard]] bool drop_marked_elements(JsonValue& list, const std::vector<bool>& marked);

}  // namespace tessary::engine
