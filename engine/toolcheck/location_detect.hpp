#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/toolcheck/param_view.hpp"

namespace tessary::engine {

// Whether an argument names a place, from its key, its parameter's description and the tool's text.
[[nodiscard]] bool is_location_argument(std::string_view key, std::string_view description, std::string_view tool_text);
// The first view of that name as "name description"; the name alone when no view has it.
[[nodiscard]] std::string tool_text_for(const std::vector<ToolParamView>& views, std::string_view tool_name);
// A whole word such as location, address, map or venue, e-mail addresses left out.
[[nodiscard]] bool mentions_location(std::string_view text);
// One of the seven location keys (the key already lowered).
[[nodiscard]] bool is_location_key(std::string_view lowered_key);

}  // namespace tessary::engine
