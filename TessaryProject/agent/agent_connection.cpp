/*
 * Carries messages that end in a line feed over a local stream socket, and lets another thread
 * cancel the exchange. Cancelling sets a flag under the lock before it shuts the socket down, so a
 * thread woken from recv or send finds the flag and reports a cancellation, not a lost connection.
 * The read, write and peer functions borrow the connection and leave closing it to others.
 * Failures come back as StoreError values.
 */
#include "TessaryProject/agent/agent_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessary::agent {
using project::Result;
using project::StoreError;

namespace {

constexpr std::size_t kReadPiece = 16'384;
constexpr int kSendTimeoutSeconds = 30;

StoreError closed_while_reading() {
    return {"endpoint_closed", "The agent connection ended before a complete response. Retry the same operation ID."};
}

StoreError too_large_to_read() { return {"request_too_large", "The agent message exceeds 32 MiB."}; }

void set_timeout(int descriptor, int option, int seconds) {
    const timeval timeout{.tv_sec = seconds, .tv_usec = 0};
    // Without the time-out a silent peer would hold a worker until the server stops; a failure leaves the
    // socket blocking, which the server's stop still wakes by shutting it down.
    (void)::setsockopt(descriptor, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

StoreError cancelledError() { return {"cancelled", "The operation was cancelled."}; }

void AgentConnection::close() {
    // The lock keeps cancel() from shutting down a descriptor number that has just been closed and
    // perhaps given to another file.
    std::scoped_lock lock(m_lock);
    m_descriptor.reset();
}

void AgentConnection::cancel() {
    {
        std::scoped_lock lock(m_lock);
        m_cancelled = true;
        if (m_descriptor.is_open()) (void)::shutdown(m_descriptor.get(), SHUT_RDWR);  // wakes recv and send
    }
    // Requested after the lock is released: stop callbacks run on this thread, and one that asks
    // this connection for its state would need the same lock.
    m_stop.request_stop();
}

bool AgentConnection::isCancelled() const {
    std::scoped_lock lock(m_lock);
    return m_cancelled;
}

Result<SocketAddress> socketAddress(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    SocketAddress result;
    // The extra byte is the closing NUL. On Linux sun_path holds 108 bytes, so a path of 107 bytes
    // fits and one of 108 is refused.
    if (bytes.size() + 1 > sizeof result.address.sun_path)
        return std::unexpected(StoreError{"endpoint_path", "The local endpoint path is too long.", bytes});
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, bytes.data(), bytes.size());
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + bytes.size() + 1);
    return result;
}

Result<void> checkPeer(const AgentConnection& connection) {
    if (connection.isCancelled()) return std::unexpected(cancelledError());
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, not the peer's messages. The user ids must be equal,
    // so even root is refused by a process of another user.
    if (::getsockopt(connection.descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::getuid())
        return std::unexpected(
            StoreError{"peer_denied", "The agent endpoint accepts only the current user.",
                       "peer uid " + std::to_string(peer.uid) + ", own uid " + std::to_string(::getuid())});
    return {};
}

Result<std::string> readFrame(const AgentConnection& connection, int timeoutSeconds) {
    // The time-out covers each recv, not the whole message, and starts anew with every piece.
    set_timeout(connection.descriptor(), SO_RCVTIMEO, timeoutSeconds);
    std::string message;
    char piece[kReadPiece];
    for (;;) {
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        const ssize_t count = ::recv(connection.descriptor(), piece, sizeof piece, 0);
        // Asked again because the shutdown in cancel() makes recv return 0, which would otherwise
        // be reported as a closed connection.
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        if (count < 0 && errno == EINTR) continue;
        // Zero means the peer closed before its line feed; a negative count includes an expired
        // time-out. In both cases the part already read is dropped.
        if (count <= 0) return std::unexpected(closed_while_reading());
        const std::string_view received(piece, static_cast<std::size_t>(count));
        const std::size_t end = received.find('\n');
        // With no line feed, end is npos and the whole piece is taken. Pieces "ab" and "c\nd" give
        // "abc"; the "d" is discarded, so a connection is read for one message only.
        message.append(received.substr(0, end));
        // Checked after each append, so a message can pass the limit by less than one piece before
        // it is refused. The line feed is not counted.
        if (message.size() > kMaxMessageBytes) return std::unexpected(too_large_to_read());
        if (end != std::string_view::npos) return message;
    }
}

Result<void> writeFrame(const AgentConnection& connection, std::string_view message) {
    // Tested before the first send, so the peer never gets part of a message that is too large.
    if (message.size() > kMaxMessageBytes)
        return std::unexpected(StoreError{"response_too_large", "The agent response exceeds 32 MiB."});
    set_timeout(connection.descriptor(), SO_SNDTIMEO, kSendTimeoutSeconds);
    std::string bytes;
    bytes.reserve(message.size() + 1);
    // The reader stops at the first line feed, so a message with one inside would arrive cut
    // short.
    bytes.append(message).push_back('\n');
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        // MSG_NOSIGNAL turns a vanished peer into an error return where SIGPIPE could end the
        // process. A send may take only part of the bytes, so the loop goes on from `sent`.
        const ssize_t count = ::send(connection.descriptor(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        if (count < 0 && errno == EINTR) continue;
        if (count < 1)
            return std::unexpected(StoreError{
                "endpoint_closed", "The local connection ended while sending. Retry the same operation ID."});
        sent += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace tessary::agent
