/*
 * Turns a descriptor number inherited through the environment into a channel, then receives tagged
 * descriptors from it one by one until a tag matches the wanted job.
 */
#include "speech-helper/source_channel.hpp"

#include <fcntl.h>

#include <charconv>
#include <cstdlib>
#include <string>

#include "platform/descriptor_passing.hpp"

namespace tessary::speech_helper {

std::optional<SourceChannel> SourceChannel::from_environment() {
    const char* named = std::getenv(std::string(platform::kInputChannelVariable).c_str());
    if (!named) return std::nullopt;
    const std::string_view text(named);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    // The whole value must be one decimal number above the standard streams: "7" passes, while
    // "7x", "+7" and "2" yield no channel.
    if (error != std::errc() || end != text.data() + text.size() || descriptor < 3) return std::nullopt;
    if (::fcntl(descriptor, F_GETFD) < 0) return std::nullopt;
    // Kept from whatever the helper starts later on.
    (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    return SourceChannel(descriptor);
}

std::optional<platform::UniqueFd> SourceChannel::take(std::string_view id) const {
    for (;;) {
        auto received = platform::receive_descriptor(m_descriptor);
        // A failed receive and one that brings nothing look the same to the caller.
        if (!received || !*received) return std::nullopt;
        // Receiving consumes: with "a" then "b" waiting, take("b") drops the file for "a", so a
        // later take("a") won't find it.
        if ((*received)->tag == id) return std::move((*received)->descriptor);
    }
}

}  // namespace tessary::speech_helper
