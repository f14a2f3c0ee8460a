#pragma once

#include <string>
#include <vector>

#include "engine/text/schema_compile.hpp"
#include "engine/text/schema_normalize.hpp"
#include "engine/text/tool_triggers.hpp"

namespace tessary::engine {

// What the completion driver keeps about the chat beside the text model: the turn's tools, the texts the checks
// read, the maps that give the caller's names back, and whether the next text is a tool's result.
struct TextChat {
    std::vector<ToolDeclaration> active_tools;  // empty: no tools declared
    std::string last_turn_text;
    std::string conversation_log;  // grounding text: the system text's facts and the user's turns
    std::string system_text;
    std::string tools_json;
    std::vector<ToolNameMap> tool_name_maps;
    std::vector<ToolTrigger> tool_triggers;
    bool checks_enabled = true;
    bool awaiting_tool_result = false;
};

}  // namespace tessary::engine
