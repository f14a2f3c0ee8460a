#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TessaryMedia/media_render_error.hpp"

namespace tessary::media {

// Nanoseconds of CLOCK_BOOTTIME: monotonic and counting while the machine sleeps.
[[nodiscard]] std::int64_t boot_clock_nanoseconds();

// export_stalled "<subject> did not make progress for <N> seconds." with N the whole seconds of `limit`.
[[nodiscard]] MediaRenderError stalled_error(const std::string& subject, std::chrono::nanoseconds limit);

// How often the watchdog of a limit looks: a quarter of the limit, at most one second, at least 1 ms.
[[nodiscard]] std::chrono::milliseconds watchdog_interval(std::chrono::nanoseconds limit);

// The state of one stall-watched call, shared by the caller, the work's thread and the stop callback: the
// first outcome wins, later ones are dropped. The work calls noteProgress whenever it moved on.
class BlockingCall {
public:
    explicit BlockingCall(std::chrono::nanoseconds limit) : m_limit(limit), m_lastProgress(boot_clock_nanoseconds()) {}
    virtual ~BlockingCall() = default;

    void noteProgress() {
        std::scoped_lock lock(m_mutex);
        m_lastProgress = boot_clock_nanoseconds();
    }
    [[nodiscard]] std::chrono::nanoseconds limit() const { return m_limit; }
    // True once the work has returned (its thread is about to end).
    [[nodiscard]] bool workEnded() {
        std::scoped_lock lock(m_mutex);
        return m_workEnded;
    }

protected:
    bool m_workEnded = false;
    std::chrono::nanoseconds m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_lastProgress;
};

namespace detail {
template <class T> class WatchedCall final : public BlockingCall {
public:
    using BlockingCall::BlockingCall;
    // Records an outcome; true only for the first.
    bool finish(MediaResult<T> outcome) {
        {
            std::scoped_lock lock(m_mutex);
            if (m_outcome) return false;
            m_outcome.emplace(std::move(outcome));
        }
        m_changed.notify_all();
        return true;
    }
    // The outcome once present (a stop before the work began).
    std::optional<MediaResult<T>> takeIfFinished() {
        std::scoped_lock lock(m_mutex);
        return std::exchange(m_outcome, std::nullopt);
    }
    // Waits for the outcome, looking every interval whether the work stalled.
    MediaResult<T> await(const std::function<MediaRenderError()>& stalled, const std::function<void()>& abandon) {
        const auto interval = watchdog_interval(m_limit);
        std::unique_lock lock(m_mutex);
        while (!m_outcome) {
            m_changed.wait_for(lock, interval);
            if (m_outcome || boot_clock_nanoseconds() - m_lastProgress < m_limit.count()) continue;
            lock.unlock();
            if (finish(std::unexpected(stalled())) && abandon) abandon();
            lock.lock();
        }
        return std::move(*m_outcome);
    }

    // Records the work's own outcome (dropped when a stall or stop answered first) and that the work ended.
    void finishWork(MediaResult<T> outcome) {
        finish(std::move(outcome));
        std::scoped_lock lock(m_mutex);
        m_workEnded = true;
    }

private:
    std::optional<MediaResult<T>> m_outcome;
};

// The threads of works that outlived their call (answered by a stall or a stop). Each is joined once its work
// has ended: when the next one is kept, or at the latest when the process ends. Their works were abandoned, so
// they end soon after their call.
class OutlivedWork {
public:
    OutlivedWork() = default;
    OutlivedWork(const OutlivedWork&) = delete;
    OutlivedWork& operator=(const OutlivedWork&) = delete;
    ~OutlivedWork();
    void keep(std::thread thread, std::shared_ptr<BlockingCall> call);

private:
    struct Kept {
        std::thread thread;
        std::shared_ptr<BlockingCall> call;
    };
    std::mutex m_mutex;
    std::vector<Kept> m_kept;
};
// The one owner of outlived work threads in this process.
extern OutlivedWork outlived_work;
}  // namespace detail

// Runs `work` on a thread of its own while the caller waits, and answers exactly once: with the work's result
// or error, with `stalled()` when the work has not noted progress for `limit`, or with cancelled_error() when
// `stop` is requested. After a stall or a stop `abandon` runs (once) to make the work give up; the work itself
// always runs to its end, so everything it touches must be owned by it (shared pointers it captured); its thread
// is then joined later by detail::outlived_work. A stop requested before the call began never starts the work.
template <class T>
MediaResult<T> start_watched(std::chrono::nanoseconds limit, std::function<MediaRenderError()> stalled,
                             std::function<void()> abandon, std::function<MediaResult<T>(BlockingCall&)> work,
                             std::stop_token stop = {}) {
    auto call = std::make_shared<detail::WatchedCall<T>>(limit);
    std::stop_callback onStop(stop, [&] {
        if (call->finish(std::unexpected(cancelled_error())) && abandon) abandon();
    });
    if (auto early = call->takeIfFinished()) return std::move(*early);
    // The work may outlive this call (stalled or cancelled work runs to its end), so its thread shares the state.
    std::thread worker([call, work = std::move(work)] { call->finishWork(work(*call)); });
    auto outcome = call->await(stalled, abandon);
    if (call->workEnded())
        worker.join();
    else
        detail::outlived_work.keep(std::move(worker), call);
    return outcome;
}

}  // namespace tessary::media
