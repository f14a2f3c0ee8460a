#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/toolcheck/param_view.hpp"

namespace tessary::engine {

// When the first origin-like and destination-like arguments hold the same place, removes an optional origin, or
// answers true (doubtful) for a required one.
[[nodiscard]] bool drop_duplicate_origin(JsonValue& arguments, const std::vector<ToolParamView>& views,
                                         std::string_view name);
[[nodiscard]] bool is_origin_key(std::string_view lowered_key);
[[nodiscard]] bool is_destination_key(std::string_view lowered_key);
// The declared `required` of the tool's parameter, from the views alone.
[[nodiscard]] bool is_parameter_required(const std::vector<ToolParamView>& views, std::string_view name,
                                         std::string_view key);
// Removes one member, keeping the order of the others.
void erase_member(JsonValue& object, size_t position);

}  // namespace tessary::engine
