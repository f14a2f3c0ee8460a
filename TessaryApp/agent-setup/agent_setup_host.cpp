/*
 * Opens the agent setup sheet over a window and owns the server and queue that each sheet is
 * given. Opening a sheet starts the server on demand, and a failed start still opens the sheet,
 * with a null server. The destructor stops the server before freeing it, so pointers handed out
 * must not outlive the host.
 */
#include "TessaryApp/agent-setup/agent_setup_host.hpp"

#include <QCoreApplication>
#include <QWidget>

#include "TessaryApp/agent-setup/agent_setup_controller.hpp"
#include "TessaryProject/agent/mcp_server.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

AgentSetupHost::AgentSetupHost(agent::AgentServer::Handler handler)
    : m_handler(std::move(handler)), m_queue(std::make_shared<platform::SerialExecutor>()) {}

AgentSetupHost::~AgentSetupHost() { stopServer(); }

bool AgentSetupHost::hasSheet(const QWidget& window) {
    // The search is recursive, so a sheet parented to a nested widget counts too.
    for (const QWidget* child : window.findChildren<QWidget*>())
        if (child->isWindow() && child->isVisible() && child->windowModality() != Qt::NonModal) return true;
    return false;
}

AgentSetupController* AgentSetupHost::showAgentSetup(QWidget* window) {
    if (!window || hasSheet(*window)) return nullptr;
    auto* sheet = new AgentSetupController(startMCPServerIfNeeded(), m_queue, window);
    const QPointer<AgentSetupController> ended(sheet);
    // The closure lives inside the sheet, so deletion is deferred until it has returned.
    sheet->onDone = [ended] {
        if (ended) ended->deleteLater();
    };
    sheet->open();
    return sheet;
}

agent::MCPServer* AgentSetupHost::startMCPServerIfNeeded() {
    if (m_server) return m_server.get();
    const QString version = QCoreApplication::applicationVersion();
    auto server =
        std::make_unique<agent::MCPServer>(version.isEmpty() ? "development" : version.toStdString(), m_handler);
    // A server that cannot listen is dropped without a word: the sheet shows "Not available" for HTTP.
    if (!server->start()) return nullptr;
    m_server = std::move(server);
    return m_server.get();
}

void AgentSetupHost::stopServer() {
    if (m_server) m_server->stop();
}

}  // namespace tessary::app
