#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "editcore/core/error.hpp"

namespace tessary::time {

// Largest magnitude of a value or timescale: 2^53 - 1, the integers a double (and JavaScript) holds exactly.
inline constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// An exact point in time: value / timescale seconds, always in lowest terms with a positive timescale, and
// zero as 0/1. Because of that normal form two equal times have identical fields. Make times with `create`
// or the arithmetic below; a brace-built value must already be reduced.
struct MediaTime {
    std::int64_t value = 0;
    std::int64_t timescale = 1;

    // Reduces value/timescale. Fails with invalid_time when |value| or timescale exceeds 2^53 - 1 or the
    // timescale is below 1.
    [[nodiscard]] static Result<MediaTime> create(std::int64_t value, std::int64_t timescale);
    // numerator / denominator reduced, for any numerator and a denominator of at least 1 (larger numbers than a time
    // holds, as a sum over a common timescale reaches); time_overflow when the result leaves the safe-integer range.
    [[nodiscard]] static Result<MediaTime> reduce(std::int64_t numerator, std::int64_t denominator);
    // Exact a + b, reduced; time_overflow when the reduced result leaves the safe-integer range.
    [[nodiscard]] static Result<MediaTime> add(MediaTime a, MediaTime b);
    // Exact a - b, reduced; time_overflow as for add.
    [[nodiscard]] static Result<MediaTime> sub(MediaTime a, MediaTime b);
    // Exact t / n, reduced; invalid_time when n is 0 or above 2^53 - 1, time_overflow as for add.
    [[nodiscard]] static Result<MediaTime> div(MediaTime t, std::uint64_t n);
    // Exact comparison by 128-bit cross products; never fails.
    [[nodiscard]] static std::strong_ordering cmp(MediaTime a, MediaTime b);

    // Whole seconds; exact for any safe integer.
    [[nodiscard]] static MediaTime seconds(std::int64_t seconds) { return MediaTime{seconds, 1}; }

    [[nodiscard]] bool is_negative() const { return value < 0; }
    [[nodiscard]] bool is_zero() const { return value == 0; }
    // The reduced fraction as text, "3/2" or "0/1": the form in which times enter derived ids.
    [[nodiscard]] std::string fraction_text() const;

    friend bool operator==(const MediaTime&, const MediaTime&) = default;
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b) { return cmp(a, b); }
};

}  // namespace tessary::time
