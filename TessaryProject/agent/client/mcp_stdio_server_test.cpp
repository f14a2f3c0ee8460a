// The MCP stdio transport over real pipes, with an agent request handler the test holds back or lets go, so
// cancellation and the order of answers are seen exactly (the `tessary mcp` child process is tested with the
// command line).
#include "TessaryProject/agent/client/mcp_stdio_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"

namespace tessary::agent {
namespace {
using platform::JsonValue;

struct Pipe {
    Pipe() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read = platform::UniqueFd(ends[0]);
        write = platform::UniqueFd(ends[1]);
    }
    platform::UniqueFd read;
    platform::UniqueFd write;
};

void writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(descriptor, bytes.data(), bytes.size());
        ASSERT_GT(wrote, 0);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
}

// Reads one line (without its line feed) from the descriptor, byte by byte; empty at the end.
std::string readLine(int descriptor) {
    std::string line;
    char c = 0;
    while (::read(descriptor, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

std::string toolCall(std::string_view id, std::string_view tool) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"method":"tools/call","params":{"name":")" +
           std::string(tool) + "\"}}\n";
}

std::string cancellation(std::string_view requestId) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::string(requestId) +
           "}}\n";
}

class MCPStdioServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        release();
        m_input.write.reset();
        if (m_serving.valid()) m_serving.get();
    }

    // Serves on the pipes on a thread of its own; library requests answer at once, the others wait for a stop of
    // their request or release().
    void serve() {
        m_serving =
            std::async(std::launch::async, [this] { m_server.serve(m_input.read.get(), m_output.write.get()); });
    }
    void waitForHeld(int count) {
        std::unique_lock lock(m_lock);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_held >= count; }));
    }
    void release() {
        {
            std::scoped_lock lock(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // Ends the input and gives every line written until serve returned.
    std::vector<std::string> finish() {
        m_input.write.reset();
        m_serving.get();
        m_output.write.reset();
        std::vector<std::string> lines;
        for (std::string line = readLine(m_output.read.get()); !line.empty(); line = readLine(m_output.read.get()))
            lines.push_back(line);
        return lines;
    }

    Pipe m_input;
    Pipe m_output;
    std::mutex m_lock;
    std::condition_variable_any m_changed;
    int m_held = 0;
    int m_done = 0;
    int m_mostAtOnce = 0;  // requests in the handler at the same time, at most
    bool m_released = false;
    MCPStdioServer m_server{"1.0", [this](std::string_view request, std::stop_token stop) {
                                if (request.find("\"library\"") != std::string_view::npos)
                                    return std::string(R"({"ok":true,"value":"library"})");
                                std::unique_lock lock(m_lock);
                                ++m_held;
                                m_mostAtOnce = std::max(m_mostAtOnce, m_held - m_done);
                                m_changed.notify_all();
                                // Woken by release() or by a stop of this request, whichever comes first.
                                (void)m_changed.wait(lock, stop, [&] { return m_released; });
                                ++m_done;
                                return std::string(R"({"ok":true,"value":"held"})");
                            }};
    std::future<void> m_serving;
};

TEST_F(MCPStdioServerTest, LinesAreFramedAndParsed) {
    serve();
    // One at a time: a request is answered by its worker, a line that is not JSON by the reader at once.
    writeAll(m_input.write.get(),
             " \t\r\n"                                                   // blank: ignored
             "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n");  // CR LF
    EXPECT_EQ(readLine(m_output.read.get()), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    writeAll(m_input.write.get(), "not json\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    EXPECT_EQ(readLine(m_output.read.get()),
              R"({"error":{"code":-32700,"message":"Parse error: the line is not JSON."},"id":null,"jsonrpc":"2.0"})");
    writeAll(m_input.write.get(), R"({"jsonrpc":"2.0","id":"last","method":"ping"})");  // no line feed at the end
    EXPECT_EQ(finish(), std::vector<std::string>{R"({"id":"last","jsonrpc":"2.0","result":{}})"});
}

TEST_F(MCPStdioServerTest, AnOverlongLineIsRefusedOnceAndTheNextIsRead) {
    serve();
    const std::string ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
    // Exactly the limit passes (a JSON string padded with spaces); one byte more is refused.
    std::string fits = ping;
    fits.append(MCPStdioServer::lineLimit - fits.size(), ' ');
    auto writer = std::async(std::launch::async, [&] { writeAll(m_input.write.get(), fits + "\n"); });
    EXPECT_EQ(readLine(m_output.read.get()), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    writer.get();
    writer = std::async(std::launch::async, [&] { writeAll(m_input.write.get(), fits + " \n" + ping + "\n"); });
    EXPECT_EQ(readLine(m_output.read.get()),
              R"({"error":{"code":-32600,"message":"The message exceeds 32 MiB."},"id":null,"jsonrpc":"2.0"})");
    EXPECT_EQ(readLine(m_output.read.get()), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    writer.get();
    EXPECT_TRUE(finish().empty());
}

TEST_F(MCPStdioServerTest, AnswersComeAsRequestsFinish) {
    serve();
    writeAll(m_input.write.get(), toolCall("1", "inspect"));
    waitForHeld(1);
    writeAll(m_input.write.get(), toolCall("2", "library"));
    EXPECT_TRUE(readLine(m_output.read.get()).starts_with(R"({"id":2,)"));
    release();
    EXPECT_TRUE(readLine(m_output.read.get()).starts_with(R"({"id":1,)"));
    EXPECT_TRUE(finish().empty());
}

TEST_F(MCPStdioServerTest, CancellationStopsEveryRequestOfThatIdAndWritesNothing) {
    serve();
    // Two requests with the string id "7" and one with the number 7: a string and a number are different keys.
    writeAll(m_input.write.get(),
             toolCall("\"7\"", "inspect") + toolCall("\"7\"", "inspect") + toolCall("7", "inspect"));
    waitForHeld(3);
    writeAll(m_input.write.get(), cancellation("\"7\""));
    // A cancellation with an id is a request like any other.
    writeAll(m_input.write.get(),
             R"({"jsonrpc":"2.0","id":8,"method":"notifications/cancelled","params":{"requestId":7}})"
             "\n");
    EXPECT_EQ(
        readLine(m_output.read.get()),
        R"({"error":{"code":-32601,"message":"Method not found: notifications/cancelled."},"id":8,"jsonrpc":"2.0"})");
    release();
    const std::vector<std::string> rest = finish();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_TRUE(rest.front().starts_with(R"({"id":7,)")) << rest.front();
}

// An agent's thousand tool calls at once: each is answered, never more running than the endpoint is asked to
// serve at a time; the rest wait in order.
TEST_F(MCPStdioServerTest, ConcurrentCallsWaitRatherThanFail) {
    serve();
    std::string calls;
    for (int id = 1; id <= 1000; ++id) calls += toolCall(std::to_string(id), "inspect");
    auto writer = std::async(std::launch::async, [&] { writeAll(m_input.write.get(), calls); });
    // Read as they come: a thousand answers fill more than a pipe holds.
    auto reader = std::async(std::launch::async, [&] {
        std::vector<std::string> lines;
        while (lines.size() < 1000) {
            std::string line = readLine(m_output.read.get());
            if (line.empty()) break;
            lines.push_back(std::move(line));
        }
        return lines;
    });
    waitForHeld(static_cast<int>(MCPStdioServer::concurrency));
    release();
    writer.get();
    const std::vector<std::string> answers = reader.get();
    EXPECT_TRUE(finish().empty());
    std::set<std::string> ids;
    for (const std::string& answer : answers) {
        EXPECT_NE(answer.find(R"("isError":false)"), std::string::npos) << answer;
        ids.insert(answer.substr(0, answer.find(',')));
    }
    EXPECT_EQ(answers.size(), 1000u);
    EXPECT_EQ(ids.size(), 1000u);
    std::scoped_lock lock(m_lock);
    EXPECT_EQ(m_mostAtOnce, static_cast<int>(MCPStdioServer::concurrency));
}

// A cancelled request that is still waiting never runs.
TEST_F(MCPStdioServerTest, ACancelledWaitingRequestNeverRuns) {
    serve();
    std::string calls;
    for (int id = 1; id <= static_cast<int>(MCPStdioServer::concurrency) + 1; ++id)
        calls += toolCall(std::to_string(id), "inspect");
    writeAll(m_input.write.get(), calls);
    waitForHeld(static_cast<int>(MCPStdioServer::concurrency));
    writeAll(m_input.write.get(), cancellation(std::to_string(MCPStdioServer::concurrency + 1)));
    // The cancellation is read before any worker frees: ask the reader something it answers itself, in order.
    writeAll(m_input.write.get(), "not json\n");
    EXPECT_TRUE(readLine(m_output.read.get()).starts_with(R"({"error":{"code":-32700,)"));
    release();
    const std::vector<std::string> answers = finish();
    EXPECT_EQ(answers.size(), MCPStdioServer::concurrency);
    std::scoped_lock lock(m_lock);
    EXPECT_EQ(m_held, static_cast<int>(MCPStdioServer::concurrency));
}

TEST_F(MCPStdioServerTest, AFailedWriteIsReportedOnceAndRequestsStillRun) {
    // Standard error, for this test, is a pipe the test reads.
    Pipe errors;
    const platform::UniqueFd savedErrors(::dup(STDERR_FILENO));
    ::dup2(errors.write.get(), STDERR_FILENO);
    m_serving = std::async(std::launch::async, [this] { m_server.serve(m_input.read.get(), m_input.read.get()); });
    writeAll(m_input.write.get(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                  "\n");
    writeAll(m_input.write.get(), toolCall("2", "library"));
    writeAll(m_input.write.get(), R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
                                  "\n");
    m_input.write.reset();
    m_serving.get();
    ::dup2(savedErrors.get(), STDERR_FILENO);
    errors.write.reset();
    const std::string diagnostic = readLine(errors.read.get());
    EXPECT_TRUE(diagnostic.starts_with("tessary mcp: writing output failed (")) << diagnostic;
    EXPECT_TRUE(diagnostic.ends_with(")."));
    EXPECT_EQ(readLine(errors.read.get()), "") << "reported once";
}

TEST(MCPStdioServerStatic, KeysAndCommands) {
    const JsonValue number(7);
    const JsonValue text("7");
    const JsonValue fraction(2.5);
    const JsonValue null(nullptr);
    EXPECT_EQ(MCPStdioServer::requestKey(&number), "n:7");
    EXPECT_EQ(MCPStdioServer::requestKey(&text), "s:7");
    EXPECT_EQ(MCPStdioServer::requestKey(&fraction), "n:2.5");
    EXPECT_FALSE(MCPStdioServer::requestKey(&null));
    EXPECT_FALSE(MCPStdioServer::requestKey(nullptr));
    const std::string path = "/home/o'neil/Tessary/libexec/tessary";
    EXPECT_EQ(MCPStdioServer::shellQuoted(path), R"('/home/o'\''neil/Tessary/libexec/tessary')");
    EXPECT_EQ(MCPStdioServer::claudeCommand("/opt/t/tessary"), "claude mcp add tessary -- '/opt/t/tessary' mcp");
    EXPECT_EQ(MCPStdioServer::codexCommand("/opt/t/tessary"), "codex mcp add tessary -- '/opt/t/tessary' mcp");
    // A POSIX shell reads the quoted path back as exactly the path.
    std::string echoed;
    FILE* shell = ::popen(("printf %s " + MCPStdioServer::shellQuoted(path)).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, shell) != nullptr) echoed += buffer;
    ::pclose(shell);
    EXPECT_EQ(echoed, path);
}

}  // namespace
}  // namespace tessary::agent
