#pragma once

#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// Removes optional, non-enumerated numbers and strings whose values the conversation does not contain; keeps
// identifiers, date- and time-like values, and numbers when the request uses number words.
void drop_ungrounded_arguments(JsonValue& arguments, const ValidationRequest& request,
                               std::string_view matching_context, const std::vector<ToolParamView>& views,
                               const std::vector<ToolDeclaration>* declarations, std::string_view name);
[[nodiscard]] bool request_has_number_word(const ValidationRequest& request);
// Shaped like an ISO date or time, a clock time, or a year under a date or time key.
[[nodiscard]] bool is_date_like_value(const JsonMember& member, std::string_view value);

}  // namespace tessary::engine
