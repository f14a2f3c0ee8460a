#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::agent {

// Answers one agent request ({"method","params"} as JSON bytes) with the reply envelope's bytes; may be called
// from several threads at once and never fails. A stop of the token cancels the request.
using AgentHandler = std::function<std::string(std::string_view request, std::stop_token stop)>;

// One tool the MCP server offers coding agents: a thin layer that turns its arguments into agent requests.
struct MCPTool {
    // Takes the arguments object and the send function; gives the reply bytes that become the tool's text.
    using Run = std::function<project::Result<std::string>(const platform::JsonValue::Object& arguments,
                                                           const AgentTextCommands::Send& send)>;
    std::string name;
    std::string title;
    std::string description;
    platform::JsonValue::Object properties;  // argument name -> JSON-schema fragment
    std::vector<std::string> required;
    bool readOnly = false;
    Run run;
};

namespace MCPTools {

// The nine tools in the order "tools/list" shows them; built once, never changed.
[[nodiscard]] const std::vector<MCPTool>& all();
// The first tool of that exact name, or none.
[[nodiscard]] const MCPTool* named(std::string_view name);
// The tool's entry in "tools/list": name, title, description, inputSchema, annotations.
[[nodiscard]] platform::JsonValue descriptor(const MCPTool& tool);
// Runs the tool and gives {"content":[text, images...],"isError":B}; never fails: every failure is a result with
// isError true whose text is the agent error reply. `stop` is handed to the agent requests it sends.
[[nodiscard]] platform::JsonValue::Object call(const MCPTool& tool, const platform::JsonValue::Object& arguments,
                                               const AgentHandler& handler, std::stop_token stop = {});
// Sends {"method","params"} as compact JSON with sorted keys and gives the handler's reply bytes unchanged.
[[nodiscard]] project::Result<std::string> sendRequest(std::string_view method,
                                                       const platform::JsonValue::Object& params,
                                                       const AgentHandler& handler, std::stop_token stop = {});
// false when absent, the value when a JSON Boolean, else "invalid_request" "<key> must be a Boolean.".
[[nodiscard]] project::Result<bool> boolArgument(const platform::JsonValue::Object& arguments, std::string_view key);

}  // namespace MCPTools
}  // namespace tessary::agent
