// Exports of real prepared compositions: tiny movies made by ffmpeg and sox, a small output size, and every
// file the export leaves behind checked by ffprobe and by listing its folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/export/export_temporary.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/export/testing/capture.hpp"
#include "TessaryMedia/export/testing/loudness_readings.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/flash_beep_plan.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"
#include "platform/child_process.hpp"

extern char** environ;

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using namespace std::chrono_literals;

using testing::range;
using testing::time;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class Exporting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        sources = new testing::TestFolder();
        const auto wav = *sources / "tone.wav";
        ASSERT_TRUE(testing::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                                       "3", "sine", "440", "vol", "0.03"}));
        ASSERT_TRUE(testing::make_movie(*sources / "a.mp4", "64x48", 3, {},
                                        {"-i", wav.string(), "-map", "0:v", "-map", "1:a", "-c:a", "aac"}));
        ASSERT_TRUE(testing::make_flash_beep_movie(*sources / "flash-beep.mp4", 21, {"-c:a", "aac"}));
        // Beeps of 12 ms: AAC rebuilds so short a transient above what it was given.
        ASSERT_TRUE(testing::make_flash_beep_movie(*sources / "flash-short-beep.mp4", 6, {"-c:a", "aac"}, 12));
    }
    static void TearDownTestSuite() { delete sources; }

    // 0-1 s and 2-2.5 s of a.mp4 (one cut) at 1080 x 1080 (the smallest output), 30 fps; the pair repeated
    // `repeats` times for a longer export.
    static std::shared_ptr<const MediaComposition> composition(int repeats = 1) {
        auto probed = MediaProbe().probe((*sources / "a.mp4").string(), "a", false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", (*sources / "a.mp4").string()};
        model::RenderPlan plan;
        plan.revision = 7;
        plan.output = model::Output{1080, 1080, 30, 48000};
        plan.assets = {asset};
        const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
        for (int i = 0; i < repeats; ++i) {
            const std::string first = "s" + std::to_string(2 * i + 1), second = "s" + std::to_string(2 * i + 2);
            plan.spans.push_back(model::RenderSpan{first, first, first, "a", range(time(0, 1), time(1, 1)),
                                                   range(time(3 * i, 2), time(3 * i + 2, 2)), true, true, 1, fit});
            plan.spans.push_back(model::RenderSpan{second, second, second, "a", range(time(2, 1), time(5, 2)),
                                                   range(time(3 * i + 2, 2), time(3 * i + 3, 2)), true, true, 1, fit});
        }
        plan.duration = time(3 * repeats, 2);
        auto prepared = MediaComposer().prepare(plan, std::nullopt);
        EXPECT_TRUE(prepared) << prepared.error().message;
        return *prepared;
    }

    static inline testing::TestFolder* sources = nullptr;
};

TEST_F(Exporting, ALevelledExportIsPublishedWithItsReceiptAndNothingElse) {
    const auto prepared = composition();
    testing::TestFolder out;
    MediaExportOptions options;
    options.loudness = LoudnessTarget::reel;
    double last = 0;
    options.progress = [&](double value) { last = value; };
    auto receipt = MediaExporter().exportComposition(*prepared, out / "Film.MP4", options);
    ASSERT_TRUE(receipt) << receipt.error().message;
    EXPECT_EQ(names(out.path()), std::vector<std::string>{"Film.MP4"});
    EXPECT_EQ(last, 1.0);
    EXPECT_EQ(receipt->writtenVideoFrames, 45);
    EXPECT_EQ(receipt->writtenAudioSamples, 72000);
    EXPECT_EQ(receipt->revision, 7U);
    ASSERT_TRUE(receipt->loudness);
    ASSERT_TRUE(receipt->loudness->measured.integrated);
    EXPECT_NEAR(receipt->loudness->gain, -14.0 - *receipt->loudness->measured.integrated, 0.01);
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                      (out / "Film.MP4").string() + "'"),
              "h264,1080,1080\naac\n");
    const auto json = receipt_json(*receipt);
    EXPECT_EQ(json.find("{\"outputPath\":"), 0U) << json;
    EXPECT_LT(json.find("\"revision\":7"), json.find("\"timing\":{\"logicalEnd\":{\"value\":3,\"timescale\":2}"));
    EXPECT_NE(json.find("\"colorPolicy\":\"AVFoundation-conformed BT.709 SDR / H.264 / AAC 48 kHz\""),
              std::string::npos);
    EXPECT_LT(json.find("\"captionFont\""), json.find("\"loudness\":{\"target\":{\"integrated\":-14.0"));

    // Without a target there is no loudness record.
    auto plain = MediaExporter().exportComposition(*prepared, out / "plain.mp4");
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_FALSE(plain->loudness);
    EXPECT_EQ(receipt_json(*plain).find("loudness"), std::string::npos);
}

