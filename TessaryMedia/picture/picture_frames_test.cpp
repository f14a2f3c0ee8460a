/*
 * Checks how times in a movie become pictures and embeddings, using a generated movie whose colour
 * changes each second. The fixture loads an encoder from small compiled towers and writes the
 * movie; the colour found in an embedding then tells which second its picture came from. Other
 * tests drive VideoFrameSampler directly to see which times get a picture, how a turned source
 * arrives and when a stop takes effect.
 */
#include <cmath>
#include <stop_token>

#include <gtest/gtest.h>

#include "TessaryMedia/picture/picture_analysis.hpp"
#include "TessaryMedia/picture/picture_encoder.hpp"
#include "TessaryMedia/picture/testing/picture_towers.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/video_frame_sampler.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using picture_analysis::Part;

// Six one-second shots of 10 frames each, in six colours: a picture's colour tells which second it is from.
constexpr std::array<const char*, 6> kColours = {"red", "lime", "blue", "yellow", "cyan", "magenta"};
// Plane averages in the order of kColours, on the encoder's default scale where byte 0 is -1 and
// byte 255 is 1; yellow is full red and green, hence 1, 1, -1. An index is also the second at
// which the colour starts.
const std::array<std::array<float, 3>, 6> kPlanes = {
    {{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, 1, -1}, {-1, 1, 1}, {1, -1, 1}}};

class PictureFramesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = m_root.path();
        ASSERT_TRUE(testing::writeImageTower(root / "image.mlmodelc", model_runtime::DataType::float32, {1, 3, 8, 8}));
        ASSERT_TRUE(testing::writeTextTower(root / "text.mlmodelc", {1, 4}));
        test_support::write_file(root / "tokenizer.json", testing::kTowerTokenizer);
        auto encoder = PictureEncoder::load({root / "image.mlmodelc", root / "text.mlmodelc", root / "tokenizer.json"},
                                            std::nullopt, "frames", model_runtime::ComputeUnits::all);
        ASSERT_TRUE(encoder) << encoder.error().detail;
        m_encoder = *encoder;
        ASSERT_TRUE(testing::makeColourShots(movie(), {kColours.begin(), kColours.end()}, 1));
    }
    fs::path movie() const { return m_root.path() / "shots.mp4"; }
    // Which colour an embedding shows: the nearest of the six.
    static int colourOf(const std::vector<float>& embedding) {
        int best = -1;
        float bestScore = -2;
        for (int i = 0; i < 6; ++i) {
            const auto unit = picture_analysis::normalized(kPlanes[static_cast<std::size_t>(i)]);
            const float score = *picture_analysis::similarity(*unit, embedding);
            if (score > bestScore) {
                bestScore = score;
                best = i;
            }
        }
        // The right colour scores about 1 and the next best 1/3: red against yellow gives (1 - 1 +
        // 1) / 3. An even blend of those two, (1, 0, -1), reaches only about 0.82, so a picture
        // mixed from two shots fails here.
        EXPECT_GT(bestScore, 0.95f);
        return best;
    }

    test_support::TemporaryFolder m_root{"tessary-picture-frames"};
    std::shared_ptr<PictureEncoder> m_encoder;
};

TEST_F(PictureFramesTest, EachPartIsEmbeddedFromAPictureInsideIt) {
    // Three two-second shots give two parts each; every part is one coloured second.
    const std::vector<Part> shots = {{0, 2}, {2, 4}, {4, 6}};
    // The shot from 0 to 2 must come back as 0 to 1 and 1 to 2, so index, start second and colour
    // agree for all six frames.
    auto frames = picture_analysis::read(movie(), shots, *m_encoder);
    ASSERT_TRUE(frames) << frames.error().detail;
    ASSERT_EQ(frames->size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*frames)[i].start, double(i));
        EXPECT_EQ((*frames)[i].end, double(i + 1));
        EXPECT_EQ(colourOf((*frames)[i].embedding), int(i));
    }
    // Short parts: a middle of 1/4 s parts still lands inside its own second.
    const std::vector<Part> quarters = {{2.5, 2.75}, {2.75, 3.0}, {3.0, 3.25}};
    frames = picture_analysis::read(movie(), quarters, *m_encoder);
    ASSERT_TRUE(frames) << frames.error().detail;
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ(colourOf((*frames)[0].embedding), 2);
    EXPECT_EQ(colourOf((*frames)[1].embedding), 2);
    EXPECT_EQ(colourOf((*frames)[2].embedding), 3);
}

