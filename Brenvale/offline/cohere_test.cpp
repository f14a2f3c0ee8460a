/*
 * Checks a speech recogniser from its model files to the final text, with small synthetic models
 * in temporary folders and audio generated in memory. A CohereTestSet describes the models to
 * write, loadSet writes and loads them, and CoherePipeline::transcribe takes them together with
 * samples and decoding settings. The set's script fixes which ids the decoder favours, so expected
 * tokens can be written down exactly. The static steps, from log-mel features and padding to token
 * budget, logit rules, window merging, masks and detokenising, are also checked on their own with
 * small inputs. The features are compared with a direct Fourier sum computed here in double
 * precision. Each test that needs a folder creates its own, so the tests share no state and need
 * no order.
 */
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/offline/cohere_config.hpp"
#include "Brenvale/offline/cohere_mel_spectrogram.hpp"
#include "Brenvale/offline/cohere_pipeline.hpp"
#include "Brenvale/offline/testing/cohere_test_models.hpp"
#include "model-runtime/data_type.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <random>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace cohere_test {
namespace {

using test_support::TemporaryFolder;
using testing::CohereTestSet;
using Kind = CohereAsrError::Kind;
using CohereAsrConfig::Language;

// Uses the stock configuration unchanged; tests that need another hop, guard, pre-emphasis or band
// count call create themselves.
std::shared_ptr<const CohereMelSpectrogram> cohereMel() {
    auto mel = CohereMelSpectrogram::create(CohereMelSpectrogram::cohereConfig());
    EXPECT_TRUE(mel);
    return *mel;
}

// A sine of amplitude 0.3 sampled at 16 kHz, so 16000 samples last one second and 160 samples make
// one hop of the feature extractor.
std::vector<float> tone(std::int64_t samples, double hertz = 440.0) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i)
        audio[static_cast<std::size_t>(i)] =
            0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hertz * static_cast<double>(i) / 16000.0));
    return audio;
}

// Writes the set and reads it back from the same folder, which is passed for all three locations.
// The variant must match the decoder file name in the set, otherwise loading finds no decoder. The
// caller owns the folder and keeps it until it has finished with the models.
CohereLoadedModels loadSet(const TemporaryFolder& folder, const CohereTestSet& set,
                           CohereDecoderVariant variant = CohereDecoderVariant::v3) {
    EXPECT_TRUE(testing::writeCohereTestSet(folder.path(), set));
    auto models = CohereLoading::loadModels(folder.path(), folder.path(), folder.path(), variant);
    EXPECT_TRUE(models) << models.error().errorDescription();
    return std::move(*models);
}

TEST(CohereConfig, LanguagesPromptsAndErrors) {
    // The prompt's length matters beyond this test: its ten ids take ten cache slots, which is
    // where the token budgets further down come from.
    EXPECT_EQ(CohereAsrConfig::promptSequence(Language::english),
              (std::array<std::int64_t, 10>{13764, 7, 4, 16, 62, 62, 5, 9, 11, 13}));
    // The lookup is exact. Capitals are not folded and a longer code is not cut down to its first
    // two letters.
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("EN"), std::nullopt);
    EXPECT_EQ(CohereAsrConfig::languageFromRawValue("eng"), std::nullopt);
    EXPECT_EQ(CohereAsrConfig::englishName(Language::vietnamese), "Vietnamese");
    EXPECT_EQ(CohereAsrConfig::tokenId(Language::korean), 110);
    // The prefix comes from the kind and the rest is the message as given, so tests can check
    // either the whole description or kind and message apart.
    EXPECT_EQ(CohereAsrError::make(Kind::decodingFailed, "x").errorDescription(), "Decoding failed: x");
    EXPECT_EQ(CohereAsrError::make(Kind::modelNotFound, "y").errorDescription(), "Model not found: y");
    EXPECT_EQ(CohereLoading::describe(model_runtime::ComputeUnits::cpu_and_neural_engine), "cpu-ane");
    EXPECT_EQ(compiledFileName(CohereDecoderVariant::v1), "cohere_decoder_cache_external.mlmodelc");
}

