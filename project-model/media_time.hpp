#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

#include "project-model/model_error.hpp"

namespace tessary::model {

// An exact rational number of seconds, always in reduced form with both parts within 2^53-1, so that equal
// times have equal fields and the application agrees with the edit core to the tick.
class MediaTime {
public:
    static constexpr std::int64_t kLimit = 9'007'199'254'740'991;  // 2^53-1: integers a double holds exactly

    // Zero, 0/1.
    constexpr MediaTime() = default;

    // The reduced time value/timescale; invalidTime when value is beyond ±(2^53-1) or timescale outside 1...2^53-1.
    [[nodiscard]] static Result<MediaTime> create(std::int64_t value, std::int64_t timescale);
    // The nearest time at the given timescale (halfway cases away from zero); invalidTime for a non-finite
    // seconds value, a product beyond 2^53-1 or a timescale outside 1...2^53-1.
    [[nodiscard]] static Result<MediaTime> fromSeconds(double seconds, std::int64_t timescale);
    static const MediaTime zero;

    [[nodiscard]] constexpr std::int64_t value() const noexcept { return m_value; }
    [[nodiscard]] constexpr std::int64_t timescale() const noexcept { return m_timescale; }
    // value / timescale in double arithmetic.
    [[nodiscard]] double seconds() const noexcept;

    // Exact sum and difference (self minus other); invalidTime when the reduced result is out of bounds.
    [[nodiscard]] Result<MediaTime> adding(MediaTime other) const;
    [[nodiscard]] Result<MediaTime> subtracting(MediaTime other) const;

    // Ordered by exact cross products; equal exactly when both fields are equal.
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b) noexcept;
    friend constexpr bool operator==(MediaTime, MediaTime) noexcept = default;

private:
    constexpr MediaTime(std::int64_t value, std::int64_t timescale) : m_value(value), m_timescale(timescale) {}

    std::int64_t m_value = 0;
    std::int64_t m_timescale = 1;
};

inline const MediaTime MediaTime::zero{};

// Two exact times; nothing requires start <= end.
struct TimeRange {
    MediaTime start;
    MediaTime end;

    // end.seconds() - start.seconds(); negative when end lies before start.
    [[nodiscard]] double durationSeconds() const noexcept { return end.seconds() - start.seconds(); }
    friend constexpr bool operator==(const TimeRange&, const TimeRange&) noexcept = default;
};

}  // namespace tessary::model

template <> struct std::hash<tessary::model::MediaTime> {
    std::size_t operator()(tessary::model::MediaTime time) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(time.value());
        return seed ^ (std::hash<std::int64_t>{}(time.timescale()) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    }
};
