// The export's sound under its true-peak ceiling as a player decodes it: recordings of nothing but short
// transients (beeps, claps, plosives) made by ffmpeg, sox and espeak-ng with AAC sound as phones write it, read
// through a composition, levelled and encoded as an export does and written into a real MP4, then decoded by
// FFmpeg and measured by libebur128 and by FFmpeg's own loudness meter.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/composition/testing/gui_environment.hpp"
#include "TessaryMedia/export/encoded_levelling.hpp"
#include "TessaryMedia/export/export_pass.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/export/testing/loudness_readings.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/testing/test_media.hpp"
#include "TessaryMedia/testing/test_time.hpp"

namespace tessary::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ffmpeg_reading;
using testing::libebur128_reading;

// Gray pictures in cadence, enough to make a file around the sound.
class GrayPictures final : public FrameSource {
public:
    explicit GrayPictures(std::int64_t count) : m_count(count) {}
    MediaResult<std::optional<TimedFrame>> next() override {
        if (m_next >= m_count) return std::optional<TimedFrame>{};
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb(90, 90, 90));
        return std::optional<TimedFrame>{TimedFrame{std::move(image), 1600 * m_next++}};
    }
    void stop() override {}

private:
    std::int64_t m_count;
    std::int64_t m_next = 0;
};

// A 64x48 movie of `seconds` with the sound of `input` (ffmpeg's input arguments: a file, or a lavfi source),
// AAC as a phone records it.
bool make_sound_movie(const fs::path& path, double seconds, const std::vector<std::string>& input) {
    std::vector<std::string> extra = input;
    extra.insert(extra.end(), {"-map", "0:v", "-map", "1:a", "-c:a", "aac", "-b:a", "256k", "-shortest"});
    return testing::make_movie(path, "64x48", seconds, {}, extra);
}

std::vector<std::string> lavfi(const std::string& source) { return {"-f", "lavfi", "-i", source}; }

// A beep of `ms` milliseconds at `hertz` every half second, starting at its cosine's peak (a hard onset), half
// scale, as both channels.
std::string beeps(int ms, int hertz) {
    const std::string beep = "if(lt(mod(n,24000)," + std::to_string(48 * ms) + "),0.5*cos(2*PI*" +
                             std::to_string(hertz) + "*mod(n,24000)/48000),0)";
    return "aevalsrc='" + beep + "|" + beep + "':s=48000:d=2";
}

// Hand claps: a burst of noise dying away in 5 ms, every 0.4 s, over a quiet room.
std::string claps() {
    const std::string clap = "0.8*(2*random(0)-1)*exp(-mod(n,19200)/240)*lt(mod(n,19200),4800)+0.002*(2*random(1)-1)";
    return "aevalsrc='" + clap + "|" + clap + "':s=48000:d=3";
}

struct Case {
    std::string name;
    fs::path movie;
    // Where the levelling must not leave the export quieter than its source, whatever its caps.
    bool neverQuieter = false;
};

class EncodedCeiling : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        (void)testing::gui_application();
        folder = new testing::TestFolder();
        const auto& f = *folder;
        for (const int hertz : {1000, 3000, 8000})
            for (const int ms : {5, 10, 15, 30}) {
                const std::string name = std::to_string(ms) + " ms beeps at " + std::to_string(hertz) + " Hz";
                cases.push_back({name, f / ("beeps-" + std::to_string(hertz) + "-" + std::to_string(ms) + ".mp4")});
                ASSERT_TRUE(make_sound_movie(cases.back().movie, 2, lavfi(beeps(ms, hertz)))) << name;
            }
        cases.push_back({"hand claps", f / "claps.mp4"});
        ASSERT_TRUE(make_sound_movie(cases.back().movie, 3, lavfi(claps())));

        // Speech full of plosives by espeak-ng, loud and close to the microphone.
        const auto said = f / "plosives.wav";
        const auto loud = f / "plosives-48k.wav";
        ASSERT_TRUE(
            testing::run_tool({"espeak-ng", "-w", said.string(),
                               "Peter Piper picked a peck of pickled peppers. Bob bought a big blue balloon."}));
        ASSERT_TRUE(
            testing::run_tool({"sox", "-R", said.string(), "-r", "48000", "-c", "2", loud.string(), "norm", "-0.5"}));
        cases.push_back({"plosive speech", f / "plosives.mp4"});
        ASSERT_TRUE(make_sound_movie(cases.back().movie, 5, {"-i", loud.string()}));
        // The same speech quiet: levelled without a cap in the way.
        const auto quiet = f / "quiet-48k.wav";
        ASSERT_TRUE(
            testing::run_tool({"sox", "-R", said.string(), "-r", "48000", "-c", "2", quiet.string(), "norm", "-12"}));
        cases.push_back({"quiet plain speech", f / "quiet.mp4"});
        ASSERT_TRUE(make_sound_movie(cases.back().movie, 5, {"-i", quiet.string()}));
        // Speech under clicks that carry its loudness, all under the ceiling: limiting the clicks while the speech
        // comes up into the gates makes the gated loudness fall as the gain grows.
        const auto clicks = f / "clicks.wav";
        const std::string click = "0.5*(2*random(0)-1)*lt(mod(n,48000),192)";
        ASSERT_TRUE(testing::run_tool({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "aevalsrc='" + click + "|" + click + "':s=48000:d=5", clicks.string()}));
        const auto mixed = f / "clicked-speech.wav";
        ASSERT_TRUE(testing::run_tool({"sox", "-R", "-m", "-v", "1", clicks.string(), "-v", "0.06", loud.string(),
                                       mixed.string(), "trim", "0", "5"}));
        cases.push_back({"speech under loud clicks", f / "clicked-speech.mp4", true});
        ASSERT_TRUE(make_sound_movie(cases.back().movie, 5, {"-i", mixed.string()}));
    }
    static void TearDownTestSuite() {
        cases.clear();
        delete folder;
    }

    static inline testing::TestFolder* folder = nullptr;
    static inline std::vector<Case> cases;
};

