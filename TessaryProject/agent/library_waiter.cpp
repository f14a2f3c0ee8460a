/*
 * Lets cancellable requests share one thread's uninterruptible library waits. Each request takes
 * the next number and sleeps until the answered count reaches it.
 */
#include "TessaryProject/agent/library_waiter.hpp"

#include "TessaryProject/agent/agent_connection.hpp"
#include "TessaryProject/library/library_coordinator.hpp"

namespace tessary::agent {

LibraryWaiter::LibraryWaiter(project::LibraryCoordinator& library)
    : m_library(library), m_thread([this](std::stop_token stop) { run(stop); }) {}

LibraryWaiter::~LibraryWaiter() {
    m_thread.request_stop();
    bool waiting = false;
    {
        std::scoped_lock lock(m_mutex);
        m_closing = true;
        waiting = m_inLibraryWait;
    }
    if (!waiting) return;  // the thread sees m_closing and ends without another library wait
    // A pause ends the running analysis step, and with it the library's wait.
    const bool paused = m_library.isPaused();
    // The join is explicit so that the pause is lifted only after the thread has left the library.
    m_library.setPaused(true);
    m_thread.join();
    if (!paused) m_library.setPaused(false);
}

project::Result<void> LibraryWaiter::wait(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t asked = ++m_asked;
    m_changed.notify_all();
    if (!m_changed.wait(lock, stop, [&] { return m_answered >= asked; })) return std::unexpected(cancelledError());
    return {};
}

void LibraryWaiter::run(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_changed.wait(lock, stop, [&] { return m_answered < m_asked; }) || m_closing) return;
        // Read before the library wait starts. If 3 is read and request 4 arrives during the wait,
        // only 1 to 3 are answered, and the loop runs another wait for 4.
        const std::uint64_t asked = m_asked;
        m_inLibraryWait = true;
        lock.unlock();
        m_library.wait();
        lock.lock();
        m_inLibraryWait = false;
        m_answered = asked;
        m_changed.notify_all();
    }
}

}  // namespace tessary::agent
