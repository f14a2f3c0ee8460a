#include "editcore/core/time/media_time.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>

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

// Euclid's remainders, in 32 bits once both fit. Left for the timescales the odd primes below do not cover, and
// for the common multiple of two timescales where neither divides the other.
std::uint64_t small_gcd(std::uint64_t a, std::uint64_t b) {
    while (b != 0 && ((a | b) >> 32) != 0) {
        const std::uint64_t r = a % b;
        a = b;
        b = r;
    }
    if (b == 0) return a;
    auto x = static_cast<std::uint32_t>(a);
    auto y = static_cast<std::uint32_t>(b);
    while (y != 0) {
        const std::uint32_t r = x % y;
        x = y;
        y = r;
    }
    return x;
}

// An odd prime as multiplying by it undoes: its inverse modulo 2^64, and the largest quotient. A number is a
// multiple of the prime exactly when the number times the inverse (modulo 2^64) is at most that quotient, and the
// product is then the quotient itself; for a negative multiple too, in two's complement.
struct OddPrime {
    std::uint64_t inverse = 1;
    std::uint64_t largest_quotient = 0;

    [[nodiscard]] bool divides(std::uint64_t n) const { return n * inverse <= largest_quotient; }
};

constexpr OddPrime odd_prime(std::uint64_t prime) {
    std::uint64_t inverse = prime;  // right in its lowest three bits: an odd number squared is 1 modulo 8
    for (int step = 0; step < 5; ++step) inverse *= 2 - prime * inverse;  // each step doubles the bits that are right
    return OddPrime{inverse, ~std::uint64_t{0} / prime};
}

// The odd primes of the timescales media are counted in (1000 = 2^3 5^3, 48000 = 2^7 3 5^3, 44100 = 2^2 3^2 5^2
// 7^2, 90000, 30000, 600) and of their divisors, which reduced times carry.
constexpr OddPrime kOddPrimes[] = {odd_prime(3), odd_prime(5), odd_prime(7)};