TEST_F(Exporting, RefusedDestinationsAndPublicationsLeaveEverythingAsItWas) {
    const auto prepared = composition();
    testing::TestFolder out;
    out.write("old.mp4", "old export");
    fs::create_directories(out / "folder.mp4");
    fs::create_directories(out / "kept");
    struct Case {
        const char* name;
        fs::path destination;
        bool replacing;
        std::string code, message;
    };
    const Case cases[] = {
        {"not an mp4", out / "clip.mov", false, "invalid_export_path", "Choose a local .mp4 export path."},
        {"an existing file", out / "old.mp4", false, "export_exists",
         "Choose a new export filename; the existing file will be preserved."},
        {"a folder", out / "folder.mp4", true, "export_exists", "Choose a file to replace, not a folder."},
        {"the composition's source", *sources / "a.mp4", true, "export_is_source",
         "That file is used by this project. Choose another export filename."},
        {"inside a protected folder", out / "kept/deep/new.mp4", false, "export_is_source",
         "That file is used by this project. Choose another export filename."},
        {"in a folder that is not there", out / "gone/new.mp4", false, "file_error",
         "The folder to save the video in is not there any more. Choose an existing folder, then export again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaExportOptions options;
        options.replacingExisting = c.replacing;
        options.protecting = {out / "kept"};
        auto receipt = MediaExporter().exportComposition(*prepared, c.destination, options);
        ASSERT_FALSE(receipt);
        EXPECT_EQ(receipt.error().code, c.code);
        EXPECT_EQ(receipt.error().message, c.message);
        // Each refusal names what it is about: the destination, or the folder that refused it.
        EXPECT_EQ(receipt.error().file,
                  (c.code == "file_error" ? c.destination.parent_path() : c.destination).string());
    }
    // A publication that answers for another id: the hidden file goes, the old file stays.
    MediaExportOptions options;
    options.replacingExisting = true;
    options.publication = [](const MediaExportPublication&) -> MediaResult<MediaExportPublication::Result> {
        return MediaExportPublication::Result{"someone else"};
    };
    auto receipt = MediaExporter().exportComposition(*prepared, out / "old.mp4", options);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().code, "export_publication");
    EXPECT_EQ(names(out.path()), (std::vector<std::string>{"folder.mp4", "kept", "old.mp4"}));
    EXPECT_EQ(testing::read_file(out / "old.mp4"), "old export");
    EXPECT_EQ(testing::read_file(*sources / "a.mp4").substr(4, 4), "ftyp");

    // A stop during the export ends it with cancelled and leaves nothing behind.
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(150ms);
        stop.request_stop();
    });
    options = {};
    options.loudness = LoudnessTarget::reel;
    auto stopped = MediaExporter().exportComposition(*prepared, out / "stopped.mp4", options, stop.get_token());
    if (!stopped) {
        EXPECT_EQ(stopped.error(), cancelled_error());
        EXPECT_EQ(names(out.path()), (std::vector<std::string>{"folder.mp4", "kept", "old.mp4"}));
    }
}

// The brightness of the middle of every frame of a movie decoded as 8x8 gray pictures.
std::vector<int> frame_brightness(const std::string& gray) {
    std::vector<int> out;
    for (std::size_t at = 0; at + 64 <= gray.size(); at += 64) out.push_back(static_cast<unsigned char>(gray[at + 36]));
    return out;
}