TEST(CohereLoading, CacheLengthFromEveryKindOfShape) {
    using model_runtime::FeatureDescription;
    const FeatureDescription fixed{"k", model_runtime::DataType::float32, {1, 8, 108, 128}};
    // The default shape says 64 while the longest allowed shape says 108, so reading the default
    // instead of the maximum would show.
    const FeatureDescription enumerated{"k",
                                        model_runtime::DataType::float32,
                                        {1, 8, 64, 128},
                                        model_runtime::EnumeratedShapes{{{1, 8, 64, 128}, {1, 8, 108, 128}}}};
    // Here the default length is 1 and only the upper bound of the third range gives 108.
    const FeatureDescription ranged{"k",
                                    model_runtime::DataType::float32,
                                    {1, 8, 1, 128},
                                    model_runtime::ShapeRanges{{{1, 1}, {8, 8}, {1, 108}, {128, 128}}}};
    // An upper bound of -1 leaves the dimension open. There is no maximum to report, so the
    // default length, 7, is the answer.
    const FeatureDescription open{"k",
                                  model_runtime::DataType::float32,
                                  {1, 8, 7, 128},
                                  model_runtime::ShapeRanges{{{1, 1}, {8, 8}, {1, -1}, {128, 128}}}};
    EXPECT_EQ(CohereLoading::dimensionSize(fixed, 2), 108);
    EXPECT_EQ(CohereLoading::dimensionSize(enumerated, 2), 108);
    EXPECT_EQ(CohereLoading::dimensionSize(ranged, 2), 108);
    EXPECT_EQ(CohereLoading::dimensionSize(open, 2), 7);
    // The shape has dimensions 0 to 3. An index past the end or below zero yields 0 and not an
    // error, so callers can treat 0 as having no usable length.
    EXPECT_EQ(CohereLoading::dimensionSize(fixed, 4), 0);
    EXPECT_EQ(CohereLoading::dimensionSize(fixed, -1), 0);

    // The same rule through a complete load: the cache length has to come out of the flexible
    // shape. 12 differs from the set's usual 24 slots, so a default cannot pass by chance.
    for (auto shapes : {CohereTestSet::CacheShapes::enumerated, CohereTestSet::CacheShapes::ranged}) {
        TemporaryFolder folder;
        CohereTestSet set;
        set.cacheShapes = shapes;
        set.cacheLength = 12;
        const auto models = loadSet(folder, set);
        EXPECT_EQ(models.cacheLength, 12);
    }
}

TEST(CohereLoading, RefusesWhatIsNoCacheExternalDecoder) {
    // Each case changes one thing about a set that would otherwise load, so the refusal can have
    // only that cause.
    struct Case {
        const char* name;
        CohereTestSet set;
        CohereDecoderVariant variant;
        Kind kind;
        std::string message;  // after the folder's path
    };
    std::vector<Case> cases;
    {
        // The set stands unchanged, with its decoder under the v3 name. Asking for v1 therefore
        // looks for a file that was not written.
        CohereTestSet set;
        cases.push_back({"missing variant file", set, CohereDecoderVariant::v1, Kind::modelNotFound,
                         "/cohere_decoder_cache_external.mlmodelc (variant: v1)."});
    }
    {
        CohereTestSet set;
        // With one dimension fewer, k_cache_0 exists but does not count as a cache, and the
        // message reports it as missing at rank 4.
        set.cacheRank = 3;
        cases.push_back(
            {"rank 3 cache", set, CohereDecoderVariant::v3, Kind::decodingFailed,
             "/cohere_decoder_cache_external_v3.mlmodelc is not cache-external (missing rank-4 k_cache_0)."});
    }
    {
        CohereTestSet set;
        // The rank is right here, so this case gets past the rank check and fails on the length. A
        // cache without slots could not hold even the prompt.
        set.cacheLength = 0;
        cases.push_back(
            {"empty cache", set, CohereDecoderVariant::v3, Kind::decodingFailed,
             "/cohere_decoder_cache_external_v3.mlmodelc declares an empty KV cache (k_cache_0 shape [1, 8, "
             "0, 128])."});
    }
    {
        CohereTestSet set;
        // A static mask has one entry per cache slot; 20 entries against 24 slots would leave four
        // slots without one.
        set.maskLength = 20;
        cases.push_back({"short static mask", set, CohereDecoderVariant::v3, Kind::decodingFailed,
                         "/cohere_decoder_cache_external_v3.mlmodelc: static attention_mask length does not match the "
                         "24-slot KV cache (variant v3)."});
    }
    // A fresh folder for every case keeps a decoder written for one from being found by the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        ASSERT_TRUE(testing::writeCohereTestSet(folder.path(), c.set));
        const auto loaded = CohereLoading::loadModels(folder.path(), folder.path(), folder.path(), c.variant);
        // This has to stop the test on failure, because the lines below read the error, which
        // exists only when loading was refused.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, c.kind);
        // The folder's path differs from run to run, so the expected text is put together from a
        // prefix chosen by kind, the path and the case's ending.
        EXPECT_EQ(loaded.error().message,
                  std::string(c.kind == Kind::modelNotFound ? "Decoder not found at " : "Decoder at ") +
                      folder.path().string() + c.message);
    }

    // A v1 decoder is never asked for a static mask; the chosen units are recorded.
    TemporaryFolder folder;
    CohereTestSet set;
    // This set has no static mask and would have nothing to compare with the cache length; for v1
    // that must not count as a defect.
    set.staticMask = false;
    set.variantFile = "cohere_decoder_cache_external.mlmodelc";
    ASSERT_TRUE(testing::writeCohereTestSet(folder.path(), set));
    const auto loaded = CohereLoading::loadModels(folder.path(), folder.path(), folder.path(), CohereDecoderVariant::v1,
                                                  {}, {}, model_runtime::ComputeUnits::cpu_only);
    ASSERT_TRUE(loaded) << loaded.error().errorDescription();
    // The units given as the last argument apply to the decoder alone, and the encoder reports its
    // own.
    EXPECT_EQ(loaded->encoderComputeUnits, model_runtime::ComputeUnits::cpu_and_neural_engine);
    EXPECT_EQ(loaded->decoderComputeUnits, model_runtime::ComputeUnits::cpu_only);
}

