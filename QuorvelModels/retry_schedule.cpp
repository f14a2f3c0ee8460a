#include "QuorvelModels/retry_schedule.hpp"

#include <algorithm>

namespace tessary::model_store {

std::chrono::milliseconds RetrySchedule::wait(int afterFailures) const {
    if (waits.empty()) return std::chrono::seconds(60);
    const long last = static_cast<long>(waits.size()) - 1;
    const long index = std::clamp(static_cast<long>(afterFailures) - 1, 0L, last);
    return waits[static_cast<size_t>(index)];
}

}  // namespace tessary::model_store
