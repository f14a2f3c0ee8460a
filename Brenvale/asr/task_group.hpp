#pragma once

#include "Brenvale/asr/asr_error.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tessary::brenvale {

// Child tasks that run on their own threads, one per slot (a worker index) at a time, and hand back their
// results in finishing order. A stop request on the outer token, `cancel`, or destroying the group asks every
// running task to stop through its token; destruction also waits for all of them, so no task outlives the group
// (an early return on the first failure therefore cancels and waits for the rest).
template <class T> class TaskGroup {
public:
    TaskGroup(std::stop_token outer, std::size_t slots)
        : m_threads(slots), m_outerStop(std::move(outer), Cancel{&m_stop}) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() {
        m_stop.request_stop();
        for (std::thread& thread : m_threads)
            if (thread.joinable()) thread.join();
    }

    // Starts `work` on `slot`, which must not be running a task whose result was not taken yet. Fails when the
    // system refuses another thread.
    [[nodiscard]] AsrResult<void> launch(std::size_t slot, std::function<AsrResult<T>(std::stop_token)> work) {
        if (m_threads[slot].joinable()) m_threads[slot].join();  // its task already handed its result over
        try {
            m_threads[slot] = std::thread([this, work = std::move(work)] {
                AsrResult<T> result = work(m_stop.get_token());
                {
                    std::scoped_lock lock(m_mutex);
                    m_done.push_back(std::move(result));
                }
                m_wake.notify_one();
            });
        } catch (const std::system_error& error) {
            return std::unexpected(
                ASRError::processingFailed(std::string("Could not start a decoding thread: ") + error.what()));
        }
        ++m_running;
        return {};
    }
    [[nodiscard]] std::size_t running() const { return m_running; }
    // The next result in finishing order; waits for one. Requires a task launched and not yet taken.
    [[nodiscard]] AsrResult<T> next() {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return !m_done.empty(); });
        AsrResult<T> result = std::move(m_done.front());
        m_done.pop_front();
        --m_running;
        return result;
    }
    [[nodiscard]] bool stopRequested() const { return m_stop.stop_requested(); }

private:
    struct Cancel {
        std::stop_source* source;
        void operator()() const { source->request_stop(); }
    };
    std::stop_source m_stop;
    std::mutex m_mutex;  // guards m_done
    std::condition_variable m_wake;
    std::deque<AsrResult<T>> m_done;
    std::size_t m_running = 0;  // touched by the owning thread only
    std::vector<std::thread> m_threads;
    std::stop_callback<Cancel> m_outerStop;
};

}  // namespace tessary::brenvale
