#pragma once

#include <string>
#include <vector>

#include "engine/chat/tool_triggers.hpp"
#include "engine/schema/schema_compile.hpp"
#include "engine/schema/schema_normalize.hpp"
#include "engine/toolcheck/param_view.hpp"

namespace tessary::engine {

// What the completion driver keeps about the chat beside the text model: the turn's tools, the texts the checks
// read, the maps that give the caller's names back, and whether the next text is a tool's result.
struct TextChat {
    // The static prompt prefix as last written into the cache, and whether one is there.
    std::string prefix_text;
    bool prefix_ready = false;
    bool first_turn_pending = false;            // the prefix ends inside an open user turn
    std::string context_log;                    // the context line without dates, as each conversation starts
    std::vector<ToolDeclaration> active_tools;  // empty: no tools declared
    std::string last_turn_text;
    std::string conversation_log;  // grounding text: the context without dates and every turn text
    std::string system_text;       // the rendered context line, with its date
    std::string tools_json;
    std::vector<ToolParamView> tool_views;  // of tools_json, built once for every turn's validation
    std::vector<ToolNameMap> tool_name_maps;
    std::vector<ToolTrigger> tool_triggers;
    // Per-turn tool choice (six tools or more and an embedding readout): each tool's canonical declaration text and
    // unit embedding, the tools of the block now in the cache, and in-place block swaps since the last rebuild.
    bool tool_retrieval = false;
    std::vector<std::string> tool_texts;
    std::vector<std::vector<float>> tool_vectors;
    std::vector<int32_t> selected_tools;
    int32_t tool_block_swaps = 0;
    bool checks_enabled = true;
    bool awaiting_tool_result = false;
};

}  // namespace tessary::engine
