#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "editcore/core/error.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::time {

// Adds one time to many, each result exactly MediaTime::add's: a clip's units moved to where a plan places them.
// MediaTime::add finds the timescales' common multiple and then the gcd that reduces the sum over it, each time
// anew; here both are found once per timescale met. The times of one clip have few timescales, and their sums few
// common multiples, so most additions take a multiply-add, a table look-up and two divisions.
class TimeShift {
public:
    // From now on adds `by`; what was learned of common multiples is kept.
    void shift_by(MediaTime by);
    // by + time, reduced; time_overflow as MediaTime::add.
    [[nodiscard]] Result<MediaTime> add(MediaTime time);

private:
    // The sums with times of one timescale: by.value * by_factor + time.value * time_factor over `common`.
    struct Scale {
        std::int64_t timescale = 0;
        std::int64_t by_factor = 0;
        std::int64_t time_factor = 0;
        std::int64_t common = 0;
        const std::uint32_t* gcds = nullptr;  // a table's entries (they stay where they are); none: added the long way
    };
    // gcd(r, common) for every r below `common`.
    struct GcdTable {
        std::int64_t common = 0;
        std::vector<std::uint32_t> gcds;
    };

    const Scale& scale(std::int64_t timescale);
    const std::uint32_t* gcd_table(std::int64_t common);

    MediaTime m_by;
    // For m_by, by timescale: each in the slot its timescale picks (timescale 0: none). A clip's timescales are
    // few and mostly divisors of one another's, so they seldom share a slot.
    std::array<Scale, 64> m_scales{};
    std::vector<GcdTable> m_tables;
};

}  // namespace tessary::time
