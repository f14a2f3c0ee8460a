#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/json/json_value.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/toolcheck/param_view.hpp"
#include "engine/toolcheck/validation_request.hpp"

namespace tessary::engine {

// A canonical media verb and the phrases that ask for it.
struct MediaVerb {
    std::string_view verb;
    std::vector<std::string_view> phrases;
};

// resume, pause, stop, start in that order; built once.
[[nodiscard]] const std::vector<MediaVerb>& media_verb_table();

// The declared sibling tool whose name differs from `name` only in the state word, with the word of the side the
// user asked for; `name` unchanged when none.
[[nodiscard]] std::string correct_tool_name_by_state(const ValidationRequest& request,
                                                     const std::vector<ToolParamView>& views, const std::string& name);
// Enumerated and boolean arguments set to the spoken state, then enumerated media verbs to the spoken verb.
void repair_state_arguments(JsonValue& arguments, const ValidationRequest& request,
                            const std::vector<ToolParamView>& views, const std::vector<ToolDeclaration>* declarations,
                            std::string_view name);

}  // namespace tessary::engine
