#pragma once

#include <cstddef>
#include <string_view>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Removes the calls that the request negates; true, the list untouched, when every call is negated.
[[nodiscard]] bool drop_negated_calls(JsonValue& calls, const ValidationRequest& request);
// A non-polite negation stands just before a word of the call's tool name, and the call's arguments come from
// that clause (or nothing follows it).
[[nodiscard]] bool call_is_negated(std::string_view lowered_text, const JsonValue& call);
// The text at the position begins with forget, hesitate, worry, mind or disturb.
[[nodiscard]] bool is_polite_idiom_at(std::string_view text, size_t position);
// True when this occurrence does not negate the call: a clause ends, something follows it, and the call's
// arguments lie outside the clause.
[[nodiscard]] bool arguments_outside_clause(std::string_view lowered_text, size_t clause_start, const JsonValue& call);

}  // namespace tessary::engine
