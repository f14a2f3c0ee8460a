#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tessary::speech {

// Delayed actions on one thread of their own, in order of their due times. An action runs outside the queue's
// lock and may schedule or cancel others; a cancelled action never starts. Dropping the queue drops the
// actions not yet run and waits for the one running. Thread-safe.
class TimerQueue {
public:
    using Token = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;
    ~TimerQueue();

    // Runs the action once, `after` from now; the token cancels it.
    Token schedule(Clock::duration after, std::function<void()> action);
    // Forgets the action if it has not started; a token already run or cancelled is ignored.
    void cancel(Token token);

private:
    void run(std::stop_token stop);

    std::mutex m_mutex;  // guards m_due, m_next, m_wakeAt
    std::condition_variable_any m_wake;
    std::map<std::pair<Clock::time_point, Token>, std::function<void()>> m_due;
    Token m_next = 1;
    Clock::time_point m_wakeAt = Clock::time_point::max();  // when the thread wakes by itself next
    std::jthread m_thread;                                  // last: stopped and joined first
};

}  // namespace tessary::speech
