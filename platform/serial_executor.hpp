#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessary::platform {

// Runs jobs one at a time, in order, on one thread of its own, so that a stateful service's blocking work (a
// store's files, a cache's hashing) never runs on the caller's thread. A job gets the executor's stop token (long
// hashing honours it); jobs still queued when the executor is dropped are not run (their futures report a broken
// promise).
class SerialExecutor {
public:
    SerialExecutor() = default;
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    // Queues `job(stop_token)` and gives the future of its result. The job, and all it captured, is dropped on
    // this executor's thread right after it ran, never on the thread that later drops the future: a job often
    // holds its service's last owner, whose destructor may stop and join the very thread that would run it.
    template <class Job> auto submit(Job job) -> std::future<std::invoke_result_t<Job&, std::stop_token>> {
        using R = std::invoke_result_t<Job&, std::stop_token>;
        struct Pending {
            std::optional<Job> job;
            std::promise<R> promise;
        };
        auto pending = std::make_shared<Pending>(Pending{std::move(job), {}});
        auto future = pending->promise.get_future();
        {
            std::scoped_lock lock(m_mutex);
            m_jobs.emplace_back([pending](std::stop_token stop) {
                try {
                    if constexpr (std::is_void_v<R>) {
                        (*pending->job)(stop);
                        pending->promise.set_value();
                    } else {
                        pending->promise.set_value((*pending->job)(stop));
                    }
                } catch (...) {
                    pending->promise.set_exception(std::current_exception());
                }
                pending->job.reset();
            });
        }
        m_wake.notify_one();
        return future;
    }

private:
    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(m_mutex);
            // A stop ends the loop even with jobs queued: their futures then report a broken promise rather than
            // running against a service that is going away.
            if (!m_wake.wait(lock, stop, [&] { return !m_jobs.empty(); }) || stop.stop_requested()) return;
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

}  // namespace tessary::platform
