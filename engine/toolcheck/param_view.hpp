#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"

namespace tessary::engine {

// Plain facts about one declared parameter; the empty value has every flag false and every text empty.
struct ParamInfo {
    bool known = false;
    bool required = false;
    bool has_enum = false;
    bool has_default = false;
    std::string default_text;  // "true"/"false", the number's source text, or the string's content
    std::string description;
    std::string type;        // lower-cased
    std::string items_type;  // lower-cased
    std::vector<std::string> enum_values;

    friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

struct ToolParam {
    std::string key;
    ParamInfo info;
};

// The top level of one declared tool's parameters, read as written (no "$ref" followed).
struct ToolParamView {
    std::string name;
    std::string description;
    std::vector<ToolParam> params;
};

// One view per named tool object of the tools array, in order; empty for text that is not exactly one array.
[[nodiscard]] std::vector<ToolParamView> build_tool_param_views(std::string_view tools_text);
// The parameter's facts (the last matching view and key win), with the enumeration that the compiled
// declarations (may be null) give it; the empty value for an unknown tool or key.
[[nodiscard]] ParamInfo lookup_param_info(const std::vector<ToolParamView>& views,
                                          const std::vector<ToolDeclaration>* declarations, std::string_view tool_name,
                                          std::string_view key);
[[nodiscard]] ParamInfo lookup_param_info(const std::vector<ToolParamView>& views,
                                          const std::vector<ToolDeclaration>* declarations, std::string_view tool_name,
                                          const JsonMember& member);
// The last view with this name, or null.
[[nodiscard]] const ToolParamView* find_last_view(const std::vector<ToolParamView>& views, std::string_view tool_name);

}  // namespace tessary::engine
