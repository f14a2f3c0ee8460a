#include "editcore/core/time/time_sum.hpp"

#include <numeric>

#include "base/try.hpp"

namespace tessary::time {
namespace {

bool is_safe(std::int64_t n) { return n <= kMaxSafeInteger && n >= -kMaxSafeInteger; }

}  // namespace

Result<void> TimeSum::add(MediaTime time) {
    // The common multiple's factor over the time's timescale, when the common multiple is one of the time's.
    std::int64_t factor = 0;
    if (time.timescale == m_denominator)
        factor = 1;
    else if (time.timescale < m_denominator && m_denominator % time.timescale == 0)
        factor = m_denominator / time.timescale;
    std::int64_t denominator = m_denominator;
    std::int64_t total_factor = 1;  // what the numerator so far is scaled by
    if (factor == 0) {
        // A timescale that does not divide the common multiple: the multiple grows to take it, while it stays safe.
        const std::int64_t g = std::gcd(m_denominator, time.timescale);
        total_factor = time.timescale / g;
        factor = m_denominator / g;
        if (__builtin_mul_overflow(m_denominator, total_factor, &denominator) || denominator > kMaxSafeInteger)
            denominator = 0;
    }
    std::int64_t scaled_total = 0;
    std::int64_t scaled = 0;
    std::int64_t numerator = 0;
    if (denominator == 0 || __builtin_mul_overflow(m_numerator, total_factor, &scaled_total) ||
        __builtin_mul_overflow(time.value, factor, &scaled) ||
        __builtin_add_overflow(scaled_total, scaled, &numerator)) {
        // Past 64 bits: the exact sum of the reduced total, as the chain of adds takes it.
        take(TRY(MediaTime::add(total(), time)));
        return ok();
    }
    if (is_safe(numerator)) {
        m_numerator = numerator;
        m_denominator = denominator;
        return ok();
    }
    // A numerator past the safe range may still reduce into it; the reduced total is what a chain of adds holds.
    take(TRY(MediaTime::reduce(numerator, denominator)));
    return ok();
}

// Within the safe range, so reducing cannot fail.
MediaTime TimeSum::total() const { return MediaTime::reduce(m_numerator, m_denominator).value(); }

void TimeSum::take(MediaTime total) {
    m_numerator = total.value;
    m_denominator = total.timescale;
}

}  // namespace tessary::time
