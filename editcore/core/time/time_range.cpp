/*
 * Validates, measures and compares half-open ranges in exact MediaTime arithmetic; strict
 * comparisons keep ranges that merely touch from counting as overlapping.
 */
#include "editcore/core/time/time_range.hpp"

#include <algorithm>

#include "base/try.hpp"

namespace tessary::time {
namespace {

constexpr const char* kInvalidRange = "A media range must be nonnegative and have positive length";

}  // namespace

Result<TimeRange> TimeRange::create(MediaTime start, MediaTime end) {
    TimeRange range{start, end};
    TRY_VOID(range.check());
    return range;
}

Result<void> TimeRange::check() const {
    if (start.value < 0 || !(start < end)) return fail("invalid_range", kInvalidRange);
    return ok();
}

Result<MediaTime> TimeRange::duration() const { return MediaTime::sub(end, start); }

Result<bool> TimeRange::shorter_than_twentieth() const {
    MediaTime length = TRY(duration());
    // length < 1/20 multiplied out, so nothing is rounded: 1/20 gives 20 < 20, false; 1/21 gives
    // 20 < 21, true.
    return static_cast<__int128>(length.value) * 20 < length.timescale;
}

std::optional<TimeRange> TimeRange::intersection(const TimeRange& a, const TimeRange& b) {
    MediaTime start = std::max(a.start, b.start);
    MediaTime end = std::min(a.end, b.end);
    if (!(start < end)) return std::nullopt;
    return TimeRange{start, end};
}

bool has_overlap(std::span<const TimeRange> sorted_by_start) {
    for (std::size_t i = 1; i < sorted_by_start.size(); ++i) {
        // Neighbours suffice: if a range reaches into any later one, it also reaches into the
        // next, which starts no later.
        if (sorted_by_start[i].start < sorted_by_start[i - 1].end) return true;
    }
    return false;
}

}  // namespace tessary::time
