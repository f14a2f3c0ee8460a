#include "project-model/media_time.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace tessary::model {
namespace {

using Int128 = __int128;

Int128 absolute(Int128 v) { return v < 0 ? -v : v; }

Int128 gcd(Int128 a, Int128 b) {
    while (b != 0) {
        Int128 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Reduces n/m (m > 0) computed in 128 bits and applies the bounds.
Result<MediaTime> reduced(Int128 n, Int128 m) {
    Int128 g = gcd(absolute(n), m);
    n /= g;
    m /= g;
    constexpr Int128 max64 = std::numeric_limits<std::int64_t>::max();
    if (n > max64 || n < -max64 - 1 || m > max64) return std::unexpected(ModelError::invalidTime());
    return MediaTime::create(static_cast<std::int64_t>(n), static_cast<std::int64_t>(m));
}

// Timescales up to this have their distinct primes found by trial division up to 1024 at most.
constexpr std::int64_t kFactoredScale = std::int64_t{1} << 20;

// The distinct primes of a timescale (at most seven below 2^20: 2·3·5·7·11·13·17·19 is larger).
struct ScalePrimes {
    std::int64_t scale = 0;
    std::uint32_t count = 0;
    std::array<std::uint32_t, 7> primes{};
};

// Kept per thread for the few timescales a project uses, found by a hash of the timescale.
const ScalePrimes& primes_of(std::int64_t scale) {
    thread_local std::array<ScalePrimes, 32> kept;
    ScalePrimes& entry = kept[(static_cast<std::uint64_t>(scale) * 0x9E3779B97F4A7C15u) >> 59];
    if (entry.scale == scale) return entry;
    entry.scale = scale;
    entry.count = 0;
    auto rest = static_cast<std::uint32_t>(scale);
    for (std::uint32_t d = 2; d * d <= rest; ++d) {
        if (rest % d != 0) continue;
        entry.primes[entry.count++] = d;
        while (rest % d == 0) rest /= d;
    }
    if (rest > 1) entry.primes[entry.count++] = rest;
    return entry;
}

// Whether a value and a timescale of at most kFactoredScale have no common factor: no prime of the timescale
// divides the value. Unlike the gcd's steps, these tests go the same way for nearly every time, which is what
// makes them cheap.
bool coprime_to_factored_scale(std::uint64_t magnitude, std::int64_t scale) {
    const ScalePrimes& factors = primes_of(scale);
    bool coprime = true;
    for (std::uint32_t i = 0; i < factors.count; ++i) coprime &= magnitude % factors.primes[i] != 0;
    return coprime;
}

}  // namespace

Result<MediaTime> MediaTime::create(std::int64_t value, std::int64_t timescale) {
    if (value > kLimit || value < -kLimit || timescale < 1 || timescale > kLimit)
        return std::unexpected(ModelError::invalidTime());
    // Both within 2^53: 64-bit arithmetic is exact here, and every time of a snapshot passes this way. One
    // remainder first brings the gcd's operands down to the timescale's size (gcd(v, t) = gcd(t, v mod t)), and a
    // time that arrives reduced, as nearly every one does, needs no division by the gcd.
    const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
    if (timescale <= kFactoredScale && coprime_to_factored_scale(magnitude, timescale))
        return MediaTime(value, timescale);
    const auto scale = static_cast<std::uint64_t>(timescale);
    const auto g = static_cast<std::int64_t>(std::gcd(scale, magnitude % scale));
    if (g == 1) return MediaTime(value, timescale);
    return MediaTime(value / g, timescale / g);
}

Result<MediaTime> MediaTime::fromSeconds(double seconds, std::int64_t timescale) {
    if (!std::isfinite(seconds)) return std::unexpected(ModelError::invalidTime());
    double product = seconds * static_cast<double>(timescale);
    if (!std::isfinite(product) || std::fabs(product) > static_cast<double>(kLimit))
        return std::unexpected(ModelError::invalidTime());
    return create(static_cast<std::int64_t>(std::round(product)), timescale);  // round: halfway away from zero
}

double MediaTime::seconds() const noexcept { return static_cast<double>(m_value) / static_cast<double>(m_timescale); }

Result<MediaTime> MediaTime::adding(MediaTime other) const {
    return reduced(Int128{m_value} * other.m_timescale + Int128{other.m_value} * m_timescale,
                   Int128{m_timescale} * other.m_timescale);
}

Result<MediaTime> MediaTime::subtracting(MediaTime other) const {
    return reduced(Int128{m_value} * other.m_timescale - Int128{other.m_value} * m_timescale,
                   Int128{m_timescale} * other.m_timescale);
}

std::strong_ordering operator<=>(MediaTime a, MediaTime b) noexcept {
    Int128 left = Int128{a.m_value} * b.m_timescale;
    Int128 right = Int128{b.m_value} * a.m_timescale;
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

}  // namespace tessary::model