TEST(CohereLoading, VocabularyIsAnObjectOfStrings) {
    TemporaryFolder folder;
    // Keys are read as signed decimal numbers: \"+12\" becomes 12 and \"-1\" stays negative, while
    // \"abc\" is skipped without failing the file. The map then orders the entries by id, not by
    // their place in the text.
    folder.write("vocab.json", R"({"abc": "x", "+12": "twelve", "-1": "minus", "7": "seven"})");
    const auto vocabulary = CohereLoading::loadVocabulary(folder.path());
    ASSERT_TRUE(vocabulary);
    EXPECT_EQ(*vocabulary, (std::map<std::int64_t, std::string>{{-1, "minus"}, {7, "seven"}, {12, "twelve"}}));
    // Both texts are valid JSON of the wrong form. A single value that is not a string refuses the
    // whole file, unlike a key that is not a number, which costs only its own entry.
    for (const char* text : {R"({"1": "a", "2": 3})", R"(["a", "b"])"}) {
        folder.write("vocab.json", text);
        const auto refused = CohereLoading::loadVocabulary(folder.path());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().errorDescription(), "Model not found: Invalid vocab.json format");
    }
    // Text that does not parse gets a different kind from text that parses into the wrong form.
    folder.write("vocab.json", "{not json");
    EXPECT_EQ(CohereLoading::loadVocabulary(folder.path()).error().kind, Kind::passedOn);
}

TEST(CohereMelSpectrogram, FramesWindowAndEdges) {
    const auto mel = cohereMel();
    EXPECT_EQ(mel->nFFT(), 512);
    // The 400 window values sit in the middle of the 512-point frame, (512 - 400) / 2 = 56 from
    // either end. Index 55 is the last padding value in front and index 456 the first one behind.
    EXPECT_EQ(mel->paddedWindow()[55], 0.0f);
    EXPECT_EQ(mel->paddedWindow()[56], 0.0f);  // the Hann window's first value, at offset 56
    EXPECT_GT(mel->paddedWindow()[57], 0.0f);
    EXPECT_EQ(mel->paddedWindow()[56 + 400], 0.0f);

    // Without samples there is still one frame per band, 0 / 160 + 1 = 1, filled with zero.
    // Callers must go by validFrames, not by the row length, to know whether there is anything to
    // use.
    const auto empty = mel->compute({});
    EXPECT_EQ(empty.validFrames, 0);
    ASSERT_EQ(empty.mel.size(), 128U);
    ASSERT_EQ(empty.mel[0].size(), 1U);
    EXPECT_EQ(empty.mel[0][0], 0.0f);

    // One hop: two frames, no normalisation, frame 0 plain log-mel, frame 1 zero.
    const auto audio = tone(160);
    const auto one = mel->compute(audio);
    // Normalising needs at least two valid frames, because the deviation divides by their number
    // less one. With a single frame the log-mel values come out as they are and can be compared
    // directly.
    EXPECT_EQ(one.validFrames, 1);
    ASSERT_EQ(one.mel[10].size(), 2U);
    EXPECT_EQ(one.mel[10][1], 0.0f);
    // Frame 0 by the plain transform: the padded frame holds 256 zeros, then pre-emphasised samples.
    std::vector<double> frame(512, 0.0);
    // The first sample has no predecessor and is kept whole. The samples fill places 256 to 415
    // and the last 96 places stay zero.
    for (int i = 0; i < 160; ++i)
        frame[static_cast<std::size_t>(256 + i)] = (i == 0 ? audio[0] : audio[i] - 0.97f * audio[i - 1]);
    for (int band : {3, 40, 100}) {
        double sum = 0;
        // The input is real, so bins 257 to 511 mirror the lower ones and 0 to 256 carry the whole
        // spectrum.
        for (int k = 0; k <= 256; ++k) {
            std::complex<double> x = 0;
            for (int n = 0; n < 512; ++n)
                x += frame[static_cast<std::size_t>(n)] * mel->paddedWindow()[static_cast<std::size_t>(n)] *
                     std::polar(1.0, -2.0 * std::numbers::pi * k * n / 512.0);
            // std::norm is the squared magnitude, so the filter weighs power and no square root
            // may be taken.
            sum += mel->melFilter()[static_cast<std::size_t>(band)][static_cast<std::size_t>(k)] * std::norm(x);
        }
        // The small constant is added inside the logarithm, which keeps a band with no energy
        // finite.
        EXPECT_NEAR(one.mel[static_cast<std::size_t>(band)][0], std::log(5.9604645e-08 + sum), 1e-3) << band;
    }

    // Normalised bands: mean 0 and deviation 1 over the valid frames; a constant band gives 0.
    const auto second = mel->compute(tone(16000));
    // 16000 / 160 gives 100 valid frames, and one more frame follows them that is not counted as
    // valid.
    EXPECT_EQ(second.validFrames, 100);
    ASSERT_EQ(second.mel[20].size(), 101U);
    double sum = 0, squares = 0;
    for (int t = 0; t < 100; ++t) sum += second.mel[20][static_cast<std::size_t>(t)];
    for (int t = 0; t < 100; ++t) squares += std::pow(second.mel[20][static_cast<std::size_t>(t)] - sum / 100, 2);
    EXPECT_NEAR(sum / 100, 0.0, 1e-4);
    // Dividing by 99 matches the sample deviation used for normalising; dividing by 100 would give
    // about 0.995 and miss the tolerance.
    EXPECT_NEAR(std::sqrt(squares / 99), 1.0, 1e-3);
    EXPECT_EQ(second.mel[20][100], 0.0f);
    // In silence every valid frame has the same logarithm, so subtracting the mean leaves exactly
    // 0. The deviation is 0 as well, and the epsilon in the divisor keeps this from becoming 0 /
    // 0.
    const auto silent = mel->compute(std::vector<float>(1600, 0.0f));
    for (float value : silent.mel[5]) EXPECT_EQ(value, 0.0f);
}

