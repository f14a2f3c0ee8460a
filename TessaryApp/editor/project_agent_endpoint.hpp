#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/store_error.hpp"

namespace tessary::platform {
class SerialExecutor;
}

namespace tessary::project {
class ProjectOwner;
}

namespace tessary::agent {
class AgentServer;
class ServerSlot;
}  // namespace tessary::agent

namespace tessary::editor {

// The open project served to coding agents: its agent server on the project's socket with the session it answers
// with, and the application's slot, which forwards the application's own socket to that server while one is
// served. Main queue only.
class ProjectAgentEndpoint {
public:
    ProjectAgentEndpoint() = default;
    // Stops a server still serving, on this thread.
    ~ProjectAgentEndpoint();
    ProjectAgentEndpoint(const ProjectAgentEndpoint&) = delete;
    ProjectAgentEndpoint& operator=(const ProjectAgentEndpoint&) = delete;

    // Serves `project` on the socket of the project in `directory`, whose lock `owner` holds; the server's error
    // when it did not start, nothing served then.
    [[nodiscard]] project::Result<void> start(agent::AgentSession::Project project,
                                              std::shared_ptr<project::ProjectOwner> owner,
                                              const std::filesystem::path& directory);
    // Stops serving on `worker`, off the main queue (a stop waits for the agents' requests in flight), then posts
    // `then` to `main`; `then` at once when nothing is served.
    void stop(platform::SerialExecutor& worker, MainQueue& main, std::function<void()> then);
    // Stops serving on this thread.
    void stopNow();
    [[nodiscard]] bool serves() const { return m_served != nullptr; }
    // Keeps `slot` holding the server while one is served (none: no slot any more).
    void publish(std::shared_ptr<agent::ServerSlot> slot);

private:
    // The server and the session it answers with; the server goes first.
    struct Served {
        std::shared_ptr<agent::AgentSession> session;
        // Shared with the application's forwarding: a forward in flight may hold it past the stop, then answering
        // no_project without the session.
        std::shared_ptr<agent::AgentServer> server;
    };

    std::shared_ptr<Served> m_served;
    std::shared_ptr<agent::ServerSlot> m_slot;
};

}  // namespace tessary::editor
