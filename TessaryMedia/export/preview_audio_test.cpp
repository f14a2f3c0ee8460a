// Preview audio snippets written into real M4A files, read back by ffprobe and ffmpeg: the frames of the range,
// levelled as the export would be, and nothing left behind when the snippet fails.
#include "TessaryMedia/export/preview_audio.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/export/media_previewer.hpp"
#include "TessaryMedia/export/testing/capture.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using testing::capture;

using testing::time;

// The file's audio decoded by ffmpeg to 48 kHz stereo floats.
std::vector<float> decoded(const fs::path& file) {
    // The raw samples stay beside the input, so the input should lie in a folder the test owns.
    const auto raw = file.string() + ".f32";
    if (!testing::run_tool({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-map", "0:a", "-f", "f32le", "-ar",
                            "48000", "-ac", "2", raw}))
        return {};
    const auto bytes = testing::read_file(raw);
    // Four bytes make one float, and left and right alternate, so callers halve the size to get
    // frames. A failed ffmpeg run gives an empty vector, which the callers' length checks reject.
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The timeline is 80 s at 48 kHz, so its audio ends at frame 3,840,000, which the clipped and
// refused ranges below run into.
TEST(AudioSnippetRange, FramesOfTheRequestedRange) {
    const auto minute = MediaRenderTiming::create(time(80, 1), 48000, 30).value();
    struct Case {
        const char* name;
        double start, end;
        AudioSnippetRange want;
    };
    // Capped: the start is frame 480,000 and 30 s add 1,440,000, short of the requested end at
    // 3,360,000. Rounded: a microsecond is 0.048 of a frame, so both ends round to 48,000 and the
    // end is raised to 48,001.
    const Case cases[] = {
        {"capped at 30 s", 10, 70, {480'000, 1'440'000, true}},
        {"inside the cap", 10, 20, {480'000, 480'000, false}},
        {"an end that rounds to the start", 1, 1 + 1e-6, {48'000, 1, false}},
        {"clipped to the audio", 79.5, 95, {3'816'000, 24'000, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto range = audio_snippet_range(minute, c.start, c.end);
        ASSERT_TRUE(range) << range.error().message;
        EXPECT_EQ(*range, c.want);
    }
    // 80 s is frame 3,840,000, equal to the total; a start exactly at the end is already refused.
    EXPECT_EQ(audio_snippet_range(minute, 80, 81).error().code, "frame_out_of_range");
}

// Builds its source media once for the whole suite. The tests only read those files and write into
// folders of their own.
class PreviewAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        sources = new testing::TestFolder();
        const auto wav = *sources / "tone.wav";
        // A volume of 0.03 is about -30.5 dB, far below the export's target, so a snippet that
        // skipped the levelling would fail the loudness check. -R keeps sox's output repeatable.
        ASSERT_TRUE(testing::run_tool({"sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth",
                                       "3", "sine", "440", "vol", "0.03"}));
        // The picture comes from the generated movie and the sound from the extra wav input, hence
        // the two maps.
        ASSERT_TRUE(testing::make_movie(*sources / "tone.mp4", "64x48", 3, {},
                                        {"-i", wav.string(), "-map", "0:v", "-map", "1:a", "-c:a", "aac"}));
        // No audio input is added here, which gives the composition without sound that the silence
        // test needs.
        ASSERT_TRUE(testing::make_movie(*sources / "mute.mp4", "64x48", 3));
    }
    static void TearDownTestSuite() { delete sources; }

    // The first two seconds of a made movie at 1080 x 1080, 30 fps.
    static std::shared_ptr<const MediaComposition> composition(const std::string& file) {
        auto probed = MediaProbe().probe((*sources / file).string(), "a", false, std::nullopt).value();
        model::Asset asset = probed.asset;
        asset.locator = model::Locator{"external", (*sources / file).string()};
        model::RenderPlan plan;
        plan.revision = 2;
        plan.output = model::Output{1080, 1080, 30, 48000};
        plan.assets = {asset};
        const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
        // The same range serves as both ranges of the span, so composition time equals source
        // time. Two of the file's three seconds are used, which leaves 96,000 audio frames at 48
        // kHz.
        const model::TimeRange whole{time(0, 1), time(2, 1)};
        plan.spans = {model::RenderSpan{"s1", "s1", "s1", "a", whole, whole, true, true, 1, fit}};
        plan.duration = time(2, 1);
        auto prepared = MediaComposer().prepare(plan, std::nullopt);
        // ASSERT_TRUE needs a function returning void, so a failed preparation is reported with
        // EXPECT_TRUE here.
        EXPECT_TRUE(prepared) << prepared.error().message;
        return *prepared;
    }

    static inline testing::TestFolder* sources = nullptr;
};

TEST_F(PreviewAudio, TheSnippetIsTheLevelledMixOfTheRange) {
    const auto prepared = composition("tone.mp4");
    testing::TestFolder out;
    auto render = MediaPreviewer::render(*prepared, 0.5, 1.5, 1, true, out.path());
    ASSERT_TRUE(render) << render.error().message;
    const auto file = out / "audio.m4a";
    ASSERT_TRUE(render->audio);
    EXPECT_EQ(*render->audio, (MediaPreviewAudio{file.string(), 0.5, 1.5, 48'000, false}));
    // The written object has "end" before "path" although to_json lists the path first; the search
    // string depends on that order.
    const auto json = platform::write_json(to_json(*render), platform::JsonStyle::compact).value();
    EXPECT_NE(json.find("\"audio\":{\"end\":1.5,\"path\":"), std::string::npos) << json;

    // ffprobe prints the fields in its own order, codec name before codec type, whatever order the
    // command asks for.
    EXPECT_EQ(capture("ffprobe -v error -show_entries stream=codec_type,codec_name,sample_rate,channels -of csv=p=0 '" +
                      file.string() + "'"),
              "aac,audio,48000,2\n");
    const auto samples = decoded(file);
    // An AAC frame holds 1024 samples per channel, so the decoded length may differ from the exact
    // count by up to one such frame.
    EXPECT_NEAR(double(samples.size() / 2), 48'000.0, 1024.0);
    // A steady tone 30 dB down comes out at the reel's -14 LUFS, as the export levels it.
    LoudnessMeter meter(2);
    meter.process(samples.data(), std::int64_t(samples.size() / 2));
    // The integrated loudness is optional and is dereferenced next, so the test has to end here
    // when there is none.
    ASSERT_TRUE(meter.measurement().integrated);
    EXPECT_NEAR(*meter.measurement().integrated, -14.0, 0.3);
}

TEST_F(PreviewAudio, ACompositionWithoutAudioGivesSilenceOfTheFullLength) {
    const auto prepared = composition("mute.mp4");
    testing::TestFolder out;
    // The request of 0 to 5 s outlasts the two-second composition. It is clipped to 96,000 frames,
    // and as the 30 s cap lies beyond that, the snippet is not marked truncated.
    auto snippet = MediaPreviewer::audioSnippet(*prepared, out / "audio.m4a", 0, 5);
    ASSERT_TRUE(snippet) << snippet.error().message;
    EXPECT_EQ(snippet->samples, 96'000);
    EXPECT_FALSE(snippet->truncated);
    const auto samples = decoded(out / "audio.m4a");
    EXPECT_NEAR(double(samples.size() / 2), 96'000.0, 1024.0);
    // Exact zeros are required, so neither levelling nor encoding may add even faint noise to
    // silence.
    for (const float v : samples) ASSERT_EQ(v, 0.0F);
}

// A mix that delivers what it was given, then ends, or fails.
class ScriptedMix final : public MixSource {
public:
    explicit ScriptedMix(std::deque<MediaResult<std::optional<AudioChunk>>> script) : m_script(std::move(script)) {}
    MediaResult<std::optional<AudioChunk>> next() override {
        // An empty optional inside a successful result means the mix has ended; a failure travels
        // as the error of a scripted item instead.
        if (m_script.empty()) return std::optional<AudioChunk>{};
        auto item = std::move(m_script.front());
        m_script.pop_front();
        return item;
    }
    void stop() override {}

private:
    std::deque<MediaResult<std::optional<AudioChunk>>> m_script;
};

TEST(WriteAudioSnippet, AReaderThatEndsIsNoFailureOneThatFailsEndsTheSnippet) {
    using Script = std::deque<MediaResult<std::optional<AudioChunk>>>;
    // Two floats per frame: 1000 stereo frames starting at the snippet's frame 0.
    const AudioChunk tone{0, std::vector<float>(2 * 1000, 0.25F)};
    // Starts at frame 3000, so after the first chunk frames 1000 to 2999 have no sound and must be
    // filled with silence.
    const AudioChunk later{3000, std::vector<float>(2 * 1000, 0.25F)};
    const MediaRenderError broken{"decoder_unavailable", "The source could not be decoded: read"};
    struct Case {
        const char* name;
        Script script;
        bool stopped;
        std::optional<std::string> error;
    };
    // The first script covers 1000 of 4800 frames and leaves 3800 to silence. The second repeats
    // the chunk at frame 0 after later material, which must not lengthen the file. The failing one
    // breaks after a good chunk, when the file already exists, while the stopped one returns
    // before any file is created.
    const Case cases[] = {
        {"ends before the count", Script{std::optional{tone}}, false, std::nullopt},
        {"a gap and an overlap", Script{std::optional{tone}, std::optional{later}, std::optional{tone}}, false,
         std::nullopt},
        {"fails", Script{std::optional{tone}, std::unexpected(broken)}, false, "decoder_unavailable"},
        {"stopped", Script{std::optional{tone}}, true, "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TestFolder out;
        // A fresh leveler per case keeps framesOut counting from zero.
        ExportLeveler leveler(0, true, -1.5);  // limiting: its lookahead must be flushed into the file
        std::stop_source stop;
        if (c.stopped) stop.request_stop();
        const auto file = out / "audio.m4a";
        auto written = write_audio_snippet(std::make_unique<ScriptedMix>(c.script), file, 4800, leveler,
                                           std::chrono::seconds(30), stop.get_token());
        if (c.error) {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code, *c.error);
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        ASSERT_TRUE(written) << written.error().message;
        // The exact count is checked at the leveler, because the decoded file is only accurate to
        // about one AAC frame.
        EXPECT_EQ(leveler.framesOut(), 4800);
        EXPECT_NEAR(double(decoded(file).size() / 2), 4800.0, 1024.0);
    }
    // A file already at the path is never written over nor removed.
    testing::TestFolder out;
    // Creation fails with file_error, the one code for which the file is not unlinked. The null
    // source plays no part, as nothing is fed before the writer exists.
    const auto taken = out.write("audio.m4a", "kept");
    ExportLeveler leveler(0, false, 0);
    auto written = write_audio_snippet(nullptr, taken, 4800, leveler);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, "file_error");
    EXPECT_EQ(testing::read_file(taken), "kept");
}

}  // namespace
}  // namespace tessary::media
