#include "editcore/core/time/time_range.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessary::time {
namespace {

MediaTime t(std::int64_t value, std::int64_t timescale = 1) { return MediaTime::create(value, timescale).value(); }

TEST(TimeRange, Validity) {
    struct Case {
        const char* name;
        TimeRange range;
        bool valid;
    };
    const Case cases[] = {
        {"empty at zero", {t(0), t(0)}, false},
        {"negative start", {t(-1, 2), t(1)}, false},
        {"equal after reduction", {t(1, 2), t(2, 4)}, false},
        {"reversed", {t(2), t(1)}, false},
        {"one tick", {t(0), t(1, 600000)}, true},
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
    EXPECT_EQ((TimeRange{t(1, 3), t(1, 2)}).duration(), t(1, 6));
    EXPECT_EQ((TimeRange{t(0), t(1, 20)}).shorter_than_twentieth(), false);
    EXPECT_EQ((TimeRange{t(0), t(1, 21)}).shorter_than_twentieth(), true);
    EXPECT_EQ((TimeRange{t(-kMaxSafeInteger), t(kMaxSafeInteger)}).duration().error().code, "time_overflow");
}

TEST(TimeRange, IntersectionAndOverlap) {
    EXPECT_EQ(TimeRange::intersection({t(0), t(1)}, {t(1), t(2)}), std::nullopt);
    EXPECT_EQ(TimeRange::intersection({t(0), t(3)}, {t(1), t(5)}), (TimeRange{t(1), t(3)}));

    std::vector<TimeRange> touching{{t(0), t(1)}, {t(1), t(2)}};
    std::vector<TimeRange> crossing{{t(0), t(2)}, {t(1), t(3)}};
    std::vector<TimeRange> one{{t(0), t(2)}};
    EXPECT_FALSE(has_overlap(touching));
    EXPECT_TRUE(has_overlap(crossing));
    EXPECT_FALSE(has_overlap(one));
    EXPECT_FALSE(has_overlap({}));
}

}  // namespace
}  // namespace tessary::time
