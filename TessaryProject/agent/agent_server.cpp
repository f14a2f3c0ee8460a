#include "TessaryProject/agent/agent_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/project_owner.hpp"
#include "base/try.hpp"

namespace tessary::agent {
namespace fs = std::filesystem;
using project::Result;
using project::StoreError;

namespace {

StoreError unavailable(std::string message, std::string_view call) {
    return {"endpoint_unavailable", std::move(message), std::string(call) + ": " + std::strerror(errno)};
}

}  // namespace

AgentServer::AgentServer(Handler handler, Limits limits) : m_handler(std::move(handler)), m_limits(limits) {}

Result<void> AgentServer::start(std::shared_ptr<project::ProjectOwner> owner, const fs::path& directory) {
    {
        std::scoped_lock lock(m_state);
        if (m_listener.is_open()) return {};
        if (m_draining)
            return std::unexpected(
                StoreError{"endpoint_stopping", "The previous agent endpoint is still finishing an operation."});
    }
    if (!owner) owner = TRY(project::ProjectOwner::acquire(directory, false));
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(directory, error), error);
    if (error || !owner->isHeld() || owner->directory() != resolved)
        return std::unexpected(
            StoreError{"owner_mismatch", "The project owner must hold this exact project directory."});
    const fs::path socketPath = TRY(projectSocketPath(directory));
    std::scoped_lock lock(m_state);
    if (m_listener.is_open()) return {};
    if (m_draining)
        return std::unexpected(
            StoreError{"endpoint_stopping", "The previous agent endpoint is still finishing an operation."});
    TRY_VOID(listenAt(socketPath));
    m_owner = std::move(owner);
    return {};
}

Result<void> AgentServer::start(const fs::path& socketPath) {
    std::scoped_lock lock(m_state);
    if (m_listener.is_open()) return {};
    if (m_draining)
        return std::unexpected(
            StoreError{"endpoint_stopping", "The previous agent endpoint is still finishing an operation."});
    return listenAt(socketPath);
}

Result<void> AgentServer::listenAt(const fs::path& socketPath) {
    const SocketAddress address = TRY(socketAddress(socketPath));
    struct stat status {};
    if (::lstat(socketPath.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ::getuid())
            return std::unexpected(StoreError{
                "unsafe_endpoint", "The local endpoint path is occupied by a different file.", socketPath.string()});
        if (::unlink(socketPath.c_str()) != 0)
            return std::unexpected(unavailable("A stale local endpoint could not be removed.", "unlink"));
    }
    platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.is_open())
        return std::unexpected(unavailable("The local agent endpoint could not be created.", "socket"));
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.is_open())
        return std::unexpected(unavailable("The local agent endpoint could not be configured.", "eventfd"));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0)
        return std::unexpected(unavailable("The local agent endpoint could not be bound.", "bind"));
    struct stat bound {};
    if (::chmod(socketPath.c_str(), 0600) != 0 || ::lstat(socketPath.c_str(), &bound) != 0 ||
        ::listen(listener.get(), 8) != 0) {
        StoreError error = unavailable("The local agent endpoint could not be bound.", "chmod or listen");
        (void)::unlink(socketPath.c_str());  // reported above; the half-made socket must not stay behind
        return std::unexpected(std::move(error));
    }
    m_socketPath = socketPath;
    m_boundIdentity = {bound.st_dev, bound.st_ino};
    m_wake = std::move(wake);
    m_listener = std::move(listener);
    m_poller = std::jthread([this, descriptor = m_listener.get()](std::stop_token stop) { listen(stop, descriptor); });
    return {};
}

void AgentServer::listen(std::stop_token stop, int listener) {
    std::array<pollfd, 2> watched{};
    {
        std::scoped_lock lock(m_state);
        watched = {pollfd{.fd = listener, .events = POLLIN, .revents = 0},
                   pollfd{.fd = m_wake.get(), .events = POLLIN, .revents = 0}};
    }
    while (!stop.stop_requested()) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the listener is gone; stop() still cleans up
        }
        if (watched[1].revents != 0 || stop.stop_requested()) return;
        if ((watched[0].revents & (POLLERR | POLLNVAL)) ||
            ((watched[0].revents & POLLIN) && !accept_pending(listener))) {
            // A listener that cannot accept stays ready for ever; rather than spin, it stops listening and takes
            // its socket file away, so clients are told nothing is open. Connections in flight finish normally.
            std::scoped_lock lock(m_state);
            remove_socket_file();
            m_listener.reset();  // handle() now answers no_project and start() may listen again
            return;
        }
    }
}

