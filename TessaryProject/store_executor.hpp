#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessary::project {

// Runs jobs one at a time, in order, on one thread of its own: the store's executor, so that its blocking file
// work never runs on the caller's thread. A job gets the executor's stop token (long hashing honours it); jobs
// still queued when the executor is dropped are not run (their futures report a broken promise).
class StoreExecutor {
public:
    StoreExecutor() = default;
    StoreExecutor(const StoreExecutor&) = delete;
    StoreExecutor& operator=(const StoreExecutor&) = delete;

    // Queues `job(stop_token)` and gives the future of its result.
    template <class Job> auto submit(Job job) -> std::future<std::invoke_result_t<Job&, std::stop_token>> {
        using R = std::invoke_result_t<Job&, std::stop_token>;
        auto task = std::make_shared<std::packaged_task<R(std::stop_token)>>(std::move(job));
        auto future = task->get_future();
        {
            std::scoped_lock lock(m_mutex);
            m_jobs.emplace_back([task](std::stop_token stop) { (*task)(stop); });
        }
        m_wake.notify_one();
        return future;
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [&] { return !m_jobs.empty(); })) return;  // stop requested
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job(stop);
        }
    }

    std::mutex m_mutex;  // guards m_jobs
    std::condition_variable_any m_wake;
    std::deque<std::function<void(std::stop_token)>> m_jobs;
    std::jthread m_thread{[this](std::stop_token stop) { run(stop); }};  // last: stopped and joined first
};

}  // namespace tessary::project
