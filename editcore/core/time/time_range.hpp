#pragma once

#include <optional>
#include <span>

#include "editcore/core/error.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::time {

// A half-open stretch of time [start, end). Ranges read from a document are not tested until validation;
// a valid range starts at or after zero and ends after it starts.
struct TimeRange {
    MediaTime start;
    MediaTime end;

    // A valid range, or invalid_range.
    [[nodiscard]] static Result<TimeRange> create(MediaTime start, MediaTime end);
    // Nothing when the range is valid, else invalid_range.
    [[nodiscard]] Result<void> check() const;
    // end - start; time_overflow when that leaves the safe-integer range.
    [[nodiscard]] Result<MediaTime> duration() const;
    // True when the range lasts less than 1/20 second (exactly 1/20 is not shorter).
    [[nodiscard]] Result<bool> shorter_than_twentieth() const;
    // The common part of a and b, or none when they are disjoint or only touch.
    [[nodiscard]] static std::optional<TimeRange> intersection(const TimeRange& a, const TimeRange& b);
    // True when this range lies within `outer` (outer.start <= start and end <= outer.end).
    [[nodiscard]] bool lies_within(const TimeRange& outer) const { return outer.start <= start && end <= outer.end; }

    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// True when some range starts before its predecessor in the list ends. The list must already be sorted by
// start; touching ranges do not overlap.
[[nodiscard]] bool has_overlap(std::span<const TimeRange> sorted_by_start);

}  // namespace tessary::time
