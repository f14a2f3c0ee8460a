#include "TessaryProject/agent/client/agent_connection.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "TessaryProject/agent_endpoint_folder.hpp"
#include "base/try.hpp"
#include "platform/sha256.hpp"

namespace tessary::agent {
using project::Result;
using project::StoreError;

namespace {

// The room of a message's first receive, which holds any request or short reply whole.
constexpr std::size_t kReadPiece = 1'048'576;
constexpr int kSendTimeoutSeconds = 30;
// Messages longer than this are sent with a send buffer of up to kLargeSendBuffer.
constexpr std::size_t kLargeMessage = 1'048'576;
constexpr std::size_t kLargeSendBuffer = 4'194'304;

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

// Rooms kept with their pages in, at most kKeptRooms: a reply being written and one being read in the same
// process (an in-process client of its own server) each find one.
constexpr std::size_t kKeptRooms = 2;
std::mutex kept_message_rooms_lock;
std::vector<std::string> kept_message_rooms;

}  // namespace

std::string longMessageRoom(std::size_t capacity) {
    capacity = std::max(capacity, kMaxMessageBytes + 1);
    {
        std::scoped_lock lock(kept_message_rooms_lock);
        // The smallest that fits, so a larger room stays for a larger ask.
        auto best = kept_message_rooms.end();
        for (auto room = kept_message_rooms.begin(); room != kept_message_rooms.end(); ++room)
            if (room->capacity() >= capacity &&
                (best == kept_message_rooms.end() || room->capacity() < best->capacity()))
                best = room;
        if (best != kept_message_rooms.end()) {
            std::string room = std::move(*best);
            kept_message_rooms.erase(best);
            room.clear();
            return room;
        }
    }
    std::string room;
    // Past the allocator's largest pooled size, so the room is a mapping of its own that nothing else shares.
    room.reserve(capacity);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(room.data());
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + room.capacity()) / page * page;
    // Advice: a refusal leaves small pages, which work the same.
    if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    return room;
}

void keepMessageRoom(std::string message) {
    if (message.capacity() <= kMaxMessageBytes) return;  // not a long message's room
    std::scoped_lock lock(kept_message_rooms_lock);
    if (kept_message_rooms.size() < kKeptRooms) {
        kept_message_rooms.push_back(std::move(message));
        return;
    }
    // Past the count the larger rooms stay, as they hold any message a smaller one holds; the smallest is freed
    // as `message` goes.
    auto smallest =
        std::ranges::min_element(kept_message_rooms, {}, [](const std::string& room) { return room.capacity(); });
    if (message.capacity() > smallest->capacity()) std::swap(message, *smallest);
}

StoreError cancelledError() { return {"cancelled", "The operation was cancelled."}; }

void AgentConnection::close() {
    std::scoped_lock lock(m_lock);
    m_descriptor.reset();
}

void AgentConnection::cancel() {
    {
        std::scoped_lock lock(m_lock);
        m_cancelled = true;
        if (m_descriptor.is_open()) (void)::shutdown(m_descriptor.get(), SHUT_RDWR);  // wakes recv and send
    }
    m_stop.request_stop();
}

bool AgentConnection::isCancelled() const {
    std::scoped_lock lock(m_lock);
    return m_cancelled;
}

Result<std::filesystem::path> projectSocketPath(const std::filesystem::path& projectFolder) {
    std::error_code error;
    std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(projectFolder, error), error);
    if (error) folder = projectFolder.lexically_normal();
    const std::filesystem::path endpoints = TRY(endpointFolder());
    return endpoints / (platform::sha256_hex(folder.native()).substr(0, 32) + ".sock");
}

