/*
 * Checks the frame arithmetic of the previewer on bare timings, then runs a real render from a
 * generated movie to JPEG files on disk. The first test needs no media, so a failure there points
 * at the range, slice or height calculation. The second builds a one-second plan by hand, prepares
 * it through MediaComposer and reads the written stills back.
 */
#include "TessaryMedia/export/media_previewer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QImage>
#include <filesystem>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;

using testing::time;

// A timing of whole seconds at 48000 samples and 30 frames per second, so 60 s holds 1800 frames.
MediaRenderTiming timing(std::int64_t seconds) {
    return MediaRenderTiming::create(time(seconds, 1), 48000, 30).value();
}

TEST(MediaPreviewer, StillFramesHeightsAndRangeErrors) {
    using Frames = std::vector<std::int64_t>;
    struct Case {
        double start, end;
        int count;
        Frames frames;
    };
    // In the last case the range is frames 1650 to 1800, and the middle of those 150 frames is
    // 1650 + 75 = 1725.
    const Case cases[] = {
        {0, 0.1, 8, {0, 1, 2}},                        // fewer frames than stills merge
        {0, 10, 4, {37, 112, 187, 262}},               // centres of four 75-frame slices
        {1.0 / 30 - 1e-11, 2.0 / 30 + 1e-11, 1, {1}},  // within 1e-9 frame of the boundaries
        {55, 90, 1, {1725}},                           // end clipped to the 60 s video
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " to " << c.end);
        auto frames = MediaPreviewer::stillFrames(timing(60), c.start, c.end, c.count);
        ASSERT_TRUE(frames) << frames.error().message;
        EXPECT_EQ(*frames, c.frames);
    }
    // A start of 60 s maps to frame 1800, one past the last frame, 1799.
    EXPECT_EQ(MediaPreviewer::stillFrames(timing(60), 60, 61, 1).error().code, "frame_out_of_range");
    EXPECT_EQ(MediaPreviewer::stillFrames(timing(60), 0, 1, 0).error().code, "invalid_preview");
    EXPECT_EQ(MediaPreviewer::stillFrames(timing(60), 2, 2, 1).error().code, "invalid_preview");
    EXPECT_EQ(MediaPreviewer::stillFrames(timing(60), -1, 2, 1).error().code, "invalid_preview");
    EXPECT_EQ(MediaPreviewer::stillHeight({1080, 1920, 30, 48000}), 960);
    // 1080 * 540 / 1920 is 303.75, which shows that the height is rounded and not cut off.
    EXPECT_EQ(MediaPreviewer::stillHeight({1920, 1080, 30, 48000}), 304);
    EXPECT_EQ(MediaPreviewer::stillHeight({1080, 1350, 30, 48000}), 675);
}

TEST(MediaPreviewer, RendersStillsIntoAFreshPrivateFolder) {
    (void)testing::gui_application();
    testing::TestFolder sources;
    const auto movie = sources / "a.mp4";
    ASSERT_TRUE(testing::make_movie(movie, "64x48", 1));
    auto probed = MediaProbe().probe(movie.string(), "a", false, std::nullopt).value();
    model::Asset asset = probed.asset;
    asset.locator = model::Locator{"external", movie.string()};
    model::RenderPlan plan;
    plan.revision = 3;
    plan.output = model::Output{1080, 1350, 30, 48000};
    plan.assets = {asset};
    const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    const model::TimeRange whole{time(0, 1), time(1, 1)};
    plan.spans = {model::RenderSpan{"s1", "s1", "s1", "a", whole, whole, true, false, 1, fit}};
    plan.duration = time(1, 1);
    auto composition = MediaComposer().prepare(plan, std::nullopt);
    ASSERT_TRUE(composition) << composition.error().message;

    auto folder = MediaPreviewer::freshDirectory();
    ASSERT_TRUE(folder) << folder.error().message;
    auto other = MediaPreviewer::freshDirectory();
    ASSERT_TRUE(other);
    EXPECT_NE(*folder, *other);
    struct stat info {};
    ASSERT_EQ(::stat(folder->c_str(), &info), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so the mode has to be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(folder->filename().string().starts_with("tessary-preview-"));

    // The end of 5 s is clipped to the 30 frames of the video. Two slices of 15 frames have their
    // centres at 7.5 and 22.5, hence frames 7 and 22.
    auto render = MediaPreviewer::render(**composition, 0, 5, 2, false, *folder);
    ASSERT_TRUE(render) << render.error().message;
    EXPECT_EQ(render->revision, 3u);
    EXPECT_DOUBLE_EQ(render->end, 1.0);
    ASSERT_EQ(render->stills.size(), 2u);
    EXPECT_EQ(render->stills[0].frame, 7);
    EXPECT_EQ(render->stills[1].frame, 22);
    // Loading the files proves that they decode and have the expected size, which the returned
    // struct alone would not.
    for (int k = 1; k <= 2; ++k) {
        const QImage still(QString::fromStdString((*folder / ("frame-" + std::to_string(k) + ".jpg")).string()));
        EXPECT_EQ(still.width(), 540);
        EXPECT_EQ(still.height(), 675);
    }
    fs::remove_all(*folder);
    fs::remove_all(*other);
}

}  // namespace
}  // namespace tessary::media
