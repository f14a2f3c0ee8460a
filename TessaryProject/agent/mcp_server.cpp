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
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "platform/base64.hpp"
#include "platform/sha256.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::agent {
namespace {
using Clock = std::chrono::steady_clock;
using project::Result;
using project::StoreError;

constexpr int kMaxConnections = 16;
constexpr std::size_t kMaxHeadBytes = 16'384;
constexpr std::int64_t kMaxBodyBytes = 16'777'216;
constexpr std::size_t kServerChunkBytes = 65'536;
constexpr std::size_t kMaxDrainBytes = 4'194'304;
constexpr std::chrono::seconds kDrainTime{2};
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

HTTPReply bare(int status, const char* reason) { return {status, reason, {}, {}}; }

HTTPReply text(int status, const char* reason, std::string body, std::map<std::string, std::string> headers = {}) {
    headers.emplace("Content-Type", kTextPlain);
    return {status, reason, std::move(headers), std::move(body)};
}

std::string lowered(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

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

// The head of a request: the request line and the header lines, CR LF apart, without the blank line.
std::expected<HTTPRequestHead, HTTPReply> parseHead(std::string_view bytes) {
    const HTTPReply bad = bare(400, "Bad Request");
    if (!utf8::is_valid(bytes)) return std::unexpected(bad);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = bytes.find("\r\n", at);
        lines.push_back(bytes.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    for (std::string_view line : lines)
        if (line.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos)
            return std::unexpected(bad);  // a bare CR or LF, or a NUL
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t space = lines.front().find(' ', at);
        pieces.push_back(
            lines.front().substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    if (pieces.size() != 3 || (pieces[2] != "HTTP/1.1" && pieces[2] != "HTTP/1.0")) return std::unexpected(bad);
    HTTPRequestHead head{std::string(pieces[0]), std::string(pieces[1].substr(0, pieces[1].find('?'))), {}};
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const std::string_view line = lines[index];
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::unexpected(bad);
        const std::string_view name = line.substr(0, colon);
        if (name.find_first_of(" \t") != std::string_view::npos) return std::unexpected(bad);
        const std::string key = lowered(name);
        const std::string_view value = trimmed(line.substr(colon + 1));
        const auto [found, added] = head.headers.try_emplace(key, value);
        if (added) continue;
        // Two of a header the checks rely on could each say something else to another reader: refused.
        if (key == "host" || key == "origin" || key == "authorization" || key == "content-length" ||
            key == "mcp-protocol-version")
            return std::unexpected(bad);
        found->second += ", ";
        found->second += value;
    }
    if (const auto length = head.headers.find("content-length"); length != head.headers.end()) {
        const std::string& digits = length->second;
        std::int64_t parsed = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
        if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }) ||
            error != std::errc() || end != digits.data() + digits.size())
            return std::unexpected(bad);
    }
    return head;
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
            if (remaining.count() <= 0) return std::unexpected(bare(408, "Request Timeout"));
            remaining = std::clamp<std::chrono::microseconds>(remaining, std::chrono::microseconds(1'000), silence);
            setTimeout(descriptor.get(), SO_RCVTIMEO, remaining);
            const ssize_t got = ::recv(descriptor.get(), chunk.data(), chunk.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return std::unexpected(bare(408, "Request Timeout"));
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

HTTPReply HTTPReply::json(const MCPProtocol::Outcome& outcome) {
    if (!outcome.response) return bare(202, "Accepted");
    return {outcome.status,
            outcome.status == 200 ? "OK" : "Bad Request",
            {{"Content-Type", "application/json"}},
            platform::write_json(*outcome.response, platform::JsonStyle::compact).value_or("")};
}

std::string HTTPReply::serialized() const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return out + body;
}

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
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::listen(listener.get(), kMaxConnections) != 0 || !wake.is_open())
        return std::unexpected(StoreError{"endpoint_unavailable", "The MCP server could not listen on this computer.",
                                          std::string("bind or listen: ") + std::strerror(errno)});
    m_boundPort = ntohs(address.sin_port);
    m_listener = listener.get();
    m_wake = wake.get();
    m_listening = true;
    m_poller = std::jthread([this, listener = std::move(listener), wake = std::move(wake)]() mutable {
        listen(listener.get(), wake.get());
        {
            // Forgotten before they close, so stop() never signals a descriptor number reused since.
            std::scoped_lock forget(m_state);
            if (m_listener == listener.get()) m_listener = -1;
            m_wake = -1;
        }
        listener.reset();
        wake.reset();
        {
            std::scoped_lock closed(m_state);
            m_listening = false;
        }
        m_changed.notify_all();
    });
    return {};
}

void MCPServer::listen(int listener, int wake) {
    std::array<pollfd, 2> watched{pollfd{.fd = listener, .events = POLLIN, .revents = 0},
                                  pollfd{.fd = wake, .events = POLLIN, .revents = 0}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if (watched[0].revents & (POLLERR | POLLNVAL)) return;  // a listener that failed for good stops serving
        if (watched[0].revents & POLLIN) acceptPending(listener);
    }
}

void MCPServer::acceptPending(int listener) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        platform::UniqueFd accepted(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (!accepted.is_open()) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: nothing more pending; anything else ends this pass
        }
        // Only this machine's loopback address; the accepted socket blocks (accept4 does not pass O_NONBLOCK on).
        if (length != sizeof peer || peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        setTimeout(accepted.get(), SO_RCVTIMEO, m_limits.silence);
        setTimeout(accepted.get(), SO_SNDTIMEO, std::chrono::seconds(30));
        std::scoped_lock lock(m_state);
        reapFinished();
        // A stopping server and a 17th connection close the new one without a reply.
        if (m_listener != listener || m_live >= kMaxConnections) continue;
        Worker& worker = m_workers.emplace_back();
        worker.connection = std::make_shared<Connection>(std::move(accepted));
        ++m_live;
        worker.thread = std::jthread([this, &worker, port = m_boundPort] {
            serve(*worker.connection, port);
            {
                std::scoped_lock finishing(m_state);
                worker.finished = true;
                --m_live;
            }
            m_changed.notify_all();
        });
    }
}

