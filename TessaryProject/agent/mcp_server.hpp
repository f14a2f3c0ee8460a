#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "TessaryProject/agent/client/mcp_protocol.hpp"
#include "TessaryProject/agent/mcp_http.hpp"
#include "TessaryProject/store_error.hpp"

namespace tessary::agent {

// MCP over HTTP on 127.0.0.1 at a port the system chooses: one POST /mcp per connection from this machine,
// carrying this launch's bearer token, answered with one HTTP/1.1 reply, then the connection closes. The Host
// and Origin checks refuse pages in a browser that reach the port (by a rebound name or a cross-site request);
// the token, which exists only in memory, refuses every other local program. A poll thread accepts and reads
// the heads of many connections at once, none holding a worker, and answers those refused by the host, origin
// or token checks itself; only a connection that shows the token is given one of 16 workers (or waits for one,
// in order). So a local program without the token, holding as many connections open as it likes, never makes a
// token holder wait: past `receiving` heads being read, the oldest is closed without a reply.
class MCPServer {
public:
    struct Limits {
        std::chrono::milliseconds request{30'000};  // to receive one whole request, head and body
        std::chrono::milliseconds silence{10'000};  // without any byte from the client
        std::size_t receiving = 256;                // connections whose head is being read, before any token
    };

    static constexpr std::string_view codexTokenVariable = "TESSARY_MCP_TOKEN";

    MCPServer(std::string version, AgentHandler handler) : MCPServer(std::move(version), std::move(handler), {}) {}
    MCPServer(std::string version, AgentHandler handler, Limits limits);
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;
    ~MCPServer() { stopAndWait(); }

    // Listens; listening already: nothing. "endpoint_stopping" "The previous MCP server is still finishing a
    // request." until a stop has finished; "endpoint_unavailable" when no socket can be made or bound.
    [[nodiscard]] project::Result<void> start();
    // Stops listening and ends every connection (their requests are cancelled); returns at once.
    void stop();
    // Stops and returns when the listening socket is closed and no connection is left.
    void stopAndWait();

    [[nodiscard]] std::optional<std::uint16_t> port() const;
    // "http://127.0.0.1:<port>/mcp" while listening.
    [[nodiscard]] std::optional<std::string> url() const;
    // 43 characters of the URL-safe Base64 alphabet; new for every server, never logged.
    [[nodiscard]] const std::string& token() const { return m_token; }
    [[nodiscard]] std::optional<std::string> claudeCommand() const;
    [[nodiscard]] std::optional<std::string> codexCommand() const;
    [[nodiscard]] static std::string claudeCommand(std::string_view url, std::string_view token);
    [[nodiscard]] static std::string codexCommand(std::string_view url, std::string_view token);

private:
    struct Connection;
    struct Worker {
        std::shared_ptr<Connection> connection;
        std::jthread thread;
        bool finished = false;
    };
    class Reception;

    void listen(int listener, int wake, int freed);
    // Gives an admitted connection a worker; false when all 16 are busy (the connection stays with the caller).
    [[nodiscard]] bool startWorker(std::shared_ptr<Connection>& connection, HTTPRequestHead& head, int listener);
    void serve(Connection& connection, const HTTPRequestHead& head);
    void reapFinished();  // with m_state held

    Limits m_limits;
    std::string m_token;
    std::string m_tokenDigest;  // SHA-256 of the token, hexadecimal
    MCPProtocol m_rpc;
    mutable std::mutex m_state;  // guards every member below
    std::condition_variable m_changed;
    int m_listener = -1;       // the listening socket while listening (the poll thread owns and closes it)
    int m_wake = -1;           // an eventfd that stop() signals, owned by the poll thread too
    int m_freed = -1;          // an eventfd a finishing worker signals, owned by the poll thread too
    bool m_listening = false;  // until the poll thread has closed the listening socket
    std::uint16_t m_boundPort = 0;
    std::list<Worker> m_workers;
    int m_live = 0;  // workers not yet finished
    std::jthread m_poller;
};

}  // namespace tessary::agent
