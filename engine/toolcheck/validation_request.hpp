#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"

namespace tessary::engine {

// What one turn's validation reads: the turn's texts, the normalised tools text and the compiled declarations.
struct ValidationRequest {
    std::string user_text;
    std::string system_text;   // holds the date line that relative dates are resolved against
    std::string history_text;  // the joined earlier user texts
    std::string tools_json;    // prompt names, as the generated calls use them
    const std::vector<ToolDeclaration>* declarations = nullptr;  // may be absent
    // `build_tool_param_views` of tools_json, kept by a caller that validates many turns against one tools text;
    // absent: built from tools_json for each validation (reading the tools text was half of a validation's time).
    const std::vector<ToolParamView>* tool_views = nullptr;
    bool checks_enabled = false;
};

// One call of the parsed list that per-call rules work on: views into the list's own tree, not a copy, so a
// renamed call keeps its new name for every later rule and in the output.
struct ParsedToolCall {
    JsonValue* call = nullptr;
    JsonValue* name = nullptr;       // the first "name" member's string value
    JsonValue* arguments = nullptr;  // the first "arguments" member's object value
};

// The element as a call: an object whose first "name" is a string and first "arguments" an object.
[[nodiscard]] std::optional<ParsedToolCall> as_parsed_tool_call(JsonValue& element);

// Values computed once per validation and read by the rules.
struct ValidationValues {
    std::vector<ToolParamView> built_views;  // only when the request brings none
    const std::vector<ToolParamView>* given_views = nullptr;
    std::vector<std::string> quoted_phrases;
    std::string matching_context;  // compact form of (history, or system text when none), a line feed, user text
    bool checks_on = false;        // checks enabled and a user text that is not blank
    bool english_request = false;  // checks on and no two non-English marker words

    [[nodiscard]] const std::vector<ToolParamView>& tool_views() const {
        return given_views != nullptr ? *given_views : built_views;
    }
};

[[nodiscard]] ValidationValues compute_validation_values(const ValidationRequest& request);

}  // namespace tessary::engine
