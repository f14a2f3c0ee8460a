#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "TessaryProject/agent/client/mcp_protocol.hpp"

namespace tessary::agent {

// MCP over a pair of descriptors, one JSON-RPC message per line each way (the `tessary mcp` mode over its
// standard input and output). Messages wait in order for one of `concurrency` workers, so several requests run at
// once and answers come in the order requests finish, while the agent endpoint behind (which serves a few
// connections at a time to every client) is never asked more of at once than it serves; however many calls an
// agent sends together, each is answered. A response line is always written whole. A cancellation notification
// stops the requests with that id, running or waiting, which then write nothing.
class MCPStdioServer {
public:
    // The longest line taken, without its line feed.
    static constexpr std::size_t lineLimit = 33'554'432;
    // Requests running at once.
    static constexpr std::size_t concurrency = 4;
    // The bytes of requests waiting for a worker; a request past it is answered -32000 at once (memory is the
    // only reason to turn one away).
    static constexpr std::size_t waitingLimit = 268'435'456;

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
    struct Request {
        std::optional<std::string> key;
        std::stop_source stop;
        platform::JsonValue message;
        std::size_t bytes = 0;  // the line's length, counted against waitingLimit while it waits
    };

    void handleLine(std::string_view line, int output);
    void cancel(const std::string& key);
    void write(const platform::JsonValue& response, int output);
    void work(std::stop_token stop, int output);

    MCPProtocol m_rpc;
    std::mutex m_state;  // guards m_waiting, m_waitingBytes, m_running
    std::condition_variable_any m_changed;
    std::deque<std::shared_ptr<Request>> m_waiting;
    std::size_t m_waitingBytes = 0;
    std::list<std::shared_ptr<Request>> m_running;
    std::mutex m_outputLock;  // keeps each response line whole; guards m_outputClosed
    bool m_outputClosed = false;
};

}  // namespace tessary::agent
