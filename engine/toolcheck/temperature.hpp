#pragma once

#include <string>
#include <string_view>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// The number converted into the parameter's unit (known from its key or description) when the request states that
// very number in the other unit; the number text unchanged otherwise.
[[nodiscard]] std::string convert_temperature_argument(const JsonMember& member, std::string_view description,
                                                       std::string_view number_text, const ValidationRequest& request);
// The user text holds the number followed (after an optional degree word) by a Fahrenheit or Celsius unit.
[[nodiscard]] bool request_states_number_with_unit(const ValidationRequest& request, std::string_view number_text,
                                                   bool fahrenheit);

}  // namespace tessary::engine