TEST_F(PictureFramesTest, TimesAndTolerance) {
    // Both expected values are a quarter of the shortest part, 0.5 / 4 and 1 / 4; the 29-second
    // neighbour in the second call does not widen the tolerance.
    EXPECT_EQ(picture_analysis::timeTolerance(std::vector<Part>{{0, 0.5}, {0.5, 3}}), 0.125);
    EXPECT_EQ(picture_analysis::timeTolerance(std::vector<Part>{{0, 1}, {1, 30}}), 0.25);
    // Frames start every 0.1 s: 0.55 lies 0.05 from the nearest, beyond a tolerance of 0.01.
    auto sampler = VideoFrameSampler::open(movie());
    ASSERT_TRUE(sampler);
    std::vector<bool> delivered;
    // 0.0 and 5.9 are the first and last frame starts, 0.601 is 0.001 from the frame at 0.6, and
    // 7.0 lies past the end.
    const std::vector<double> times = {0.0, 0.55, 0.601, 5.9, 7.0};
    ASSERT_TRUE(sampler->readNearest(times, 0.01, 32, [&](std::size_t index, const SdrImage* picture) {
        // The callback runs once per time, in order, with a null picture where no frame is near
        // enough, so answers can be matched to times by index.
        EXPECT_EQ(index, delivered.size());
        delivered.push_back(picture != nullptr);
        if (picture) {
            EXPECT_EQ(std::max(picture->width, picture->height), 32);
        }
    }));
    EXPECT_EQ(delivered, (std::vector<bool>{true, false, true, true, false}));
}

TEST_F(PictureFramesTest, PicturesOfATurnedSourceComeUpright) {
    // A camera held upright records 64×48 pictures with a quarter turn in the track header.
    const fs::path turned = m_root.path() / "turned.mp4";
    ASSERT_TRUE(testing::make_movie(turned, "64x48", 1));
    ASSERT_TRUE(testing::turn_quarter(turned, 48));
    auto sampler = VideoFrameSampler::open(turned);
    ASSERT_TRUE(sampler);
    std::optional<SdrImage> seen;
    const std::vector<double> times = {0.5};
    ASSERT_TRUE(sampler->readNearest(times, 0.1, 32, [&](std::size_t, const SdrImage* picture) {
        if (picture) seen = *picture;
    }));
    ASSERT_TRUE(seen);
    // The turn makes 64×48 into 48×64, and bringing the longer side to 32 halves both. Without the
    // turn the result would be 32 by 24.
    EXPECT_EQ(seen->width, 24);
    EXPECT_EQ(seen->height, 32);
}

TEST_F(PictureFramesTest, NothingToReadGivesNoFrames) {
    EXPECT_EQ(picture_analysis::read(m_root.path() / "absent.mp4", {}, *m_encoder).value().size(), 0u);
    // A part of no length and one that starts at NaN are both dropped; with none left, the absent
    // file causes no error.
    const std::vector<Part> unusable = {{3, 3}, {NAN, 1}};
    EXPECT_EQ(picture_analysis::read(m_root.path() / "absent.mp4", unusable, *m_encoder).value().size(), 0u);
    const fs::path sound = m_root.path() / "sound.m4a";
    ASSERT_TRUE(testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                   "-c:a", "aac", sound.string()}));
    EXPECT_EQ(picture_analysis::read(sound, std::vector<Part>{{0, 1}}, *m_encoder).value().size(), 0u);
    // One usable part is enough to turn the absent file into a failure.
    const auto missing = picture_analysis::read(m_root.path() / "absent.mp4", std::vector<Part>{{0, 1}}, *m_encoder);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PictureModelError::Kind::file);
}

TEST_F(PictureFramesTest, CancellingEndsTheRead) {
    std::stop_source stop;
    stop.request_stop();
    const auto before = picture_analysis::read(movie(), std::vector<Part>{{0, 6}}, *m_encoder, stop.get_token());
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, PictureModelError::Kind::cancelled);

    // Stopped while it reads: the first picture is the last one decoded.
    std::stop_source during;
    auto sampler = VideoFrameSampler::open(movie(), during.get_token());
    ASSERT_TRUE(sampler);
    int pictures = 0;
    const std::vector<double> times = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
    const auto read = sampler->readNearest(times, 0.05, 16, [&](std::size_t, const SdrImage* picture) {
        if (picture) ++pictures;
        // Requested inside the first callback while five more times are waiting, so a count of 1
        // shows that the token given to open also ends a read under way.
        during.request_stop();
    });
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "cancelled");
    EXPECT_EQ(pictures, 1);
}

}  // namespace
}  // namespace tessary::media