// The first list sets the width for all rows, so the lists must be equally long. No lists at all
// give a matrix of 0 by 0.
CohereMelSpectrogram::Rows rows(std::initializer_list<std::initializer_list<float>> values) {
    CohereMelSpectrogram::Rows result(static_cast<std::int64_t>(values.size()),
                                      values.size() == 0 ? 0 : static_cast<std::int64_t>(values.begin()->size()));
    std::size_t r = 0;
    for (const auto& row : values) std::ranges::copy(row, result[r++].begin());
    return result;
}

// The features in double precision by the plain transform of every padded, pre-emphasised frame.
std::vector<std::vector<double>> referenceFeatures(const CohereMelSpectrogram& mel, const std::vector<float>& audio) {
    // Pre-emphasis, guard and epsilon follow the configuration, but the transform size of 512, the
    // hop of 160 and the 128 bands are written in as numbers. A test that changes one of those
    // cannot use this reference.
    const auto& config = mel.config();
    const auto n = static_cast<std::int64_t>(audio.size());
    // 256 zeros on each side centre frame t on sample t * 160. The last frame starts at or before
    // n and ends at or before n + 512, so no frame reads past the buffer.
    std::vector<double> padded(static_cast<std::size_t>(n + 512), 0.0);
    for (std::int64_t i = 0; i < n; ++i)
        padded[static_cast<std::size_t>(256 + i)] =
            config.preemph != 0.0f && n >= 2 && i > 0
                ? audio[static_cast<std::size_t>(i)] - config.preemph * audio[static_cast<std::size_t>(i - 1)]
                : audio[static_cast<std::size_t>(i)];
    // For 300 samples this gives two frames of which one is valid; for 1 sample it gives one frame
    // and none valid.
    const std::int64_t frames = n / 160 + 1;
    const std::int64_t valid = n / 160;
    std::vector<std::vector<double>> bands(128, std::vector<double>(static_cast<std::size_t>(frames), 0.0));
    for (std::int64_t t = 0; t < frames; ++t)
        for (int k = 0; k <= 256; ++k) {
            // Each bin is computed once per frame and then spread over all bands, since the direct
            // sum is by far the slowest part.
            std::complex<double> x = 0;
            for (int i = 0; i < 512; ++i)
                x += padded[static_cast<std::size_t>(t * 160 + i)] * mel.paddedWindow()[static_cast<std::size_t>(i)] *
                     std::polar(1.0, -2.0 * std::numbers::pi * k * i / 512.0);
            for (int b = 0; b < 128; ++b)
                bands[static_cast<std::size_t>(b)][static_cast<std::size_t>(t)] +=
                    mel.melFilter()[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] * std::norm(x);
        }
    for (auto& band : bands) {
        for (double& value : band) value = std::log(config.logZeroGuard + value);
        // With one valid frame the divisor below would be the root of 0 / 0, so such a band keeps
        // its plain logarithms.
        if (valid > 1) {
            double sum = 0, squares = 0;
            for (std::int64_t t = 0; t < valid; ++t) sum += band[static_cast<std::size_t>(t)];
            const double mean = sum / static_cast<double>(valid);
            for (std::int64_t t = 0; t < valid; ++t) squares += std::pow(band[static_cast<std::size_t>(t)] - mean, 2);
            // The epsilon is added after the root, as part of the divisor, which keeps a constant
            // band at 0.
            const double divisor = std::sqrt(squares / static_cast<double>(valid - 1)) + config.cmvnEpsilon;
            for (std::int64_t t = 0; t < valid; ++t)
                band[static_cast<std::size_t>(t)] = (band[static_cast<std::size_t>(t)] - mean) / divisor;
        }
        // Clearing comes last and covers the frames that normalising left out. With 1537 samples
        // there are ten frames, nine of them valid, and only index 9 is cleared.
        for (std::int64_t t = std::max<std::int64_t>(valid, 0); t < frames; ++t) band[static_cast<std::size_t>(t)] = 0;
    }
    return bands;
}

