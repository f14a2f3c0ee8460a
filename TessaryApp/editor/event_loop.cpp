/*
 * Queues jobs and timers under one mutex and runs them on the thread inside run_until. post and
 * start add work and wake that thread; a timer's token takes its entry out again through cancel.
 */
#include "TessaryApp/editor/event_loop.hpp"

#include <utility>

namespace tessary::editor {

// Dropping the token cancels the timer, so the caller must keep it for as long as the action is
// wanted. The weak pointer expires with the loop, which makes a later cancel do nothing.
class EventLoop::TimerToken final : public Token {
public:
    TimerToken(std::weak_ptr<EventLoop*> loop, std::uint64_t id) : m_loop(std::move(loop)), m_id(id) {}
    ~TimerToken() override { cancel(); }
    void cancel() override {
        if (auto loop = m_loop.lock()) (*loop)->cancel(m_id);
        m_loop.reset();
    }

private:
    std::weak_ptr<EventLoop*> m_loop;
    std::uint64_t m_id;
};

void EventLoop::post(std::function<void()> job) {
    {
        std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

std::unique_ptr<Timers::Token> EventLoop::start(std::chrono::milliseconds delay, std::function<void()> action) {
    std::uint64_t id = 0;
    {
        std::scoped_lock lock(m_mutex);
        id = m_nextTimer++;
        // Timers are sorted by due time, and those due at the same moment keep the order in which
        // they were started.
        m_timers.emplace(Clock::now() + delay, std::pair{id, std::move(action)});
    }
    m_wake.notify_one();
    return std::make_unique<TimerToken>(m_self, id);
}

void EventLoop::cancel(std::uint64_t id) {
    std::function<void()> dropped;  // destroyed outside the lock: it may hold what posts again
    std::scoped_lock lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.first == id) {
            dropped = std::move(it->second.second);
            m_timers.erase(it);
            return;
        }
    }
}

void EventLoop::run_until(const std::function<bool()>& done) {
    while (!done()) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            for (;;) {
                // Posted jobs go before due timers, so a timer waits until the queue is empty.
                if (!m_jobs.empty()) {
                    job = std::move(m_jobs.front());
                    m_jobs.pop_front();
                    break;
                }
                if (!m_timers.empty() && m_timers.begin()->first <= Clock::now()) {
                    job = std::move(m_timers.begin()->second.second);
                    m_timers.erase(m_timers.begin());
                    break;
                }
                // Work still running on other threads posts here when it ends; a loop with nothing queued waits.
                if (m_timers.empty())
                    m_wake.wait(lock);
                else
                    m_wake.wait_until(lock, m_timers.begin()->first);
            }
        }
        // The job runs with the mutex released, so it may itself post, start or cancel.
        job();
    }
}

}  // namespace tessary::editor
