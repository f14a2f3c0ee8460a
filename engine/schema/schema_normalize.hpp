#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// The prompt name of one property at a path of enclosing prompt names (empty for the top-level parameters).
struct PropertyRename {
    std::vector<std::string> path;
    std::string name;
    std::string declared_name;
};

// Prompt names against declared names for one tool; every property met gets an entry, renamed or not.
struct ToolNameMap {
    std::string name;
    std::string declared_name;
    std::vector<PropertyRename> renames;
};

// (declared name, prompt name) of one schema object's own properties.
using LocalNames = std::vector<std::pair<std::string, std::string>>;

// Gives every property of a parameter schema a unique snake_case prompt name (recorded in `map`) and maps type
// names to JSON Schema ones, in place. `top_level` lets the tool's own parameters be a bare property map.
void schema_normalize(JsonValue& schema, ToolNameMap& map, const std::vector<std::string>& path, bool top_level);
void schema_rename_properties(JsonValue& properties, ToolNameMap& map, const std::vector<std::string>& path,
                              LocalNames& local, bool skip_keywords);
[[nodiscard]] std::string property_prompt_name(ToolNameMap& map, const std::vector<std::string>& path,
                                               std::string_view declared);
[[nodiscard]] bool property_name_taken(const ToolNameMap& map, const std::vector<std::string>& path,
                                       std::string_view declared, std::string_view candidate);
// ASCII words joined by "_", lower case; a name with non-ASCII bytes or no letters or digits comes back as given.
[[nodiscard]] std::string to_snake_case(std::string_view name);
// Programming-language type names (int, List<String>, string[], dict, ...) as JSON Schema type names; unknown
// names unchanged.
[[nodiscard]] std::string normalize_type_name(std::string_view name);
[[nodiscard]] bool is_subschema_keyword(std::string_view key);
[[nodiscard]] bool is_subschema_list_keyword(std::string_view key);
[[nodiscard]] bool is_schema_keyword(std::string_view key);
// Drops every "triggers" member of a tool declaration.
void remove_trigger_members(JsonValue& declaration);

}  // namespace tessary::engine
