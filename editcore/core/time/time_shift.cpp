#include "editcore/core/time/time_shift.hpp"

#include <numeric>

namespace tessary::time {
namespace {

// Common multiples up to this have a table of gcds: building one writes each entry a few times (once per divisor
// whose multiple it is), about what reducing a handful of sums costs the long way.
constexpr std::int64_t kLargestTable = std::int64_t{1} << 16;
// Past this many tables (a plan of many unrelated timescales), sums are reduced the long way.
constexpr std::size_t kMostTables = 16;

}  // namespace

void TimeShift::shift_by(MediaTime by) {
    if (by == m_by) return;
    m_by = by;
    m_scales.fill(Scale{});
}

const std::uint32_t* TimeShift::gcd_table(std::int64_t common) {
    for (const GcdTable& table : m_tables)
        if (table.common == common) return table.gcds.data();
    if (common > kLargestTable || m_tables.size() >= kMostTables) return nullptr;
    GcdTable& table = m_tables.emplace_back();
    table.common = common;
    table.gcds.assign(static_cast<std::size_t>(common), 1);
    // Every divisor marks its multiples in ascending order, so each entry ends with the largest that divides it;
    // gcd(0, common) is common itself.
    for (std::int64_t divisor = 2; divisor <= common; ++divisor) {
        if (common % divisor != 0) continue;
        for (std::int64_t multiple = 0; multiple < common; multiple += divisor)
            table.gcds[static_cast<std::size_t>(multiple)] = static_cast<std::uint32_t>(divisor);
    }
    return table.gcds.data();
}

const TimeShift::Scale& TimeShift::scale(std::int64_t timescale) {
    Scale& slot = m_scales[static_cast<std::uint64_t>(timescale) % m_scales.size()];
    if (slot.timescale == timescale) return slot;
    // A timescale not met yet since the shift changed, or one that shares its slot: worked out (again).
    slot = Scale{.timescale = timescale};
    const std::int64_t g = std::gcd(m_by.timescale, timescale);
    slot.by_factor = timescale / g;
    slot.time_factor = m_by.timescale / g;
    if (!__builtin_mul_overflow(slot.time_factor, timescale, &slot.common)) slot.gcds = gcd_table(slot.common);
    return slot;
}

Result<MediaTime> TimeShift::add(MediaTime time) {
    const Scale& s = scale(time.timescale);
    std::int64_t by_scaled = 0;
    std::int64_t time_scaled = 0;
    std::int64_t numerator = 0;
    if (s.gcds == nullptr || __builtin_mul_overflow(m_by.value, s.by_factor, &by_scaled) ||
        __builtin_mul_overflow(time.value, s.time_factor, &time_scaled) ||
        __builtin_add_overflow(by_scaled, time_scaled, &numerator) || numerator == INT64_MIN)
        return MediaTime::add(m_by, time);
    if (numerator == 0) return MediaTime{};
    const std::int64_t magnitude = numerator < 0 ? -numerator : numerator;
    const std::int64_t g = s.gcds[magnitude % s.common];
    const MediaTime sum{numerator / g, s.common / g};
    if (sum.value > kMaxSafeInteger || sum.value < -kMaxSafeInteger) return MediaTime::add(m_by, time);
    return sum;
}

}  // namespace tessary::time