bool AgentServer::accept_pending(int listener) {
    for (;;) {
        platform::UniqueFd accepted(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted.is_open()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;  // EAGAIN: nothing more pending
        }
        std::scoped_lock lock(m_state);
        reap_finished();
        if (!m_listener.is_open()) return true;
        // Beyond the limit the connection is closed at once without a reply, so a flood of clients cannot
        // hold more than the limit of workers.
        if (m_live >= m_limits.connections) continue;
        Worker& worker = m_workers.emplace_back();
        worker.connection = std::make_shared<AgentConnection>(std::move(accepted));
        ++m_live;
        worker.thread = std::jthread([this, &worker] { serve(*worker.connection, &worker); });
    }
}

void AgentServer::serve(AgentConnection& connection, Worker* self) {
    std::string reply;
    if (auto peer = checkPeer(connection); !peer) {
        reply = agentError(peer.error());
    } else if (auto request = readFrame(connection, m_limits.receiveTimeoutSeconds); !request) {
        reply = agentError(request.error());
    } else {
        reply = m_handler(*request, connection.stopToken());
    }
    // A reply too large to send still tells the client why, instead of a closed connection it would retry.
    if (auto written = writeFrame(connection, reply); !written && written.error().code == "response_too_large")
        (void)writeFrame(connection, agentError(written.error()));  // a peer gone by now loses only this reply
    // A long reply's room serves the next one: its pages are in, where a fresh room's would fault in anew.
    keepMessageRoom(std::move(reply));
    {
        // The slot is freed before the close, so a client that has seen the connection end may connect again.
        std::scoped_lock lock(m_state);
        self->finished = true;
        --m_live;
    }
    connection.close();
}

void AgentServer::remove_socket_file() {
    if (!m_socketPath) return;
    // Only the file this server bound: a socket another run has put there since is left alone. Already gone is
    // no failure.
    struct stat status {};
    if (::lstat(m_socketPath->c_str(), &status) == 0 && status.st_dev == m_boundIdentity.first &&
        status.st_ino == m_boundIdentity.second)
        (void)::unlink(m_socketPath->c_str());
    m_socketPath.reset();
}

void AgentServer::reap_finished() {
    for (auto worker = m_workers.begin(); worker != m_workers.end();) {
        if (!worker->finished) {
            ++worker;
            continue;
        }
        // A finished worker has nothing left but its return; joining it costs no wait.
        worker = m_workers.erase(worker);
    }
}

void AgentServer::stop() {
    std::jthread poller;
    {
        std::scoped_lock lock(m_state);
        m_draining = true;
        remove_socket_file();
        if (m_wake.is_open()) {
            const std::uint64_t one = 1;
            (void)!::write(m_wake.get(), &one, sizeof one);  // an eventfd write of 1 cannot fail short of overflow
        }
        poller = std::move(m_poller);
    }
    // Joined outside the state lock, which the poll thread takes; once it has ended no worker is added.
    poller = {};
    std::list<Worker> workers;
    {
        std::scoped_lock lock(m_state);
        workers.swap(m_workers);
        for (Worker& worker : workers) worker.connection->cancel();
    }
    // Joined outside the lock too: a worker takes it to mark itself finished.
    workers.clear();
    std::shared_ptr<project::ProjectOwner> owner;
    {
        std::unique_lock lock(m_state);
        m_listener.reset();  // from here handle() answers no_project, so no request is handed in any more
        m_wake.reset();
        m_live = 0;
        for (auto& [id, request] : m_inProcess) request.request_stop();
        m_handedInDone.wait(lock, [&] { return m_inProcess.empty(); });
        m_draining = false;
        owner = std::move(m_owner);
    }
    // The lock of the project goes only now that nothing of this server can still write to it. The owner is
    // released, not closed: whoever else holds it decides when the lock goes.
    owner.reset();
}

std::string AgentServer::handle(std::string_view request, std::stop_token stop) const {
    std::stop_source cancel;
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(m_state);
        if (!m_listener.is_open())
            return agentError(StoreError{"no_project", "Open a project in Tessary, then retry."});
        id = m_nextRequest++;
        m_inProcess.emplace(id, cancel);
    }
    std::string reply;
    {
        const std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
        reply = m_handler(request, cancel.get_token());
    }
    {
        std::scoped_lock lock(m_state);
        m_inProcess.erase(id);
    }
    m_handedInDone.notify_all();
    return reply;
}

}  // namespace tessary::agent
