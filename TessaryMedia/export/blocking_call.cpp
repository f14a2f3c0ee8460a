/*
 * Supplies the clock, the stall error and the check interval for watched calls, and keeps threads
 * whose work outlived its call until they can be joined.
 */
#include "TessaryMedia/export/blocking_call.hpp"

#include <algorithm>
#include <ctime>
#include <iterator>

namespace tessary::media {

std::int64_t boot_clock_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

MediaRenderError stalled_error(const std::string& subject, std::chrono::nanoseconds limit) {
    // Whole seconds, rounded down: 1500 ms reads as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return {"export_stalled", subject + " did not make progress for " + std::to_string(seconds) + " seconds."};
}

namespace detail {

OutlivedWork outlived_work;

OutlivedWork::~OutlivedWork() {
    // Destroying a joinable thread would terminate the process, so this waits for works still
    // running.
    for (auto& kept : m_kept) kept.thread.join();
}

void OutlivedWork::keep(std::thread thread, std::shared_ptr<BlockingCall> call) {
    std::vector<Kept> ended;
    {
        std::scoped_lock lock(m_mutex);
        // Moves ended works to the back, where they are cut off in one piece.
        auto running = std::partition(m_kept.begin(), m_kept.end(), [](Kept& k) { return !k.call->workEnded(); });
        std::move(running, m_kept.end(), std::back_inserter(ended));
        m_kept.erase(running, m_kept.end());
        m_kept.push_back({std::move(thread), std::move(call)});
    }
    // Joined outside the lock, so other callers need not wait.
    for (auto& kept : ended) kept.thread.join();
}

}  // namespace detail

std::chrono::milliseconds watchdog_interval(std::chrono::nanoseconds limit) {
    const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(limit / 4);
    // A 2 ms limit gives a quarter of 0 ms, raised to 1.
    return std::clamp(quarter, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
}

}  // namespace tessary::media