std::optional<HTTPReply> MCPServer::refusal(const HTTPRequestHead& head, std::uint16_t port) const {
    const auto header = [&](const char* name) -> const std::string* {
        const auto found = head.headers.find(name);
        return found == head.headers.end() ? nullptr : &found->second;
    };
    const std::string at = std::to_string(port);
    const auto allowedHost = [&](std::string_view value) {
        return value == "127.0.0.1:" + at || value == "localhost:" + at;
    };
    const std::string* host = header("host");
    if (host == nullptr || !allowedHost(lowered(*host)))
        return text(403, "Forbidden", "This server answers only at 127.0.0.1:" + at + ".\n");
    if (const std::string* origin = header("origin")) {
        const std::string lower = lowered(*origin);
        if (!lower.starts_with("http://") || !allowedHost(std::string_view(lower).substr(7)))
            return text(403, "Forbidden", "Requests from web pages are refused.\n");
    }
    const std::string* authorization = header("authorization");
    if (authorization == nullptr || authorization->size() < 8 || lowered(authorization->substr(0, 7)) != "bearer ")
        return text(401, "Unauthorized", "Supply the bearer token from Help > Use with Coding Agents.\n",
                    {{"WWW-Authenticate", "Bearer realm=\"tessary\""}});
    // Every digest byte is compared, whatever differs first, so the time taken tells nothing of the token.
    const std::string presented = platform::sha256_hex(std::string_view(*authorization).substr(7));
    if (!platform::digests_equal(presented, m_tokenDigest))
        return text(401, "Unauthorized",
                    "The bearer token is not this launch's. Copy the command again from Help > Use with Coding "
                    "Agents.\n",
                    {{"WWW-Authenticate", "Bearer realm=\"tessary\", error=\"invalid_token\""}});
    if (head.path != "/mcp") return bare(404, "Not Found");
    if (head.method != "POST") return HTTPReply{405, "Method Not Allowed", {{"Allow", "POST"}}, {}};
    if (header("transfer-encoding") != nullptr) return text(501, "Not Implemented", "Send a Content-Length body.\n");
    const std::string* length = header("content-length");
    if (length == nullptr) return bare(411, "Length Required");
    if (std::strtoll(length->c_str(), nullptr, 10) > kMaxBodyBytes)
        return text(413, "Content Too Large", "Requests are limited to 16 MiB.\n");
    if (const std::string* type = header("content-type")) {
        std::optional<std::string> first;
        std::string_view rest = *type;
        while (!first && !rest.empty()) {
            const std::size_t semicolon = rest.find(';');
            const std::string_view piece = trimmed(rest.substr(0, semicolon));
            if (!piece.empty()) first = lowered(piece);
            rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        }
        if (first != "application/json") return text(415, "Unsupported Media Type", "Send application/json.\n");
    }
    if (const std::string* accept = header("accept")) {
        const std::string lower = lowered(*accept);
        if (!lower.contains("application/json") && !lower.contains("application/*") && !lower.contains("*/*"))
            return text(406, "Not Acceptable", "This server responds with application/json.\n");
    }
    if (const std::string* version = header("mcp-protocol-version");
        version != nullptr &&
        std::ranges::find(kMCPProtocolVersions, std::string_view(*version)) == kMCPProtocolVersions.end())
        return text(400, "Bad Request", "Unsupported MCP protocol version " + *version + ".\n");
    return std::nullopt;
}

void MCPServer::serve(Connection& connection, std::uint16_t port) {
    connection.deadline = Clock::now() + m_limits.request;
    const auto answer = [&]() -> HTTPReply {
        std::size_t end = std::string::npos;
        while ((end = connection.buffered.find("\r\n\r\n")) == std::string::npos) {
            if (connection.buffered.size() > kMaxHeadBytes) return bare(431, "Request Header Fields Too Large");
            auto more = connection.readMore(m_limits.silence);
            if (!more) return more.error();
            if (!*more) return bare(400, "Bad Request");
        }
        if (end > kMaxHeadBytes) return bare(431, "Request Header Fields Too Large");
        auto head = parseHead(std::string_view(connection.buffered).substr(0, end));
        connection.buffered.erase(0, end + 4);
        if (!head) return head.error();
        if (auto refused = refusal(*head, port)) return *refused;
        const auto length =
            static_cast<std::size_t>(std::strtoll(head->headers.at("content-length").c_str(), nullptr, 10));
        while (connection.buffered.size() < length) {
            auto more = connection.readMore(m_limits.silence);
            if (!more) return more.error();
            if (!*more) return bare(400, "Bad Request");
            if (connection.buffered.size() > static_cast<std::size_t>(kMaxBodyBytes))
                return bare(413, "Content Too Large");
        }
        connection.buffered.resize(length);
        return HTTPReply::json(m_rpc.handle(connection.buffered, connection.stop.get_token()));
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