std::shared_ptr<const MediaComposition> whole(const fs::path& movie) {
    auto probed = MediaProbe().probe(movie.string(), "a", false, std::nullopt);
    EXPECT_TRUE(probed) << probed.error().message;
    if (!probed) return nullptr;
    model::RenderPlan plan;
    plan.output = model::Output{1080, 1080, 30, 48000};
    plan.assets = {probed->asset};
    plan.assets[0].locator = model::Locator{"external", movie.string()};
    const auto duration = probed->asset.duration;
    plan.spans = {model::RenderSpan{"s1", "s1", "s1", "a", testing::range(model::MediaTime::zero, duration),
                                    testing::range(model::MediaTime::zero, duration), true, true, 1,
                                    model::Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}}};
    plan.duration = duration;
    auto prepared = MediaComposer().prepare(plan, std::nullopt);
    EXPECT_TRUE(prepared) << prepared.error().message;
    return prepared ? *prepared : nullptr;
}

// Every case of short transients, levelled for the reel target: the written file decodes at most at -1.0 dBTP
// by both meters, and at -14 LUFS within half a unit unless its receipt names the cap that stopped it.
TEST_F(EncodedCeiling, TransientsStayUnderTheCeilingOnceEncoded) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto composition = whole(c.movie);
        ASSERT_TRUE(composition);
        const auto& timing = composition->timing();
        testing::TestFolder out;
        auto sound = level_and_encode(composition_mix(*composition), timing.audioSampleCount, LoudnessTarget::reel,
                                      out.path(), 30s);
        ASSERT_TRUE(sound) << sound.error().message;
        ASSERT_TRUE(sound->loudness);
        const MediaExportLoudness& loudness = *sound->loudness;
        ASSERT_TRUE(loudness.reached && loudness.reached->integrated && loudness.reached->truePeak);

        ExportFileRequest request;
        request.temporary = out / "export.mp4";
        request.settings = {.width = 64, .height = 48};
        const std::int64_t frames = (timing.audioSampleCount + 1599) / 1600;
        request.timing = {frames, 30, [](std::int64_t) -> MediaResult<std::int64_t> { return 1600; }};
        request.audioTotal = timing.audioSampleCount;
        request.video = std::make_shared<GrayPictures>(frames);
        request.sound = [track = sound->audio](std::stop_token) {
            return MediaResult<std::shared_ptr<const EncodedAudio>>(track);
        };
        auto counts = write_export_file(request);
        ASSERT_TRUE(counts) << counts.error().message;

        const auto decoded = testing::decoded_sound(request.temporary);
        ASSERT_GE(decoded.size() / 2, std::size_t(timing.audioSampleCount));
        const testing::LoudnessReading theirs = libebur128_reading(decoded);
        const testing::LoudnessReading ffmpeg = ffmpeg_reading(request.temporary);
        EXPECT_LE(theirs.truePeak, -1.0);
        EXPECT_LE(ffmpeg.truePeak, -1.0);
        // The receipt tells what the file holds.
        EXPECT_NEAR(*loudness.reached->integrated, theirs.integrated, 0.1);
        EXPECT_NEAR(*loudness.reached->truePeak, theirs.truePeak, 0.3);
        if (!loudness.cappedBy) {
            EXPECT_NEAR(theirs.integrated, -14.0, 0.5);
            EXPECT_NEAR(ffmpeg.integrated, -14.0, 0.5);
        } else {
            EXPECT_LT(theirs.integrated, -14.0 + 0.1) << "capped by " << *loudness.cappedBy;
        }
        if (c.neverQuieter) {
            ASSERT_TRUE(loudness.measured.integrated);
            EXPECT_GE(theirs.integrated, *loudness.measured.integrated - 0.2) << "gain " << loudness.gain;
        }
        // The figures of every case, in the test's XML report (--gtest_output=xml).
        char figures[200];
        std::snprintf(figures, sizeof figures,
                      "gain %.2f dB; reached %.2f LUFS %.2f dBTP; libebur128 %.2f LUFS %.2f dBTP; ffmpeg %.1f LUFS "
                      "%.1f dBTP%s",
                      loudness.gain, *loudness.reached->integrated, *loudness.reached->truePeak, theirs.integrated,
                      theirs.truePeak, ffmpeg.integrated, ffmpeg.truePeak,
                      loudness.cappedBy ? ("; capped by " + *loudness.cappedBy).c_str() : "");
        std::string key = c.name;
        for (char& letter : key)
            if (!std::isalnum(static_cast<unsigned char>(letter))) letter = '_';
        RecordProperty(key, figures);
    }
}

}  // namespace
}  // namespace tessary::media
