#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::project {
class ProjectOwner;
}

namespace tessary::agent {

// Listens on one Unix-domain socket and answers each connection's one request with one reply, through the
// handler it is given (the project's AgentSession). Only a peer of this user is served. A poll thread accepts;
// each connection is served on a worker of its own, at most eight at a time (a ninth is closed at once without
// a reply), and stopping shuts every live connection down and stops its request.
class AgentServer {
public:
    // Answers one request with the reply envelope; stops early when the token asks.
    using Handler = std::function<std::string(std::string_view request, std::stop_token stop)>;

    struct Limits {
        int connections = 8;
        int receiveTimeoutSeconds = 10;  // silence allowed between two pieces of a request
    };

    explicit AgentServer(Handler handler) : AgentServer(std::move(handler), Limits{}) {}
    AgentServer(Handler handler, Limits limits);
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;
    ~AgentServer() { stop(); }

    // Starts listening for the project in `directory` at its socket (projectSocketPath), holding `owner` (the
    // project's ownership lock; none: the server takes the lock itself) until it has stopped and drained.
    // "owner_mismatch" "The project owner must hold this exact project directory." when the owner holds another
    // folder or no lock; "endpoint_stopping" "The previous agent endpoint is still finishing an operation."
    // while a stop is still draining; the owner's and start(socketPath)'s errors pass through.
    [[nodiscard]] project::Result<void> start(std::shared_ptr<project::ProjectOwner> owner,
                                              const std::filesystem::path& directory);
    // Starts listening at the socket path (mode 0600). A leftover socket of this user there is replaced;
    // anything else fails with "unsafe_endpoint" "The local endpoint path is occupied by a different file.".
    // Other failures: "endpoint_path", "endpoint_unavailable". Listening already: does nothing.
    [[nodiscard]] project::Result<void> start(const std::filesystem::path& socketPath);
    // Stops listening, removes the socket file, cancels every connection and request in flight (those handed in
    // by memory too) and waits until they have ended; then lets the owner go. Safe to call any number of times.
    void stop();
    // Answers a request handed in by memory; "no_project" while not listening. A stop of the server or of
    // `stop` cancels it.
    [[nodiscard]] std::string handle(std::string_view request, std::stop_token stop = {}) const;

private:
    struct Worker {
        std::shared_ptr<AgentConnection> connection;
        std::jthread thread;
        bool finished = false;
    };

    void listen(std::stop_token stop, int listener);
    // Accepts every pending connection; false when the listener failed for good.
    [[nodiscard]] bool accept_pending(int listener);
    void serve(AgentConnection& connection, Worker* self);
    void reap_finished();
    // Removes the socket file this server bound, if it is still that file. Called with m_state held.
    void remove_socket_file();

    [[nodiscard]] project::Result<void> listenAt(const std::filesystem::path& socketPath);

    Handler m_handler;
    Limits m_limits;
    mutable std::mutex m_state;                          // guards every member below
    mutable std::condition_variable_any m_handedInDone;  // a request handed in by memory ended
    // Requests handed in by memory and still running, each with its cancellation.
    mutable std::map<std::uint64_t, std::stop_source> m_inProcess;
    mutable std::uint64_t m_nextRequest = 0;
    bool m_draining = false;                         // a stop is waiting for its requests to end
    std::shared_ptr<project::ProjectOwner> m_owner;  // held while listening and draining
    std::optional<std::filesystem::path> m_socketPath;
    std::pair<dev_t, ino_t> m_boundIdentity{};  // of the socket file right after binding
    platform::UniqueFd m_listener;
    platform::UniqueFd m_wake;  // an eventfd the stop signals, so the poll thread never sleeps through it
    std::list<Worker> m_workers;
    int m_live = 0;  // workers not yet finished
    std::jthread m_poller;
};

}  // namespace tessary::agent