// The issue of short beeps: each leaves in sync with its flash, and the decoded file stays under -1.0 dBTP by
// libebur128 and by FFmpeg's own meter.
TEST_F(Exporting, EveryBeepOfAnAacSourceLeavesWithItsFlashUnderTheCeiling) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "0.1 s beeps cut at 20 places" : "12 ms beeps, whole");
        const auto made = testing::flash_beep_plan(*sources / (cut ? "flash-beep.mp4" : "flash-short-beep.mp4"), cut);
        auto prepared = MediaComposer().prepare(made.plan, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error().message;
        testing::TestFolder out;
        MediaExportOptions options;
        options.loudness = LoudnessTarget::reel;
        auto receipt = MediaExporter().exportComposition(**prepared, out / "Sync.mp4", options);
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_LE(testing::ffmpeg_reading(out / "Sync.mp4").truePeak, -1.0);

        // Sound and frames from one start of FFmpeg's command line.
        const auto decoded = testing::decoded_sound_and_frames(out / "Sync.mp4", "8x8");
        const auto& sound = decoded.sound;
        ASSERT_GE(sound.size() / 2, std::size_t((*prepared)->timing().audioSampleCount));
        float peak = 0;
        for (float sample : sound) peak = std::max(peak, std::abs(sample));
        EXPECT_LT(peak, 1.0f) << "a decoded sample clips";
        EXPECT_LE(testing::libebur128_reading(sound).truePeak, -1.0);
        // The receipt states what the file reached.
        ASSERT_TRUE(receipt->loudness && receipt->loudness->reached && receipt->loudness->reached->truePeak);
        EXPECT_LE(*receipt->loudness->reached->truePeak, -1.0);

        const auto frames = frame_brightness(decoded.gray);
        ASSERT_EQ(std::int64_t(frames.size()), (*prepared)->timing().videoFrameCount);
        for (const auto& beep : made.beeps) {
            SCOPED_TRACE("the beep of second " + std::to_string(beep.sourceSecond));
            // The levelled beep's first sample is its largest; AAC rings a little before it, far below half.
            const std::int64_t onset =
                testing::first_sample_over(sound, peak / 2, std::max<std::int64_t>(0, beep.sample - 2400));
            EXPECT_LE(std::abs(onset - beep.sample), 48) << "onset at " << onset << ", wanted " << beep.sample;
            EXPECT_GT(frames[std::size_t(beep.frame)], 200) << "frame " << beep.frame;
            if (beep.frame > 0) {
                EXPECT_LT(frames[std::size_t(beep.frame - 1)], 50) << "frame " << beep.frame - 1;
            }
        }
    }
}

// A source at the export's own size reaches the encoder as its own planes: an export without captions keeps its
// pixels (what the encoder loses aside), and one with a caption keeps the same pixels away from the caption's box
// and shows the caption in it; a piece of another size in the same export comes through the drawn picture.
TEST_F(Exporting, AFullFrameSourceKeepsItsPixelsAroundTheCaptions) {
    constexpr int W = 1080, H = 1080;
    const auto source = *sources / "colour.mp4";
    ASSERT_TRUE(testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1080x1080:r=30:d=1",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source.string()}));
    const auto decode = [](const fs::path& movie) {
        return capture("ffmpeg -v error -i '" + movie.string() + "' -f rawvideo -pix_fmt gray -");
    };
    const std::string original = decode(source);
    ASSERT_EQ(original.size(), std::size_t(30 * W * H));
    const auto asset_of = [](const fs::path& movie, const std::string& id) {
        model::Asset asset = MediaProbe().probe(movie.string(), id, false, std::nullopt).value().asset;
        asset.locator = model::Locator{"external", movie.string()};
        return asset;
    };
    model::RenderPlan plan;
    plan.output = model::Output{W, H, 30, 48000};
    plan.assets = {asset_of(source, "c"), asset_of(*sources / "a.mp4", "a")};
    const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    plan.spans = {model::RenderSpan{"s1", "s1", "s1", "c", range(time(0, 1), time(1, 1)), range(time(0, 1), time(1, 1)),
                                    true, true, 1, fit},
                  model::RenderSpan{"s2", "s2", "s2", "a", range(time(0, 1), time(1, 2)), range(time(1, 1), time(3, 2)),
                                    true, true, 1, fit}};
    plan.duration = time(3, 2);
    auto plain = MediaComposer().prepare(plan, std::nullopt);
    ASSERT_TRUE(plain) << plain.error().message;
    plan.captions = {model::CaptionCue{"c1", {}, "Hello there", range(time(0, 1), time(1, 2)), 0.5, 0.8, 60, 0.8}};
    auto captioned = MediaComposer().prepare(plan, std::nullopt);
    ASSERT_TRUE(captioned) << captioned.error().message;
    ASSERT_EQ((*captioned)->captionGeometry().size(), 1u);
    const auto box = (*captioned)->captionGeometry().front();
    // Rows and columns a few pixels clear of the box (the encoder's blocks around the caption's edges aside).
    const auto clear_of_box = [&](int x, int y) {
        return x < box.x - 24 || x > box.x + box.width + 24 || y < box.y - 24 || y > box.y + box.height + 24;
    };

    testing::TestFolder out;
    std::vector<std::string> luma;
    for (const auto& prepared : {*plain, *captioned}) {
        const auto file = out / (prepared == *plain ? "plain.mp4" : "captioned.mp4");
        auto receipt = MediaExporter().exportComposition(*prepared, file);
        ASSERT_TRUE(receipt) << receipt.error().message;
        EXPECT_EQ(receipt->writtenVideoFrames, 45);
        luma.push_back(decode(file));
        ASSERT_EQ(luma.back().size(), std::size_t(45 * W * H));
    }
    for (int n = 0; n < 30; ++n) {
        SCOPED_TRACE(n);
        double plainAway = 0, captionedAway = 0, captionedInside = 0;
        std::int64_t away = 0, inside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t at = std::size_t(n) * W * H + std::size_t(y) * W + std::size_t(x);
                const auto differs = [&](const std::string& frames) {
                    return std::abs(int(std::uint8_t(frames[at])) - int(std::uint8_t(original[at])));
                };
                if (clear_of_box(x, y)) {
                    plainAway += differs(luma[0]);
                    captionedAway += differs(luma[1]);
                    ++away;
                } else if (x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height) {
                    captionedInside += differs(luma[1]);
                    ++inside;
                }
            }
        EXPECT_LT(plainAway / double(away), 2.0);
        EXPECT_LT(captionedAway / double(away), 2.0);
        if (n < 15) {
            EXPECT_GT(captionedInside / double(inside), 10.0) << "no caption";
        } else {
            EXPECT_LT(captionedInside / double(inside), 2.0) << "a caption after its end";
        }
    }
    // The other piece: the grey 64×48 picture fitted across the whole width, black bars above and below it.
    for (const auto& frames : luma) {
        const std::size_t last = std::size_t(44) * W * H;
        EXPECT_LT(std::uint8_t(frames[last + std::size_t(50) * W + W / 2]), 24);
        EXPECT_GT(std::uint8_t(frames[last + std::size_t(H / 2) * W + 10]), 60);
    }
}

