#include "editcore/core/time/media_time.hpp"

#include <cstdint>
#include <numeric>

namespace tessary::time {
namespace {

using Int128 = __int128;

constexpr const char* kInvalidTime = "Time requires safe integers and a positive timescale";
constexpr const char* kInvalidDivisor = "Time divisor must be a positive safe integer";
constexpr const char* kOverflow = "Exact time is outside the supported safe-integer range";

Int128 magnitude(Int128 v) { return v < 0 ? -v : v; }

Int128 gcd(Int128 a, Int128 b) {
    while (b != 0) {
        Int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The reduced form is unique, so the cheaper 64-bit arithmetic gives the same time wherever both fit.
Result<MediaTime> reduce_checked_64(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t value = numerator;
    std::int64_t timescale = denominator;
    if (numerator == 0) {
        timescale = 1;
    } else {
        // One remainder first brings a value far above its timescale down to the timescale's size, where the
        // binary gcd takes few steps.
        const auto magnitude_64 = static_cast<std::uint64_t>(numerator < 0 ? -numerator : numerator);
        const auto g = static_cast<std::int64_t>(
            std::gcd(magnitude_64 % static_cast<std::uint64_t>(denominator), static_cast<std::uint64_t>(denominator)));
        if (g != 1) {
            value /= g;
            timescale /= g;
        }
    }
    if (value > kMaxSafeInteger || value < -kMaxSafeInteger || timescale > kMaxSafeInteger)
        return fail("time_overflow", kOverflow);
    return MediaTime{value, timescale};
}

bool fits_64(Int128 v) { return v >= INT64_MIN + 1 && v <= INT64_MAX; }

// Reduces numerator/denominator (denominator > 0) and checks the result against the safe range.
Result<MediaTime> reduce_checked(Int128 numerator, Int128 denominator) {
    if (fits_64(numerator) && fits_64(denominator))
        return reduce_checked_64(static_cast<std::int64_t>(numerator), static_cast<std::int64_t>(denominator));
    Int128 g = numerator == 0 ? denominator : gcd(magnitude(numerator), denominator);
    Int128 value = numerator / g;
    Int128 timescale = denominator / g;
    if (magnitude(value) > kMaxSafeInteger || timescale > kMaxSafeInteger) return fail("time_overflow", kOverflow);
    return MediaTime{static_cast<std::int64_t>(value), static_cast<std::int64_t>(timescale)};
}

}  // namespace

Result<MediaTime> MediaTime::create(std::int64_t value, std::int64_t timescale) {
    if (value > kMaxSafeInteger || value < -kMaxSafeInteger || timescale < 1 || timescale > kMaxSafeInteger)
        return fail("invalid_time", kInvalidTime);
    // Within the safe range reduction cannot overflow.
    return reduce_checked(value, timescale);
}

Result<MediaTime> MediaTime::add(MediaTime a, MediaTime b) {
    // Both values are below 2^53, so their sum fits in 64 bits.
    if (a.timescale == b.timescale) return reduce_checked_64(a.value + b.value, a.timescale);
    // Every factor is below 2^53, so each product and the sum fit in 128 bits.
    Int128 numerator = Int128{a.value} * b.timescale + Int128{b.value} * a.timescale;
    return reduce_checked(numerator, Int128{a.timescale} * b.timescale);
}

Result<MediaTime> MediaTime::sub(MediaTime a, MediaTime b) {
    if (a.timescale == b.timescale) return reduce_checked_64(a.value - b.value, a.timescale);
    Int128 numerator = Int128{a.value} * b.timescale - Int128{b.value} * a.timescale;
    return reduce_checked(numerator, Int128{a.timescale} * b.timescale);
}

Result<MediaTime> MediaTime::div(MediaTime t, std::uint64_t n) {
    if (n < 1 || n > static_cast<std::uint64_t>(kMaxSafeInteger)) return fail("invalid_time", kInvalidDivisor);
    return reduce_checked(t.value, Int128{t.timescale} * static_cast<Int128>(n));
}

std::strong_ordering MediaTime::cmp(MediaTime a, MediaTime b) {
    return Int128{a.value} * b.timescale <=> Int128{b.value} * a.timescale;
}

std::string MediaTime::fraction_text() const { return std::to_string(value) + "/" + std::to_string(timescale); }

}  // namespace tessary::time
