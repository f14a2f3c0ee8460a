// An agent on a project of 60,000 words, as one meets it: inspected, viewed and edited through the project's
// socket and through MCP over HTTP. The answers carry the project, never the render plan nobody asked for, so the
// project of any length the store keeps fits one message; an edit of one word is one step of the project's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "TessaryProject/agent/client/agent_client.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_text_commands.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "bench/served_long_project.hpp"
#include "platform/json/json_spans.hpp"
#include "platform/json/json_value.hpp"

namespace {

using namespace tessary;
using platform::JsonValue;

constexpr std::size_t kWords = 60'000;

// The view with the first word of its last say line of two words or more deleted.
std::optional<std::string> without_its_last_word(std::string view) {
    for (std::size_t at = view.rfind("say(\""); at != std::string::npos; at = view.rfind("say(\"", at - 1)) {
        const std::size_t words = view.find("\", \"", at) + 4;
        const std::size_t space = view.find(' ', words);
        const bool plain = view[words] != '~' && view[words] != '(' && view[words] != '{';
        if (plain && space < view.find("\")", words)) return view.erase(words, space + 1 - words);
        if (at == 0) break;
    }
    return std::nullopt;
}

// The revision of the project in an inspect reply; -1 without one.
long inspected_revision(std::string_view reply) {
    const auto project = agent::AgentTextCommands::inspectedProjectText(reply);
    const auto revision = project ? platform::json_member_text(*project, "revision") : std::nullopt;
    return revision ? std::stol(std::string(*revision)) : -1;
}

// The text and error flag of a tools/call reply.
struct ToolResult {
    std::string text;
    bool isError = true;
};
ToolResult tool_result(const std::optional<std::string>& body) {
    if (!body) return {};
    const auto parsed = platform::parse_json(*body);
    const JsonValue* result = parsed ? parsed->find("result") : nullptr;
    if (result == nullptr) return {};
    return {result->find("content")->as_array().front().find("text")->as_string(), result->find("isError")->as_bool()};
}

TEST(AgentOnALongProject, InspectsViewsAndEditsSixtyThousandWordsBySocketAndMCP) {
    const char* core = std::getenv("TESSARY_TEST_CORE_LIBRARY");
    if (core == nullptr) GTEST_SKIP() << "no edit-core library built";
    bench::ServedLongProject served(kWords, core);
    ASSERT_TRUE(served.ready()) << served.error;
    const agent::AgentTextCommands::Send send = served.send();

    // By socket: the project whole within one message, no render plan.
    const std::string inspected = agent::AgentClient::sendToEndpointAt(R"({"method":"inspect"})", served.socket());
    ASSERT_TRUE(inspected.starts_with(R"({"ok":true)")) << inspected.substr(0, 300);
    EXPECT_LT(inspected.size(), agent::kMaxMessageBytes);
    EXPECT_FALSE(inspected.contains(R"("renderPlan":)"));
    const long revision = inspected_revision(inspected);
    ASSERT_GE(revision, 0);

    const auto view = agent::AgentTextCommands::view(false, send);
    ASSERT_TRUE(view) << view.error().log_line();
    const auto edited = without_its_last_word(*view);
    ASSERT_TRUE(edited);
    const auto applied = agent::AgentTextCommands::edit(*edited, false, false, std::nullopt, send);
    ASSERT_TRUE(applied) << applied.error().log_line();
    EXPECT_EQ(platform::json_member_text(*applied, "ok"), "true") << applied->substr(0, 300);
    EXPECT_TRUE(applied->contains(R"("changed":true)")) << applied->substr(0, 300);
    EXPECT_EQ(inspected_revision(agent::AgentClient::sendToEndpointAt(R"({"method":"inspect"})", served.socket())),
              revision + 1);

    // By MCP over HTTP, as the application serves it: the same tools reach the same project.
    agent::MCPServer mcp("test", [&served](std::string_view request, std::stop_token stop) {
        return served.server->handle(request, std::move(stop));
    });
    ASSERT_TRUE(mcp.start());
    const ToolResult inspect = tool_result(bench::call_tool(mcp, "inspect", {}));
    EXPECT_FALSE(inspect.isError) << inspect.text.substr(0, 300);
    EXPECT_EQ(inspected_revision(inspect.text), revision + 1);
    const ToolResult viewed = tool_result(bench::call_tool(mcp, "view", {}));
    ASSERT_FALSE(viewed.isError) << viewed.text.substr(0, 300);
    const auto again = without_its_last_word(viewed.text);
    ASSERT_TRUE(again);
    const ToolResult edit = tool_result(bench::call_tool(mcp, "edit", {{"source", *again}}));
    EXPECT_FALSE(edit.isError) << edit.text.substr(0, 300);
    EXPECT_TRUE(edit.text.contains(R"("changed":true)")) << edit.text.substr(0, 300);
    EXPECT_EQ(inspected_revision(tool_result(bench::call_tool(mcp, "inspect", {})).text), revision + 2);
    mcp.stopAndWait();
}

}  // namespace
