#include "TessaryMedia/export/blocking_call.hpp"

#include <algorithm>
#include <ctime>

namespace tessary::media {

std::int64_t boot_clock_nanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

MediaRenderError stalled_error(const std::string& subject, std::chrono::nanoseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return {"export_stalled", subject + " did not make progress for " + std::to_string(seconds) + " seconds."};
}

std::chrono::milliseconds watchdog_interval(std::chrono::nanoseconds limit) {
    const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(limit / 4);
    return std::clamp(quarter, std::chrono::milliseconds(1), std::chrono::milliseconds(1000));
}

}  // namespace tessary::media
