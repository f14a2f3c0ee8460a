#pragma once

#include "platform/unique_fd.hpp"

#include <thread>

namespace tessary::speech_helper {

// Ends the process with status 70 the moment its parent is gone. The parent is the one read at start; a
// process already re-parented to init (pid 1 outside a sandbox's PID namespace), or re-parented while the
// watch is set up, ends at once. One thread waits on a
// pidfd of the parent and on a wake-up descriptor that dropping the watch signals. The first process of a
// sandbox's PID namespace watches nothing: its parent is outside, and the sandbox ends it with its starter.
class ParentWatch {
public:
    [[nodiscard]] static ParentWatch start();
    ParentWatch(ParentWatch&&) = default;
    ~ParentWatch();

private:
    ParentWatch() = default;
    platform::UniqueFd m_parent;
    platform::UniqueFd m_wake;
    std::jthread m_thread;
};

}  // namespace tessary::speech_helper
