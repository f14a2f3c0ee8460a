#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

// Handing an open file to another process over a Unix socket (SCM_RIGHTS), each under a tag that says what it is
// for: how a sandboxed helper reads a job's file, since nothing outside its own few inputs exists in its file
// system.
namespace tessary::platform {

// The environment variable that names, inside a sandbox, the descriptor of its input channel.
inline constexpr std::string_view kInputChannelVariable = "TESSARY_INPUT_CHANNEL";

// The longest tag one message carries.
inline constexpr std::size_t kMaximumDescriptorTag = 4096;

struct PassedDescriptor {
    std::string tag;
    UniqueFd descriptor;
};

// Sends `descriptor` over the connected datagram or sequenced-packet socket as one message, `tag` as its data
// (1 to kMaximumDescriptorTag bytes). Fails with `Operation::write`, EMSGSIZE for a tag out of bounds.
[[nodiscard]] Result<void> send_descriptor(int socket, int descriptor, std::string_view tag);

// Takes the next message waiting on the socket without blocking, its descriptor close-on-exec; nothing when
// none is waiting or the peer has gone. A message that carries no descriptor, or more than one, is dropped
// whole (its descriptors closed) and the next one is taken. Fails with `Operation::read` when the socket is
// broken.
[[nodiscard]] Result<std::optional<PassedDescriptor>> receive_descriptor(int socket);

}  // namespace tessary::platform
