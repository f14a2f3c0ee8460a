/*
 * Pins the rational arithmetic behind media timing with worked numbers. It goes from conversion to
 * a 32-bit timescale, through sums and ranges, to the audio and video grid that create() derives
 * from an end time, then checks timecode text and error JSON. A time is a value over a timescale,
 * so {1, 600} is 1/600 s. The table tests assert success or refusal before reading a result, and a
 * failed assert ends the whole test, not just its row.
 */
#include "TessaryMedia/composition/native_time.hpp"
#include "TessaryMedia/testing/test_time.hpp"

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

using testing::time;

TEST(NativeTime, ConversionNeedsA32BitTimescale) {
    EXPECT_TRUE(exact_native_time(time(1, 2147483647)));
    // One past the largest signed 32-bit integer: the timescale is refused, not rounded to a near
    // one.
    auto refused = exact_native_time(time(1, 2147483648));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), time_conversion_error());
}

TEST(NativeTime, SumsAreExactOnlyWhenTheCommonTimescaleFits) {
    NativeTime sum = add({1, 3}, {1, 2});
    EXPECT_TRUE(sum.isExact());
    EXPECT_EQ(sum.value, 5);
    EXPECT_EQ(sum.timescale, 6);
    // The timescales share no factor, so their common one is about 10^12; the difference comes
    // back marked inexact.
    EXPECT_FALSE(subtract({1, 1000003}, {1, 1000033}).isExact());
    EXPECT_TRUE(same_time({2, 4}, {1, 2}));
}

TEST(NativeTime, Ranges) {
    struct Case {
        const char* name;
        model::TimeRange range;
        const char* code;  // nullptr: accepted
        const char* message;
    };
    // The second time is the end, which is why equal times count as empty. The unrepresentable
    // start is also negative yet reports precision, so conversion comes before the sign check. In
    // the last row both ends convert and only their difference does not fit.
    const Case cases[] = {
        {"from zero", {time(0, 1), time(1, 600)}, nullptr, nullptr},
        {"negative start",
         {time(-1, 600), time(1, 600)},
         "invalid_render_range",
         "A media interval must have nonnegative start and positive duration."},
        {"empty",
         {time(1, 600), time(1, 600)},
         "invalid_render_range",
         "A media interval must have nonnegative start and positive duration."},
        {"start not representable",
         {time(-1, 2147483648), time(1, 600)},
         "native_time_precision",
         kTimeConversionMessage},
        {"duration not exact", {time(1, 1000033), time(1, 1000003)}, "native_time_precision", kTimeArithmeticMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto range = exactTimeRange(c.range);
        if (!c.code) {
            ASSERT_TRUE(range);
            EXPECT_TRUE(same_time(range->duration, {1, 600}));
            continue;
        }
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error().code, c.code);
        EXPECT_EQ(range.error().message, c.message);
    }
}

TEST(MediaRenderTiming, WorkedValues) {
    struct Case {
        model::MediaTime end;
        std::int64_t samples;
        model::MediaTime effective;
        std::int64_t frames;
        NativeTime last;
    };
    // The end snaps to the nearest sample, and frames are counted from that snapped end, rounding
    // up. For 1/7 s, 6857.14 samples become 6857, which spans 4.29 frames, so 5; the last lasts
    // 6857/48000 - 4/30 = 457/48000.
    const Case cases[] = {
        {time(6006, 600), 480480, time(1001, 100), 301, {1, 100}},
        {time(1, 3), 16000, time(1, 3), 10, {1, 30}},
        {time(1, 7), 6857, time(6857, 48000), 5, {457, 48000}},
        {time(1, 96000), 1, time(1, 48000), 1, {1, 48000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        auto timing = MediaRenderTiming::create(c.end, 48000, 30);
        ASSERT_TRUE(timing);
        EXPECT_EQ(timing->audioSampleCount, c.samples);
        EXPECT_EQ(timing->effectiveEnd, c.effective);
        EXPECT_EQ(timing->videoFrameCount, c.frames);
        NativeTime total{0, 1};
        for (std::int64_t i = 0; i < timing->videoFrameCount; ++i) {
            auto duration = timing->frameDuration(i);
            ASSERT_TRUE(duration);
            EXPECT_LE(*duration, (NativeTime{1, 30}));
            total = add(total, *duration);
        }
        EXPECT_TRUE(same_time(*timing->frameDuration(timing->videoFrameCount - 1), c.last));
        // The shortened last frame makes the durations add up to the effective end, with no gap or
        // overrun against the audio.
        EXPECT_TRUE(same_time(total, *exact_native_time(c.effective)));
        EXPECT_FALSE(timing->frameTime(-1));
        EXPECT_FALSE(timing->frameTime(timing->videoFrameCount));
        EXPECT_TRUE(timing->frameTime(timing->videoFrameCount - 1));
    }
}

TEST(MediaRenderTiming, Refusals) {
    EXPECT_EQ(MediaRenderTiming::create(time(0, 1), 48000, 30).error().code, "empty_render");
    // The end is zero here too, so this message shows that the rates are checked before emptiness.
    EXPECT_EQ(MediaRenderTiming::create(time(0, 1), 0, 30).error().message,
              "Output cadence and sample rate must be positive.");
    EXPECT_EQ(MediaRenderTiming::create(time(1, 1), 48000, 0).error().code, "invalid_output");
    auto timing = MediaRenderTiming::create(time(1, 1), 48000, 30).value();
    // Half a sample rounds away from zero, on both sides.
    EXPECT_EQ(timing.audioBoundary(time(1, 96000)).value(), 1);
    EXPECT_EQ(timing.audioBoundary(time(-1, 96000)).value(), -1);
}

TEST(Timecode, Text) {
    EXPECT_EQ(timecodeText({0, 1}), "0:00.0");
    EXPECT_EQ(timecodeText({-5, 1}), "0:00.0");
    EXPECT_EQ(timecodeText(NativeTime::invalid()), "0:00.0");
    EXPECT_EQ(timecodeText({7525, 100}), "1:15.2");
    // Tenths are cut, not rounded: 3599.96 s would otherwise read 60:00.0.
    EXPECT_EQ(timecodeText({359996, 100}), "59:59.9");
    EXPECT_EQ(timecodeText({3600, 1}), "60:00.0");
}

TEST(MediaRenderErrorJson, LeavesOutAnAbsentAsset) {
    MediaRenderError error{"empty_render", "Add media before playing or exporting this project."};
    auto json = to_json(error);
    // The key itself is missing, and reading such JSON must still give an equal error.
    EXPECT_EQ(json.find("assetID"), nullptr);
    EXPECT_EQ(media_render_error_from_json(json), error);
}

}  // namespace
}  // namespace tessary::media