// The same composition and settings make the same bytes, whatever else the machine is doing: the file's layout
// follows the streams' times, not which encoder thread ran ahead. The second export runs beside busy threads. 15 s:
// long enough for one stream to run 10 s ahead of the other, where a muxer left to itself writes what it holds.
TEST_F(Exporting, TheSameProjectExportsToTheSameBytesUnderLoad) {
    const auto prepared = composition(10);
    testing::TestFolder out;
    MediaExportOptions options;
    options.loudness = LoudnessTarget::reel;
    auto quiet = MediaExporter().exportComposition(*prepared, out / "quiet.mp4", options);
    ASSERT_TRUE(quiet) << quiet.error().message;
    {
        std::vector<std::jthread> busy;
        for (unsigned i = 0; i < std::max(2U, std::thread::hardware_concurrency()); ++i)
            busy.emplace_back([](std::stop_token stop) {
                volatile double sink = 1;
                while (!stop.stop_requested())
                    for (int k = 0; k < 10000; ++k) sink = sink * 1.0000001 + 1e-9;
            });
        auto loaded = MediaExporter().exportComposition(*prepared, out / "loaded.mp4", options);
        ASSERT_TRUE(loaded) << loaded.error().message;
    }
    const std::string first = testing::read_file(out / "quiet.mp4");
    ASSERT_GT(first.size(), 1000U);
    EXPECT_TRUE(first == testing::read_file(out / "loaded.mp4")) << "the two exports differ";
}

