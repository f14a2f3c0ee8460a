/*
 * Keeps actions in a map sorted by due time and runs them one at a time on a single thread.
 * schedule() and cancel() change the map under m_mutex, which run() holds except while it waits or
 * executes an action. run() publishes its next wake in m_wakeAt, and schedule() compares against
 * it to decide whether to notify.
 */
#include "TessaryProject/speech/timer_queue.hpp"

#include <algorithm>

namespace tessary::speech {

TimerQueue::TimerQueue() : m_thread([this](std::stop_token stop) { run(stop); }) {}

TimerQueue::~TimerQueue() {
    m_thread.request_stop();
    if (m_thread.joinable()) m_thread.join();
}

TimerQueue::Token TimerQueue::schedule(Clock::duration after, std::function<void()> action) {
    Token token = 0;
    bool sooner = false;
    {
        const std::scoped_lock lock(m_mutex);
        token = m_next++;
        const Clock::time_point due = Clock::now() + after;
        m_due.emplace(std::pair{due, token}, std::move(action));
        sooner = due < m_wakeAt;
    }
    // An action due after the thread's next wake is found then: only a sooner one needs to wake it now.
    if (sooner) m_wake.notify_all();
    return token;
}

void TimerQueue::cancel(Token token) {
    const std::scoped_lock lock(m_mutex);
    const auto found =
        std::find_if(m_due.begin(), m_due.end(), [&](const auto& entry) { return entry.first.second == token; });
    if (found != m_due.end()) m_due.erase(found);
}

void TimerQueue::run(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (m_due.empty()) {
            m_wakeAt = Clock::time_point::max();
            m_wake.wait(lock, stop, [&] { return !m_due.empty(); });
            continue;
        }
        const Clock::time_point due = m_due.begin()->first.first;
        if (Clock::now() < due) {
            m_wakeAt = due;
            // cancel() does not notify, so the thread may wake for an entry that is gone; the loop
            // then looks at the map afresh.
            m_wake.wait_until(lock, stop, due, [&] { return !m_due.empty() && m_due.begin()->first.first < due; });
            continue;
        }
        m_wakeAt = Clock::time_point::min();  // running actions: anything scheduled meanwhile is seen next
        // Taken out before unlocking, so the action can call schedule() or cancel() without
        // meeting its own entry.
        std::function<void()> action = std::move(m_due.begin()->second);
        m_due.erase(m_due.begin());
        lock.unlock();
        action();
        lock.lock();
    }
}

}  // namespace tessary::speech
