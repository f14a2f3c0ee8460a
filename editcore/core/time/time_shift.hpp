#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::time {

// Adds one time to many, each result exactly MediaTime::add's: a clip's units moved to where a plan places them.
// MediaTime::add finds the timescales' common multiple and then the gcd that reduces the sum over it, each time
// anew; here both are found once per timescale met. The times of one clip have few timescales, and their sums few
// common multiples, so most additions take a multiply-add, a remainder found through a multiply by a reciprocal, a
// table look-up, and a shift and a multiply that divide the sum exactly by its gcd (no division instruction).
class TimeShift {
public:
    // From now on adds `by`; what was learned of common multiples is kept.
    void shift_by(MediaTime by);
    // by + time, reduced; time_overflow as MediaTime::add.
    [[nodiscard]] Result<MediaTime> add(MediaTime time);
    // The same sum into `sum` when it takes the common path (a timescale met since the shift changed, a table for its
    // common multiple, nothing near overflow), written here so that a printer of many times has it inline; false,
    // `sum` untouched, when add must work it out.
    [[nodiscard]] bool add_quickly(MediaTime time, MediaTime& sum) const {
        const Scale& s = m_scales[static_cast<std::uint64_t>(time.timescale) % m_scales.size()];
        std::int64_t by_scaled = 0;
        std::int64_t time_scaled = 0;
        std::int64_t numerator = 0;
        if (s.timescale != time.timescale || s.table == nullptr ||
            __builtin_mul_overflow(m_by.value, s.by_factor, &by_scaled) ||
            __builtin_mul_overflow(time.value, s.time_factor, &time_scaled) ||
            __builtin_add_overflow(by_scaled, time_scaled, &numerator) || numerator == INT64_MIN)
            return false;
        if (numerator == 0) {
            sum = MediaTime{};
            return true;
        }
        const std::int64_t magnitude = numerator < 0 ? -numerator : numerator;
        const Divisor& g =
            s.table->divisors[s.table->gcds[static_cast<std::size_t>(remainder(magnitude, s.common, s.reciprocal))]];
        // The numerator is a multiple of g: shifted right (exact, its sign kept) and then times the inverse of g's odd
        // part, modulo 2^64, it is the quotient.
        const auto value = static_cast<std::int64_t>(static_cast<std::uint64_t>(numerator >> g.shift) * g.odd_inverse);
        if (value > kMaxSafeInteger || value < -kMaxSafeInteger) return false;
        sum = MediaTime{value, g.reduced};
        return true;
    }

private:
    // magnitude % common for a magnitude of at least 0, through `reciprocal`, (2^64 - 1) / common: the quotient it
    // gives is the true one or one less (the magnitude is below 2^63), never more.
    static std::int64_t remainder(std::int64_t magnitude, std::int64_t common, std::uint64_t reciprocal) {
        const auto n = static_cast<std::uint64_t>(magnitude);
        const auto c = static_cast<std::uint64_t>(common);
        if (c == 1) return 0;
        const auto quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * reciprocal) >> 64);
        std::uint64_t rest = n - quotient * c;
        if (rest >= c) rest -= c;
        return static_cast<std::int64_t>(rest);
    }

    // What dividing exactly by one divisor of a common multiple takes: the divisor's factors of two as a shift, the
    // inverse of its odd part modulo 2^64 (a multiple of the divisor times it is the quotient), and the reduced
    // timescale the common multiple becomes.
    struct Divisor {
        std::uint64_t odd_inverse = 1;
        int shift = 0;
        std::int64_t reduced = 1;
    };
    // gcd(r, common) for every r below `common`, as an index into the common multiple's divisors.
    struct GcdTable {
        std::int64_t common = 0;
        std::vector<std::uint8_t> gcds;
        std::vector<Divisor> divisors;
    };
    // The sums with times of one timescale: by.value * by_factor + time.value * time_factor over `common`.
    struct Scale {
        std::int64_t timescale = 0;
        std::int64_t by_factor = 0;
        std::int64_t time_factor = 0;
        std::int64_t common = 0;
        std::uint64_t reciprocal = 0;     // 2^64 / common rounded down, for remainders without a division
        const GcdTable* table = nullptr;  // tables stay where they are; none: added the long way
    };

    const Scale& scale(std::int64_t timescale);
    const GcdTable* gcd_table(std::int64_t common);

    MediaTime m_by;
    // For m_by, by timescale: each in the slot its timescale picks (timescale 0: none). A clip's timescales are
    // few and mostly divisors of one another's, so they seldom share a slot.
    std::array<Scale, 64> m_scales{};
    std::vector<std::unique_ptr<GcdTable>> m_tables;
};

}  // namespace tessary::time
