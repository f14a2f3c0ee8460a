#pragma once

#include <string>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// The up to four words after an exception phrase, joined without separators.
using ExceptionTerm = std::string;

// The terms of every exception phrase of the user text, in phrase order then text order.
[[nodiscard]] std::vector<ExceptionTerm> collect_exception_terms(const ValidationRequest& request);
// Removes the calls whose short string arguments name an excepted term; true, the list untouched, when that would
// remove every call.
[[nodiscard]] bool drop_excepted_calls(JsonValue& calls, const ValidationRequest& request);

}  // namespace tessary::engine
