#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/timers.hpp"

namespace tessary::editor {

// The main thread of a driver without a window (the command line, headless tests): work posted from any thread
// and due timers run on the thread that calls `run_until`, one at a time, in order.
class EventLoop final : public MainQueue, public Timers {
public:
    EventLoop() = default;
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    void post(std::function<void()> job) override;
    [[nodiscard]] std::unique_ptr<Token> start(std::chrono::milliseconds delay, std::function<void()> action) override;

    // Runs posted work and due timers until `done` holds (checked before each piece of work), waiting for work
    // that other threads post meanwhile; waits for ever when nothing that would make `done` hold is under way.
    void run_until(const std::function<bool()>& done);

private:
    class TimerToken;
    using Clock = std::chrono::steady_clock;
    void cancel(std::uint64_t id);

    std::mutex m_mutex;  // guards m_jobs, m_timers and m_nextTimer
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::multimap<Clock::time_point, std::pair<std::uint64_t, std::function<void()>>> m_timers;
    std::uint64_t m_nextTimer = 0;
    std::shared_ptr<EventLoop*> m_self = std::make_shared<EventLoop*>(this);  // tokens outliving the loop
};

}  // namespace tessary::editor
