#pragma once

#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "TessaryProject/store_error.hpp"
#include "platform/unique_fd.hpp"

namespace tessary::agent {

// The largest message either side sends or takes, without its line feed.
inline constexpr std::size_t kMaxMessageBytes = 33'554'432;

// An empty string with room for `capacity` bytes (at least the longest message and its line feed), whose fresh
// pages are asked to be huge ones: a message of tens of megabytes written into fresh memory would otherwise
// fault in every small page, which costs several times the writing itself. Pages never written cost nothing;
// where the system gives no huge pages the room works as well with small ones.
// A room kept by keepMessageRoom() with at least that capacity is handed out again instead, emptied: its pages
// are in already, so the next long message neither faults them in nor has them zeroed.
[[nodiscard]] std::string longMessageRoom(std::size_t capacity = kMaxMessageBytes + 1);
// Keeps the room of a long message that is done with (a reply sent or used) for the next longMessageRoom(). Two
// rooms are kept at most, each holding the pages its longest message wrote; any other message is simply freed.
void keepMessageRoom(std::string message);

// The error of a request or exchange that was stopped: a stopping server, a cancelled caller.
[[nodiscard]] project::StoreError cancelledError();

// One accepted or connected agent socket carrying one request and one reply. Cancelling shuts the socket down
// in both directions, which wakes a receive or send blocked on it, and asks the request's work to stop.
class AgentConnection {
public:
    explicit AgentConnection(platform::UniqueFd descriptor) : m_descriptor(std::move(descriptor)) {}
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    // Closes the socket; later calls do nothing.
    void close();
    // Marks the connection cancelled, shuts the socket down unless closed and stops the request's work.
    void cancel();
    [[nodiscard]] bool isCancelled() const;
    // Stops when the connection is cancelled: the request answered over it watches this.
    [[nodiscard]] std::stop_token stopToken() const { return m_stop.get_token(); }
    // The socket; valid until close().
    [[nodiscard]] int descriptor() const { return m_descriptor.get(); }

private:
    mutable std::mutex m_lock;  // guards m_descriptor's closing, m_cancelled
    platform::UniqueFd m_descriptor;
    bool m_cancelled = false;
    std::stop_source m_stop;
};

// The socket of a project in the endpoint folder: the first 32 lowercase hexadecimal digits of the SHA-256 of
// the folder's path (standardised, links resolved) and ".sock", so server and client meet from any spelling
// of the folder. Errors of endpointFolder() pass through.
[[nodiscard]] project::Result<std::filesystem::path> projectSocketPath(const std::filesystem::path& projectFolder);

// The Unix-domain address of a socket path and its length. A path of more than 103 bytes (with its NUL, more
// than the address holds) fails with "endpoint_path" "The local endpoint path is too long.".
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};
[[nodiscard]] project::Result<SocketAddress> socketAddress(const std::filesystem::path& path);

// Accepts only a peer running as this process's user; else "peer_denied".
[[nodiscard]] project::Result<void> checkPeer(const AgentConnection& connection);

// Reads one message: the bytes before the first line feed (later bytes are dropped). The time-out bounds each
// receive, not the whole message. An early end, a receive error or the time-out fail with "endpoint_closed";
// more than kMaxMessageBytes with "request_too_large"; a cancelled connection with cancelledError().
[[nodiscard]] project::Result<std::string> readFrame(const AgentConnection& connection, int timeoutSeconds);
// Waits, at most `timeoutSeconds` in all (whatever the peer still sends), until the peer has ended the connection
// after its reply. The server frees a connection's slot before it closes it, so a client that connects again only
// after seeing the end never finds every slot still taken by its own finished exchanges.
void awaitPeerEnd(const AgentConnection& connection, int timeoutSeconds);

// Writes one message and its line feed, never raising SIGPIPE. A message over kMaxMessageBytes fails with
// "response_too_large" before anything is sent; a peer that goes away or stops reading for 30 seconds with
// "endpoint_closed"; a cancelled connection with cancelledError().
[[nodiscard]] project::Result<void> writeFrame(const AgentConnection& connection, std::string_view message);

}  // namespace tessary::agent
