/*
 * Checks the sort comparisons and the overlap test on small lists given out of order, so that a
 * comparison with no effect would fail.
 */
#include "editcore/core/order/orderings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessary::order {
namespace {

using time::MediaTime;
using time::TimeRange;

// A time of value over timescale, so t(300, 600) and t(1, 2) are equal.
MediaTime t(std::int64_t value, std::int64_t timescale = 1) { return MediaTime::create(value, timescale).value(); }

TEST(Order, TimesCompareExactlyAndTiesKeepListOrder) {
    std::vector<timeline::Omission> omissions{
        {"late", {t(2), t(3)}, "tr", {"a"}},
        {"first-half", {t(1, 2), t(1)}, "tr", {"b"}},
        {"second-half", {t(300, 600), t(2)}, "tr", {"c"}},
        {"early", {t(333, 1000), t(1, 2)}, "tr", {"d"}},
    };
    // 333/1000 lies just below 1/2 and comes first. The starts 1/2 and 300/600 tie, so only the
    // stable sort keeps first-half ahead of second-half.
    std::ranges::stable_sort(omissions, omission_source_start);
    std::vector<std::string> ids;
    for (const auto& omission : omissions) ids.push_back(omission.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "first-half", "second-half", "late"}));
}

TEST(Order, CaptionBreaksAndIdentifiersCompareBytes) {
    std::vector<timeline::CaptionBreak> breaks{{"t", "a2"}, {"t", "a10"}, {"t", "a"}, {"s", "z"}, {"t", "Z"}};
    std::ranges::stable_sort(breaks, caption_break);
    // "Z" is 0x5A and sorts before "a", 0x61. "a10" precedes "a2" because digits compare as bytes,
    // not as numbers.
    EXPECT_EQ(breaks,
              (std::vector<timeline::CaptionBreak>{{"s", "z"}, {"t", "Z"}, {"t", "a"}, {"t", "a10"}, {"t", "a2"}}));
    EXPECT_TRUE(identifier("ab", "abc"));
    EXPECT_TRUE(identifier("B", "a"));
    EXPECT_TRUE(identifier("z", "\xc3\xa9"));  // bytes above 0x7f sort after ASCII
}

TEST(Order, AnyOverlap) {
    struct Case {
        const char* name;
        std::vector<TimeRange> ranges;
        bool want;
    };
    // In the second case one range starts 1/600000 before the other ends, which rounding could
    // lose. In the third, sorting brings 0 to 10 next to 5 to 6.
    const Case cases[] = {
        {"touching", {{t(1), t(2)}, {t(0), t(1)}}, false},
        {"one tick of the finer timescale", {{t(599999, 600000), t(2)}, {t(0), t(1)}}, true},
        {"nested short range listed first", {{t(5), t(6)}, {t(0), t(10)}, {t(20), t(30)}}, true},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(any_overlap(c.ranges), c.want);
    }
}

}  // namespace
}  // namespace tessary::order
