/*
 * Serves one project's session through an agent server and mirrors that server in an optional
 * slot. A start takes the server into m_served only once it runs; both ways of stopping withdraw
 * it from the slot first. The slot may come before or after the start.
 */
#include "TessaryApp/editor/project_agent_endpoint.hpp"

#include <utility>

#include "TessaryProject/agent/agent_server.hpp"
#include "TessaryProject/agent/app_agent_endpoint.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {

ProjectAgentEndpoint::~ProjectAgentEndpoint() { stopNow(); }

project::Result<void> ProjectAgentEndpoint::start(agent::AgentSession::Project project,
                                                  std::shared_ptr<project::ProjectOwner> owner,
                                                  const std::filesystem::path& directory) {
    auto served = std::make_shared<Served>();
    served->session = std::make_shared<agent::AgentSession>(std::move(project));
    // The handler holds its own reference to the session, since stop() empties m_served while
    // requests may still run.
    served->server = std::make_shared<agent::AgentServer>(
        [session = served->session](std::string_view request, std::stop_token stop) {
            return session->handle(request, stop);
        });
    if (auto started = served->server->start(std::move(owner), directory); !started)
        return std::unexpected(std::move(started).error());
    if (m_slot) m_slot->set(served->server);
    m_served = std::move(served);
    return {};
}

void ProjectAgentEndpoint::stop(platform::SerialExecutor& worker, MainQueue& main, std::function<void()> then) {
    // Emptied at once: serves() is already false while the worker stops the server, and a second
    // stop() runs its `then` immediately, perhaps before the first one's.
    auto served = std::exchange(m_served, nullptr);
    if (!served) return then();
    if (m_slot) m_slot->clear(served->server);
    (void)worker.submit([served = std::move(served), &main, then = std::move(then)](std::stop_token) mutable {
        served->server->stop();
        // Let go here, so `then` runs after this hold on server and session has ended.
        served.reset();
        main.post(std::move(then));
    });
}

void ProjectAgentEndpoint::stopNow() {
    if (!m_served) return;
    if (m_slot) m_slot->clear(m_served->server);
    m_served->server->stop();
    m_served.reset();
}

void ProjectAgentEndpoint::publish(std::shared_ptr<agent::ServerSlot> slot) {
    // The old slot gives the server up before the new one gets it; a null `slot` only withdraws
    // it.
    if (m_slot && m_served) m_slot->clear(m_served->server);
    m_slot = std::move(slot);
    if (m_slot && m_served) m_slot->set(m_served->server);
}

}  // namespace tessary::editor
