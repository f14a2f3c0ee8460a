// The MCP JSON-RPC layer and its tools, given an agent request handler that records what the tools send and
// answers with a reply the case chooses (the transports and the real agent behind them are tested elsewhere).
#include "TessaryProject/agent/client/mcp_protocol.hpp"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::agent {
namespace {
using platform::JsonValue;
using Object = JsonValue::Object;

// The handler captures this fixture and reads m_reply at the moment of the call, so a case can
// change the reply between two calls. GoogleTest builds a new fixture for each test, so m_sent
// starts empty and m_reply starts as the default in every one.
class MCPProtocolTest : public ::testing::Test {
protected:
    MCPProtocol::Outcome handle(std::string_view message) { return m_rpc.handle(message); }
    // The response as compact JSON text, "(none)" without one.
    std::string answer(std::string_view message, int status) {
        // The status check is non-fatal and prints the message, so a wrong status still lets the
        // caller compare the response text.
        const MCPProtocol::Outcome outcome = handle(message);
        EXPECT_EQ(outcome.status, status) << message;
        if (!outcome.response) return "(none)";
        // Objects come out with their keys in alphabetical order, which is why the expected texts
        // start with "error" or "id" and not with "jsonrpc".
        return platform::write_json(*outcome.response, platform::JsonStyle::compact).value();
    }
    // The result of one tools/call with the arguments given as JSON text.
    JsonValue call(std::string_view tool, std::string_view arguments) {
        // The tool name and the arguments are spliced in unescaped, so the arguments must be valid
        // JSON text themselves; otherwise the case would test the parser and not the tool.
        const std::string message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
                                    std::string(tool) + R"(","arguments":)" + std::string(arguments) + "}}";
        const MCPProtocol::Outcome outcome = handle(message);
        EXPECT_EQ(outcome.status, 200);
        // A protocol error carries "error" and no "result", and then gives a null value. The tool
        // cases expect a result even for refused arguments, because a tool reports its failure
        // inside the result.
        const JsonValue* result = outcome.response ? outcome.response->find("result") : nullptr;
        return result != nullptr ? *result : JsonValue();
    }
    // Reads the first content block alone, which holds the reply text; images from a preview
    // follow it and are checked by the case that expects them.
    static std::string text(const JsonValue& result) {
        const JsonValue* content = result.find("content");
        if (content == nullptr || content->as_array().empty()) return "(none)";
        return content->as_array().front().find("text")->as_string();
    }
    // Dereferences the member without a check, so it must be given a real tool result, where the
    // flag is present on success as well as on failure.
    static bool isError(const JsonValue& result) { return result.find("isError")->as_bool(); }

    // One entry for each request a tool sent, in order. It grows through the whole test unless the
    // case clears it.
    std::vector<std::string> m_sent;
    // A successful reply with an empty value, so a case that leaves it alone sees isError false.
    std::string m_reply = R"({"ok":true,"value":{}})";

private:
    MCPProtocol m_rpc{"1.2.3", [this](std::string_view request, std::stop_token) {
                          m_sent.emplace_back(request);
                          return m_reply;
                      }};
};

TEST_F(MCPProtocolTest, EnvelopesAndMethods) {
    struct Case {
        const char* message;
        int status;
        const char* response;
    };
    // The status follows the kind of failure. Text that is no object or array, a batch, a wrong
    // "jsonrpc" and a bad id give 400; a valid request with an unknown method or bad params gives
    // 200 with the error in the body; a message that needs no answer gives 202. An id that can be
    // read is echoed even in a refusal, as 7 is for version "1.0". A notification name sent with
    // an id counts as a request, and so is answered with -32601.
    const Case cases[] = {
        {"", 400,
         R"({"error":{"code":-32700,"message":"Parse error: the message is not JSON."},"id":null,"jsonrpc":"2.0"})"},
        {"plain words", 400,
         R"({"error":{"code":-32700,"message":"Parse error: the message is not JSON."},"id":null,"jsonrpc":"2.0"})"},
        {"42", 400,
         R"({"error":{"code":-32700,"message":"Parse error: the message is not JSON."},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", 400,
         R"({"error":{"code":-32600,"message":"Send one JSON-RPC message at a time; batches are not supported."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"1.0","id":7,"method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":"a","method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":"a","jsonrpc":"2.0"})"},
        {R"({"method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: jsonrpc must be \"2.0\"."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, "(none)"},
        {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", 202, "(none)"},
        {R"({"jsonrpc":"2.0","id":4,"result":{}})", 202, "(none)"},
        {R"({"jsonrpc":"2.0","id":4,"method":"notifications/cancelled"})", 200,
         R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled."},"id":4,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", 400,
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or a number."},"id":null,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":"x","method":"ping"})", 200, R"({"id":"x","jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2.5,"method":"ping"})", 200, R"({"id":2.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping"})", 200, R"({"id":3,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[]})", 200,
         R"({"error":{"code":-32602,"message":"Invalid params: params must be an object."},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":null})", 200,
         R"({"error":{"code":-32602,"message":"Invalid params: params must be an object."},"id":3,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":5,"method":"Tools/list"})", 200,
         R"({"error":{"code":-32601,"message":"Method not found: Tools/list."},"id":5,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"inspect","arguments":"x"}})", 200,
         R"({"error":{"code":-32602,"message":"Invalid params: arguments must be an object."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":"x"}})", 200,
         R"({"error":{"code":-32602,"message":"Unknown tool: (none)."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":5}})", 200,
         R"({"error":{"code":-32602,"message":"Unknown tool: (none)."},"id":6,"jsonrpc":"2.0"})"},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"Inspect"}})", 200,
         R"({"error":{"code":-32602,"message":"Unknown tool: Inspect."},"id":6,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(answer(c.message, c.status), c.response);
    }
    // Nothing clears m_sent in the loop, so this one check covers every row, the tools/call rows
    // included.
    EXPECT_TRUE(m_sent.empty()) << "no refused message reaches the agent";
}

