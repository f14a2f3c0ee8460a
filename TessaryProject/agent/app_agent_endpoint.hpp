#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::agent {

// Where the application's requests go: the agent server of the project open now, which the thread that opens
// and closes projects sets and clears. Any thread may forward through it.
class ServerSlot {
public:
    void set(std::shared_ptr<AgentServer> server);
    // Clears the slot when it still holds `server`.
    void clear(const std::shared_ptr<AgentServer>& server);
    // The open project's reply; "no_project" "Open a project in Tessary, then retry." when none is open.
    [[nodiscard]] std::string forward(std::string_view request, std::stop_token stop) const;

private:
    mutable std::mutex m_lock;  // guards m_server
    std::shared_ptr<AgentServer> m_server;
};

// The application's one socket for all its projects (app.sock in the endpoint folder), held by one running
// application per user through an advisory lock on a file beside it (the socket path without ".sock", plus
// ".lock", mode 0600, never deleted). Requests are served as a project's server serves them, by the handler
// given (in the application: ServerSlot::forward).
class AppAgentEndpoint {
public:
    // `path` none: app.sock in the endpoint folder.
    AppAgentEndpoint(std::optional<std::filesystem::path> path, AgentServer::Handler handler);
    AppAgentEndpoint(const AppAgentEndpoint&) = delete;
    AppAgentEndpoint& operator=(const AppAgentEndpoint&) = delete;
    ~AppAgentEndpoint() { stop(); }

    // Takes the lock and listens; started already: nothing. "endpoint_in_use" "Another Tessary is already
    // answering coding agents." while another holds the lock; "unsafe_endpoint" for a lock file that is not the
    // user's regular file; the endpoint folder's and the server's own errors pass through. A failure leaves no
    // socket file and no descriptor behind.
    [[nodiscard]] project::Result<void> start();
    // Stops listening, ends every connection, removes the socket file (only the one it bound) and releases the
    // lock. Safe to call any number of times.
    void stop();
    // The socket path while started.
    [[nodiscard]] std::optional<std::filesystem::path> path() const;

    // The lock file of a socket path.
    [[nodiscard]] static std::filesystem::path lockPath(const std::filesystem::path& socketPath);

private:
    std::optional<std::filesystem::path> m_configuredPath;
    AgentServer m_server;
    mutable std::mutex m_state;  // guards the members below
    platform::UniqueFd m_lock;
    std::optional<std::filesystem::path> m_boundPath;
};

}  // namespace tessary::agent
