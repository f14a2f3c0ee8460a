/*
 * Serves every project of the application through one socket, letting one running application per
 * user hold it. A start takes an advisory lock on a file beside the socket before the server may
 * touch the socket path, and a stop gives the two up in the reverse order. Requests reach the
 * handler given at construction; the slot is such a target, passing each request to the server set
 * at that moment.
 */
#include "TessaryProject/agent/app_agent_endpoint.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/agent_endpoint_folder.hpp"
#include "base/try.hpp"

namespace tessary::agent {
namespace fs = std::filesystem;
using project::Result;
using project::StoreError;

void ServerSlot::set(std::shared_ptr<AgentServer> server) {
    std::scoped_lock lock(m_lock);
    m_server = std::move(server);
}

// The comparison keeps a late clear for an earlier project from emptying a slot that already holds
// the next one.
void ServerSlot::clear(const std::shared_ptr<AgentServer>& server) {
    std::scoped_lock lock(m_lock);
    if (m_server == server) m_server.reset();
}

std::string ServerSlot::forward(std::string_view request, std::stop_token stop) const {
    std::shared_ptr<AgentServer> server;
    {
        // The lock covers only the copy of the pointer. A long request therefore never blocks set
        // or clear, and the copy keeps the server alive until its reply is made.
        std::scoped_lock lock(m_lock);
        server = m_server;
    }
    // A server stopped meanwhile answers no_project itself.
    if (!server) return agentError(StoreError{"no_project", "Open a project in Tessary, then retry."});
    return server->handle(request, std::move(stop));
}

AppAgentEndpoint::AppAgentEndpoint(std::optional<fs::path> path, AgentServer::Handler handler)
    : m_configuredPath(std::move(path)), m_server(std::move(handler)) {}

fs::path AppAgentEndpoint::lockPath(const fs::path& socketPath) {
    std::string text = socketPath.string();
    // "app.sock" gives "app.lock", while "agents.socket" keeps its whole name and gives
    // "agents.socket.lock".
    if (text.ends_with(".sock")) text.resize(text.size() - 5);
    return text + ".lock";
}

Result<void> AppAgentEndpoint::start() {
    std::scoped_lock lock(m_state);
    if (m_boundPath) return {};
    const fs::path socketPath = m_configuredPath ? *m_configuredPath : TRY(endpointFolder()) / "app.sock";
    const fs::path lockFile = lockPath(socketPath);
    // A symbolic link as the last part of the path makes the open fail, so no file is created at
    // its target.
    platform::UniqueFd held(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!held.is_open())
        return std::unexpected(StoreError{"endpoint_unavailable", "The local endpoint lock could not be opened.",
                                          lockFile.string() + ": " + std::strerror(errno)});
    struct stat status {};
    if (::fstat(held.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::getuid())
        return std::unexpected(StoreError{
            "unsafe_endpoint", "The local endpoint lock is not an owner-controlled regular file.", lockFile.string()});
    // Non-blocking, so a second application is told at once instead of waiting for the first to
    // end.
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::unexpected(
                StoreError{"endpoint_in_use", "Another Tessary is already answering coding agents."});
        return std::unexpected(
            StoreError{"endpoint_unavailable", "The local endpoint lock could not be acquired.", std::strerror(errno)});
    }
    // Only the lock holder touches the socket path, so a running application's socket is never replaced.
    TRY_VOID(m_server.start(socketPath));
    // Kept only once the server listens; every earlier return closes the descriptor with `held`,
    // which frees the lock.
    m_lock = std::move(held);
    m_boundPath = socketPath;
    return {};
}

void AppAgentEndpoint::stop() {
    // The server goes first, while the lock is still held, so its socket file is gone before
    // another application can bind the path.
    m_server.stop();
    std::scoped_lock lock(m_state);
    m_boundPath.reset();
    m_lock.reset();  // closing the descriptor releases the lock
}

std::optional<fs::path> AppAgentEndpoint::path() const {
    std::scoped_lock lock(m_state);
    return m_boundPath;
}

}  // namespace tessary::agent