// Every frame, whether it reaches into the padding at either end or lies inside the audio, with and without
// pre-emphasis; and the logarithm of a zero sum when no guard is added.
TEST(CohereMelSpectrogram, EveryFrameMatchesThePlainTransform) {
    // The fixed seed makes the noise the same in every run, so a frame that misses the tolerance
    // can be reproduced.
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0F, 0.1F);
    struct Case {
        std::int64_t samples;
        float preemph;
    };
    // 1 and 2 samples lie on either side of the point where pre-emphasis begins and have no valid
    // frame. 300 samples give one frame that is not normalised. 1537 give nine normalised ones, of
    // which frames 2 to 8 lie wholly inside the audio.
    for (const Case& c : {Case{1, 0.97f}, Case{2, 0.97f}, Case{300, 0.97f}, Case{1537, 0.97f}, Case{1537, 0.0f}}) {
        auto config = CohereMelSpectrogram::cohereConfig();
        config.preemph = c.preemph;
        const auto mel = *CohereMelSpectrogram::create(config);
        std::vector<float> audio(static_cast<std::size_t>(c.samples));
        for (float& value : audio) value = normal(random);
        const auto features = mel->compute(audio);
        const auto expected = referenceFeatures(*mel, audio);
        for (std::size_t b = 0; b < 128; ++b) {
            ASSERT_EQ(features.mel[b].size(), expected[b].size()) << c.samples;
            for (std::size_t t = 0; t < expected[b].size(); ++t)
                ASSERT_NEAR(features.mel[b][t], expected[b][t], 2e-3) << c.samples << " band " << b << " frame " << t;
        }
    }
    auto config = CohereMelSpectrogram::cohereConfig();
    config.logZeroGuard = 0.0f;
    // One hop is chosen on purpose: a single valid frame is not normalised, so the infinity
    // survives. With two or more, subtracting a mean of minus infinity would give NaN.
    const auto silent = (*CohereMelSpectrogram::create(config))->compute(std::vector<float>(160, 0.0f));
    for (std::size_t b = 0; b < silent.mel.size(); ++b)
        EXPECT_EQ(silent.mel[b][0], -std::numeric_limits<float>::infinity());
}

// Reused memory gives what fresh memory gives, whichever call came before and whatever length it had.
TEST(CohereMelSpectrogram, ReusedOutputMatchesAFreshOne) {
    const auto mel = cohereMel();
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0F, 0.1F);
    CohereMelSpectrogram::Output reused;
    // The lengths shrink, reach zero, grow past the first and then repeat, giving 101, 26, 1, 151
    // and 151 frames. Values or sizes left from an earlier call would show in at least one of
    // these steps.
    for (std::size_t samples : {16000UZ, 4000UZ, 0UZ, 24000UZ, 24000UZ}) {
        std::vector<float> audio(samples);
        for (float& value : audio) value = normal(random);
        mel->compute(audio, reused);
        const auto fresh = mel->compute(audio);
        EXPECT_EQ(reused.validFrames, fresh.validFrames) << samples;
        EXPECT_EQ(reused.mel, fresh.mel) << samples;
    }
}

TEST(CohereMelSpectrogram, PadOrTruncateAndRefusals) {
    const auto mel = cohereMel();
    // 35 seconds make 3500 valid frames and the one trailing frame, which the cut to 3500 removes
    // again.
    const auto window = mel->compute(std::vector<float>(560000, 0.01f));
    EXPECT_EQ(window.mel[0].size(), 3501U);
    EXPECT_EQ(window.validFrames, 3500);
    const auto cut = CohereMelSpectrogram::padOrTruncate(window.mel, window.validFrames, 3500);
    EXPECT_EQ(cut.mel[0].size(), 3500U);
    EXPECT_EQ(cut.featureLength, 3500);
    // The rows share one block: each must keep its own values when they move closer together.
    for (std::size_t b : {1UZ, 64UZ, 127UZ})
        EXPECT_TRUE(std::ranges::equal(cut.mel[b], window.mel[b].first(3500))) << b;
    // Both columns are copied although only one is valid, and zeros fill the rest. The feature
    // length stays at the valid count, 1, and does not grow with the padding.
    const auto padded = CohereMelSpectrogram::padOrTruncate(rows({{1, 2}, {3, 4}, {5, 6}}), 1, 4);
    EXPECT_EQ(padded.mel, rows({{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 0, 0}}));
    EXPECT_EQ(padded.featureLength, 1);
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate(rows({{1, 2, 3}, {4, 5, 6}}), 3, 1).mel, rows({{1}, {4}}));
    // Without rows there are no features, whatever count is passed: the length is 0 and not the
    // smaller of 5 and 4.
    EXPECT_EQ(CohereMelSpectrogram::padOrTruncate({}, 5, 4).featureLength, 0);

    auto config = CohereMelSpectrogram::cohereConfig();
    // The number of frames is the number of samples divided by the hop, so a hop of zero must be
    // refused before any audio arrives.
    config.hopLength = 0;
    EXPECT_FALSE(CohereMelSpectrogram::create(config));
    config = CohereMelSpectrogram::cohereConfig();
    // The extractor itself works with 80 bands. It is the pipeline that refuses them, so the
    // mismatch surfaces at its creation and not during a transcription.
    config.nMels = 80;
    const auto narrow = CohereMelSpectrogram::create(config);
    ASSERT_TRUE(narrow);
    const auto refused = CoherePipeline::create(*narrow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::invalidInput);
}

