/*
 * Checks the shot analysis helpers on small hand-made inputs, so no video has to be opened. A cut
 * is imitated by moving a sample's whole histogram into another bin, and flat_samples feeds such
 * sequences to the boundary, shot and quality tests. The picture measures run on short number
 * arrays and one flat image instead. The quality test also covers the JSON round trip and the
 * texts that must be rejected.
 */
#include "TessaryMedia/analysis/shot_analysis.hpp"

#include <gtest/gtest.h>

namespace tessary::media {
namespace {

using ShotAnalysis::Sample;

// Samples every 0.25 s whose picture is flat grey `levels[i]` (one histogram bin), with feature distances.
std::vector<Sample> flat_samples(const std::vector<int>& bins,
                                 const std::vector<std::optional<float>>& distances = {}) {
    std::vector<Sample> samples;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        Sample s;
        s.time = 0.25 * double(i);
        s.histogram.assign(32, 0.0f);
        // With all weight in one bin, two samples are at histogram distance 0 when their bins
        // match and (1 + 1) / 2 = 1 when they differ. Bin numbers must stay within 0...31.
        s.histogram[std::size_t(bins[i])] = 1;
        // A shorter or empty list leaves the remaining samples without a distance, which is how
        // the cases without prints are built.
        if (i < distances.size()) s.featureDistance = distances[i];
        samples.push_back(s);
    }
    return samples;
}

TEST(ShotAnalysis, SampleTimes) {
    const auto ten = ShotAnalysis::sampleTimes(10);
    // Steps of 0.25 s give 10 / 0.25 = 40 samples; the end itself is not sampled, so the last one
    // is at 9.75.
    ASSERT_EQ(ten.size(), 40u);
    EXPECT_EQ(ten.back(), 9.75);
    const auto long_ = ShotAnalysis::sampleTimes(10800);
    // Three hours at 0.25 s would need 43,200 samples, so the step widens to 10800 / 28800 = 0.375
    // s.
    EXPECT_NEAR(long_[1], 0.375, 1e-12);
    EXPECT_LE(long_.size(), 28'800u);
    EXPECT_TRUE(ShotAnalysis::sampleTimes(0).empty());
}

TEST(ShotAnalysis, BoundariesNeedAJumpThatThePrintConfirms) {
    struct Case {
        const char* name;
        std::vector<int> bins;
        std::vector<std::optional<float>> distances;
        double duration;
        std::vector<std::size_t> want;
    };
    std::vector<int> oneCut(40, 3);
    // Index 20 is at 20 × 0.25 = 5 s, far enough from both ends that the minimum shot length
    // cannot suppress the cut.
    for (std::size_t i = 20; i < 40; ++i) oneCut[i] = 20;
    std::vector<int> twoClose = oneCut;
    for (std::size_t i = 21; i < 40; ++i) twoClose[i] = 30;  // another cut 0.25 s later
    std::vector<int> early(40, 3);
    early[1] = 20;  // 0.25 s after the start: too short a first shot
    for (std::size_t i = 1; i < 40; ++i) early[i] = 20;
    std::vector<int> late(40, 3);
    late[39] = 20;  // 0.25 s before the end
    std::vector<std::optional<float>> confirming(40, 0.05f), denying(40, 0.05f);
    confirming[20] = 0.9f;
    denying[20] = 0.2f;  // at or below the feature threshold: the same scene in new light
    const Case cases[] = {
        {"one cut without prints", oneCut, {}, 10, {20}},
        {"confirmed by the print", oneCut, confirming, 10, {20}},
        {"denied by the print", oneCut, denying, 10, {}},
        {"two cuts 0.25 s apart give one", twoClose, {}, 10, {20}},
        {"a cut 0.25 s after the start", early, {}, 10, {}},
        {"a cut 0.25 s before the end", late, {}, 10, {}},
        {"one sample", {3}, {}, 10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShotAnalysis::boundaries(flat_samples(c.bins, c.distances), c.duration), c.want);
    }
}

TEST(ShotAnalysis, ShotsTileTheDurationWithTheirQuality) {
    EXPECT_TRUE(ShotAnalysis::shots({}, 10).empty());
    EXPECT_TRUE(ShotAnalysis::shots(flat_samples({3}), 0).empty());
    // One sample is enough for a shot over the whole duration, and without any feature distance
    // its stability is 1.
    const auto single = ShotAnalysis::shots(flat_samples({3}), 10);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].start, 0);
    EXPECT_EQ(single[0].end, 10);
    EXPECT_EQ(single[0].quality.stability, 1);

    std::vector<int> bins(40, 3);
    for (std::size_t i = 20; i < 40; ++i) bins[i] = 20;
    const auto two = ShotAnalysis::shots(flat_samples(bins), 10);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].end, 5);
    EXPECT_EQ(two[1].start, 5);
    EXPECT_EQ(two[1].end, 10);
    // Sharpness is 0 because flat_samples leaves the Laplacian variance at its default; the face
    // values are absent, not 0, because no sample has one.
    EXPECT_EQ(two[0].quality, (ShotQuality{0, std::nullopt, std::nullopt, 1}));
}