TEST_F(MCPProtocolTest, InitializeNegotiatesTheVersion) {
    // A supported version is echoed, even an older one. An unknown version, one of the wrong type
    // and an absent one all get the newest, the first entry of kMCPProtocolVersions, and not an
    // error.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2024-11-05"})", "2025-11-25"},
        {R"({"protocolVersion":20250618})", "2025-11-25"},
        {"{}", "2025-11-25"},
    };
    for (const auto& [params, chosen] : cases) {
        SCOPED_TRACE(params);
        const auto outcome =
            handle(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)") + params + "}");
        // Fatal, because the next line dereferences the response.
        ASSERT_TRUE(outcome.response);
        const JsonValue& result = *outcome.response->find("result");
        EXPECT_EQ(result.find("protocolVersion")->as_string(), chosen);
        // Compares the whole object, so a capability added to the server fails here until the case
        // names it too.
        EXPECT_EQ(*result.find("capabilities"), JsonValue(Object{{"tools", Object{{"listChanged", false}}}}));
        EXPECT_EQ(*result.find("serverInfo"),
                  JsonValue(Object{{"name", "tessary"}, {"title", "Tessary"}, {"version", "1.2.3"}}));
        EXPECT_EQ(result.find("instructions")->as_string(), MCPProtocol::instructions);
    }
}

TEST_F(MCPProtocolTest, ToolListShowsNineToolsInOrder) {
    // The cursor is an arbitrary string: the list is not split into pages, so the full list is
    // expected whatever cursor comes.
    const auto outcome = handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})");
    ASSERT_TRUE(outcome.response);
    const JsonValue::Array& tools = outcome.response->find("result")->find("tools")->as_array();
    // The order matters beyond this loop: the checks after it pick tools by index, such as 5 for
    // preview and 8 for export.
    const std::vector<std::string> names = {"inspect", "view",    "edit",   "check", "apply",
                                            "preview", "library", "search", "export"};
    // Fatal, because the loop indexes names by the positions in tools.
    ASSERT_EQ(tools.size(), names.size());
    for (std::size_t index = 0; index < tools.size(); ++index) {
        SCOPED_TRACE(names[index]);
        const JsonValue& tool = tools[index];
        EXPECT_EQ(tool.find("name")->as_string(), names[index]);
        const JsonValue& schema = *tool.find("inputSchema");
        EXPECT_EQ(*schema.find("type"), JsonValue("object"));
        EXPECT_EQ(*schema.find("additionalProperties"), JsonValue(false));
        // The tools that cannot run without an argument. The others must have no "required" member
        // at all, not an empty one.
        const bool required = names[index] == "edit" || names[index] == "check" || names[index] == "apply" ||
                              names[index] == "search" || names[index] == "export";
        EXPECT_EQ(schema.find("required") != nullptr, required);
        const JsonValue& annotations = *tool.find("annotations");
        EXPECT_EQ(*annotations.find("title"), *tool.find("title"));
        EXPECT_EQ(*annotations.find("destructiveHint"), JsonValue(false));
        EXPECT_EQ(*annotations.find("openWorldHint"), JsonValue(false));
        // Ties the two hints to each other without saying which value they have; the checks on
        // check and apply below pin one tool of each kind.
        EXPECT_EQ(*annotations.find("readOnlyHint"), *annotations.find("idempotentHint"));
    }
    EXPECT_EQ(*tools[3].find("annotations")->find("readOnlyHint"), JsonValue(true));   // check
    EXPECT_EQ(*tools[4].find("annotations")->find("readOnlyHint"), JsonValue(false));  // apply
    // Arrays compare in order, so the three names must also come in this sequence.
    EXPECT_EQ(*tools[8].find("inputSchema")->find("required"),
              JsonValue(JsonValue::Array{"output", "projectId", "expectedRevision"}));
    EXPECT_EQ(
        *tools[5].find("inputSchema")->find("properties")->find("frames"),
        JsonValue(Object{
            {"type", "integer"}, {"minimum", 1}, {"maximum", 8}, {"description", "Number of stills, default 4."}}));
    EXPECT_EQ(*tools[5].find("inputSchema")->find("properties")->find("expectedRevision"),
              JsonValue(Object{{"type", "integer"}, {"minimum", 0}, {"description", "The revision from inspect."}}));
}