// The reduced form is unique, so the cheaper 64-bit arithmetic gives the same time wherever both fit.
// The common factor is taken prime by prime without a division: the twos by counting trailing zeros, then each odd
// prime of the denominator while it also divides the numerator. What is left of the denominator once those primes
// are divided out of it entirely is 1 for the timescales above; only a timescale with another prime factor needs
// Euclid's gcd for it.
Result<MediaTime> reduce_checked_64(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 0) return MediaTime{};
    std::int64_t value = numerator;
    std::int64_t timescale = denominator;
    if (denominator != 1) {
        // Negated unsigned: a sum of scaled values may be -2^63 itself.
        std::uint64_t magnitude =
            numerator < 0 ? 0 - static_cast<std::uint64_t>(numerator) : static_cast<std::uint64_t>(numerator);
        auto reduced = static_cast<std::uint64_t>(denominator);
        const int twos = std::min(std::countr_zero(magnitude), std::countr_zero(reduced));
        magnitude >>= twos;
        reduced >>= twos;
        auto reduced_value = static_cast<std::uint64_t>(value >> twos);  // exact: the sign is kept
        // The denominator's odd part without the primes handled so far: the only factors still to find.
        std::uint64_t rest = reduced >> std::countr_zero(reduced);
        for (const OddPrime& prime : kOddPrimes) {
            while (prime.divides(rest)) {
                rest *= prime.inverse;
                if (!prime.divides(magnitude)) {
                    while (prime.divides(rest)) rest *= prime.inverse;
                    break;
                }
                magnitude *= prime.inverse;
                reduced *= prime.inverse;
                reduced_value *= prime.inverse;
            }
        }
        value = static_cast<std::int64_t>(reduced_value);
        timescale = static_cast<std::int64_t>(reduced);
        if (rest != 1) {
            // No two and none of the primes above is common any more: what is, divides the rest.
            const auto common = static_cast<std::int64_t>(small_gcd(magnitude, rest));
            if (common != 1) {
                value /= common;
                timescale /= common;
            }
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

// a + b_value/b_timescale, reduced. The timescales' common factor g is divided out of the cross sum first, on
// the small timescales, so the sum is over their least common multiple: it stays in 64 bits far more often,
// and the last gcd works on smaller numbers. Mostly one timescale divides the other (the divisors of one clock's
// rate): one quotient then gives the common multiple. Times are not always built reduced, so the last gcd is
// still taken against the whole denominator; the reduced form is unique, so the result is what the full cross sum
// gives.
Result<MediaTime> sum(MediaTime a, std::int64_t b_value, std::int64_t b_timescale) {
    if (a.timescale == b_timescale) return reduce_checked_64(a.value + b_value, a.timescale);
    const std::int64_t larger = std::max(a.timescale, b_timescale);
    const std::int64_t smaller = std::min(a.timescale, b_timescale);
    const std::int64_t quotient = larger / smaller;
    const std::int64_t remainder = larger - quotient * smaller;
    std::int64_t a_part = 0;  // a's timescale over g, and b's: each the factor that scales the other's value
    std::int64_t b_part = 0;
    if (remainder == 0) {
        a_part = a.timescale == larger ? quotient : 1;
        b_part = a.timescale == larger ? 1 : quotient;
    } else {
        const auto g = static_cast<std::int64_t>(
            small_gcd(static_cast<std::uint64_t>(smaller), static_cast<std::uint64_t>(remainder)));
        a_part = a.timescale / g;
        b_part = b_timescale / g;
    }
    std::int64_t a_scaled = 0;
    std::int64_t b_scaled = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    if (__builtin_mul_overflow(a.value, b_part, &a_scaled) || __builtin_mul_overflow(b_value, a_part, &b_scaled) ||
        __builtin_add_overflow(a_scaled, b_scaled, &numerator) ||
        __builtin_mul_overflow(a_part, b_timescale, &denominator)) {
        // Every factor is below 2^53, so each product and the sum fit in 128 bits.
        return reduce_checked(Int128{a.value} * b_part + Int128{b_value} * a_part, Int128{a_part} * b_timescale);
    }
    return reduce_checked_64(numerator, denominator);
}

}  // namespace

Result<MediaTime> MediaTime::create(std::int64_t value, std::int64_t timescale) {
    if (value > kMaxSafeInteger || value < -kMaxSafeInteger || timescale < 1 || timescale > kMaxSafeInteger)
        return fail("invalid_time", kInvalidTime);
    // Within the safe range reduction cannot overflow.
    return reduce_checked(value, timescale);
}

Result<MediaTime> MediaTime::reduce(std::int64_t numerator, std::int64_t denominator) {
    assert(denominator >= 1 && "a time's denominator is positive");
    return reduce_checked_64(numerator, denominator);
}

Result<MediaTime> MediaTime::add(MediaTime a, MediaTime b) { return sum(a, b.value, b.timescale); }

// Both values are below 2^53 in magnitude, so the negation is exact.
Result<MediaTime> MediaTime::sub(MediaTime a, MediaTime b) { return sum(a, -b.value, b.timescale); }

Result<MediaTime> MediaTime::div(MediaTime t, std::uint64_t n) {
    if (n < 1 || n > static_cast<std::uint64_t>(kMaxSafeInteger)) return fail("invalid_time", kInvalidDivisor);
    return reduce_checked(t.value, Int128{t.timescale} * static_cast<Int128>(n));
}

std::strong_ordering MediaTime::cmp(MediaTime a, MediaTime b) {
    // Times of one timescale, the common case when sorting, compare by value alone.
    if (a.timescale == b.timescale) return a.value <=> b.value;
    return Int128{a.value} * b.timescale <=> Int128{b.value} * a.timescale;
}

std::string MediaTime::fraction_text() const { return std::to_string(value) + "/" + std::to_string(timescale); }

}  // namespace tessary::time