TEST(CoherePipeline, LogitRulesAndText) {
    // 108 slots - 10 prompt ids + 1 = 99. The extra one is there because the last prompt id
    // already yields the first token, and the last token chosen is not fed back. A request below
    // zero becomes 0, and one under the limit is taken as it is.
    EXPECT_EQ(CoherePipeline::tokenBudget(std::nullopt, 108), 99);
    EXPECT_EQ(CoherePipeline::tokenBudget(-3, 108), 0);
    EXPECT_EQ(CoherePipeline::tokenBudget(20, 108), 20);
    // The valid share of the input is scaled to the encoder's output and rounded up: 100 * 438 /
    // 3500 is about 12.51, so 13. The result is at least 1, even for no valid input.
    EXPECT_EQ(CoherePipeline::encoderValidFrames(3500, 438, 3500, 438), 438);
    EXPECT_EQ(CoherePipeline::encoderValidFrames(100, 438, 3500, 438), 13);  // ceil(12.51)
    EXPECT_EQ(CoherePipeline::encoderValidFrames(0, 438, 3500, 438), 1);

    std::vector<float> logits{2, -2, 4, 1};
    // A positive logit is divided and a negative one multiplied, so both fall: 2 becomes 1 and -2
    // becomes -4. Id 0 occurs twice but is penalised once, or it would end at 0.5. Ids 9 and -1
    // lie outside the four logits and are ignored.
    CoherePipeline::applyRepetitionPenalty(logits, std::vector<std::int64_t>{0, 1, 0, 9, -1}, 2.0f);
    EXPECT_EQ(logits, (std::vector<float>{1, -4, 4, 1}));
    CoherePipeline::applyRepetitionPenalty(logits, std::vector<std::int64_t>{0}, 1.0f);
    EXPECT_EQ(logits[0], 1);

    const std::vector<std::int64_t> history{1, 2, 3, 1, 2};
    std::vector<float> banned(5, 0.0f);
    CoherePipeline::applyNoRepeatNgram(banned, history, 3);  // key [1, 2] was followed by 3
    EXPECT_EQ(banned, (std::vector<float>{0, 0, 0, -1.0e9f, 0}));
    std::vector<float> unigram(5, 0.0f);
    // For n = 1 the key is empty and matches everywhere, so every id in the history is banned.
    CoherePipeline::applyNoRepeatNgram(unigram, history, 1);
    EXPECT_EQ(unigram, (std::vector<float>{0, -1.0e9f, -1.0e9f, -1.0e9f, 0}));
    std::vector<float> none(5, 0.0f);
    // Neither call has anything to ban: 0 switches the rule off, and a history of one id is too
    // short to hold a run of three.
    CoherePipeline::applyNoRepeatNgram(none, history, 0);
    CoherePipeline::applyNoRepeatNgram(none, std::vector<std::int64_t>{1}, 3);
    EXPECT_EQ(none, std::vector<float>(5, 0.0f));

    const std::map<std::int64_t, std::string> vocabulary{{2, "\u2581pad"},       {5, "\u2581caf"}, {6, "<0xC3>"},
                                                         {7, "<0xA9>"},          {8, "<|en|>"},    {9, ""},
                                                         {10, "\u2581ok\u2581"}, {11, "<0xE2>"}};
    // U+2581 becomes a space and the ends are trimmed. Ids 6 and 7 are single bytes, C3 and A9,
    // that form one character only together, so bytes must be gathered before decoding. Id 2 is
    // left out although it has a piece, and 8 and the unknown 99 add nothing either.
    EXPECT_EQ(CoherePipeline::detokenize(std::vector<std::int64_t>{2, 5, 6, 7, 8, 9, 99, 10}, vocabulary),
              "caf\u00e9 ok");
    // A cut sequence becomes U+FFFD, before a normal piece and at the end.
    EXPECT_EQ(CoherePipeline::detokenize(std::vector<std::int64_t>{5, 6, 10, 11}, vocabulary), "caf\uFFFD ok \uFFFD");
    EXPECT_EQ(CoherePipeline::detokenize({}, vocabulary), "");
}

