#pragma once

#include <memory>

#include <QPointer>

#include "TessaryProject/agent/agent_server.hpp"

class QWidget;

namespace tessary::platform {
class SerialExecutor;
}
namespace tessary::agent {
class MCPServer;
}

namespace tessary::app {

class AgentSetupController;

// What the Help item "Use with Coding Agents…" opens, and what outlives each opening: the HTTP MCP server,
// started the first time the sheet opens and kept, with the same address and token, until the application
// quits; and the one queue every sheet's file work runs on, so an installation still runs to its end after its
// sheet has closed.
class AgentSetupHost {
public:
    // `handler` answers the server's agent requests (the project open in the window at each request).
    explicit AgentSetupHost(agent::AgentServer::Handler handler);
    AgentSetupHost(const AgentSetupHost&) = delete;
    AgentSetupHost& operator=(const AgentSetupHost&) = delete;
    ~AgentSetupHost();

    // Opens the sheet on `window`: nothing without a window or while the window shows a sheet already. Gives
    // the sheet it opened.
    AgentSetupController* showAgentSetup(QWidget* window);
    // The server, created and started on the first call; none when it could not start (tried again next time).
    agent::MCPServer* startMCPServerIfNeeded();
    [[nodiscard]] agent::MCPServer* mcpServer() const { return m_server.get(); }
    // The quit sequence: stops the server (nothing else does).
    void stopServer();

    // Whether a window-modal window (a sheet, a save panel, an alert) is shown on `window`.
    [[nodiscard]] static bool hasSheet(const QWidget& window);

private:
    agent::AgentServer::Handler m_handler;
    std::unique_ptr<agent::MCPServer> m_server;
    std::shared_ptr<platform::SerialExecutor> m_queue;
};

}  // namespace tessary::app
