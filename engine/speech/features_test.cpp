/*
 * Checks the speech features against a slow reference computed in double and against cases whose
 * answers can be worked out by hand. Each test builds a shape with triangular mel filters, binds
 * it to a model, runs `compute_speech_features` and reads the results from `model->features` and
 * `model->frame_band_energy`. A second run on the same model replaces both vectors, so a test that
 * compares two runs copies the first result. The reference is handed the gain from
 * `input_level_gain`, so the comparison covers the transform and normalisation, while the gain has
 * a test of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/features.hpp"

namespace tessary::engine {
namespace {

using testing::SpeechShape;

using Bound = testing::BoundSpeech;
using testing::bind_speech;

// Triangular filters with edges spread evenly over the bins; the filter `silent` (if any) is zero everywhere.
std::vector<float> triangle_filters(int fft_size, int mels, int silent = -1) {
    const int bins = fft_size / 2 + 1;
    std::vector<float> out(size_t(bins) * mels, 0.0f);
    for (int m = 0; m < mels; ++m) {
        if (m == silent) continue;
        // Filter m rises from edge m to edge m + 1 and falls to edge m + 2, so neighbours overlap
        // by half. With 16 points and 3 mels there are 9 bins and the edges are 0, 2, 4, 6, 8:
        // filter 0 weighs bins 1, 2, 3 by 0.5, 1, 0.5. Bin 0 and the last bin get no weight from
        // any filter.
        const double lo = double(m) * (bins - 1) / (mels + 1);
        const double mid = double(m + 1) * (bins - 1) / (mels + 1);
        const double hi = double(m + 2) * (bins - 1) / (mels + 1);
        for (int b = 0; b < bins; ++b) {
            double w = 0.0;
            if (b > lo && b <= mid) w = (b - lo) / (mid - lo);
            if (b > mid && b < hi) w = (hi - b) / (hi - mid);
            out[size_t(b) * mels + m] = static_cast<float>(w);
        }
    }
    return out;
}

SpeechShape audio_shape(int fft, int window, int hop, int mels, int silent = -1) {
    SpeechShape s;
    s.fft_size = fft;
    s.window_length = window;
    s.hop_length = hop;
    s.mel_bins = mels;
    s.mel_filters = triangle_filters(fft, mels, silent);
    return s;
}

// The features computed from the definitions in double: a direct DFT of each window, the mel sums, the logarithm,
// the speech band in dB and the column normalisation.
struct Reference {
    std::vector<double> features;
    std::vector<double> band;
};

Reference reference_features(const SpeechModel& model, const std::vector<float>& x, double gain) {
    const AudioConfig& a = model.audio;
    const int n = a.fft_size, mels = a.mel_bins, bins = n / 2 + 1;
    const int frames = static_cast<int>(x.size()) / a.hop_length;
    const double hz = 16000.0 / n;
    // These starting values describe an empty range, so if no filter qualifies the band sum stays
    // zero.
    int band_first = mels, band_last = 0;
    for (int j = 0; j < mels; ++j) {
        const auto [lo, hi] = model.mel_ranges[j];
        // The whole filter has to fit inside 250 to 3500 Hz. At 512 points a bin is 31.25 Hz wide,
        // so the range must start at bin 8 or later and end at 112 or earlier.
        if (lo * hz >= 250.0 && hi * hz <= 3500.0) {
            band_first = std::min(band_first, j);
            band_last = j + 1;
        }
    }
    Reference r;
    r.features.assign(size_t(frames) * mels, 0.0);
    r.band.assign(frames, 0.0);
    std::vector<double> frame(n), power(bins);
    for (int i = 0; i < frames; ++i) {
        std::fill(frame.begin(), frame.end(), 0.0);
        for (int k = 0; k < a.window_length; ++k) {
            // Window position `window_length / 2` lands on sample i · hop. For the odd window of
            // 1023 that is position 511, exactly the peak of the window.
            const int64_t j = int64_t{i} * a.hop_length - a.window_length / 2 + k;
            // A skipped position keeps the zero from the fill above, which is how samples outside
            // the input and unusable ones become silence. The bounds are tested first because the
            // later conditions index `x`.
            if (j < 0 || j >= int64_t(x.size()) || !std::isfinite(x[j]) || std::fabs(x[j]) >= 65536.0f) continue;
            // The divisor is the length minus one, so the window is symmetric and zero at both
            // ends; it needs a length of at least 2.
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / (a.window_length - 1));
            // The windowed samples sit at the start of the frame and zeros fill it up to
            // `fft_size`. Where they sit does not matter to the power, since a circular shift
            // changes only the phase.
            frame[k] = gain * w * x[j];
        }
        for (int f = 0; f < bins; ++f) {
            double re = 0.0, im = 0.0;
            for (int t = 0; t < n; ++t) {
                re += frame[t] * std::cos(2.0 * std::numbers::pi * f * t / n);
                im -= frame[t] * std::sin(2.0 * std::numbers::pi * f * t / n);
            }
            power[f] = re * re + im * im;
        }
        double band = 0.0;
        for (int m = 0; m < mels; ++m) {
            double e = 0.0;
            for (int f = 0; f < bins; ++f) e += double(model.mel_filters[size_t(f) * mels + m]) * power[f];
            // The added 2^-24 keeps the logarithm finite: an empty filter or a silent frame gives
            // about -16.64.
            r.features[size_t(i) * mels + m] = std::log(e + std::ldexp(1.0, -24));
            if (m >= band_first && m < band_last) band += e;
        }
        // With no energy in the band this is 10 · log10(1e-30) = -300 dB, the value the silence
        // tests expect.
        r.band[i] = 10.0 * std::log10(band + 1e-30);
    }
    for (int m = 0; m < mels && frames > 0; ++m) {
        double mean = 0.0, spread = 0.0;
        for (int i = 0; i < frames; ++i) mean += r.features[size_t(i) * mels + m];
        mean /= frames;
        for (int i = 0; i < frames; ++i) spread += std::pow(r.features[size_t(i) * mels + m] - mean, 2);
        // The sample deviation divides by frames - 1, held to at least 1 so that a single frame
        // does not divide by zero. The small constant does the same for a column that never
        // changes.
        const double deviation = std::sqrt(spread / (std::max(frames, 2) - 1)) + 0.00001;
        for (int i = 0; i < frames; ++i) {
            double& v = r.features[size_t(i) * mels + m];
            v = (v - mean) / deviation;
        }
    }
    return r;
}

// The slow 3 Hz envelope makes the level differ between frames, so the columns have a real spread
// to normalise. The same count and seed repeat the same signal within a build, but
// `std::normal_distribution` may yield other values with another standard library, so tests should
// not hard-code results from it.
std::vector<float> tones_and_noise(int count, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> x(count);
    for (int i = 0; i < count; ++i) {
        const double t = i / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
        x[i] = static_cast<float>(0.3 * envelope * std::sin(2.0 * std::numbers::pi * 440.0 * t) +
                                  0.2 * std::sin(2.0 * std::numbers::pi * 1870.0 * t)) +
               noise(random);
    }
    return x;
}

TEST(SpeechFeatures, MatchTheDirectTransformInDouble) {
    struct Case {
        const char* name;
        int fft, window, hop, mels, count;
    };
    const Case cases[] = {
        {"two-point transform", 2, 2, 1, 1, 40},
        {"16 points, window 12", 16, 12, 4, 6, 300},
        {"512 points, window 400, hop 160", 512, 400, 160, 24, 8000},
        {"1024 points, odd window", 1024, 1023, 256, 40, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bound b = bind_speech(audio_shape(c.fft, c.window, c.hop, c.mels));
        const std::vector<float> x = tones_and_noise(c.count, 7);
        const int frames = compute_speech_features(*b.model, x.data(), c.count);
        ASSERT_EQ(frames, c.count / c.hop);
        const double gain = input_level_gain(*b.model, x.data(), c.count);
        const Reference r = reference_features(*b.model, x, gain);
        // Stops the test here on a mismatch, because the loop below indexes both vectors by the
        // reference's size.
        ASSERT_EQ(b.model->features.size(), r.features.size());
        double worst = 0.0, worst_band = 0.0;
        for (size_t i = 0; i < r.features.size(); ++i)
            worst = std::max(worst, std::fabs(b.model->features[i] - r.features[i]));
        for (int i = 0; i < frames; ++i) {
            // Frames close to the -300 dB floor are left out, as tiny rounding differences there
            // become large differences in dB.
            if (r.band[i] > -200.0)
                worst_band = std::max(worst_band, std::fabs(b.model->frame_band_energy[i] - r.band[i]));
        }
        EXPECT_LT(worst, 2e-3);
        EXPECT_LT(worst_band, 1e-3);
    }
}

TEST(SpeechFeatures, FrameCountsAndEmptyInput) {
    Bound b = bind_speech(audio_shape(512, 400, 160, 24));
    const std::vector<float> second = tones_and_noise(16000, 3);
    EXPECT_EQ(compute_speech_features(*b.model, second.data(), 16000), 100);
    EXPECT_EQ(b.model->features.size(), 100u * 24);
    EXPECT_EQ(b.model->frame_band_energy.size(), 100u);
    // One sample short of a hop gives no frame, and the results of the previous run must be
    // cleared as well.
    EXPECT_EQ(compute_speech_features(*b.model, second.data(), 159), 0);
    EXPECT_TRUE(b.model->features.empty());
    EXPECT_TRUE(b.model->frame_band_energy.empty());
}

TEST(SpeechFeatures, LevelGainTakesTheNinetyNinthPercentileBlock) {
    Bound b = bind_speech(audio_shape(16, 16, 4, 4));  // blocks of 8 samples
    auto blocks = [](const std::vector<float>& levels) {
        std::vector<float> x;
        // Every sample of a block has the same value, so its level is simply that value.
        for (const float level : levels) x.insert(x.end(), 8, level);
        return x;
    };
    std::vector<float> x = blocks({0.5f});
    EXPECT_FLOAT_EQ(input_level_gain(*b.model, x.data(), int(x.size())), 0.1f / 0.5f);
    std::vector<float> levels(101);
    // 37 and 101 share no factor, so the product modulo 101 visits 0 to 100 once each. Sorted, the
    // 99th percentile is index 99 of 0 to 100, which is 1.00 and not the maximum 1.01.
    for (int i = 0; i < 101; ++i) levels[i] = 0.01f * float((i * 37) % 101 + 1);  // 0.01 … 1.01, shuffled
    x = blocks(levels);
    EXPECT_FLOAT_EQ(input_level_gain(*b.model, x.data(), int(x.size())), 0.1f / 1.0f);  // the second largest
    x.assign(8 * 20, 1.0f);
    EXPECT_FLOAT_EQ(input_level_gain(*b.model, x.data(), int(x.size())), 0.1f);
    x.assign(7, 1.0f);
    EXPECT_EQ(input_level_gain(*b.model, x.data(), int(x.size())), 1.0f);
    x.assign(80, 0.0f);
    EXPECT_EQ(input_level_gain(*b.model, x.data(), int(x.size())), 1.0f);
}

TEST(SpeechFeatures, HugeAndNonFiniteSamplesAreSilence) {
    Bound b = bind_speech(audio_shape(16, 12, 4, 6));
    std::vector<float> clean = tones_and_noise(400, 5);
    std::vector<float> dirty = clean;
    for (int i = 0; i < 400; i += 5) clean[i] = 0.0f;
    for (int i = 0; i < 400; i += 5) {
        // The four kinds take turns over the 80 replaced samples; -65536 sits exactly on the limit
        // and must already count as silence.
        const float bad[] = {70000.0f, -65536.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity()};
        dirty[i] = bad[(i / 5) % 4];
    }
    EXPECT_EQ(input_level_gain(*b.model, clean.data(), 400), input_level_gain(*b.model, dirty.data(), 400));
    compute_speech_features(*b.model, clean.data(), 400);
    const std::vector<float> expected = b.model->features;
    const std::vector<float> expected_band = b.model->frame_band_energy;
    compute_speech_features(*b.model, dirty.data(), 400);
    // The comparison is exact, and since NaN never equals itself it also fails if one reached the
    // features.
    EXPECT_EQ(b.model->features, expected);
    EXPECT_EQ(b.model->frame_band_energy, expected_band);
}

TEST(SpeechFeatures, FirstFrameIsCentredOnTheFirstSample) {
    // Frame 0 covers samples −200 … 199 and frame 1 samples 200 … 599: an impulse at sample 150 reaches frame 0
    // only, through the upper half of its window.
    Bound b = bind_speech(audio_shape(512, 400, 400, 24));
    std::vector<float> x(1200, 0.0f);
    x[150] = 1.0f;
    compute_speech_features(*b.model, x.data(), 1200);
    const std::vector<float>& band = b.model->frame_band_energy;
    const Reference r = reference_features(*b.model, x, input_level_gain(*b.model, x.data(), 1200));
    ASSERT_EQ(band.size(), 3u);
    EXPECT_GT(band[0], -200.0f);
    for (int i = 1; i < 3; ++i) EXPECT_FLOAT_EQ(band[i], -300.0f) << i;
    EXPECT_NEAR(band[0], r.band[0], 1e-3);
}

TEST(SpeechFeatures, OneFrameNormalisesToZero) {
    Bound b = bind_speech(audio_shape(16, 12, 4, 6));
    const std::vector<float> x = tones_and_noise(7, 1);
    // Seven samples at a hop of 4 make one frame, whose values equal their own column means.
    ASSERT_EQ(compute_speech_features(*b.model, x.data(), 7), 1);
    for (const float v : b.model->features) EXPECT_EQ(v, 0.0f);
}

TEST(SpeechFeatures, SilentFilterAndEmptySpeechBand) {
    // 16 points at 16 kHz: bins of 1000 Hz. Filter 1 is zero everywhere; the widest filters leave the band empty.
    Bound b = bind_speech(audio_shape(16, 16, 4, 3, 1));
    // A filter without weights gets an empty range that starts at the bin count, 16 / 2 + 1 = 9.
    EXPECT_EQ(b.model->mel_ranges[1], std::make_pair(9, 9));
    const std::vector<float> x = tones_and_noise(200, 2);
    const int frames = compute_speech_features(*b.model, x.data(), 200);
    for (int i = 0; i < frames; ++i) {
        // Filter 0 weighs bins 1 to 3, so its range ends at 4, or 4000 Hz, above the band's limit;
        // filter 2 starts at 5000 Hz.
        EXPECT_FLOAT_EQ(b.model->frame_band_energy[i], -300.0f);
        EXPECT_EQ(b.model->features[size_t(i) * 3 + 1], 0.0f);  // ln(2^-24) in every frame, normalised
    }
    // Silence: every log value is the floor and every band level −300 dB.
    Bound c = bind_speech(audio_shape(512, 400, 160, 24));
    const std::vector<float> quiet(3200, 0.0f);
    ASSERT_EQ(compute_speech_features(*c.model, quiet.data(), 3200), 20);
    for (const float v : c.model->frame_band_energy) EXPECT_FLOAT_EQ(v, -300.0f);
    for (const float v : c.model->features) EXPECT_EQ(v, 0.0f);
}

TEST(SpeechFeatures, OneParticipantEqualsFour) {
    const SpeechShape shape = audio_shape(512, 400, 160, 24);
    Bound one = bind_speech(shape, 1);
    Bound four = bind_speech(shape, 4);
    const std::vector<float> x = tones_and_noise(16000, 9);
    compute_speech_features(*one.model, x.data(), 16000);
    compute_speech_features(*four.model, x.data(), 16000);
    // Exact equality is intended: the two models differ only in the second argument of
    // `bind_speech`, so a change that lets it alter the order of float additions can fail here by
    // a last bit.
    EXPECT_EQ(one.model->features, four.model->features);
    EXPECT_EQ(one.model->frame_band_energy, four.model->frame_band_energy);
}

}  // namespace
}  // namespace tessary::engine
