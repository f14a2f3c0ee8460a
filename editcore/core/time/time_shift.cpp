#include "editcore/core/time/time_shift.hpp"

#include <bit>
#include <numeric>

namespace tessary::time {
namespace {

// Common multiples up to this have a table of gcds: building one writes each entry a few times (once per divisor
// whose multiple it is), about what reducing a handful of sums costs the long way.
constexpr std::int64_t kLargestTable = std::int64_t{1} << 16;
// Past this many tables (a plan of many unrelated timescales), sums are reduced the long way.
constexpr std::size_t kMostTables = 16;
// The inverse of an odd number modulo 2^64 (Newton's iteration; each step doubles the bits that are right).
std::uint64_t odd_inverse(std::uint64_t odd) {
    std::uint64_t inverse = odd;  // right in its lowest three bits: odd * odd is 1 modulo 8
    for (int step = 0; step < 5; ++step) inverse *= 2 - odd * inverse;
    return inverse;
}

// magnitude % common for a magnitude of at least 0, through `reciprocal`, (2^64 - 1) / common: the quotient it gives
// is the true one or one less (the magnitude is below 2^63), never more.
std::int64_t remainder(std::int64_t magnitude, std::int64_t common, std::uint64_t reciprocal) {
    const auto n = static_cast<std::uint64_t>(magnitude);
    const auto c = static_cast<std::uint64_t>(common);
    if (c == 1) return 0;
    const auto quotient = static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * reciprocal) >> 64);
    std::uint64_t rest = n - quotient * c;
    if (rest >= c) rest -= c;
    return static_cast<std::int64_t>(rest);
}

}  // namespace

void TimeShift::shift_by(MediaTime by) {
    if (by == m_by) return;
    m_by = by;
    m_scales.fill(Scale{});
}

const TimeShift::GcdTable* TimeShift::gcd_table(std::int64_t common) {
    for (const std::unique_ptr<GcdTable>& table : m_tables)
        if (table->common == common) return table.get();
    if (common > kLargestTable || m_tables.size() >= kMostTables) return nullptr;
    GcdTable& table = *m_tables.emplace_back(std::make_unique<GcdTable>());
    table.common = common;
    table.gcds.assign(static_cast<std::size_t>(common), 0);
    table.divisors.push_back(Divisor{.reduced = common});  // 1, which divides every entry
    // Every divisor marks its multiples in ascending order, so each entry ends with the largest that divides it;
    // gcd(0, common) is common itself. A number up to 2^16 has at most 120 divisors: each has a byte's index.
    for (std::int64_t divisor = 2; divisor <= common; ++divisor) {
        if (common % divisor != 0) continue;
        const auto index = static_cast<std::uint8_t>(table.divisors.size());
        const int shift = std::countr_zero(static_cast<std::uint64_t>(divisor));
        table.divisors.push_back(Divisor{.odd_inverse = odd_inverse(static_cast<std::uint64_t>(divisor) >> shift),
                                         .shift = shift,
                                         .reduced = common / divisor});
        for (std::int64_t multiple = 0; multiple < common; multiple += divisor)
            table.gcds[static_cast<std::size_t>(multiple)] = index;
    }
    return &table;
}

const TimeShift::Scale& TimeShift::scale(std::int64_t timescale) {
    Scale& slot = m_scales[static_cast<std::uint64_t>(timescale) % m_scales.size()];
    if (slot.timescale == timescale) return slot;
    // A timescale not met yet since the shift changed, or one that shares its slot: worked out (again).
    slot = Scale{.timescale = timescale};
    const std::int64_t g = std::gcd(m_by.timescale, timescale);
    slot.by_factor = timescale / g;
    slot.time_factor = m_by.timescale / g;
    if (!__builtin_mul_overflow(slot.time_factor, timescale, &slot.common)) {
        slot.table = gcd_table(slot.common);
        // (2^64 - 1) / common: 2^64 / common rounded down, or one less for a power of two (still within the bound).
        slot.reciprocal = ~std::uint64_t{0} / static_cast<std::uint64_t>(slot.common);
    }
    return slot;
}

Result<MediaTime> TimeShift::add(MediaTime time) {
    const Scale& s = scale(time.timescale);
    std::int64_t by_scaled = 0;
    std::int64_t time_scaled = 0;
    std::int64_t numerator = 0;
    if (s.table == nullptr || __builtin_mul_overflow(m_by.value, s.by_factor, &by_scaled) ||
        __builtin_mul_overflow(time.value, s.time_factor, &time_scaled) ||
        __builtin_add_overflow(by_scaled, time_scaled, &numerator) || numerator == INT64_MIN)
        return MediaTime::add(m_by, time);
    if (numerator == 0) return MediaTime{};
    const std::int64_t magnitude = numerator < 0 ? -numerator : numerator;
    const Divisor& g =
        s.table->divisors[s.table->gcds[static_cast<std::size_t>(remainder(magnitude, s.common, s.reciprocal))]];
    // The numerator is a multiple of g: shifted right (exact, its sign kept) and then times the inverse of g's odd
    // part, modulo 2^64, it is the quotient.
    const auto value = static_cast<std::int64_t>(static_cast<std::uint64_t>(numerator >> g.shift) * g.odd_inverse);
    const MediaTime sum{value, g.reduced};
    if (sum.value > kMaxSafeInteger || sum.value < -kMaxSafeInteger) return MediaTime::add(m_by, time);
    return sum;
}

}  // namespace tessary::time
