#include "TessaryProject/agent/mcp_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <list>
#include <utility>
#include <vector>

#include "platform/base64.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::agent {
namespace {
using Clock = std::chrono::steady_clock;
using project::Result;
using project::StoreError;

constexpr int kMaxConnections = 16;
// Admitted connections waiting for one of the workers, in order; more are closed without a reply.
constexpr std::size_t kMaxWaiting = 64;
constexpr std::size_t kServerChunkBytes = 65'536;
constexpr std::size_t kMaxDrainBytes = 4'194'304;
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::chrono::seconds kSendTimeout{30};

HTTPReply statusOnly(int status, const char* reason) { return {status, reason, {}, {}}; }

void setTimeout(int descriptor, int option, std::chrono::microseconds time) {
    const timeval value{.tv_sec = static_cast<time_t>(time.count() / 1'000'000),
                        .tv_usec = static_cast<suseconds_t>(time.count() % 1'000'000)};
    (void)::setsockopt(descriptor, SOL_SOCKET, option, &value, sizeof value);  // a failed set keeps the last bound
}

std::string makeToken() {
    std::array<char, 32> bytes{};
    for (std::size_t filled = 0; filled < bytes.size();) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Without the system's random bytes there is no token that keeps other programs out: nothing serves.
        if (got <= 0) std::abort();
        filled += static_cast<std::size_t>(got);
    }
    std::string token = platform::base64_encode(std::string_view(bytes.data(), bytes.size()));
    std::erase(token, '=');
    std::ranges::replace(token, '+', '-');
    std::ranges::replace(token, '/', '_');
    return token;
}

// The JSON-RPC outcome as a reply: the response as JSON (200 "OK", else "Bad Request"), or 202 "Accepted".
HTTPReply rpcReply(const MCPProtocol::Outcome& outcome) {
    if (!outcome.response) return statusOnly(202, "Accepted");
    return {outcome.status,
            outcome.status == 200 ? "OK" : "Bad Request",
            {{"Content-Type", "application/json"}},
            platform::write_json(*outcome.response, platform::JsonStyle::compact).value_or("")};
}

std::chrono::milliseconds until(Clock::time_point when) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()));
}

}  // namespace

struct MCPServer::Connection {
    explicit Connection(platform::UniqueFd socket) : descriptor(std::move(socket)) {}

    // Closes once; only the serving worker closes, so its calls never meet a closed descriptor.
    void close() {
        std::scoped_lock hold(lock);
        if (closed) return;
        descriptor.reset();
        closed = true;
    }
    // Wakes a blocked receive or send and stops the request's work; never closes the descriptor.
    void cancel() {
        {
            std::scoped_lock hold(lock);
            cancelled = true;
            if (!closed) (void)::shutdown(descriptor.get(), SHUT_RDWR);  // an already shut socket is fine
        }
        stop.request_stop();  // outside the lock: the request's stop callbacks run here
    }

