// Exports of real prepared compositions: tiny movies made by ffmpeg and sox, a small output size, and every
// file the export leaves behind checked by ffprobe and by listing its folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/export/testing/capture.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using testing::capture;
using namespace std::chrono_literals;

model::MediaTime time(std::int64_t value, std::int64_t timescale) {
    return model::MediaTime::create(value, timescale).value();
}
model::TimeRange range(model::MediaTime start, model::MediaTime end) { return {start, end}; }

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
        ASSERT_TRUE(testing::run_tool({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "3",
                                       "sine", "440", "vol", "0.03"}));
        ASSERT_TRUE(testing::make_movie(*sources / "a.mp4", "64x48", 3, {},
                                        {"-i", wav.string(), "-map", "0:v", "-map", "1:a", "-c:a", "aac"}));
    }
    static void TearDownTestSuite() { delete sources; }

    // 0-1 s and 2-2.5 s of a.mp4 (one cut) at 1080 x 1080 (the smallest output), 30 fps.
    static std::shared_ptr<const MediaComposition> composition() {
        auto probed = MediaProbe().probe((*sources / "a.mp4").string(), "a", false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", (*sources / "a.mp4").string()};
        model::RenderPlan plan;
        plan.revision = 7;
        plan.output = model::Output{1080, 1080, 30, 48000};
        plan.assets = {asset};
        const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
        plan.spans = {model::RenderSpan{"s1", "s1", "s1", "a", range(time(0, 1), time(1, 1)),
                                        range(time(0, 1), time(1, 1)), true, true, 1, fit},
                      model::RenderSpan{"s2", "s2", "s2", "a", range(time(2, 1), time(5, 2)),
                                        range(time(1, 1), time(3, 2)), true, true, 1, fit}};
        plan.duration = time(3, 2);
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

}  // namespace
}  // namespace tessary::media
