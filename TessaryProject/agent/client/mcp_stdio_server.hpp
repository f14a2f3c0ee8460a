#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "TessaryProject/agent/client/mcp_protocol.hpp"

namespace tessary::agent {

// MCP over a pair of descriptors, one JSON-RPC message per line each way (the `tessary mcp` mode over its
// standard input and output). Each message runs on a worker of its own, so answers come in the order requests
// finish; a response line is always written whole. A cancellation notification stops the requests with that id,
// which then write nothing.
class MCPStdioServer {
public:
    // The longest line taken, without its line feed.
    static constexpr std::size_t lineLimit = 33'554'432;

    MCPStdioServer(std::string version, AgentHandler handler) : m_rpc(std::move(version), std::move(handler)) {}
    MCPStdioServer(const MCPStdioServer&) = delete;
    MCPStdioServer& operator=(const MCPStdioServer&) = delete;

    // Reads `input` to its end, answers on `output`, and returns once every request in progress has finished.
    // Never closes either descriptor; diagnostics go to standard error.
    void serve(int input, int output);

    // The key a running request is cancelled by: "s:" + a string id, "n:" + a number's text, else none.
    [[nodiscard]] static std::optional<std::string> requestKey(const platform::JsonValue* id);
    // The registration commands of the command-line tool at `helper`.
    [[nodiscard]] static std::string claudeCommand(const std::filesystem::path& helper);
    [[nodiscard]] static std::string codexCommand(const std::filesystem::path& helper);
    // The text in single quotes, read back by a POSIX shell as exactly the text.
    [[nodiscard]] static std::string shellQuoted(std::string_view text);

private:
    struct Running {
        std::optional<std::string> key;
        std::stop_source stop;
        std::jthread thread;
        bool finished = false;
    };

    void handleLine(std::string_view line, int output);
    void cancel(const std::string& key);
    void write(const platform::JsonValue& response, int output);
    void reapFinished();  // with m_state held

    MCPProtocol m_rpc;
    std::mutex m_state;  // guards m_running
    std::condition_variable m_finished;
    std::list<Running> m_running;
    std::mutex m_outputLock;  // keeps each response line whole; guards m_outputClosed
    bool m_outputClosed = false;
};

}  // namespace tessary::agent
