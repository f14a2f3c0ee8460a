/*
 * Answers one JSON-RPC message at a time: handle() parses the text, dispatch() checks the frame,
 * then the method and its parameters, and the first check that fails decides the reply. A broken
 * frame gives status 400; a fault in the method or params of a sound request gives 200 with an
 * error object. No record of an earlier "initialize" is kept, so the other methods are answered
 * without one.
 */
#include "TessaryProject/agent/client/mcp_protocol.hpp"

#include <algorithm>
#include <utility>

namespace tessary::agent {
namespace {
using platform::JsonValue;
using Object = JsonValue::Object;
using Outcome = MCPProtocol::Outcome;

Outcome failure(int status, JsonValue id, int code, std::string message) {
    return {status, JsonValue(Object{{"jsonrpc", "2.0"},
                                     {"id", std::move(id)},
                                     {"error", Object{{"code", code}, {"message", std::move(message)}}}})};
}

Outcome success(JsonValue id, JsonValue result) {
    return {200, JsonValue(Object{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}})};
}

JsonValue initializeResult(const Object& params, const std::string& version) {
    // A missing, unknown or non-text version is no error: the reply then names the first listed
    // version, and the client decides whether to go on with it.
    std::string_view chosen = kMCPProtocolVersions.front();
    if (const auto asked = params.find("protocolVersion"); asked != params.end() && asked->second.is_string()) {
        const auto known = std::ranges::find(kMCPProtocolVersions, std::string_view(asked->second.as_string()));
        if (known != kMCPProtocolVersions.end()) chosen = *known;
    }
    return Object{{"protocolVersion", chosen},
                  {"capabilities", Object{{"tools", Object{{"listChanged", false}}}}},
                  {"serverInfo", Object{{"name", "tessary"}, {"title", "Tessary"}, {"version", version}}},
                  {"instructions", MCPProtocol::instructions}};
}

}  // namespace

// Gives 7 for "id": 7, but nothing for an absent id as for null, true or an object; a caller that
// must tell absent from unusable looks at the raw pointer itself.
std::optional<JsonValue> MCPProtocol::requestID(const JsonValue* id) {
    if (id == nullptr || !(id->is_string() || id->is_number())) return std::nullopt;
    return *id;
}

Outcome MCPProtocol::handle(std::string_view message, std::stop_token stop) const {
    auto parsed = platform::parse_json(message);
    // Arrays pass here so that dispatch() can refuse a batch with its own message; a bare 42 or
    // "text" is valid JSON but is refused as a parse error.
    if (!parsed || !(parsed->is_object() || parsed->is_array()))
        return failure(400, nullptr, -32700, "Parse error: the message is not JSON.");
    return dispatch(*parsed, std::move(stop));
}

Outcome MCPProtocol::dispatch(const JsonValue& message, std::stop_token stop) const {
    if (!message.is_object())
        return failure(400, nullptr, -32600, "Send one JSON-RPC message at a time; batches are not supported.");
    const JsonValue* rawId = message.find("id");
    const JsonValue* jsonrpc = message.find("jsonrpc");
    if (jsonrpc == nullptr || !jsonrpc->is_string() || jsonrpc->as_string() != "2.0")
        return failure(400, requestID(rawId).value_or(nullptr), -32600, "Invalid Request: jsonrpc must be \"2.0\".");
    const JsonValue* method = message.find("method");
    if (method == nullptr || !method->is_string()) return {};  // a response or another message that asks nothing
    if (rawId == nullptr) return {};                           // a notification: nothing runs
    // An id that is present but null is no notification: it gets past the check above and is
    // refused here.
    const std::optional<JsonValue> id = requestID(rawId);
    if (!id) return failure(400, nullptr, -32600, "Invalid Request: id must be a string or a number.");
    // Stays empty when the request has no params, so a "tools/call" without them ends below as the
    // unknown tool "(none)".
    Object params;
    if (const JsonValue* given = message.find("params")) {
        if (!given->is_object()) return failure(200, *id, -32602, "Invalid params: params must be an object.");
        params = given->as_object();
    }
    const std::string& name = method->as_string();
    if (name == "initialize") return success(*id, initializeResult(params, m_version));
    if (name == "ping") return success(*id, Object{});
    if (name == "tools/list") {
        JsonValue::Array tools;
        for (const MCPTool& tool : MCPTools::all()) tools.push_back(MCPTools::descriptor(tool));
        return success(*id, Object{{"tools", std::move(tools)}});
    }
    if (name != "tools/call") return failure(200, *id, -32601, "Method not found: " + name + ".");
    const auto toolName = params.find("name");
    const bool named = toolName != params.end() && toolName->second.is_string();
    const MCPTool* tool = named ? MCPTools::named(toolName->second.as_string()) : nullptr;
    if (tool == nullptr)
        return failure(200, *id, -32602,
                       "Unknown tool: " + (named ? toolName->second.as_string() : std::string("(none)")) + ".");
    Object arguments;
    if (const auto given = params.find("arguments"); given != params.end()) {
        if (!given->second.is_object())
            return failure(200, *id, -32602, "Invalid params: arguments must be an object.");
        arguments = given->second.as_object();
    }
    // What the tool call returns goes under "result" as it is, never as a JSON-RPC error. This is
    // the one method that uses the stop token.
    return success(*id, MCPTools::call(*tool, arguments, m_handler, std::move(stop)));
}

}  // namespace tessary::agent
