/*
 * Checks TimeRange with exact fractions: which ranges are valid, how long they are, and what two
 * of them share. Ranges are built as plain aggregates, so invalid ones can exist until check() or
 * create() refuses them, and both must agree. The ends count as half-open throughout: a range
 * ending at 1 and one starting at 1 have nothing in common.
 */
#include "editcore/core/time/time_range.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::time {
namespace {

MediaTime at(std::int64_t value, std::int64_t timescale = 1) { return MediaTime::create(value, timescale).value(); }

TEST(TimeRange, Validity) {
    struct Case {
        const char* name;
        TimeRange range;
        bool valid;
    };
    // 1/2 and 2/4 are the same time, so that range has no length although its literals differ.
    const Case cases[] = {
        {"empty at zero", {at(0), at(0)}, false},
        {"negative start", {at(-1, 2), at(1)}, false},
        {"equal after reduction", {at(1, 2), at(2, 4)}, false},
        {"reversed", {at(2), at(1)}, false},
        {"one tick", {at(0), at(1, 600000)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = c.range.check();
        auto created = TimeRange::create(c.range.start, c.range.end);
        EXPECT_EQ(checked.has_value(), c.valid);
        EXPECT_EQ(created.has_value(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(checked.error(),
                      (CoreError{"invalid_range", "A media range must be nonnegative and have positive length"}));
        }
    }
}

TEST(TimeRange, DurationAndTwentieth) {
    EXPECT_EQ((TimeRange{at(1, 3), at(1, 2)}).duration(), at(1, 6));
    // The bound is strict: exactly 1/20 is not shorter, 1/21 is.
    EXPECT_EQ((TimeRange{at(0), at(1, 20)}).shorter_than_twentieth(), false);
    EXPECT_EQ((TimeRange{at(0), at(1, 21)}).shorter_than_twentieth(), true);
    // The length would be twice kMaxSafeInteger, so the subtraction reports an error instead of
    // wrapping.
    EXPECT_EQ((TimeRange{at(-kMaxSafeInteger), at(kMaxSafeInteger)}).duration().error().code, "time_overflow");
}

TEST(TimeRange, IntersectionAndOverlap) {
    EXPECT_EQ(TimeRange::intersection({at(0), at(1)}, {at(1), at(2)}), std::nullopt);
    EXPECT_EQ(TimeRange::intersection({at(0), at(3)}, {at(1), at(5)}), (TimeRange{at(1), at(3)}));

    std::vector<TimeRange> touching{{at(0), at(1)}, {at(1), at(2)}};
    std::vector<TimeRange> crossing{{at(0), at(2)}, {at(1), at(3)}};
    std::vector<TimeRange> one{{at(0), at(2)}};
    EXPECT_FALSE(has_overlap(touching));
    EXPECT_TRUE(has_overlap(crossing));
    EXPECT_FALSE(has_overlap(one));
    EXPECT_FALSE(has_overlap({}));
}

}  // namespace
}  // namespace tessary::time
