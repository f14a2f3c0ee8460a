#pragma once

#include <cstdint>

#include "editcore/core/error.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::time {

// A running total of many times, as a chain of MediaTime::add makes it: every step's total is the same time, and a
// step fails exactly where that add would. Times of one clock (the lengths of a project's clips, timescales that
// divide one another) are summed over a common multiple of their timescales without reducing each step: while the
// numerator and that multiple are within the safe range the reduced total is too, so a step is reduced only to
// check a total that reaches past it.
class TimeSum {
public:
    // The total plus `time`; time_overflow where MediaTime::add(total(), time) fails, the total then unchanged.
    [[nodiscard]] Result<void> add(MediaTime time);
    // The total, reduced; 0/1 before anything is added.
    [[nodiscard]] MediaTime total() const;

private:
    void take(MediaTime total);

    // The total is m_numerator / m_denominator, both within the safe range and not always reduced.
    std::int64_t m_numerator = 0;
    std::int64_t m_denominator = 1;
};

}  // namespace tessary::time
