// The preview's times: the player's microseconds for a playhead, and the sound's first sample for the picture's
// time, nearest and without overflow.
#include "TessaryApp/preview/preview_time.hpp"

#include <gtest/gtest.h>

namespace tessary::app {
namespace {

// The thirds test both directions of rounding: 333'333.3 goes down, 666'666.7 goes up. The
// timescale is checked as well, since the same value on another scale is another time.
TEST(PreviewTime, APlayheadIsTheNearestMicrosecondFromTheStart) {
    const std::pair<double, std::int64_t> cases[] = {
        {0, 0}, {1.5, 1'500'000}, {1.0 / 3, 333'333}, {2.0 / 3, 666'667}, {-2, 0}, {7200.25, 7'200'250'000},
    };
    for (const auto& [seconds, micro] : cases) {
        const media::NativeTime time = preview_player_time(seconds);
        EXPECT_EQ(time.value, micro) << seconds;
        EXPECT_EQ(time.timescale, 1'000'000) << seconds;
    }
}

TEST(PreviewTime, SoundStartsAtTheNearestSampleOfThePicturesTime) {
    struct Case {
        const char* name;
        media::NativeTime at;
        std::int64_t sample;
    };
    // The samples follow from 48'000 a second. A tick of 1/96'000 s is exactly half a sample and
    // becomes 1, while 1/96'001 falls just short. A timescale of 0 is treated as 1. In the last
    // row 4e18 * 48'000 exceeds 64 bits until it is divided by 1e9.
    const Case cases[] = {
        {"half a second", {1, 2}, 24'000},
        {"a third", {1, 3}, 16'000},
        {"two thirds", {2, 3}, 32'000},
        {"half a sample rounds up", {1, 96'000}, 1},
        {"under half a sample rounds down", {1, 96'001}, 0},
        {"before the start", {-5, 1}, 0},
        {"no timescale counts seconds", {2, 0}, 96'000},
        {"past 64 bits before the division", {4'000'000'000'000'000'000, 1'000'000'000}, 192'000'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(preview_sound_start(c.at), c.sample);
    }
}

}  // namespace
}  // namespace tessary::app