    // Receives more into `buffered` within the deadline; false once the client has sent all it will.
    std::expected<bool, HTTPReply> readMore(std::chrono::milliseconds silence) {
        std::array<char, kServerChunkBytes> chunk{};
        for (;;) {
            auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
            if (remaining.count() <= 0) return std::unexpected(statusOnly(408, "Request Timeout"));
            remaining = std::clamp<std::chrono::microseconds>(remaining, std::chrono::microseconds(1'000), silence);
            setTimeout(descriptor.get(), SO_RCVTIMEO, remaining);
            const ssize_t got = ::recv(descriptor.get(), chunk.data(), chunk.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return std::unexpected(statusOnly(408, "Request Timeout"));
            if (got <= 0) return false;
            buffered.append(chunk.data(), static_cast<std::size_t>(got));
            return true;
        }
    }

    std::mutex lock;  // guards the descriptor's closing, closed, cancelled
    platform::UniqueFd descriptor;
    bool closed = false;
    bool cancelled = false;
    std::stop_source stop;  // the request's cancellation
    std::string buffered;   // received, not yet consumed
    Clock::time_point deadline = Clock::time_point::max();
};

MCPServer::MCPServer(std::string version, AgentHandler handler, Limits limits)
    : m_limits(limits),
      m_token(makeToken()),
      m_tokenDigest(platform::sha256_hex(m_token)),
      m_rpc(std::move(version), std::move(handler)) {}

std::string MCPServer::claudeCommand(std::string_view url, std::string_view token) {
    return "claude mcp add --transport http tessary " + std::string(url) + " --header \"Authorization: Bearer " +
           std::string(token) + "\"";
}

std::string MCPServer::codexCommand(std::string_view url, std::string_view token) {
    return "export " + std::string(codexTokenVariable) + "=" + std::string(token) + " && codex mcp add tessary --url " +
           std::string(url) + " --bearer-token-env-var " + std::string(codexTokenVariable);
}

std::optional<std::uint16_t> MCPServer::port() const {
    std::scoped_lock lock(m_state);
    if (m_listener < 0) return std::nullopt;
    return m_boundPort;
}

std::optional<std::string> MCPServer::url() const {
    const auto bound = port();
    if (!bound) return std::nullopt;
    return "http://127.0.0.1:" + std::to_string(*bound) + "/mcp";
}

std::optional<std::string> MCPServer::claudeCommand() const {
    const auto at = url();
    if (!at) return std::nullopt;
    return claudeCommand(*at, m_token);
}

std::optional<std::string> MCPServer::codexCommand() const {
    const auto at = url();
    if (!at) return std::nullopt;
    return codexCommand(*at, m_token);
}

Result<void> MCPServer::start() {
    std::scoped_lock lock(m_state);
    if (m_listener >= 0) return {};
    if (m_live > 0 || m_listening)
        return std::unexpected(
            StoreError{"endpoint_stopping", "The previous MCP server is still finishing a request."});
    m_poller = {};  // the last one has closed its socket and ends without the lock
    reapFinished();
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.is_open())
        return std::unexpected(StoreError{"endpoint_unavailable", "The MCP server could not be created.",
                                          std::string("socket: ") + std::strerror(errno)});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    platform::UniqueFd freed(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A backlog past the workers: connections are taken at once and only then weighed, so a burst of them (a
    // local program's flood among them) never leaves a token holder's connect waiting in the kernel's queue.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener.get(), 128) != 0 || !wake.is_open() || !freed.is_open())
        return std::unexpected(StoreError{"endpoint_unavailable", "The MCP server could not listen on this computer.",
                                          std::string("bind or listen: ") + std::strerror(errno)});
    m_boundPort = ntohs(address.sin_port);
    m_listener = listener.get();
    m_wake = wake.get();
    m_freed = freed.get();
    m_listening = true;
    m_poller = std::jthread(
        [this, listener = std::move(listener), wake = std::move(wake), freed = std::move(freed)]() mutable {
            listen(listener.get(), wake.get(), freed.get());
            {
                // Forgotten before they close, so stop() never signals a descriptor number reused since.
                std::scoped_lock forget(m_state);
                if (m_listener == listener.get()) m_listener = -1;
                m_wake = -1;
                m_freed = -1;
            }
            listener.reset();
            wake.reset();
            freed.reset();
            {
                std::scoped_lock closed(m_state);
                m_listening = false;
            }
            m_changed.notify_all();
        });
    return {};
}

// One accepted connection on the poll thread, before any worker: its head being read without blocking, or, once
// refused, its reply sent and its input drained for a moment so the client reads the reply before the close.
class MCPServer::Reception {
public:
    enum class State { head, draining, closed };

    Reception(platform::UniqueFd socket, const Limits& limits)
        : m_socket(std::move(socket)),
          m_deadline(Clock::now() + limits.request),
          m_quietUntil(Clock::now() + limits.silence) {}

    [[nodiscard]] int descriptor() const { return m_socket.get(); }
    [[nodiscard]] State state() const { return m_state; }
    [[nodiscard]] Clock::time_point due() const {
        return m_state == State::head ? std::min(m_deadline, m_quietUntil) : m_drainUntil;
    }
    [[nodiscard]] Clock::time_point deadline() const { return m_deadline; }

    // Reads what has come; the head once it is whole and admitted. A refused or broken head is answered here.
    std::optional<HTTPRequestHead> readable(const Limits& limits, std::uint16_t port, std::string_view tokenDigest) {
        if (m_state == State::draining) {
            drain();
            return std::nullopt;
        }
        std::array<char, kServerChunkBytes> chunk{};
        const ssize_t got = ::recv(m_socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        if (got <= 0) {
            // The client sent all it will before its head was whole.
            refuse(statusOnly(400, "Bad Request"));
            return std::nullopt;
        }
        m_buffered.append(chunk.data(), static_cast<std::size_t>(got));
        m_quietUntil = Clock::now() + limits.silence;
        auto head = takeRequestHead(m_buffered);
        if (!head) {
            refuse(std::move(head).error());
            return std::nullopt;
        }
        if (!*head) return std::nullopt;
        if (auto refused = admissionRefusal(**head, port, tokenDigest)) {
            refuse(std::move(*refused));
            return std::nullopt;
        }
        return std::move(**head);
    }

    // The time it was given has passed: a head not received in time gets 408, a drain simply ends.
    void overdue() {
        if (m_state == State::head)
            refuse(statusOnly(408, "Request Timeout"));
        else
            close();
    }

    // The admitted connection for a worker: blocking again, with what followed its head.
    [[nodiscard]] std::shared_ptr<Connection> admit();

    void close() {
        m_socket.reset();
        m_state = State::closed;
    }

private:
    void refuse(const HTTPReply& reply) {
        const std::string bytes = reply.serialized();
        // A refusal is a few hundred bytes, which a fresh socket's buffer takes whole; a client that leaves
        // none free loses its reply.
        (void)::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)::shutdown(m_socket.get(), SHUT_WR);
        m_state = State::draining;
        m_drainUntil = Clock::now() + kDrainTime;
        m_buffered.clear();
    }

    void drain() {
        std::array<char, kServerChunkBytes> discard{};
        const ssize_t got = ::recv(m_socket.get(), discard.data(), discard.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        m_drained += got > 0 ? static_cast<std::size_t>(got) : 0;
        if (got <= 0 || m_drained >= kMaxDrainBytes) close();
    }

    platform::UniqueFd m_socket;
    std::string m_buffered;
    State m_state = State::head;
    Clock::time_point m_deadline;    // of the whole request, head and body
    Clock::time_point m_quietUntil;  // of the silence since the last byte
    Clock::time_point m_drainUntil;
    std::size_t m_drained = 0;
};

std::shared_ptr<MCPServer::Connection> MCPServer::Reception::admit() {
    auto connection = std::make_shared<Connection>(std::move(m_socket));
    connection->buffered = std::move(m_buffered);
    connection->deadline = m_deadline;
    m_state = State::closed;
    return connection;
}

void MCPServer::listen(int listener, int wake, int freed) {
    std::list<Reception> receptions;
    // Admitted connections waiting for a worker, oldest first, each with its head.
    std::deque<std::pair<std::shared_ptr<Connection>, HTTPRequestHead>> waiting;
    std::vector<pollfd> watched;
    for (;;) {
        std::optional<Clock::time_point> due;
        for (const Reception& reception : receptions) due = std::min(due.value_or(reception.due()), reception.due());
        for (const auto& entry : waiting) due = std::min(due.value_or(entry.first->deadline), entry.first->deadline);
        watched.assign({pollfd{.fd = listener, .events = POLLIN, .revents = 0},
                        pollfd{.fd = wake, .events = POLLIN, .revents = 0},
                        pollfd{.fd = freed, .events = POLLIN, .revents = 0}});
        for (const Reception& reception : receptions)
            watched.push_back(pollfd{.fd = reception.descriptor(), .events = POLLIN, .revents = 0});
        const int timeout = due ? static_cast<int>(until(*due).count()) : -1;
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;  // stopped: every connection not yet admitted closes unanswered
        if (watched[0].revents & (POLLERR | POLLNVAL)) return;  // a listener that failed for good stops serving
        if (watched[2].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(freed, &count, sizeof count);
        }
        const auto now = Clock::now();
        const std::uint16_t port = m_boundPort;  // written before this thread started, never after
        std::size_t index = 3;
        for (auto reception = receptions.begin(); reception != receptions.end(); ++reception, ++index) {
            if (watched[index].revents != 0) {
                if (auto head = reception->readable(m_limits, port, m_tokenDigest))
                    waiting.emplace_back(reception->admit(), std::move(*head));
            } else if (reception->due() <= now) {
                reception->overdue();
            }
        }
        std::erase_if(receptions,
                      [](const Reception& reception) { return reception.state() == Reception::State::closed; });
        // Admitted connections take the workers free now, in order; one past its request's time waits no more.
        while (!waiting.empty()) {
            auto& [connection, head] = waiting.front();
            if (connection->deadline <= Clock::now()) {
                waiting.pop_front();  // closed unanswered: it could only be answered 408 after the fact
                continue;
            }
            if (!startWorker(connection, head, listener)) break;
            waiting.pop_front();
        }
        while (waiting.size() > kMaxWaiting) waiting.pop_back();
        if (watched[0].revents & POLLIN) {
            for (;;) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                platform::UniqueFd accepted(
                    ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
                if (!accepted.is_open()) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    break;  // EAGAIN: nothing more pending; anything else ends this pass
                }
                // Only this machine's loopback address.
                if (length != sizeof peer || peer.sin_family != AF_INET ||
                    peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
                    continue;
                // Past the bound, the connection longest in reception gives way: a flood of held connections
                // keeps turning over while a token holder's, which sends its head at once, is read.
                if (receptions.size() >= m_limits.receiving) receptions.pop_front();
                receptions.emplace_back(std::move(accepted), m_limits);
            }
        }
    }
}

bool MCPServer::startWorker(std::shared_ptr<Connection>& connection, HTTPRequestHead& head, int listener) {
    std::scoped_lock lock(m_state);
    reapFinished();
    if (m_listener != listener) return true;  // stopping: dropped unanswered, as every other connection
    if (m_live >= kMaxConnections) return false;
    setTimeout(connection->descriptor.get(), SO_RCVTIMEO, m_limits.silence);
    setTimeout(connection->descriptor.get(), SO_SNDTIMEO, kSendTimeout);
    Worker& worker = m_workers.emplace_back();
    worker.connection = std::move(connection);
    ++m_live;
    worker.thread = std::jthread([this, &worker, head = std::move(head)] {
        serve(*worker.connection, head);
        int freed = -1;
        {
            std::scoped_lock finishing(m_state);
            worker.finished = true;
            --m_live;
            freed = m_freed;
        }
        if (freed >= 0) {
            const std::uint64_t one = 1;
            (void)!::write(freed, &one, sizeof one);  // wakes the poll thread for a connection that waits
        }
        m_changed.notify_all();
    });
    return true;
}

void MCPServer::serve(Connection& connection, const HTTPRequestHead& head) {
    const auto answer = [&]() -> HTTPReply {
        if (auto refused = requestRefusal(head)) return *refused;
        const std::size_t length = contentLength(head);
        while (connection.buffered.size() < length) {
            auto more = connection.readMore(m_limits.silence);
            if (!more) return more.error();
            if (!*more) return statusOnly(400, "Bad Request");
            if (connection.buffered.size() > static_cast<std::size_t>(kMaxRequestBodyBytes))
                return statusOnly(413, "Content Too Large");
        }
        connection.buffered.resize(length);
        return rpcReply(m_rpc.handle(connection.buffered, connection.stop.get_token()));
    }();
    const std::string bytes = answer.serialized();
    const int socket = connection.descriptor.get();
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;  // a client gone or stuck loses its reply; nothing to report it to
        sent += static_cast<std::size_t>(wrote);
    }
    // Half-closed and drained for a moment, so the client reads the whole reply before the connection goes
    // (closing with unread input would reset it and could lose the reply).
    (void)::shutdown(socket, SHUT_WR);  // a socket stop() has shut already stays shut
    const Clock::time_point drainEnd = Clock::now() + kDrainTime;
    std::array<char, kServerChunkBytes> discard{};
    for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
        const auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(drainEnd - Clock::now());
        if (remaining.count() <= 0) break;
        setTimeout(socket, SO_RCVTIMEO,
                   std::clamp<std::chrono::microseconds>(remaining, std::chrono::microseconds(1'000),
                                                         std::chrono::seconds(1)));
        const ssize_t got = ::recv(socket, discard.data(), discard.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // the deadline decides
        if (got <= 0) break;
        drained += static_cast<std::size_t>(got);
    }
    connection.close();
}

void MCPServer::stop() {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::scoped_lock lock(m_state);
        for (const Worker& worker : m_workers)
            if (!worker.finished) connections.push_back(worker.connection);
        if (m_listener >= 0) {
            m_listener = -1;
            const std::uint64_t one = 1;
            (void)!::write(m_wake, &one, sizeof one);  // an eventfd write of 1 cannot fail short of overflow
        }
    }
    // Never under the state lock: a connection's lock is never taken while it is held.
    for (const auto& connection : connections) connection->cancel();
    m_changed.notify_all();
}

void MCPServer::stopAndWait() {
    stop();
    std::list<Worker> workers;
    std::jthread poller;
    {
        std::unique_lock lock(m_state);
        m_changed.wait(lock, [this] { return !m_listening && m_live == 0; });
        workers.swap(m_workers);
        poller = std::move(m_poller);
    }
    // Joined outside the lock; each has finished its work and only returns.
}

void MCPServer::reapFinished() {
    std::erase_if(m_workers, [](const Worker& worker) { return worker.finished; });
}

}  // namespace tessary::agent
