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
    // The divisors above 1 in ascending order, found in pairs up to the square root (a remainder for each of those
    // alone): the ones below the root ascending, then their partners, found descending.
    std::vector<std::int64_t> divisors;
    std::vector<std::int64_t> partners;
    for (std::int64_t divisor = 2; divisor * divisor <= common; ++divisor) {
        if (common % divisor != 0) continue;
        divisors.push_back(divisor);
        if (divisor * divisor != common) partners.push_back(common / divisor);
    }
    divisors.insert(divisors.end(), partners.rbegin(), partners.rend());
    if (common > 1) divisors.push_back(common);
    // Every divisor marks its multiples in ascending order, so each entry ends with the largest that divides it;
    // gcd(0, common) is common itself. A number up to 2^16 has at most 120 divisors: each has a byte's index.
    for (const std::int64_t divisor : divisors) {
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
    (void)scale(time.timescale);
    MediaTime sum;
    if (add_quickly(time, sum)) return sum;
    return MediaTime::add(m_by, time);
}

}  // namespace tessary::time
