#pragma once

#include <chrono>
#include <vector>

namespace tessary::model_store {

// How long to wait before the next attempt after a number of consecutive failures.
struct RetrySchedule {
    std::vector<std::chrono::milliseconds> waits;

    // The wait at index failures - 1, clamped to the list; 60 seconds when the list is empty.
    [[nodiscard]] std::chrono::milliseconds wait(int afterFailures) const;

    friend bool operator==(const RetrySchedule&, const RetrySchedule&) = default;
};

}  // namespace tessary::model_store