TEST_F(MCPProtocolTest, ToolsRefuseTheirArgumentsBeforeSendingAnything) {
    // 8 MiB is 8,388,608 bytes, so this text is one byte over the limit. The quotes make it a JSON
    // string and do not count towards its length.
    const std::string oversized = "\"" + std::string(8'388'609, 'a') + "\"";
    // Paired by index with the messages below. The rows also fix the order of the checks: edit
    // with a numeric operationId and no source is refused for its source, and the operationId is
    // reported once a source is there. A request given as a string is refused even when the string
    // holds a JSON object.
    const std::pair<std::string, std::string> refused[] = {
        {"inspect", R"({"limit":1})"},
        {"export", R"({"frames":1,"output":"/tmp/a.mp4"})"},
        {"view", R"({"outline":1})"},
        {"edit", R"({"operationId":42})"},
        {"edit", R"({"source":"x","operationId":42})"},
        {"edit", R"({"source":"x","ops":"yes"})"},
        {"edit", R"({"source":"x","ops":true,"dryRun":0})"},
        {"edit", R"({"source":)" + oversized + "}"},
        {"check", R"({"request":"{\"projectId\":\"p\"}"})"},
        {"apply", "{}"},
    };
    const char* const messages[] = {
        "An option does not apply to this command.",
        "An option does not apply to this command.",
        "outline must be a Boolean.",
        "Supply source as UTF-8 text within 8 MiB.",
        "operationId must be a string.",
        "ops must be a Boolean.",
        "dryRun must be a Boolean.",
        "Supply source as UTF-8 text within 8 MiB.",
        "Supply request as a JSON object containing a complete command transaction.",
        "Supply request as a JSON object containing a complete command transaction.",
    };
    for (std::size_t index = 0; index < std::size(refused); ++index) {
        // Cut to 60 characters, or a failure in the oversized row would print 8 MiB of text.
        SCOPED_TRACE(refused[index].first + " " + refused[index].second.substr(0, 60));
        const JsonValue result = call(refused[index].first, refused[index].second);
        EXPECT_TRUE(isError(result));
        // Refused arguments come back as a tool result in the same JSON shape as a failed agent
        // reply, not as a JSON-RPC error, so an agent can read both in one way.
        EXPECT_EQ(text(result), std::string(R"({"error":{"code":"invalid_request","message":")") + messages[index] +
                                    R"("},"ok":false})");
    }
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(MCPProtocolTest, ToolsSendTheAgentRequests) {
    // An absolute output path is normalized before it is sent: in "/tmp/a/../b//c.mp4/" the ".."
    // removes "a", the double slash becomes one and the last slash goes, which leaves
    // "/tmp/b/c.mp4". The relative path goes out as given. The 12 frames and the exports without
    // expectedRevision show that limits and required names in the listed schema are not enforced
    // before sending.
    const std::pair<std::string, std::string> calls[] = {
        {"inspect", "{}"},
        {"preview", R"({"frames":12,"range":"s3"})"},
        {"check", R"({"request":{"projectId":"p","commands":[]}})"},
        {"apply", R"({"request":{"projectId":"p"}})"},
        {"search", R"({"query":"flour","shows":true})"},
        {"export", R"({"output":"/tmp/a/../b//c.mp4/","projectId":"p"})"},
        {"export", R"({"output":"out/c.mp4"})"},
    };
    const char* const sent[] = {
        R"({"method":"inspect","params":{}})",
        R"({"method":"preview","params":{"frames":12,"range":"s3"}})",
        R"({"method":"check","params":{"commands":[],"projectId":"p"}})",
        R"({"method":"apply","params":{"projectId":"p"}})",
        R"({"method":"search","params":{"query":"flour","shows":true}})",
        R"({"method":"export","params":{"output":"/tmp/b/c.mp4","projectId":"p"}})",
        R"({"method":"export","params":{"output":"out/c.mp4"}})",
    };
    for (std::size_t index = 0; index < std::size(calls); ++index) {
        SCOPED_TRACE(calls[index].first);
        // Without this the count below would include the requests of earlier rows.
        m_sent.clear();
        const JsonValue result = call(calls[index].first, calls[index].second);
        EXPECT_FALSE(isError(result));
        // Fatal, because front() on an empty vector is undefined.
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(m_sent.front(), sent[index]);
    }
}

TEST_F(MCPProtocolTest, TheReplySetsTheTextAndTheErrorFlag) {
    struct Case {
        const char* tool;
        const char* reply;
        const char* text;
        bool isError;
    };
    // The flag is false just for an object whose "ok" is the Boolean true; a missing "ok", the
    // string "true", an array and plain text all count as errors, with their text still passed on.
    // Line ends after the reply are dropped. In the last row the bytes E2 80 A8 are U+2028,
    // dropped from the front, and FF, which is not valid UTF-8, becomes U+FFFD (EF BF BD).
    const Case cases[] = {
        {"inspect", "{\"ok\":true,\"value\":1}\n", R"({"ok":true,"value":1})", false},
        {"inspect", "{\"ok\":false}\r\n", R"({"ok":false})", true},
        {"inspect", R"({"value":1})", R"({"value":1})", true},
        {"inspect", R"({"ok":"true"})", R"({"ok":"true"})", true},
        {"inspect", "plain\n", "plain", true},
        {"library", "[1]", "[1]", true},
        {"inspect", "\xE2\x80\xA8x\xFF\n", "x\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        m_reply = c.reply;
        const JsonValue result = call(c.tool, "{}");
        EXPECT_EQ(text(result), c.text);
        EXPECT_EQ(isError(result), c.isError);
        EXPECT_EQ(result.find("content")->as_array().size(), 1u);
    }
}

TEST_F(MCPProtocolTest, PreviewStillsComeAsImagesWithinFourMiB) {
    test_support::TemporaryFolder folder{"mcp-stills"};
    JsonValue::Array stills;
    std::vector<std::string> contents;
    for (int index = 0; index < 5; ++index) {
        // The four small stills make 1,200,000 bytes together, well under 4 MiB, while the third
        // exceeds it alone. The two after it must still arrive, so an oversized still is passed
        // over and does not end the list.
        const std::size_t size = index == 2 ? 5 * 1024 * 1024 : 300'000;  // the third is too large
        // Each file repeats its own letter, so swapped images would not compare equal.
        std::string bytes(size, static_cast<char>('a' + index));
        const auto path = folder.path() / ("still-" + std::to_string(index) + ".jpg");
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the preview reads them.
        std::ofstream(path, std::ios::binary) << bytes;
        stills.emplace_back(Object{{"path", path.string()}});
        if (index != 2) contents.push_back(std::move(bytes));
    }
    // A file that does not exist and an entry without a path are passed over too, and the result
    // stays a success.
    stills.emplace_back(Object{{"path", (folder.path() / "missing.jpg").string()}});
    stills.emplace_back(Object{{"time", 1}});
    m_reply =
        platform::write_json(Object{{"ok", true}, {"value", Object{{"stills", stills}}}}, platform::JsonStyle::compact)
            .value();
    const JsonValue result = call("preview", "{}");
    EXPECT_FALSE(isError(result));
    const JsonValue::Array& content = result.find("content")->as_array();
    // The text block plus four images, 5 in all; fatal because the loop reads content by index.
    ASSERT_EQ(content.size(), 1 + contents.size());
    for (std::size_t index = 0; index < contents.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(content[index + 1], JsonValue(Object{{"type", "image"},
                                                       {"data", platform::base64_encode(contents[index])},
                                                       {"mimeType", "image/jpeg"}}));
    }
    // A failed preview shows no stills, and stills in another shape are not read.
    m_reply = R"({"ok":true,"value":{"stills":[1,{"path":"/etc/hostname"}]}})";
    // Just the text block is left: neither the number nor the object beside it gives an image,
    // although the reply says ok.
    EXPECT_EQ(call("preview", "{}").find("content")->as_array().size(), 1u);
}

TEST(MCPProtocolIds, RequestIdsKeepTheirKind) {
    // The string "7" and the number 7 must stay different, because a client matches an answer to
    // its request by the id it sent.
    const JsonValue cases[] = {JsonValue("7"), JsonValue(7), JsonValue(-7), JsonValue(2.5)};
    for (const JsonValue& id : cases) EXPECT_EQ(MCPProtocol::requestID(&id), id);
    const JsonValue refused[] = {JsonValue(nullptr), JsonValue(true), JsonValue(Object{}),
                                 JsonValue(JsonValue::Array{})};
    for (const JsonValue& id : refused) EXPECT_FALSE(MCPProtocol::requestID(&id));
    // A null pointer stands for an absent id member, unlike the JSON null in the list above; both
    // give no id.
    EXPECT_FALSE(MCPProtocol::requestID(nullptr));
}

}  // namespace
}  // namespace tessary::agent