TEST(CoherePipeline, MergesWindowsAtTheirCommonRun) {
    using Ids = std::vector<std::int64_t>;
    // The last two arguments are how many ids on each side of the seam are searched and how long a
    // common run must be. When one side is empty, the other is returned unchanged.
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({}, Ids{1, 2}, 48, 4), (Ids{1, 2}));
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({1, 2}, Ids{}, 48, 4), (Ids{1, 2}));
    // The run 5, 6, 7, 8 has the required four ids. What followed it in the first window, 9, is
    // dropped, and the second window continues after its own copy of the run with 10.
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({1, 2, 5, 6, 7, 8, 9}, Ids{5, 6, 7, 8, 10}, 48, 4),
              (Ids{1, 2, 5, 6, 7, 8, 10}));
    // Three common ids are one too few, so the windows are simply put one after the other and 5,
    // 6, 7 appear twice.
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({1, 5, 6, 7}, Ids{5, 6, 7, 10}, 48, 4), (Ids{1, 5, 6, 7, 5, 6, 7, 10}));
    // Equal runs: the one ending latest in the accumulated tail.
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({1, 2, 3, 4, 9, 1, 2, 3, 4, 8}, Ids{1, 2, 3, 4, 7}, 48, 4),
              (Ids{1, 2, 3, 4, 9, 1, 2, 3, 4, 7}));
    // A run too far from the seam joins nothing.
    EXPECT_EQ(CoherePipeline::mergeTokenWindows({1, 2, 3, 4, 5, 6}, Ids{9, 1, 2, 3, 4}, 4, 4),
              (Ids{1, 2, 3, 4, 5, 6, 9, 1, 2, 3, 4}));
}

TEST(CoherePipeline, MasksInTheCachesType) {
    // Six encoder frames of which four are valid: 0 lets a frame through and -10000 shuts it out.
    // That value fits into float16, whose largest magnitude is 65504.
    const auto cross = CoherePipeline::makeCrossAttentionMask(6, 4, model_runtime::DataType::float16);
    EXPECT_EQ(cross.data_type(), model_runtime::DataType::float16);
    EXPECT_EQ(cross.values(), (std::vector<double>{0, 0, 0, 0, -10000, -10000}));
    // At step 2 the slots 0 to 2 are open, the current one included, and the mask keeps its full
    // length of 5.
    const auto self = CoherePipeline::makeSelfAttentionMask(2, 5, true, model_runtime::DataType::float32);
    EXPECT_EQ(self.values(), (std::vector<double>{0, 0, 0, -10000, -10000}));
    // The growing mask has no closed slots; its last dimension is step + 1 = 3 and changes with
    // every step.
    const auto growing = CoherePipeline::makeSelfAttentionMask(2, 5, false, model_runtime::DataType::float32);
    EXPECT_EQ(growing.shape(), (std::vector<std::int64_t>{1, 1, 1, 3}));
}

TEST(CoherePipeline, TranscribesWithEveryVariantAndCacheType) {
    struct Case {
        const char* name;
        CohereDecoderVariant variant;
        model_runtime::DataType type;
    };
    // The cases pair the static mask with both cache types, and v1 with the mask that grows.
    for (const Case& c : {Case{"v3 float32", CohereDecoderVariant::v3, model_runtime::DataType::float32},
                          Case{"v2 float16", CohereDecoderVariant::v2, model_runtime::DataType::float16},
                          Case{"v1 growing mask", CohereDecoderVariant::v1, model_runtime::DataType::float32}}) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        CohereTestSet set;
        // Ids 20 to 22 together add just one character to the text, so the token list and the text
        // have to be checked separately.
        set.script = {5, 6, 20, 21, 22, 7};
        set.cacheType = c.type;
        set.staticMask = c.variant != CohereDecoderVariant::v1;
        set.variantFile = std::string(compiledFileName(c.variant));
        const auto models = loadSet(folder, set, c.variant);
        EXPECT_EQ(models.cacheDataType, c.type);
        const auto pipeline = CoherePipeline::create(cohereMel());
        ASSERT_TRUE(pipeline);
        // No budget of its own, a penalty of 1 and an n-gram size of 0 leave the decoder's choices
        // untouched, so the script comes back as written.
        const auto result = pipeline->transcribe(tone(32000), models, Language::english, std::nullopt, 1.0f, 0);
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{5, 6, 20, 21, 22, 7}));
        EXPECT_EQ(result->text, "w5 w6\u00e9 w7");
        // The script ends after six tokens, well within the 15 that the cache allows, so no window
        // counts as cut off.
        EXPECT_EQ(result->cappedWindows, 0);
    }
}

