// The playback measurement over the player engine, on a real prepared composition of a numbered clip, and its
// report's summary rules and JSON form.
#include "TessaryMedia/playback/media_performance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

namespace tessary::media {
namespace {

using testing::time;

TEST(LatencyDistribution, NearestRankPercentiles) {
    // The values 1 to 200 make each sorted sample one more than its index, so p95 at ceil(0.95 x
    // 200) - 1 = 189 must read 190. The shuffle lets the case pass only if fromSamples sorts its
    // input, and the fixed seed repeats the same order on each run.
    std::vector<double> samples(200);
    std::iota(samples.begin(), samples.end(), 1.0);
    std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
    struct Case {
        const char* name;
        std::vector<double> samples;
        LatencyDistribution want;
    };
    // With one sample, ceil(p x 1) - 1 is 0 for each percentile, so they all equal the maximum;
    // with none there is no index to read, and the zeros stay.
    const Case cases[] = {
        {"200 samples: indexes 99, 189, 197, 199", samples, {200, 100, 190, 198, 200}},
        {"one sample", {4.5}, {1, 4.5, 4.5, 4.5, 4.5}},
        {"none", {}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LatencyDistribution::fromSamples(c.samples), c.want);
    }
}

TEST(MediaPerformance, SeekTargetsAndFingerprints) {
    const auto one = MediaPerformance::seekTargets(1.0);
    // 210 covers the 10 warm-up seeks and the 200 timed ones that enter the latency distributions.
    ASSERT_EQ(one.size(), 210U);
    EXPECT_EQ(*std::max_element(one.begin(), one.end()), 27);  // a span of 28 positions
    // The targets and their order must repeat for the same duration, so that two runs seek alike
    // and their latencies can be compared.
    EXPECT_EQ(MediaPerformance::seekTargets(1.0), one);
    // A duration this short leaves position 0 as the one target, yet the count stays 210.
    EXPECT_EQ(MediaPerformance::seekTargets(0.05), std::vector<std::int64_t>(210, 0));

    QImage frame(130, 70, QImage::Format_ARGB32);
    frame.fill(qRgba(10, 20, 30, 255));
    QImage alpha = frame.copy();
    // The format is not premultiplied, so alpha 0 keeps the colour values; the equal fingerprint
    // below shows that alpha does not count.
    alpha.fill(qRgba(10, 20, 30, 0));
    QImage sampled = frame.copy();
    sampled.setPixel(2, 1, qRgba(11, 20, 30, 255));  // row step 1, column step 2: sampled
    QImage skipped = frame.copy();
    skipped.setPixel(1, 1, qRgba(11, 20, 30, 255));  // between two sampled columns
    const auto base = MediaPerformance::frameFingerprint(frame);
    EXPECT_EQ(MediaPerformance::frameFingerprint(alpha), base);
    EXPECT_NE(MediaPerformance::frameFingerprint(sampled), base);
    EXPECT_EQ(MediaPerformance::frameFingerprint(skipped), base);
}

TEST(MediaPerformanceReport, JsonRoundTripAndRequiredKeys) {
    MediaPerformanceReport report;
    report.createdAt = "2026-12-13T20:00:00Z";
    report.planSHA256 = std::string(64, 'a');
    // Four different values, so percentiles swapped on the way through JSON would break the
    // equality.
    report.seekCompletion = {200, 1, 2, 3, 4};
    report.pausedRefresh = PausedRefreshMeasurement{"o1", false, true, 12.5, true};
    // 1.4 s at 30 frames per second gives the 42 expected frames, all observed, so none is
    // missing.
    report.playback = {1.4, 1.4, 42, 30, 42, 0, 40};
    report.limitations = performance_limitations();
    const auto json = to_json(report);
    EXPECT_EQ(performance_report_from_json(json), report);

    auto without = json;
    without.as_object().erase("pausedRefresh");
    auto nulled = json;
    nulled.as_object()["pausedRefresh"] = nullptr;
    auto missing = json;
    missing.as_object().erase("peakResidentBytes");
    auto mistyped = json;
    // The wrong type sits inside a nested record: the string "200" is not converted to a number
    // and fails the whole report.
    mistyped.as_object()["seekCompletion"].as_object()["count"] = "200";
    auto extra = json;
    extra.as_object()["unknown"] = 1;
    auto absent = report;
    absent.pausedRefresh.reset();
    EXPECT_EQ(performance_report_from_json(without), absent);
    EXPECT_EQ(performance_report_from_json(nulled), absent);
    EXPECT_EQ(performance_report_from_json(extra), report);
    EXPECT_FALSE(performance_report_from_json(missing));
    EXPECT_FALSE(performance_report_from_json(mistyped));
    EXPECT_EQ(report.limitations.size(), 5U);
}

TEST(MediaPerformance, MeasuresAPlanInThePlayer) {
    (void)testing::gui_application();
    testing::TestFolder folder;
    const auto movie = folder / "a.mp4";
    ASSERT_TRUE(testing::make_movie(movie, "64x48", 2));
    auto probed = MediaProbe().probe(movie.string(), "a", false, std::nullopt).value();
    model::Asset asset = probed.asset;
    asset.locator = model::Locator{"external", movie.string()};
    model::RenderPlan plan;
    plan.revision = 4;
    plan.output = model::Output{1080, 1080, 30, 48000};
    plan.assets = {asset};
    const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    plan.spans = {model::RenderSpan{
        "s1", "s1", "s1", "a", {time(0, 1), time(6, 5)}, {time(0, 1), time(6, 5)}, true, true, 1, fit}};
    // At 0.99 s the plan is refused as too short to measure; the same plan at 1.2 s, the full
    // length of its span, is measured below.
    plan.duration = time(99, 100);
    EXPECT_EQ(MediaPerformance::measure(plan, std::nullopt).error().code, "performance_workload");

    plan.duration = time(6, 5);
    auto report = MediaPerformance::measure(plan, std::nullopt);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->revision, 4U);
    EXPECT_EQ(report->sourceCount, 1);
    EXPECT_EQ(report->planSHA256.size(), 64U);
    EXPECT_EQ(report->seekCompletion.count, 200);
    EXPECT_EQ(report->seekToAvailableFrame.count, 200);
    // This holds at any machine speed as long as each frame arrives no earlier than its own seek
    // completes: sorting both sets keeps that order at each percentile.
    EXPECT_GE(report->seekToAvailableFrame.p50Milliseconds, report->seekCompletion.p50Milliseconds);
    ASSERT_TRUE(report->pausedRefresh);
    EXPECT_EQ(report->pausedRefresh->targetID, "s1");
    EXPECT_TRUE(report->pausedRefresh->compositionRefreshChangedPixels);
    EXPECT_TRUE(report->pausedRefresh->restoredOriginalPixels);
    EXPECT_GT(report->playback.observedFrames, 0);
    EXPECT_GT(report->peakResidentBytes, 0);
    EXPECT_FALSE(report->machine.empty());
    // The comparison is exact, so measured doubles must survive JSON without rounding.
    EXPECT_EQ(performance_report_from_json(to_json(*report)), report);
}

}  // namespace
}  // namespace tessary::media
