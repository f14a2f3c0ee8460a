#include "TessaryProject/library/library_shots.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tessary::project {
namespace {

using model::MediaTime;

MediaTime t(std::int64_t value, std::int64_t timescale) { return *MediaTime::create(value, timescale); }

TEST(LibraryShotSignals, KeepsOrderedShotsInWholeMillisecondsWithinTheSource) {
    const media::ShotQuality quality{0.5, std::nullopt, std::nullopt, 1.0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<media::DetectedShot> detected = {
        {-0.25, 1.0004, quality},  // raised to zero, rounded down
        {1.0006, 2.5, quality},    // starts at 1.001, after the previous end
        {2.4, 3.0, quality},       // starts before the previous end: dropped
        {nan, 4.0, quality},       // not finite: dropped
        {3.0, 3.0002, quality},    // empty once rounded: dropped
        {3.0, 12.0, quality},      // end limited to the duration
        {11.0, 13.0, quality},     // wholly past the end: empty, dropped
    };
    const std::vector<ShotSignal> want = {
        {{t(0, 1), t(1, 1)}, quality},
        {{t(1001, 1000), t(5, 2)}, quality},
        {{t(3, 1), t(10, 1)}, quality},
    };
    EXPECT_EQ(libraryShotSignals(detected, t(10, 1)), want);
}

}  // namespace
}  // namespace tessary::project
