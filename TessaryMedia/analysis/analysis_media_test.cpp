// The analyses on real movies made by ffmpeg: shots fall on made cuts and not on motion inside a shot, a
// subject track follows a made moving object, and the programs that use them load no GUI toolkit.

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryMedia/analysis/subject_analysis.hpp"
#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace tessary::media {
namespace {

using testing::run_tool;
using testing::TestFolder;

// The graph is an ffmpeg filter description used as the input, and the -t option cuts the output
// to the given length. An existing file at the path is overwritten.
bool make(const std::filesystem::path& path, const std::string& graph, double seconds) {
    return run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-t", std::to_string(seconds), "-c:v",
                     "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.string()});
}

// A white square moving from left to right over dark grey: `seconds` long, 320 × 180.
std::string moving_square(double seconds) {
    // The speed is 240 divided by the length, so the left edge goes from 20 to 260 whatever the
    // duration and the 36 pixel square stays inside the picture. Over 4 s that is 60 pixels per
    // second.
    return "color=c=0x202020:s=320x180:r=25:d=" + std::to_string(seconds) +
           "[bg];color=c=white:s=36x36:r=25:d=" + std::to_string(seconds) + "[box];[bg][box]overlay=x='20+t*" +
           std::to_string(240 / seconds) + "':y=72:shortest=1";
}

TEST(MediaAnalysis, LinksNoQt5) {
    // The link is resolved in this process, because /proc/self/exe inside the shell command would
    // name another program. The deleter closes the pipe even when an assertion returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        ::popen(("ldd " + std::filesystem::read_symlink("/proc/self/exe").string()).c_str(), "r"), ::pclose);
    ASSERT_NE(pipe, nullptr);
    std::string libraries;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) libraries.append(buffer, got);
    // The two libraries that must be present show that ldd really listed something; with empty
    // output the absence checks below would pass without proving anything.
    EXPECT_NE(libraries.find("libopencv_objdetect"), std::string::npos) << libraries;
    EXPECT_NE(libraries.find("libopencv_saliency"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt5"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libopencv_highgui"), std::string::npos) << libraries;
}

TEST(MediaAnalysis, ShotsFallOnMadeCutsNotOnMotion) {
    TestFolder folder;
    const auto movie = folder / "three-shots.mp4";
    // Bars, then the moving square (motion inside one shot), then a test pattern: cuts at 2 s and 4 s.
    const std::string graph = "smptebars=s=320x180:r=25:d=2[a];" + moving_square(2) +
                              "[b];testsrc2=s=320x180:r=25:d=2[c];[a][b][c]concat=n=3:v=1:a=0";
    ASSERT_TRUE(make(movie, graph, 6));
    auto shots = ShotAnalysis::read(movie);
    ASSERT_TRUE(shots.has_value()) << shots.error().message;
    ASSERT_EQ(shots->size(), 3u);
    EXPECT_EQ((*shots)[0].start, 0);
    // The tolerance is one sampling step: a 6 s movie is sampled each 0.25 s, and a cut can only
    // be placed on a sample.
    EXPECT_NEAR((*shots)[1].start, 2.0, 0.25);
    EXPECT_NEAR((*shots)[2].start, 4.0, 0.25);
    // The last shot ends at the movie's duration and not at its last sample, hence the tight
    // tolerance.
    EXPECT_NEAR((*shots)[2].end, 6.0, 1e-9);
    EXPECT_GT((*shots)[0].quality.stability, 0.98);  // still bars (encoding noise aside)
    EXPECT_LT((*shots)[1].quality.stability, 1);     // the square moves
    EXPECT_GT((*shots)[1].quality.stability, 0.5);
    for (const DetectedShot& shot : *shots) {
        EXPECT_FALSE(shot.quality.faceQuality.has_value());
        EXPECT_GT(shot.quality.sharpness, 0.5);
    }
}

TEST(MediaAnalysis, SubjectTrackFollowsAMovingObject) {
    TestFolder folder;
    const auto movie = folder / "square.mp4";
    ASSERT_TRUE(make(movie, moving_square(4), 4));
    auto track = SubjectAnalysis::read(movie);
    ASSERT_TRUE(track.has_value()) << track.error().message;
    EXPECT_TRUE(track->isValid());
    EXPECT_EQ(track->interval, 0.125);
    // One point slot for each eighth of a second over 4 s gives 32, including slots where no
    // subject was found.
    ASSERT_EQ(track->points.size(), 32u);
    std::size_t found = 0;
    for (std::size_t k = 0; k < track->points.size(); ++k) {
        if (!track->points[k]) continue;
        ++found;
        const double t = double(k) * 0.125;
        // The square's left edge plus half its width, as a fraction of the picture. At 2 s this is
        // (20 + 120 + 18) / 320, about 0.49.
        const double centre = (20 + t * 60 + 18) / 320;
        EXPECT_NEAR(track->points[k]->x, centre, 0.08) << t;
        EXPECT_NEAR(track->points[k]->y, 90.0 / 180, 0.1) << t;
    }
    // Up to four of the 32 samples may miss the square; without this floor a track with no points
    // would pass the loop above.
    EXPECT_GE(found, 28u);

    const SubjectPath path = SubjectFraming::path(*track, {0.3, 1}, 4);
    EXPECT_LT(path.center(0.5).x, path.center(3.5).x);
}

TEST(MediaAnalysis, SourcesWithoutPicturesGiveEmptyResults) {
    TestFolder folder;
    const auto sound = folder / "tone.m4a";
    // A sound file opens properly but has no pictures, so both analyses must succeed with empty
    // results, while the missing file below must give an error.
    ASSERT_TRUE(
        run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", sound.string()}));
    auto track = SubjectAnalysis::read(sound);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(*track, (SubjectTrack{0.125, {}, {}}));
    EXPECT_TRUE(track->isValid());
    auto shots = ShotAnalysis::read(sound);
    ASSERT_TRUE(shots.has_value());
    EXPECT_TRUE(shots->empty());

    auto missing = ShotAnalysis::read(folder / "missing.mov");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "file_error");
    std::stop_source stop;
    // Stopping before the call makes the cancelled result independent of timing.
    stop.request_stop();
    auto cancelled = SubjectAnalysis::read(sound, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::media