TEST(CoherePipeline, BudgetPenaltyBanAndRefusals) {
    TemporaryFolder folder;
    CohereTestSet set;
    // The script is longer than the 15 tokens that fit, so the budget has to end the decoding.
    set.script = {5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};
    const auto models = loadSet(folder, set);
    const auto pipeline = CoherePipeline::create(cohereMel());
    ASSERT_TRUE(pipeline);
    const auto audio = tone(16000);

    // Set up before the first call and kept for the whole test, so it gathers the messages of all
    // calls. The searches include the token number to tell the calls apart.
    testing::LogCapture log;
    const auto capped = pipeline->transcribe(audio, models, Language::english, std::nullopt, 1.0f, 0);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->tokenIds.size(), 15U);  // 24 slots − 10 prompt + 1
    EXPECT_EQ(capped->cappedWindows, 1);
    EXPECT_EQ(log.matching("Window hit the 15-token decode cap without EOS (24-slot cache); trailing speech in this "
                           "window was dropped.")
                  .size(),
              1U);
    // A budget of 0 is still a successful call, with empty text, but the window counts as capped
    // and is logged.
    const auto none = pipeline->transcribe(audio, models, Language::english, 0, 1.0f, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->tokenIds.empty());
    EXPECT_EQ(none->text, "");
    EXPECT_EQ(none->cappedWindows, 1);
    EXPECT_EQ(log.matching("Window hit the 0-token decode cap").size(), 1U);
    const auto three = pipeline->transcribe(audio, models, Language::english, 3, 1.0f, 0);
    EXPECT_EQ(three->tokenIds, (std::vector<std::int64_t>{5, 6, 6}));

    // With a unigram ban every id already fed loses, prompt ids too (5 is one): 0 replaces it. A chosen id joins
    // the history only once it is fed, so 6 wins twice before it is banned and 1 (0 is fed by then) wins.
    const auto banned = pipeline->transcribe(audio, models, Language::english, 4, 1.0f, 1);
    ASSERT_TRUE(banned);
    EXPECT_EQ(banned->tokenIds, (std::vector<std::int64_t>{0, 6, 6, 1}));
    // A penalty that cannot overturn a logit of 10 against 0 changes nothing.
    const auto penalised = pipeline->transcribe(audio, models, Language::english, 4, 3.0f, 0);
    // Here 10 / 3 is about 3.3 and still beats 0, for 6 as for 5, which the prompt contains.
    EXPECT_EQ(penalised->tokenIds, (std::vector<std::int64_t>{5, 6, 6, 6}));

    // 159 samples are one short of a hop, so there is no valid frame and the call is refused
    // before decoding.
    const auto tooShort = pipeline->transcribe(tone(159), models, Language::english, std::nullopt, 1.0f, 0);
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error().errorDescription(), "Invalid input: Audio too short to extract mel features");
}

TEST(CoherePipeline, MissingOutputsFailTheCall) {
    const auto pipeline = CoherePipeline::create(cohereMel());
    ASSERT_TRUE(pipeline);
    // Each round lacks exactly one output, the logits or the last layer's cache, so the two error
    // messages cannot hide each other.
    for (bool logits : {false, true}) {
        TemporaryFolder folder;
        CohereTestSet set;
        set.withLogits = logits;
        set.withLastCache = !logits;
        const auto models = loadSet(folder, set);
        const auto result = pipeline->transcribe(tone(1600), models, Language::french, std::nullopt, 1.0f, 0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().errorDescription(), logits ? "Decoding failed: Missing updated cache for layer 7"
                                                            : "Decoding failed: Decoder output missing 'logits'");
    }
}

TEST(CoherePipeline, LongAudioInOverlappingWindows) {
    TemporaryFolder folder;
    CohereTestSet set;
    // Both windows of the long audio replay this script, which makes the overlap a perfect match.
    set.script = {5, 6, 7, 8, 9, 10};
    const auto models = loadSet(folder, set);
    const auto pipeline = CoherePipeline::create(cohereMel());
    ASSERT_TRUE(pipeline);
    // The windows are visible only through the log. 560001 samples are one more than the 35
    // seconds of a window, which forces a second one; it starts at 30 seconds and so overlaps the
    // first by five.
    testing::LogCapture log;
    // Every window yields the same ids, so the second joins the first at the whole run.
    const auto result =
        pipeline->transcribeLong(std::vector<float>(560001, 0.01f), models, Language::english, std::nullopt, 1.0f, 0);
    ASSERT_TRUE(result) << result.error().errorDescription();
    // Six ids and not twelve: the second window has nothing left after the common run.
    EXPECT_EQ(result->tokenIds, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(log.matching("Window 0 [0s, 35s): 6 tokens").size(), 1U);
    EXPECT_EQ(log.matching("Window 1 [30s, 35s): 6 tokens").size(), 1U);
    // One second fits into a single window, so there is no seam and the ids are those of one plain
    // decoding.
    const auto single = pipeline->transcribeLong(tone(16000), models, Language::english, std::nullopt, 1.0f, 0);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->tokenIds, (std::vector<std::int64_t>{5, 6, 7, 8, 9, 10}));
}

}  // namespace
}  // namespace cohere_test
}  // namespace tessary::brenvale
