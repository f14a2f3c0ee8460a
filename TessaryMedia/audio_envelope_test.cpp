/*
 * Checks the envelope first on made-up arrays whose answers can be worked out by hand, then on
 * real files built with command line tools in a test folder. The silence tests share one helper
 * with one set of arguments, so synthetic levels and decoded speech are judged by the same
 * thresholds. The tests that make files depend on those tools, and a tool that fails ends the test
 * at that step, before anything is decoded.
 */
#include "TessaryMedia/audio_envelope.hpp"

#include "TessaryMedia/testing/test_media.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::media {
namespace {

using testing::run_tool;
using testing::TestFolder;

// The library's arguments.
std::vector<SecondsRange> library_silences(const AudioEnvelope& envelope) {
    // With speech at -20 dBFS these give a threshold of max(-80, -20 - 40) = -60, and a release 3
    // dB higher at -57. The minimum of 0.4 s is 20 windows.
    return envelope.silences(-40, 3, -80, 0.4, 0.35f, 12);
}

TEST(AudioEnvelope, LevelsOfWindowsAndTails) {
    struct Case {
        std::size_t samples;
        std::size_t levels;
    };
    // 16159 samples are 50 windows and a tail of 159, which is dropped; one sample more makes the
    // tail 160, half a window, and gives the 51st level.
    for (const Case& c : {Case{16000, 50}, Case{16159, 50}, Case{16160, 51}, Case{159, 0}, Case{160, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(AudioEnvelope::levelsOf(std::vector<float>(c.samples, 0.5f)).size(), c.levels);
    }
    for (float level : AudioEnvelope::levelsOf(std::vector<float>(960, 0.0f))) EXPECT_EQ(level, -160.0f);
    // Squaring loses the sign, so a constant -1 has an RMS of 1 and a level of 0 dB. A constant
    // 0.1 gives 20·log10(0.1) = -20.
    const auto full = AudioEnvelope::levelsOf(std::vector<float>(320, -1.0f));
    ASSERT_EQ(full.size(), 1u);
    EXPECT_NEAR(full[0], 0.0f, 1e-6);
    EXPECT_NEAR(AudioEnvelope::levelsOf(std::vector<float>(320, 0.1f))[0], -20.0f, 1e-4);
    EXPECT_EQ(AudioEnvelope::levelsOf(std::vector<float>(320, 1e-12f))[0], -160.0f);  // -240 dB, floored
}

TEST(AudioEnvelope, SilencesFollowThresholdsAndHysteresis) {
    // Each pair is a level and the number of windows it lasts, so {-20, 50} is one second of
    // speech.
    const auto levels = [](std::initializer_list<std::pair<float, int>> runs) {
        std::vector<float> out;
        for (auto [level, count] : runs) out.insert(out.end(), std::size_t(count), level);
        return out;
    };
    struct Case {
        const char* name;
        AudioEnvelope envelope;
        std::vector<SecondsRange> want;
    };
    // In the gap cases over a tenth of the windows are at -70, so the floor guard applies as well:
    // -70 + min(0.35 × 50, 10) = -60, the same threshold as -20 - 40. The first member of an
    // envelope is its start, which is why 30 quiet windows from 1 end at 1 + 30 × 0.02 = 1.6.
    const Case cases[] = {
        {"no levels", {0, {}}, {}},
        {"a lone quiet window is too short", {0, {-100}}, {}},
        {"all below the ceiling: one silence from start", {1, levels({{-100, 30}})}, {{1, 1.6}}},
        {"a gap in speech", {0, levels({{-20, 50}, {-70, 25}, {-20, 50}})}, {{1.0, 1.5}}},
        {"exactly the minimum is kept", {0, levels({{-20, 50}, {-70, 20}, {-20, 50}})}, {{1.0, 1.4}}},
        {"one window short of it is not", {0, levels({{-20, 50}, {-70, 19}, {-20, 50}})}, {}},
        // t = -60 (95th percentile -20, less 40; too few quiet windows for the floor guard): a level of
        // exactly t never starts a silence.
        {"a level equal to the threshold", {0, levels({{-20, 150}, {-60, 30}, {-20, 150}})}, {}},
        // Release u = t + 3 = -57: a window at exactly -57 keeps the silence open, -56 ends it.
        {"a level equal to the release",
         {0, levels({{-20, 50}, {-70, 10}, {-57, 1}, {-70, 10}, {-56, 1}, {-20, 50}})},
         {{1.0, 1.42}}},
        // A noisy floor (10th percentile -45) with speech at -20: threshold raised to -45 + 8.75.
        {"the noise floor guard", {0, levels({{-20, 100}, {-45, 30}, {-20, 100}})}, {{2.0, 2.6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = library_silences(c.envelope);
        // Asserted, not just expected, because the loop below uses the positions of `got` to index
        // `want`.
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].lowerBound, c.want[i].lowerBound, 1e-9);
            EXPECT_NEAR(got[i].upperBound, c.want[i].upperBound, 1e-9);
        }
    }
}

TEST(AudioEnvelope, ReadsSpeechAndFindsTheMadeGap) {
    TestFolder folder;
    // One second of speech, one of digital silence, one of speech again.
    const auto speech = folder / "speech.wav", chunk = folder / "chunk.wav", padded = folder / "padded.wav";
    const auto made = folder / "made.wav";
    ASSERT_TRUE(run_tool({"espeak-ng", "-w", speech.string(), "hello world, this is a test of speech"}));
    // Quiet before the first word is stripped ahead of the trim. Left in, it would lengthen the
    // gap when the chunk is played a second time, and the silence would end after 2.0 s.
    ASSERT_TRUE(run_tool({"sox", "-R", speech.string(), chunk.string(), "rate", "16000", "silence", "1", "0.02", "0.5%",
                          "trim", "0", "1.0"}));
    ASSERT_TRUE(run_tool({"sox", "-R", chunk.string(), padded.string(), "pad", "0", "1"}));
    // Given several inputs, sox joins them end to end: the padded chunk fills 0 to 2 s and the
    // plain chunk 2 to 3 s.
    ASSERT_TRUE(run_tool({"sox", "-R", padded.string(), chunk.string(), made.string()}));
    struct Case {
        const char* name;
        std::vector<std::string> codec;
        double tolerance;
    };
    // PCM keeps every sample in place; AAC's encoder blurs the edges of the gap slightly.
    for (const Case& c : {Case{"pcm.mov", {"-c:a", "pcm_s16le"}, 0.02}, Case{"aac.m4a", {"-c:a", "aac"}, 0.04}}) {
        SCOPED_TRACE(c.name);
        const auto movie = folder / c.name;
        std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-i", made.string(), "-ar", "44100"};
        arguments.insert(arguments.end(), c.codec.begin(), c.codec.end());
        arguments.push_back(movie.string());
        ASSERT_TRUE(run_tool(arguments));
        auto envelope = AudioEnvelope::read(movie);
        ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
        EXPECT_EQ(envelope->start, 0);
        // Three seconds are 150 windows of 20 ms; the slack of 2 allows the decoded length to
        // differ by 40 ms.
        EXPECT_NEAR(double(envelope->levels.size()), 150, 2);
        const auto silences = library_silences(*envelope);
        ASSERT_EQ(silences.size(), 1u);
        EXPECT_NEAR(silences[0].lowerBound, 1.0, c.tolerance);
        EXPECT_NEAR(silences[0].upperBound, 2.0, c.tolerance);
    }
}

TEST(AudioEnvelope, VideoOnlyMoviesHaveNoLevelsAndOtherFilesFail) {
    TestFolder folder;
    const auto movie = folder / "silent.mp4";
    ASSERT_TRUE(testing::make_movie(movie, "64x48", 0.5));
    auto envelope = AudioEnvelope::read(movie);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(*envelope, AudioEnvelope{});

    auto missing = AudioEnvelope::read(folder / "missing.mov");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "file_error");
    // The name ends like a movie's but the content is text, so the failure comes from opening the
    // file and not from decoding its sound.
    auto text = AudioEnvelope::read(folder.write("text.mov", "not a movie at all"));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().code, "file_error");

    std::stop_source stop;
    // The stop is requested before reading starts, on the movie that was read without error above,
    // so the token is what makes this call fail.
    stop.request_stop();
    auto cancelled = AudioEnvelope::read(movie, stop.get_token());
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().code, "cancelled");
}

}  // namespace
}  // namespace tessary::media
