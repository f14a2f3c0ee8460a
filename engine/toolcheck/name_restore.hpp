#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_normalize.hpp"

namespace tessary::engine {

// The call list with each known call's declared tool name and declared argument keys at every depth, written
// compactly; the text unchanged when there are no maps or it is not exactly one JSON array.
[[nodiscard]] std::string restore_tool_call_names(std::string_view call_text, const std::vector<ToolNameMap>& maps);
// Renames the keys of every object inside the value, in place; arrays keep their own key's path.
void restore_declared_names(JsonValue& value, const ToolNameMap& map, std::vector<std::string>& key_path);
// The declared key for a prompt key at a path (prompt names, outermost first), or the key itself.
[[nodiscard]] const std::string& rename_argument_key(const ToolNameMap& map, const std::vector<std::string>& key_path,
                                                     const std::string& key);

}  // namespace tessary::engine
