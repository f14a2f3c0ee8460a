#pragma once

#include <array>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "TessaryProject/agent/client/mcp_tools.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::agent {

// The MCP protocol versions this server speaks, newest first.
inline constexpr std::array<std::string_view, 3> kMCPProtocolVersions{"2025-11-25", "2025-06-18", "2025-03-26"};

// JSON-RPC 2.0 for MCP, without batches and without state between messages: answers "initialize", "ping",
// "tools/list" and "tools/call" (the tools run their agent requests through the handler) and gives at most one
// response object with a status hint the HTTP transport uses as its status. Immutable; safe from any thread.
class MCPProtocol {
public:
    struct Outcome {
        int status = 202;                             // 200, 202 (no response) or 400
        std::optional<platform::JsonValue> response;  // {"jsonrpc","id","result"|"error"}
    };

    MCPProtocol(std::string version, AgentHandler handler)
        : m_version(std::move(version)), m_handler(std::move(handler)) {}

    // Parses one message (an object or array at the top) and dispatches it; never fails. A stop of the token
    // cancels the agent requests a tool call sends.
    [[nodiscard]] Outcome handle(std::string_view message, std::stop_token stop = {}) const;
    [[nodiscard]] Outcome dispatch(const platform::JsonValue& message, std::stop_token stop = {}) const;

    // A request id: a string or a number (its kind kept), else none (absent, null, Boolean, object, array).
    [[nodiscard]] static std::optional<platform::JsonValue> requestID(const platform::JsonValue* id);

    // What "initialize" tells the agent about this server.
    static constexpr std::string_view instructions =
        "Tessary edits the project open in the app on this computer. Read before you change: inspect (ids, "
        "revision), view (the editable .tessary.ts text) or library/search (sources and what was said). Edit with "
        "edit (dryRun first), check/apply for wire commands, then preview to see and hear the result. Mutations "
        "name the inspected projectId and expectedRevision; on stale_revision inspect again and reconsider the "
        "edit. Every result is the tessary command's JSON, so its documentation applies.";

private:
    std::string m_version;
    AgentHandler m_handler;
};

}  // namespace tessary::agent
