#pragma once

#include <optional>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace tessary::speech_helper {

// The job files a sandboxed helper is handed: its sandbox holds none of the user's files, so the application
// opens each job's source and passes it over the input channel that the environment names, tagged with the
// job's id. A helper started without one (from a shell, in its own tests) opens sources by their paths.
class SourceChannel {
public:
    // The channel the environment names; nothing when it names none.
    [[nodiscard]] static std::optional<SourceChannel> from_environment();

    // The file handed over for the job with `id`; files waiting under other ids (a request that was refused
    // before its file was taken) are dropped. Nothing when none came for it.
    [[nodiscard]] std::optional<platform::UniqueFd> take(std::string_view id) const;

private:
    explicit SourceChannel(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor;  // inherited for the process's life; never closed
};

}  // namespace tessary::speech_helper