Result<SocketAddress> socketAddress(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    SocketAddress result;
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
    if (::getsockopt(connection.descriptor(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::getuid())
        return std::unexpected(
            StoreError{"peer_denied", "The agent endpoint accepts only the current user.",
                       "peer uid " + std::to_string(peer.uid) + ", own uid " + std::to_string(::getuid())});
    return {};
}

Result<std::string> readFrame(const AgentConnection& connection, int timeoutSeconds) {
    set_timeout(connection.descriptor(), SO_RCVTIMEO, timeoutSeconds);
    std::string message;
    for (;;) {
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        // Received straight into the message, as much as the socket holds. A message longer than the first
        // piece gets room for the longest one at once: growing step by step would copy a reply of tens of
        // megabytes several times and fault in every step's fresh pages, while pages of the room that are
        // never written cost nothing.
        const std::size_t size = message.size();
        const std::size_t room = size == 0 ? kReadPiece : kMaxMessageBytes + 1 - size;
        if (size == 0) {
            message.reserve(room);
        } else if (message.capacity() < size + room) {
            std::string longer = longMessageRoom();
            longer.append(message);
            message = std::move(longer);
        }
        ssize_t count = 0;
        message.resize_and_overwrite(size + room, [&](char* data, std::size_t) {
            count = ::recv(connection.descriptor(), data + size, room, 0);
            return size + static_cast<std::size_t>(std::max<ssize_t>(count, 0));
        });
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return std::unexpected(closed_while_reading());
        const std::size_t end = message.find('\n', size);
        if (end != std::string::npos) {
            message.resize(end);
            if (message.size() > kMaxMessageBytes) return std::unexpected(too_large_to_read());
            return message;
        }
        if (message.size() > kMaxMessageBytes) return std::unexpected(too_large_to_read());
    }
}

void awaitPeerEnd(const AgentConnection& connection, int timeoutSeconds) {
    // One deadline for the whole wait: a time-out of each receive would be renewed for ever by a peer that keeps
    // sending after its reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    std::array<char, 4096> rest{};
    for (;;) {
        if (connection.isCancelled()) return;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return;
        // A cancel shuts the socket down, which wakes the poll.
        pollfd watched{.fd = connection.descriptor(), .events = POLLIN, .revents = 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;  // the time-out, or a failure: the reply already read stands either way
        const ssize_t count = ::recv(connection.descriptor(), rest.data(), rest.size(), MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (count <= 0) return;  // the end, or a failure
    }
}

Result<void> writeFrame(const AgentConnection& connection, std::string_view message) {
    if (message.size() > kMaxMessageBytes)
        return std::unexpected(StoreError{"response_too_large", "The agent response exceeds 32 MiB."});
    set_timeout(connection.descriptor(), SO_SNDTIMEO, kSendTimeoutSeconds);
    if (message.size() > kLargeMessage) {
        // A long reply in few large pieces rather than many socket-buffer-sized ones, each a hand-over between
        // two threads that a busy machine makes slow. The system caps the size; a refusal keeps the default.
        const int buffer = static_cast<int>(std::min<std::size_t>(message.size(), kLargeSendBuffer));
        (void)::setsockopt(connection.descriptor(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    // The message and its line feed go out from where they are: a long reply is not copied to add one byte.
    char lineFeed = '\n';
    iovec parts[2] = {{const_cast<char*>(message.data()), message.size()}, {&lineFeed, 1}};
    std::size_t first = 0;  // the part still being sent
    while (first < 2) {
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        msghdr header{};
        header.msg_iov = parts + first;
        header.msg_iovlen = 2 - first;
        const ssize_t count = ::sendmsg(connection.descriptor(), &header, MSG_NOSIGNAL);
        if (connection.isCancelled()) return std::unexpected(cancelledError());
        if (count < 0 && errno == EINTR) continue;
        if (count < 1)
            return std::unexpected(StoreError{
                "endpoint_closed", "The local connection ended while sending. Retry the same operation ID."});
        for (auto sent = static_cast<std::size_t>(count); sent > 0 && first < 2;) {
            const std::size_t taken = std::min(sent, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + taken;
            parts[first].iov_len -= taken;
            sent -= taken;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    return {};
}

}  // namespace tessary::agent