TEST(ExportReceipt, TheLoudnessSummarySaysWhatTheFileReachedAndWhichCapStoppedIt) {
    struct Case {
        const char* name;
        std::optional<LoudnessMeasurement> reached;
        std::optional<std::string> cappedBy;
        std::optional<std::string> summary;
    };
    const Case cases[] = {
        {"reached", LoudnessMeasurement{-14.04, -1.25}, std::nullopt, "\u221214.0 LUFS, true peak \u22121.3 dBTP"},
        {"peaks in the way", LoudnessMeasurement{-16.12, -1.5}, "maximumLimiting",
         "\u221216.1 LUFS, true peak \u22121.5 dBTP (its peaks hold it below \u221214.0 LUFS)"},
        {"too quiet", LoudnessMeasurement{-20.0, -9.96}, "maximumBoost",
         "\u221220.0 LUFS, true peak \u221210.0 dBTP (raised by the most allowed, 20 dB, it stays below \u221214.0 "
         "LUFS)"},
        {"no gated loudness", LoudnessMeasurement{std::nullopt, -0.04}, std::nullopt, "true peak 0.0 dBTP"},
        {"silence", LoudnessMeasurement{}, std::nullopt, std::nullopt},
        {"nothing reached", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaExportLoudness loudness{LoudnessTarget::reel, {}, 0.0, std::nullopt, c.reached, c.cappedBy};
        EXPECT_EQ(loudness_summary(loudness), c.summary);
    }
}

// Not a test of its own: the child that AKilledExportLeavesNothingBehindTheNextExport starts and kills.
TEST_F(Exporting, ExportsUntilKilled) {
    const char* destination = std::getenv("TESSARY_EXPORT_UNTIL_KILLED");
    if (!destination) GTEST_SKIP() << "started by another test only";
    const auto prepared = composition(40);
    (void)MediaExporter().exportComposition(*prepared, destination);
}

TEST_F(Exporting, AKilledExportLeavesNothingBehindTheNextExport) {
    testing::TestFolder out;
    // What must survive every sweep: a user's files of similar names, a link with our name, and the file of an
    // export that is still running (it holds its lock).
    out.write(".tessary-export-notes.mp4", "user");
    out.write(".tessary-export-0f3c2b1a-9d4e-4c5b-8a7f-112233445566.mp4", "user");
    out.write("outside.mp4", "outside");
    fs::create_symlink(out / "outside.mp4", out / ".tessary-export-11111111-2222-4333-8444-555555555555.mp4");
    const fs::path running = out.write(".tessary-export-22222222-3333-4444-8555-666666666666.mp4", "running");
    const int runningFd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(runningFd, 0);
    ASSERT_EQ(::flock(runningFd, LOCK_EX), 0);
    const auto before = names(out.path());

    platform::SpawnRequest request;
    request.program = "/proc/self/exe";
    request.arguments = {"--gtest_filter=Exporting.ExportsUntilKilled"};
    // The killed child cannot remove its own temporary folders (its sources, its pictures): it makes them in one
    // of ours.
    const testing::TestFolder childTemporary;
    request.environment = {"TESSARY_EXPORT_UNTIL_KILLED=" + (out / "Killed.mp4").string(),
                           "TMPDIR=" + childTemporary.path().string()};
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("TMPDIR=")) request.environment->emplace_back(*entry);
    request.group = platform::ProcessGroup::inherit;
    request.errors = platform::ErrorOutput::inherit;
    // Its standard output (a few lines of the test runner's) stays unread in the pipe.
    auto spawned = platform::ChildProcess::spawn(request);
    ASSERT_TRUE(spawned) << spawned.error().detail;
    platform::ChildProcess& child = *spawned->process;
    // Killed once its hidden file holds bytes: an export well under way.
    std::optional<fs::path> left;
    for (int wait = 0; wait < 120'000 && !left; ++wait) {
        for (const auto& entry : fs::directory_iterator(out.path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".tessary-export-") && !std::count(before.begin(), before.end(), name) &&
                fs::file_size(entry.path()) > 0)
                left = entry.path();
        }
        if (!left) std::this_thread::sleep_for(1ms);
    }
    child.signal(SIGKILL);
    (void)child.wait();
    ASSERT_TRUE(left) << "the child never started writing";
    ASSERT_TRUE(child.ending_signal());
    ASSERT_TRUE(fs::exists(*left)) << "the killed export left nothing to clean up";

    auto next = MediaExporter().exportComposition(*composition(), out / "Next.mp4");
    ASSERT_TRUE(next) << next.error().message;
    auto after = before;
    after.push_back("Next.mp4");
    std::sort(after.begin(), after.end());
    EXPECT_EQ(names(out.path()), after);
    EXPECT_EQ(testing::read_file(running), "running");
    EXPECT_EQ(testing::read_file(out / "outside.mp4"), "outside");
    // Once its export has gone, the last one is abandoned too.
    ::close(runningFd);
    EXPECT_EQ(remove_abandoned_exports(out.path()), 1);
    EXPECT_FALSE(fs::exists(running));
}

}  // namespace
}  // namespace tessary::media
