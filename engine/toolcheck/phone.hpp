#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// For a phone-like key: the longest request number that contains all the value's digits, or the user's own
// formatting of the same digits; the value unchanged otherwise.
[[nodiscard]] std::string repair_phone_argument(const JsonMember& member, std::string_view value,
                                                const ValidationRequest& request);
// Phone-number-like runs of the user text (at least 6 digits and 7 bytes), in text order.
[[nodiscard]] std::vector<std::string> find_phone_candidates(const ValidationRequest& request);

}  // namespace tessary::engine
