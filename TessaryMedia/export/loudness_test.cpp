/*
 * Checks the meter, the leveler and the levelling decision on tones, noise and synthesised speech,
 * with libebur128 as an independent reference. Helpers build interleaved stereo buffers that the
 * tests join with +. One buffer can then be measured by both implementations, run through an
 * ExportLeveler, or replayed as a mix source. The speech cases run the espeak-ng and sox tools.
 */
#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

#include "TessaryMedia/export/export_leveler.hpp"
#include "TessaryMedia/export/loudness_meter.hpp"
#include "TessaryMedia/export/loudness_pass.hpp"
#include "TessaryMedia/testing/test_media.hpp"

namespace tessary::media {
namespace {

using Samples = std::vector<float>;

Samples sine(double seconds, double frequency, double amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    Samples out(2 * frames);
    // Both channels get the same value and the phase starts at 0 in each call. An amplitude of 0
    // gives zero samples, which the tests use as gaps.
    for (std::size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * i / 48000.0));
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

// The fixed default seed makes repeated calls return the same samples. Left and right are separate
// draws, so unlike in sine() the channels differ.
Samples noise(double seconds, double amplitude, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0F, 1.0F);
    Samples out(2 * static_cast<std::size_t>(seconds * 48000));
    for (auto& v : out) v = static_cast<float>(amplitude) * uniform(random);
    return out;
}

// Samples is just an alias of std::vector<float>, so this operator is found because the tests
// share its namespace, not through its argument types.
Samples operator+(Samples a, const Samples& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Samples scaled(Samples a, float gain) {
    for (auto& v : a) v *= gain;
    return a;
}

// Speech by espeak-ng, made 48 kHz stereo float by sox.
Samples speech(const testing::TestFolder& folder) {
    const auto wav = folder / "speech.wav";
    const auto raw = folder / "speech.f32";
    if (!testing::run_tool({"espeak-ng", "-w", wav.string(), "Loudness is measured over gated blocks of speech."}) ||
        !testing::run_tool(
            {"sox", wav.string(), "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", raw.string()}))
        return {};
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The raw file has no header, so its size over 4 is the sample count. memcpy moves the bytes
    // without reading a char buffer through a float pointer.
    Samples out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The default chunk of 1000 frames does not divide 4800, so sub-block boundaries fall inside
// chunks as well as between them.
LoudnessMeasurement ours(const Samples& samples, std::size_t chunk = 1000) {
    LoudnessMeter meter(2);
    const auto frames = samples.size() / 2;
    for (std::size_t at = 0; at < frames; at += chunk)
        meter.process(samples.data() + 2 * at, static_cast<std::int64_t>(std::min(chunk, frames - at)));
    return meter.measurement();
}

struct Oracle {
    double integrated;
    double truePeak;
};

Oracle oracle(const Samples& samples) {
    // libebur128 answers only the queries whose modes are requested here.
    auto* state = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_float(state, samples.data(), samples.size() / 2);
    Oracle result{};
    ebur128_loudness_global(state, &result.integrated);
    double left = 0, right = 0;
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    // The library reports a linear peak for each channel; the larger one in decibels matches what
    // the meter returns.
    result.truePeak = 20 * std::log10(std::max(left, right));
    ebur128_destroy(&state);
    return result;
}

// The leveler is taken by reference so that a test can read its counters afterwards. It is used up
// by the call, because finish() ends the stream.
Samples levelled(ExportLeveler& leveler, const Samples& samples, std::size_t chunk) {
    std::vector<std::int16_t> out;
    const auto frames = samples.size() / 2;
    for (std::size_t at = 0; at < frames; at += chunk) {
        const auto& part =
            leveler.level(samples.data() + 2 * at, static_cast<std::int64_t>(std::min(chunk, frames - at)));
        out.insert(out.end(), part.begin(), part.end());
    }
    // Appends what the lookahead still holds; without it a limited result would be shorter than
    // its input.
    const auto& rest = leveler.finish();
    out.insert(out.end(), rest.begin(), rest.end());
    Samples result(out.size());
    // The same factor as in the measuring pass, so measuring this result sees the values that pass
    // would see.
    for (std::size_t i = 0; i < out.size(); ++i) result[i] = static_cast<float>(out[i]) * 3.0518509e-05F;
    return result;
}

// A mix held in memory, handed out in fixed chunks.
class MemorySource final : public MixSource {
public:
    MemorySource(Samples samples, std::size_t chunk) : m_samples(std::move(samples)), m_chunk(chunk) {}
    MediaResult<std::optional<AudioChunk>> next() override {
        const auto frames = m_samples.size() / 2;
        // Also covers an empty buffer, which ends at once.
        if (m_at >= frames) return std::optional<AudioChunk>{};
        const auto take = std::min(m_chunk, frames - m_at);
        AudioChunk chunk{static_cast<std::int64_t>(m_at),
                         Samples(m_samples.begin() + 2 * m_at, m_samples.begin() + 2 * (m_at + take))};
        m_at += take;
        return std::optional<AudioChunk>{std::move(chunk)};
    }
    // next() never waits, so there is nothing to interrupt.
    void stop() override {}

private:
    Samples m_samples;
    std::size_t m_chunk;
    // Counts frames; sample offsets are twice as large.
    std::size_t m_at = 0;
};

MixSourceFactory memory(const Samples& samples, std::size_t chunk = 4800) {
    // The factory holds its own copy of the samples and each call starts again at frame 0, which
    // leveling() needs because it may open the mix twice.
    return [samples, chunk] { return std::make_unique<MemorySource>(samples, chunk); };
}

TEST(LoudnessMeterTest, AgreesWithLibebur128OnTonesNoiseSpeechAndGaps) {
    testing::TestFolder folder;
    const auto voice = speech(folder);
    ASSERT_FALSE(voice.empty());
    // The two-tone case exercises both gates. The gap falls to the absolute one. Two tones of
    // equal length put the mean about 3 dB below the louder, so the relative gate sits about 13 dB
    // below it and drops the second tone, which is 20 dB down.
    const std::vector<std::pair<const char*, Samples>> cases = {
        {"997 Hz at 0.1", sine(5, 997, 0.1)},
        {"100 Hz loud", sine(3, 100, 0.8)},
        {"8 kHz", sine(3, 8000, 0.3)},
        {"noise", noise(4, 0.5)},
        {"speech", voice},
        {"tone, long gap, tone", sine(2, 440, 0.5) + sine(3, 440, 0) + sine(2, 440, 0.05)},
        {"quiet speech after loud noise", noise(2, 0.9) + scaled(voice, 0.05F)},
    };
    for (const auto& [name, samples] : cases) {
        SCOPED_TRACE(name);
        const auto measured = ours(samples);
        const auto expected = oracle(samples);
        ASSERT_TRUE(measured.integrated);
        EXPECT_NEAR(*measured.integrated, expected.integrated, 0.1);
        // The two oversampling filters differ near the Nyquist frequency, where broadband noise has content.
        ASSERT_TRUE(measured.truePeak);
        EXPECT_NEAR(*measured.truePeak, expected.truePeak, 0.6);
    }
    // Two channels of mean square 0.005 each: -20 LUFS and -20 dBTP.
    const auto reference = ours(sine(5, 997, 0.1));
    // 0.1 squared over 2 is 0.005; both channels give 0.01, or -20 dB. The weighting gains about
    // 0.69 dB at 997 Hz, which cancels the -0.691 in the loudness formula.
    EXPECT_NEAR(*reference.integrated, -20.0, 0.05);
    EXPECT_NEAR(*reference.truePeak, -20.0, 0.05);
}

TEST(LoudnessMeterTest, SilenceShortMixesAndChunkingEdges) {
    // Zeros give no peak above 0 and no block with energy, so both values stay absent.
    EXPECT_EQ(ours(sine(3, 440, 0)), LoudnessMeasurement{});
    const auto shortMix = ours(sine(0.35, 440, 0.5));  // three sub-blocks: no block at all
    EXPECT_FALSE(shortMix.integrated);
    ASSERT_TRUE(shortMix.truePeak);
    EXPECT_NEAR(*shortMix.truePeak, 20 * std::log10(0.5), 0.05);
    // Silence through processSilence is the same as zeros through process.
    LoudnessMeter meter(2);
    const auto tone = sine(1, 440, 0.2);
    meter.process(tone.data(), 48000);
    meter.processSilence(100'000);
    meter.process(tone.data(), 48000);
    const auto zeros = Samples(2 * 100'000, 0.0F);
    const auto fed = ours(tone + zeros + tone, 4096);
    // The peak can be compared exactly: each oversampled value sums the same 32 products in the
    // same order wherever the chunks are cut. Energy is summed by segment, so its rounding may
    // differ.
    EXPECT_EQ(meter.measurement().truePeak, fed.truePeak);
    EXPECT_NEAR(*meter.measurement().integrated, *fed.integrated, 1e-9);
    // Chunk sizes change the order of additions at most: the result stays within rounding.
    const auto voice = noise(3, 0.3);
    EXPECT_NEAR(*ours(voice, 1).integrated, *ours(voice, 4800).integrated, 1e-9);
}

TEST(LoudnessTargetTest, GainsOfTheReelTarget) {
    const auto& reel = LoudnessTarget::reel;
    EXPECT_EQ(reel.limiterCeiling(), -1.5);
    // From -20 to the target of -14 takes 6 dB, and a peak of -10 then reaches only -4. With a
    // peak of -4, as in the next line, 6 dB would reach 2, so the gain stops at 2.5, right on the
    // ceiling of -1.5.
    EXPECT_DOUBLE_EQ(reel.gain({-20.0, -10.0}), 6.0);
    EXPECT_DOUBLE_EQ(reel.gain({-20.0, -4.0}), 2.5);
    EXPECT_DOUBLE_EQ(reel.limitedGain({-20.0, -4.0}), 6.0);
    // Even with limiting the gain is bounded: 2 + 2.5 is 4.5, which is 6 dB over the ceiling.
    EXPECT_DOUBLE_EQ(reel.limitedGain({-20.0, 2.0}), 2.5);
    EXPECT_DOUBLE_EQ(reel.gain({std::nullopt, 3.0}), 0.0);
    // The target asks for 46 dB here, but the boost is capped at 20.
    EXPECT_DOUBLE_EQ(reel.gain({-60.0, -50.0}), 20.0);
    EXPECT_DOUBLE_EQ(reel.gain({-3.0, -5.0}), -11.0);
    EXPECT_EQ(limiter_reduction(1.0F), 0.0);
    // Half is 6.0206 dB, so this exact comparison expects a value rounded to hundredths.
    EXPECT_EQ(limiter_reduction(0.5F), 6.02);
}

TEST(ExportLevelerTest, WithoutLimitingIsAConversionToSixteenBits) {
    ExportLeveler leveler(0, false, 0);
    const Samples samples = {1.0F, -1.0F, 1.5F, -1.5F, 0.5F / 32767, -0.5F / 32767, 0.25F, 0.0F};
    const auto& out = leveler.level(samples.data(), 4);
    // The scale is 32767, so -1.0 gives -32767 and only a clamped value reaches -32768. Half a
    // step rounds away from zero, and 0.25 is 8191.75, rounded to 8192.
    EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32767, 32767, -32768, 1, -1, 8192, 0}));
    EXPECT_TRUE(leveler.finish().empty());
    EXPECT_EQ(leveler.level(samples.data(), 0).size(), 0U);
}

TEST(ExportLevelerTest, LimiterKeepsEveryFrameIsChunkIndependentAndHoldsTheCeiling) {
    const auto loud = sine(2, 3000, 0.9) + noise(1, 1.0) + sine(1, 200, 0.2);
    const double gain = 6.0;
    ExportLeveler whole(gain, true, -1.5);
    // A chunk size of loud.size() exceeds the frame count, so the whole buffer goes through in one
    // call.
    const auto reference = levelled(whole, loud, loud.size());
    EXPECT_EQ(reference.size(), loud.size());
    EXPECT_EQ(whole.framesOut(), whole.framesIn());
    // Shows that the limiter did act; without that, the comparisons below would say little about
    // it.
    EXPECT_LT(whole.smallest(), 1.0F);
    for (const std::size_t chunk : {1U, 7U, 113U, 4096U, 10'000U}) {
        SCOPED_TRACE(chunk);
        ExportLeveler leveler(gain, true, -1.5);
        // Compared exactly, down to single-frame chunks: the gain must not depend on where the
        // caller cuts the stream.
        EXPECT_EQ(levelled(leveler, loud, chunk), reference);
    }
    EXPECT_LE(*ours(reference).truePeak, -1.5 + 0.01);
    // The quiet tail after the limiter released is the input at the full gain.
    const auto tail = reference.size() - 2 * 4800;
    EXPECT_NEAR(reference[tail + 1], loud[tail + 1] * std::pow(10.0, gain / 20), 2.0 / 32767);
}

TEST(LevelingTest, QuietAndLoudMixesReachTheTarget) {
    testing::TestFolder folder;
    const auto voice = speech(folder);
    // The quiet tone needs roughly 16 dB and still peaks far below the ceiling, so it takes the
    // path without a limiter. The noise case puts a 10 ms full-scale burst into an otherwise quiet
    // mix, which gives it a high peak.
    const std::vector<std::pair<const char*, Samples>> cases = {
        {"quiet tone at -30 dBFS", sine(6, 440, std::pow(10.0, -30 / 20.0))},
        {"loud speech", scaled(voice, 0.9F / 0.5F)},
        {"quiet speech", scaled(voice, 0.25F)},
        {"peaky noise bursts", noise(1, 0.05) + noise(0.01, 1.0) + noise(3, 0.05)},
    };
    for (const auto& [name, samples] : cases) {
        SCOPED_TRACE(name);
        const auto total = static_cast<std::int64_t>(samples.size() / 2);
        auto decision = leveling(memory(samples), total, LoudnessTarget::reel, std::chrono::seconds(5));
        ASSERT_TRUE(decision.has_value()) << decision.error().message;
        ASSERT_TRUE(decision->has_value());
        auto& leveler = *(*decision)->leveler;
        const auto out = levelled(leveler, samples, 4800);
        ASSERT_EQ(out.size(), samples.size());
        // Only the path without a limiter must hit the target within 0.1. Limiting costs loudness
        // and the make-up gain is capped, so on that path the ceiling is what is checked.
        if (!leveler.limiting()) {
            EXPECT_NEAR(oracle(out).integrated, -14.0, 0.1);
        } else {
            // Within 0.01 dB: neighbouring frames carry slightly different gains inside the interpolation
            // window, and the samples are rounded to 16 bits after limiting.
            EXPECT_LE(*ours(out).truePeak, -1.5 + 0.01);
        }
        EXPECT_LE((*decision)->loudness.gain, LoudnessTarget::reel.maximumBoost);
    }
}

TEST(LevelingTest, NoMixNoDecisionAndSilenceGainsNothing) {
    auto none =
        leveling([] { return std::unique_ptr<MixSource>(); }, 48000, LoudnessTarget::reel, std::chrono::seconds(5));
    // The outer value says that no error occurred, the empty inner one that there was no mix to
    // measure.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // This mix does open, but as silence it has no integrated loudness, and the gain falls back to
    // 0.
    auto gain = loudnessGain(memory(Samples(2 * 48000, 0.0F)), 48000, LoudnessTarget::reel);
    ASSERT_TRUE(gain.has_value());
    EXPECT_EQ(*gain, 0.0);
}

// Chunks that leave gaps, overlap what was fed, run past the end or stop short all feed exactly `total` frames.
TEST(LoudnessPassTest, GapsOverlapsAndShortMixesFeedExactlyTheTotal) {
    class Scripted final : public MixSource {
    public:
        explicit Scripted(std::vector<AudioChunk> chunks) : m_chunks(std::move(chunks)) {}
        MediaResult<std::optional<AudioChunk>> next() override {
            if (m_at == m_chunks.size()) return std::optional<AudioChunk>{};
            return std::optional<AudioChunk>{m_chunks[m_at++]};
        }
        void stop() override {}
        std::vector<AudioChunk> m_chunks;
        std::size_t m_at = 0;
    };
    auto chunk = [](std::int64_t start, std::int64_t frames, float value) {
        return AudioChunk{start, Samples(static_cast<std::size_t>(2 * frames), value)};
    };
    Scripted source({chunk(10, 5, 1), chunk(12, 6, 2), chunk(30, 10, 3)});
    Samples fed;
    // Null samples are written out as zeros so that gaps can be compared like sound. The empty
    // onChunk is skipped by feed_mix(), and a default stop token never asks to stop.
    auto done = feed_mix(source, 35,
                         [&](const float* s, std::int64_t n) -> MediaResult<void> {
                             for (std::int64_t i = 0; i < 2 * n; ++i) fed.push_back(s ? s[i] : 0.0F);
                             return {};
                         },
                         {}, {});
    ASSERT_TRUE(done.has_value());
    Samples expected;
    auto add = [&](std::int64_t n, float v) { expected.insert(expected.end(), static_cast<std::size_t>(2 * n), v); };
    // The gap before frame 10 is silence, then the first chunk fills 10 to 14. The second starts
    // at 12, so 3 of its 6 frames are skipped. Silence covers 18 to 29, and the last chunk is cut
    // from 10 frames to 5: 10 + 5 + 3 + 12 + 5 = 35.
    add(10, 0), add(5, 1), add(3, 2), add(12, 0), add(5, 3);
    EXPECT_EQ(fed, expected);
}

}  // namespace
}  // namespace tessary::media
