#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

#include "TessaryProject/store_error.hpp"

namespace tessary::project {
class LibraryCoordinator;
}

namespace tessary::agent {

// Waits for a source library's background analysis on behalf of agent requests, so that a request stops
// waiting at once when it is cancelled. The library's own wait cannot be interrupted, so it runs on one
// thread of this object; a request waits for a library wait that began after it asked. Destroying the waiter
// while that thread still waits suspends the analysis (the library's pause, put back as it was afterwards) for
// as long as the thread takes to end, so closing a project never waits for analysis to finish.
class LibraryWaiter {
public:
    // `library` must outlive this object.
    explicit LibraryWaiter(project::LibraryCoordinator& library);
    ~LibraryWaiter();
    LibraryWaiter(const LibraryWaiter&) = delete;
    LibraryWaiter& operator=(const LibraryWaiter&) = delete;

    // Returns once the library has no analysis left to run (none queued, or analysis held back by a pause or
    // playback); "cancelled" when `stop` is requested first.
    [[nodiscard]] project::Result<void> wait(std::stop_token stop);

private:
    void run(std::stop_token stop);

    project::LibraryCoordinator& m_library;
    std::mutex m_mutex;  // guards the four members below
    std::condition_variable_any m_changed;
    std::uint64_t m_asked = 0;     // requests that asked so far
    std::uint64_t m_answered = 0;  // requests answered by a library wait that began after they asked
    bool m_inLibraryWait = false;
    bool m_closing = false;
    std::jthread m_thread;  // last: started once the state above exists
};

}  // namespace tessary::agent