TEST(ShotAnalysis, QualityRules) {
    auto samples = flat_samples({3, 3, 3});
    samples[0].laplacianVariance = 0.0015378700499807767;  // half sharp
    samples[1].laplacianVariance = 1e9;
    samples[2].laplacianVariance = 0;
    // The median of sorted {0, 0.00154, 1e9} is the middle one; of two samples, the larger.
    EXPECT_EQ(ShotAnalysis::quality(samples).sharpness, 0.5);
    // Of the two variances the larger, 1e9, is used, and the sharpness stops at 1.
    EXPECT_EQ(ShotAnalysis::quality(std::span(samples).first(2)).sharpness, 1);

    samples[0].faceQuality = 0.5;
    samples[1].faceQuality = 1.0;
    samples[0].eyesOpen = true;
    samples[1].eyesOpen = false;
    samples[2].eyesOpen = true;
    samples[1].featureDistance = 0.1f;
    samples[2].featureDistance = 0.2f;
    samples[0].featureDistance = 5;  // reaches across the boundary: left out
    const ShotQuality q = ShotAnalysis::quality(samples);
    // The mean covers only the two samples with a face, (0.5 + 1.0) / 2; the third does not count
    // as 0.
    EXPECT_EQ(q.faceQuality, 0.75);
    EXPECT_EQ(q.eyesOpen, 0.667);
    EXPECT_EQ(q.stability, 0.7);

    auto text =
        platform::write_json(to_json(ShotQuality{0.5, std::nullopt, std::nullopt, 1}), platform::JsonStyle::compact);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, R"({"sharpness":0.5,"stability":1.0})");
    const ShotQuality full{0.5, 0.25, 1, 0.125};
    auto back = shot_quality_from_json(to_json(full));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, full);
    // This text lacks the required stability. The next has both required numbers but a string
    // under an optional key, which must fail and not be read as absent.
    EXPECT_FALSE(shot_quality_from_json(*platform::parse_json(R"({"sharpness":1})")).has_value());
    EXPECT_FALSE(
        shot_quality_from_json(*platform::parse_json(R"({"sharpness":1,"stability":1,"eyesOpen":"x"})")).has_value());
}

TEST(ShotAnalysis, PictureMeasures) {
    EXPECT_EQ(ShotAnalysis::laplacianVariance(std::vector<float>(4, 1), 2, 2), 0);
    EXPECT_EQ(ShotAnalysis::laplacianVariance(std::vector<float>(8, 1), 3, 3), 0);  // wrong count
    std::vector<float> checker(16);
    // Neighbouring values alternate between 0 and 1, so the Laplacian changes sign from pixel to
    // pixel across the 2 × 2 interior.
    for (int i = 0; i < 16; ++i) checker[std::size_t(i)] = float((i % 4 + i / 4) % 2);
    EXPECT_GT(ShotAnalysis::laplacianVariance(checker, 4, 4), 0);
    EXPECT_EQ(ShotAnalysis::eyeOpenness({{0, 0}, {1, 0}, {1, 0.5}}), std::nullopt);
    EXPECT_EQ(ShotAnalysis::eyeOpenness({{0, 0}, {0, 1}, {0, 0.5}, {0, 0.2}}), std::nullopt);
    EXPECT_EQ(ShotAnalysis::eyeOpenness({{0, 0}, {2, 0}, {2, 0.5}, {0, 0.5}}), 0.25);
    EXPECT_EQ(ShotAnalysis::histogramDistance({1, 0}, {0, 1}), 1);
    EXPECT_EQ(ShotAnalysis::histogramDistance({1, 0}, {1}), 0);
    // An even count averages the middle two, (2 + 3) / 2, unlike the sharpness median, which takes
    // the larger.
    EXPECT_EQ(ShotAnalysis::median({3, 1, 2, 10}), 2.5f);
    EXPECT_EQ(ShotAnalysis::threshold({}, 0.2f), 0.2f);
    // Equal values have no spread, so only their median of 0.1 is left and the floor raises it to
    // 0.2.
    EXPECT_EQ(ShotAnalysis::threshold({0.1f, 0.1f, 0.1f}, 0.2f), 0.2f);

    const SdrImage wide{1000, 10, std::vector<std::uint8_t>(30000, 7)};
    const SdrImage thumb = ShotAnalysis::thumbnail(wide, 256);
    EXPECT_EQ(thumb.width, 256);
    // 10 × 256 / 1000 = 2.56 rounds to 3, the smallest side that sample accepts.
    EXPECT_EQ(thumb.height, 3);
    EXPECT_EQ(thumb.pixel(100, 1)[0], 7);
    EXPECT_FALSE(ShotAnalysis::sample(ShotAnalysis::thumbnail(wide, 100), 0).has_value());  // 100 × 1
    const auto s = ShotAnalysis::sample(thumb, 1.5);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->histogram[0], 1.0f);
    EXPECT_EQ(s->time, 1.5);
}

}  // namespace
}  // namespace tessary::media
