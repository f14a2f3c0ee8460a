/*
 * Passes one open descriptor per message between processes, with the tag as the ordinary data and
 * the descriptor as SCM_RIGHTS control data beside it. The sender builds both parts once and
 * retries only on interruption. The receiver loops over waiting messages until it finds one it can
 * accept whole, the socket has nothing more to give, or a read fails.
 */
#include "platform/descriptor_passing.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tessary::platform {
namespace {

// Room for a few descriptors, so that a message carrying more than one is still taken whole and closed.
constexpr std::size_t kDescriptorRoom = 4;

}  // namespace

Result<void> send_descriptor(int socket, int descriptor, std::string_view tag) {
    // An empty tag must be refused here because the receiver never hands out a message of zero
    // data bytes.
    if (tag.empty() || tag.size() > kMaximumDescriptorTag) {
        errno = EMSGSIZE;
        return std::unexpected(errno_error(Operation::write, "sendmsg: tag of " + std::to_string(tag.size())));
    }
    std::string data(tag);
    iovec piece{data.data(), data.size()};
    // The control bytes are accessed through a cmsghdr pointer, so the plain char array needs that
    // type's alignment.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    for (;;) {
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(data.size())) return {};
        // A short count is not a system call failure and leaves errno unset, so it gets a code of
        // its own before the shared error return.
        if (sent >= 0) errno = EMSGSIZE;
        if (sent < 0 && errno == EINTR) continue;
        return std::unexpected(errno_error(Operation::write, "sendmsg"));
    }
}

Result<std::optional<PassedDescriptor>> receive_descriptor(int socket) {
    std::vector<char> data(kMaximumDescriptorTag + 1);
    for (;;) {
        iovec piece{data.data(), data.size()};
        // recvmsg overwrites the control length and flags, so the message header is built afresh
        // for each attempt.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kDescriptorRoom)> control{};
        msghdr message{};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
        if (got < 0) return std::unexpected(errno_error(Operation::read, "recvmsg"));
        if (got == 0 && message.msg_controllen == 0) return std::nullopt;  // the peer has gone
        // Each descriptor is already open in this process once recvmsg returns; owning it at once
        // means that skipping the message also closes it.
        std::vector<UniqueFd> carried;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            // The length includes the header: for two descriptors of 4 bytes, CMSG_LEN(8) -
            // CMSG_LEN(0) is 8, giving a count of 2.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                carried.emplace_back(descriptor);
            }
        }
        const bool whole = (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) == 0;
        if (!whole || carried.size() != 1 || got == 0) continue;  // dropped: `carried` closes what came
        return PassedDescriptor{std::string(data.data(), static_cast<std::size_t>(got)), std::move(carried.front())};
    }
}

}  // namespace tessary::platform
