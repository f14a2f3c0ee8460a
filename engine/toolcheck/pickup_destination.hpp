#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Pickup and destination arguments from the request's "from X", "to X", "pick me up at X" and "drop me off at X"
// when the call lacks them or holds a value the conversation does not contain.
void fill_pickup_and_destination(JsonValue& arguments, const ValidationRequest& request,
                                 std::string_view matching_context, const std::vector<ToolParamView>& views,
                                 std::string_view name);
// Up to five words from `start`, articles skipped at the front, ended by a stop word or punctuation.
[[nodiscard]] std::string place_phrase_after(const std::vector<std::string>& words, size_t start);
// Not empty, not starting with a verb, not a clock time.
[[nodiscard]] bool is_place_candidate(std::string_view phrase);
// Sets or appends the argument unless the present value is grounded in the conversation.
void set_argument_if_ungrounded(JsonValue& arguments, std::string_view matching_context, const std::string& key,
                                const std::string& value);

}  // namespace tessary::engine
