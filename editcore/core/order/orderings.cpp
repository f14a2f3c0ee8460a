/*
 * Tests for overlap on its own sorted copy, leaving the caller's list unchanged.
 */
#include "editcore/core/order/orderings.hpp"

#include <algorithm>

namespace tessary::order {

bool any_overlap(std::vector<time::TimeRange> ranges) {
    std::ranges::stable_sort(ranges, range_start);
    return time::has_overlap(ranges);
}

}  // namespace tessary::order
