/*
 * Checks the recognition value types and the helpers around them against fixed numbers and
 * strings, with hand-made arrays and vocabularies instead of a loaded model. Each test builds its
 * own inputs, so the tests can run in any order. What outlives a test is process-wide: an
 * environment variable that shifts token times, the log observer and the shared text normalizer.
 * The tests that set the variable or the observer clear it again before they end. Many expected
 * times rest on one encoder frame being 1280 samples, or 0.08 s at 16 kHz.
 */
#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/asr_result_json.hpp"
#include "Brenvale/asr/encoder_frame_view.hpp"
#include "Brenvale/asr/language.hpp"
#include "Brenvale/asr/tdt_model_inference.hpp"
#include "Brenvale/asr/text_normalizer.hpp"
#include "Brenvale/asr/token_timings.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/asr/unified_config.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tessary::brenvale {
namespace {

using model_runtime::DataType;
using model_runtime::MultiArray;

// Takes every other setting from the default configuration and passes through ASRConfig::make,
// because the limits checked below are applied there and not when a field is assigned directly.
ASRConfig config_with(int concurrency, double minGap) {
    const ASRConfig& d = ASRConfig::defaultConfig();
    return ASRConfig::make(d.sampleRate, d.tdtConfig, d.encoderHiddenSize, concurrency, d.streamingEnabled,
                           d.streamingThreshold, d.melChunkContextOverride, d.dualDecodeArbitration, d.seamGapRepair,
                           minGap, d.seamTimingRealignment);
}

TEST(RecognitionConfig, ClampsAndConstants) {
    // Both settings have a lower limit. A concurrency of 0 is raised to 1 and a gap of 0.2 s to
    // 0.5 s, while 6 and 0.75 lie above the limits and come back unchanged.
    EXPECT_EQ(config_with(0, 0.2).parallelChunkConcurrency, 1);
    EXPECT_EQ(config_with(-3, 0.2).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_EQ(config_with(6, 0.75).parallelChunkConcurrency, 6);
    EXPECT_EQ(config_with(6, 0.75).seamGapRepairMinGapSeconds, 0.75);
    EXPECT_TRUE(ASRConfig::defaultConfig().melChunkContext());
    // The context is on by default, and an override of false wins over that default.
    ASRConfig off = ASRConfig::defaultConfig();
    off.melChunkContextOverride = false;
    EXPECT_FALSE(off.melChunkContext());
    ASRConfig blank = ASRConfig::defaultConfig().withBlankId1024();
    EXPECT_EQ(blank.tdtConfig.blankId, 1024);
    // Putting the one field back must restore full equality, which proves that withBlankId1024
    // changes nothing else and that the default blank id is 8192.
    blank.tdtConfig.blankId = 8192;
    EXPECT_EQ(blank, ASRConfig::defaultConfig());
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(0), 0);
    // One frame covers 1280 samples and a started frame counts as a whole one: 1281 samples need 2
    // frames, and 240000 / 1280 = 187.5 gives 188.
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
    // The minimum is 0.3 s of audio, so 16000 Hz gives 4800 samples. A rate of 1 Hz would give 0.3
    // of a sample, which comes out as 0.
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(1), 0);
    // A piece counts as punctuation when it is a single mark with at most one word marker or space
    // before it. Two markers (5), three marks (6), a letter (7) and a marker after the mark (8)
    // each rule a piece out.
    const Vocabulary vocabulary{{1, "."},   {2, "\u2581."}, {3, " ?"},     {4, "\uFF01"}, {5, "\u2581\u2581."},
                                {6, "..."}, {7, "a."},      {8, ".\u2581"}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocabulary), (std::set<std::int64_t>{1, 2, 3, 4}));
}

TEST(RecognitionResults, WordsSummaryAndMessages) {
    // A leading marker starts a word and later pieces extend it, so "hel" and "lo" span 0.0 to
    // 0.2. The blank between them is skipped, and its end of 0.9 does not stretch the word. The
    // lone marker at 0.6 yields no word but closes "world", so "x" stands alone and starts at its
    // own 0.8.
    const std::vector<TokenTiming> tokens{{"\u2581hel", 1, 0.0, 0.1, 1}, {"<blank>", 0, 0.1, 0.9, 1},
                                          {"lo", 2, 0.1, 0.2, 1},        {"\u2581world", 3, 0.3, 0.5, 1},
                                          {"\u2581", 4, 0.6, 0.7, 1},    {"x", 5, 0.8, 0.9, 1},
                                          {" \t", 6, 1.0, 1.1, 1}};
    EXPECT_EQ(buildWordTimings(tokens),
              (std::vector<WordTiming>{{"hello", 0.0, 0.2}, {"world", 0.3, 0.5}, {"x", 0.8, 0.9}}));
    // Special and empty pieces leave nothing to build a word from, so the result is an empty list
    // and not a word with empty text.
    EXPECT_TRUE(buildWordTimings({{"<pad>", 1, 0, 1, 1}, {"", 2, 0, 1, 1}}).empty());
    ASRResult result;
    result.duration = 10;
    result.processingTime = 0.5;
    // The factor is audio length over processing time: 10 s handled in 0.5 s is 20 times real
    // time.
    EXPECT_FLOAT_EQ(result.rtfx(), 20.0f);
    // The value 12.25 is exact in binary, so rounding to one decimal meets a true tie and goes to
    // the even digit, 12.2. The missing GPU figure prints as N/A, and the line is still there.
    ASRPerformanceMetrics metrics{0.1234, 1, 2, 3.5, 12.25f, 100, std::nullopt};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 1.000s\n- Decoder: 2.000s\n"
              "- Total: 3.500s\n- RTFx: 12.2x real-time\n- Peak Memory: 100.0 MB\n"
              "- GPU Utilization: N/A");
    metrics.gpuUtilization = 12.34f;
    EXPECT_TRUE(metrics.summary().ends_with("- GPU Utilization: 12.3%"));
    EXPECT_EQ(ASRError::invalidAudioData().errorDescription(),
              "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    // For this kind the stored text is the whole description, while a file access error also
    // builds the path into the sentence.
    EXPECT_EQ((ASRError{ASRError::Kind::unsupportedPlatform, "no", {}, {}}.errorDescription()), "no");
    EXPECT_EQ((ASRError{ASRError::Kind::fileAccessFailed, "gone", "/a/b.wav", {}}.errorDescription()),
              "Failed to access audio file at /a/b.wav: gone");
}

TEST(RecognitionResults, JsonCoding) {
    // The duration is written as the integer 2 here, is accepted for a floating-point field and
    // comes back out as 2.0. The string comparison below also relies on the keys being written in
    // alphabetical order.
    auto minimal = platform::parse_json(R"({"text": "hi", "confidence": 0.5, "duration": 2, "processingTime": 0.1,
                                            "tokenTimings": null, "unknown": 1})");
    ASSERT_TRUE(minimal);
    auto result = asr_result_from_json(*minimal);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->text, "hi");
    EXPECT_FALSE(result->tokenTimings || result->performanceMetrics || result->ctcDetectedTerms);
    EXPECT_EQ(platform::write_json(to_json(*result), platform::JsonStyle::compact).value(),
              R"({"confidence":0.5,"duration":2.0,"processingTime":0.1,"text":"hi"})");
    // One replacement carries a new word and score and the other has neither, and ctcDetectedTerms
    // stays unset, so a single round trip covers optional fields both present and absent.
    ASRResult full = *result;
    full.tokenTimings = std::vector<TokenTiming>{{"\u2581a", 7, 0.0, 0.08, 0.75f}};
    full.performanceMetrics = ASRPerformanceMetrics{1, 2, 3, 4, 5, 6, 7.5f};
    full.ctcAppliedTerms = std::vector<std::string>{"Tessary"};
    full.ctcReplacements = std::vector<VocabularyRescorer::RescoringResult>{
        {"tesary", 0.25f, "Tessary", 0.75f, true, "closer"}, {"cat", 0.5f, std::nullopt, std::nullopt, false, "kept"}};
    auto back = asr_result_from_json(to_json(full));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, full);
    EXPECT_EQ(platform::write_json(to_json(full.ctcReplacements->back()), platform::JsonStyle::compact).value(),
              R"({"originalScore":0.5,"originalWord":"cat","reason":"kept","shouldReplace":false})");
    // The reader checks keys and types but not whether they agree: shouldReplace may be true
    // although there is no replacement word.
    const auto nullWord = rescoring_result_from_json(*platform::parse_json(
        R"({"originalWord": "a", "originalScore": 1, "replacementWord": null, "shouldReplace": true, "reason": ""})"));
    ASSERT_TRUE(nullWord) << nullWord.error();
    EXPECT_FALSE(nullWord->replacementWord);
    // A string is not converted to a boolean, and the error text names the key, so a caller can
    // tell which field was wrong.
    EXPECT_EQ(rescoring_result_from_json(*platform::parse_json(R"({"originalWord": "a", "originalScore": 1,
                                                                 "shouldReplace": "yes", "reason": ""})"))
                  .error(),
              "\"shouldReplace\" is not a boolean");
    // Passing nullopt clears the applied terms and replacements that the source result held; it
    // does not mean "keep the old ones". Token timings and metrics carry over untouched.
    const ASRResult rescored =
        full.withRescoring("Tessary cat", std::vector<std::string>{"Tessary"}, std::nullopt, std::nullopt);
    EXPECT_EQ(rescored.text, "Tessary cat");
    EXPECT_FALSE(rescored.ctcAppliedTerms || rescored.ctcReplacements);
    EXPECT_EQ(rescored.tokenTimings, full.tokenTimings);
    EXPECT_EQ(rescored.performanceMetrics, full.performanceMetrics);
    auto noConfidence = platform::parse_json(R"({"token": "a", "tokenId": 1, "startTime": 0, "endTime": 1})");
    EXPECT_EQ(token_timing_from_json(*noConfidence).error(), "missing key \"confidence\"");
    // This number is 2^63, one more than a signed 64-bit integer can hold. It must be refused, not
    // wrapped to a negative id or rounded.
    auto hugeId = platform::parse_json(
        R"({"token": "a", "tokenId": 9223372036854775808, "startTime": 0, "endTime": 1, "confidence": 1})");
    EXPECT_EQ(token_timing_from_json(*hugeId).error(), "\"tokenId\" is not an integer");
    EXPECT_FALSE(word_timing_from_json(*platform::parse_json(R"({"word": 3, "startTime": 0, "endTime": 1})")));
}

TEST(TokenTimings, FramesDelaysAndConfidence) {
    // The variable is cleared before any timing is computed, since a value inherited from the
    // calling shell would shift the expected times.
    const Vocabulary vocabulary{{1, "\u2581a"}, {2, "b"}, {3, "<unk>"}};
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    // A token without a matching frame has no time to report, so the list comes back empty instead
    // of holding a guessed time.
    EXPECT_TRUE(createTokenTimings(vocabulary, {{1}, {}, {0.5f}, {}}).empty());
    // Frame 10 starts at 10 × 0.08 = 0.80 s, less a default emission delay of one frame, which
    // gives 0.72. Without durations a token ends where the next one starts, 1.60 - 0.08 = 1.52,
    // and the last token gets one frame. Id 9 is not in the vocabulary and takes a made-up name.
    auto timings = createTokenTimings(vocabulary, {{1, 9}, {10, 20}, {0.5f, 0.6f}, {}});
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].token, " a");
    EXPECT_EQ(timings[1].token, "token_9");
    EXPECT_NEAR(timings[0].startTime, 0.72, 1e-12);
    EXPECT_NEAR(timings[0].endTime, 1.52, 1e-12);
    EXPECT_NEAR(timings[1].endTime - timings[1].startTime, 0.08, 1e-12);
    // A given duration replaces the distance to the next token: 3 frames × 0.08 = 0.24 s.
    timings = createTokenTimings(vocabulary, {{1, 2}, {10, 20}, {0.5f, 0.6f}, {3, 0}});
    EXPECT_NEAR(timings[0].endTime - timings[0].startTime, 0.24, 1e-12);
    struct Case {
        const char* value;
        double start;
    };
    // Text that is not a number, such as "abc" or "-", falls back to the delay of one frame. A
    // delay of 0 leaves frame 10 at 0.80 s, and a negative one moves it later: 0.80 + 2 × 0.08 =
    // 0.96.
    for (const Case c : {Case{"abc", 0.72}, Case{"", 0.72}, Case{"-", 0.72}, Case{"0", 0.8}, Case{"-2", 0.96}}) {
        SCOPED_TRACE(c.value);
        ::setenv("TDT_EMISSION_DELAY_FRAMES", c.value, 1);
        EXPECT_NEAR(createTokenTimings(vocabulary, {{1}, {10}, {1}, {}})[0].startTime, c.start, 1e-12);
    }
    ::unsetenv("TDT_EMISSION_DELAY_FRAMES");
    const AppLogger logger("ASR");
    // The result is the mean, (0.95 + 0.85) / 2 = 0.9, and does not drop below 0.1. Tokens without
    // any confidences give a neutral 0.5, and a third argument of true gives 0.1 even when the
    // token itself scored 0.9.
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 2, false, {0.95f, 0.85f}), 0.9f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 1, false, {0.02f}), 0.1f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 3, false, {}), 0.5f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 1, true, {0.9f}), 0.1f);
    // The lists run in parallel, so dropping the special token at position 1 must drop that
    // position from ids, frames and confidences alike. The empty durations list stays empty.
    const TokenLists unfiltered{{1, 3, 2}, {0, 1, 2}, {1, 1, 1}, {}};
    EXPECT_EQ(filterSpecialTokens(vocabulary, unfiltered), (TokenLists{{1, 2}, {0, 2}, {1, 1}, {}}));
    // The special piece (2) and the unknown id (4) add no text, and the space made from the first
    // word marker is trimmed off.
    EXPECT_EQ(convertTokensToText({{1, "\u2581the"}, {2, "<unk>"}, {3, "\u2581cat"}}, {1, 2, 4, 3}), "the cat");
}

TEST(Tokenizer, LoadsDecodesAndKeepsTheLastOfEqualIds) {
    test_support::TemporaryFolder folder("tokenizer");
    // Keys are read as integers with an optional sign: "x1" and " 1" are skipped, "+5" is 5 and
    // "-3" is kept. Both "7" and "007" mean 7, and the later entry wins. That leaves the ids 7, 5,
    // -3, 0, 1 and 2, hence a size of 6.
    const auto path = folder.write("vocab.json", R"({"7": "first", "x1": "no", " 1": "no", "+5": "five", "-3": "minus",
        "007": "last", "0": "\u2581a", "1": "\u2581", "2": "\u2581b"})");
    auto tokenizer = Tokenizer::load(path);
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    EXPECT_EQ(tokenizer->piece(7), "last");
    EXPECT_EQ(tokenizer->piece(5), "five");
    EXPECT_EQ(tokenizer->rawToken(-3), "minus");
    EXPECT_FALSE(tokenizer->piece(99));
    EXPECT_EQ(tokenizer->vocabulary().size(), 6u);
    // Each marker turns into a space and only the leading one is removed, so the lone marker
    // between "a" and "b" leaves two spaces.
    EXPECT_EQ(tokenizer->decode({0, 1, 2}), "a  b");
    EXPECT_EQ(tokenizer->decode({99}), "");
    // A file whose root is a list and a file that does not exist both come back as a failed
    // result, with no exception for the caller to catch.
    EXPECT_FALSE(Tokenizer::load(folder.write("bad.json", "[1, 2]")));
    EXPECT_FALSE(Tokenizer::load(folder.path() / "missing.json"));
}

TEST(EncoderFrames, LayoutsAndErrors) {
    // The hidden axis is recognised by its size, here 1024, and so may come before or after time.
    // The frame count is the smaller of the valid length and the time axis: 100 of 188 here, and
    // 188 when 500 are claimed below.
    auto hiddenFirst = EncoderFrameView::create(MultiArray::make({1, 1024, 188}, DataType::float32), 100, 1024);
    ASSERT_TRUE(hiddenFirst);
    EXPECT_EQ(hiddenFirst->hiddenAxis, 1);
    EXPECT_EQ(hiddenFirst->count, 100);
    auto timeFirst = EncoderFrameView::create(MultiArray::make({1, 188, 1024}, DataType::float32), 500, 1024);
    ASSERT_TRUE(timeFirst);
    EXPECT_EQ(timeFirst->hiddenAxis, 2);
    EXPECT_EQ(timeFirst->count, 188);
    struct Case {
        const char* name;
        MultiArray array;
        std::int64_t valid;
        std::string message;
    };
    // Each array has exactly one defect, so the expected message does not depend on the order in
    // which the checks run.
    const Case cases[] = {
        {"hidden size", MultiArray::make({1, 512, 188}, DataType::float32), 10,
         "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {"no frames", MultiArray::make({1, 1024, 4}, DataType::float32), 0, "Encoder output has no frames"},
        {"half floats", MultiArray::make({1, 1024, 4}, DataType::float16), 4,
         "Unsupported encoder output type: float16"},
        {"batch", MultiArray::make({2, 1024, 4}, DataType::float32), 4, "Unsupported batch dimension: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = EncoderFrameView::create(c.array, c.valid, 1024);
        ASSERT_FALSE(view);
        EXPECT_EQ(view.error().text, c.message);
    }
    // Frames read whatever the layout: value = 1000 × frame + hidden index.
    const MultiArray array = MultiArray::make({1, 8, 3}, DataType::float32);
    // With hidden size before time, element (h, t) of this array lies at h × 3 + t. Reading one
    // frame therefore means stepping over the other two.
    for (std::int64_t h = 0; h < 8; ++h)
        for (std::int64_t t = 0; t < 3; ++t) array.set_value(h * 3 + t, static_cast<double>(1000 * t + h));
    auto view = EncoderFrameView::create(array, 3, 8);
    ASSERT_TRUE(view);
    std::vector<float> frame(16);
    // The last argument is the stride in the destination: hidden index 7 of frame 2 lands at 7 × 2
    // = 14 with the value 2007. That is why the buffer holds 16 floats for 8 values. Valid frame
    // indexes are 0 to 2.
    ASSERT_TRUE(view->copyFrame(2, frame.data(), 2));
    EXPECT_EQ(frame[0], 2000.0f);
    EXPECT_EQ(frame[14], 2007.0f);
    EXPECT_EQ(view->copyFrame(3, frame.data(), 1).error().text, "Encoder frame index out of range: 3");
}

TEST(DecoderStep, ShapesOfThePredictionOutput) {
    struct Case {
        std::vector<std::int64_t> shape;
        std::string message;  // empty: accepted
    };
    // The 640 values may lie on axis 1 or axis 2 as long as the other axis is 1. When both are 640
    // the step is refused, because it would hold more than one time position.
    const Case cases[] = {{{1, 1, 640}, ""},
                          {{1, 640, 1}, ""},
                          {{1, 640, 640}, "Decoder projection time axis must be 1: [1, 640, 640]"},
                          {{2, 640, 1}, "Unsupported decoder batch dimension: 2"},
                          {{1, 640}, "Invalid decoder projection rank: [1, 640]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const MultiArray output = MultiArray::make(c.shape, DataType::float32);
        // A marker value in the first element shows that the step carries the contents across and
        // not merely the right shape.
        output.set_value(0, 7);
        auto step = TdtModelInference::prepareDecoderStep(output);
        if (c.message.empty()) {
            ASSERT_TRUE(step);
            EXPECT_EQ(step->value(0), 7.0);
        } else {
            EXPECT_EQ(step.error().text, c.message);
        }
    }
    // The two-argument form also checks its second array. Here 512 values cannot hold a step of
    // 640, and the message gives that array's shape.
    EXPECT_EQ(TdtModelInference::prepareDecoderStep(MultiArray::make({1, 640, 1}, DataType::float32),
                                                    MultiArray::make({1, 512, 1}, DataType::float32))
                  .error()
                  .text,
              "Prepared decoder step shape mismatch: 1x512x1");
}

TEST(WindowHelpers, SignalPaddingLabelsAndMel) {
    // Audio must be long enough and loud enough: 31999 samples fail even at full scale, and 32000
    // samples pass at 0.01 but not at 0.001.
    EXPECT_FALSE(AsrManager::hasAudibleSignal(std::vector<float>(31999, 1.0f), 31999));
    EXPECT_FALSE(AsrManager::hasAudibleSignal(std::vector<float>(32000, 0.001f), 32000));
    EXPECT_TRUE(AsrManager::hasAudibleSignal(std::vector<float>(32000, 0.01f), 32000));
    // Only the first 32000 samples count, as the second argument says, so the loud part after them
    // must not make the signal audible.
    std::vector<float> quietThenLoud(240000, 1.0f);
    std::fill(quietThenLoud.begin(), quietThenLoud.begin() + 32000, 0.0f);
    EXPECT_FALSE(AsrManager::hasAudibleSignal(quietThenLoud, 32000));
    // The value is a set of option bits. 6 is 2 + 4, so two names are joined with a plus, and no
    // bits at all reads "actual".
    EXPECT_EQ(AsrManager::variantLabel({}), "actual");
    EXPECT_EQ(AsrManager::variantLabel({1}), "encoderFull");
    EXPECT_EQ(AsrManager::variantLabel({6}), "preprocessorFull+trimmedTail");
    std::vector<float> samples(1000);
    // The length is rounded up to a multiple of 1280 and the vector itself grows with it.
    EXPECT_EQ(AsrManager::padToFrameMultiple(samples, true), 1280);
    EXPECT_EQ(samples.size(), 1280u);
    // 239361 is one sample past 187 × 1280. The next multiple would be 240640, and the vector is
    // left as it was instead of being padded that far.
    samples.resize(239361);
    EXPECT_EQ(AsrManager::padToFrameMultiple(samples, true), 239361);
    TdtHypothesis hypothesis;
    // A single token is not enough evidence even at a confidence of 1.0, while two tokens pass
    // although one of them is at 0.6.
    hypothesis.ySequence = {1};
    hypothesis.tokenConfidences = {1.0f};
    EXPECT_FALSE(AsrManager::isConfidentHypothesis(hypothesis));
    hypothesis.ySequence = {1, 2};
    hypothesis.tokenConfidences = {0.9f, 0.6f};
    EXPECT_TRUE(AsrManager::isConfidentHypothesis(hypothesis));

    model_runtime::FeatureProvider provider;
    const MultiArray mel = MultiArray::make({1, 2, 1501}, DataType::float32);
    for (std::int64_t i = 0; i < mel.count(); ++i) mel.set_value(i, static_cast<double>(i));
    provider.set("mel", mel);
    // The cut is made in each row and not at the end of the flat buffer. Element 501 of the result
    // is the first of the second row, which was element 1501 of the source.
    auto sliced = AsrManager::sliceMel(provider, 501);
    ASSERT_TRUE(sliced);
    EXPECT_EQ(sliced->find("mel")->shape(), (std::vector<std::int64_t>{1, 2, 501}));
    EXPECT_EQ(sliced->find("mel")->value(501), 1501.0);
    // Asking for the full length hands back the same storage, so a write through one would show in
    // the other.
    EXPECT_EQ(AsrManager::sliceMel(provider, 1501)->find("mel")->data(), mel.data());
    provider.set("mel", MultiArray::make({2, 2, 1501}, DataType::float32));
    EXPECT_EQ(AsrManager::sliceMel(provider, 501).error().text,
              "Cannot slice mel [2, 2, 1501] of type 65568 to 501 frames");
}

TEST(DecoderState, NewCopiedAndUpdated) {
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(state.hiddenState.shape(), (std::vector<std::int64_t>{2, 1, 640}));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(state.hiddenState.data()) % 64, 0u);
    EXPECT_FALSE(state.lastToken || state.predictorOutput || state.timeJump);
    state.predictorOutput = MultiArray::make({1, 640, 1}, DataType::float32);
    state.lastToken = 4;
    state.hiddenState.set_value(3, 2.5);
    // The copy keeps the last token and duplicates the state arrays, so the write to the copy
    // below leaves the original at 2.5. The cached predictor output is not carried over.
    auto copy = state.copy();
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->predictorOutput);
    EXPECT_EQ(copy->lastToken, 4);
    EXPECT_EQ(copy->hiddenState.value(3), 2.5);
    copy->hiddenState.set_value(3, 1);
    EXPECT_EQ(state.hiddenState.value(3), 2.5);
    model_runtime::FeatureProvider result;
    const MultiArray hidden = MultiArray::make({2, 1, 640}, DataType::float32);
    result.set("h_out", hidden);
    // The result holds no cell output, so the update must leave the cell array in place. The
    // hidden state adopts the array from the result without copying it.
    const void* cell = state.cellState.data();
    state.update(result);
    EXPECT_EQ(state.hiddenState.data(), hidden.data());
    EXPECT_EQ(state.cellState.data(), cell);
}

TEST(Languages, CodesScriptsAndCandidates) {
    EXPECT_EQ(language_from_raw_value("en"), Language::english);
    EXPECT_EQ(language_from_raw_value("el"), Language::greek);
    for (const char* code : {"EN", "eng", ""}) EXPECT_FALSE(language_from_raw_value(code)) << code;
    EXPECT_EQ(all_languages().size(), 28u);
    EXPECT_EQ(rawValue(Language::ukrainian), "uk");
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::bosnian), Script::latin);
    EXPECT_EQ(script(Language::greek), Script::greek);
    struct Case {
        Script script;
        const char* text;
        bool foreign;
    };
    // A space, digits and a comma fit the Cyrillic script, but an ASCII letter does not. For
    // Latin, accented letters and U+1E9E fit, while a tab is foreign although a space is not. Text
    // without characters has nothing foreign in it.
    const Case cases[] = {{Script::latin, "Caf\u00e9 \u1e9e", false},
                          {Script::latin, "\u0434\u0430", true},
                          {Script::latin, "a\tb", true},
                          {Script::latin, "\u03b1", true},
                          {Script::cyrillic, "\u0434\u0430 12,", false},
                          {Script::cyrillic, "\u0434a", true},
                          {Script::greek, "\u03b1\u1f00 3", false},
                          {Script::greek, "x", true},
                          {Script::latin, "", false}};
    for (const Case& c : cases) EXPECT_EQ(hasForeignCharacter(c.script, c.text), c.foreign) << c.text;
    const Vocabulary vocabulary{{1, "\u0434\u0430"}, {2, "\u2581da"}, {3, "\u043d\u0435\u0442"}, {4, "\u2581"}};
    // Id 1 has the highest logit but is Cyrillic, so the best Latin piece wins. Its probability is
    // still taken over all three logits, e / (e² + e + 1), about 0.245, and not over the Latin
    // ones alone.
    const auto picked = TokenLanguageFilter::selectScriptCandidate({1, 2, 3}, {2, 1, 0}, vocabulary, Script::latin);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->first, 2);
    EXPECT_NEAR(picked->second, std::exp(1.0) / (std::exp(2.0) + std::exp(1.0) + 1.0), 1e-6);
    EXPECT_FALSE(TokenLanguageFilter::selectScriptCandidate({1, 3}, {2, 1}, vocabulary, Script::latin));
    // A piece made of nothing but the word marker holds no foreign character and may be picked.
    EXPECT_EQ(TokenLanguageFilter::selectScriptCandidate({1, 4}, {2, 1}, vocabulary, Script::latin)->first, 4);
    // More ids than logits: only as many entries as logits.
    EXPECT_FALSE(TokenLanguageFilter::selectScriptCandidate({1, 2}, {5}, vocabulary, Script::latin));
}

TEST(TextNormalizer, PassesEverythingThroughAndKeepsNoRules) {
    TextNormalizer& normalizer = TextNormalizer::shared();
    EXPECT_EQ(&normalizer, &TextNormalizer::shared());
    EXPECT_FALSE(normalizer.isNativeAvailable());
    EXPECT_FALSE(normalizer.isTnAvailable());
    EXPECT_FALSE(normalizer.version());
    for (const std::string text : {"twenty one dollars", "", "\u0434\u0430 \u2581x\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalizer.normalize(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text), text);
        EXPECT_EQ(normalizer.normalizeSentence(text, 1), text);
        EXPECT_EQ(normalizer.tnNormalize(text), text);
        EXPECT_EQ(normalizer.tnNormalizeSentence(text), text);
    }
    // The timings and terms are filled in so that the comparison would reveal a normalizer that
    // rebuilt the result from its text alone.
    ASRResult result{"one two",
                     0.5f,
                     2.0,
                     0.25,
                     std::vector<TokenTiming>{{"\u2581one", 5, 0.0, 0.1, 0.9f}},
                     std::nullopt,
                     std::vector<std::string>{"one"},
                     std::nullopt,
                     std::nullopt};
    EXPECT_EQ(normalizer.normalize(result), result);

    std::vector<std::string> warnings;
    // The observer captures the local vector by reference. It has to be removed before the test
    // returns, or a later log message would write to a vector that no longer exists.
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (category == "ITN")
            warnings.emplace_back(std::string(level == AppLogger::Level::warning ? "W " : "? ") + std::string(message));
    });
    // The same rule is added twice on purpose: the warning must come on each call, not just on the
    // first.
    normalizer.addRule("one", "1");
    normalizer.addRule("one", "1");
    AppLogger::setObserver({});
    EXPECT_EQ(warnings, std::vector<std::string>(2, "W addRule ignored: NemoTextProcessing engine not linked"));
    EXPECT_EQ(normalizer.ruleCount(), 0);
    EXPECT_FALSE(normalizer.removeRule("one"));
    normalizer.clearRules();
    EXPECT_EQ(normalizer.ruleCount(), 0);
}

TEST(UnifiedModels, ConfigurationsFamiliesAndLanguages) {
    // The suffix lists left, chunk and right frames. The window is (70 + 13 + 13) × 1280 = 122880
    // samples, and the latency is chunk plus right context, 26 × 80 ms = 2080 ms.
    const UnifiedConfig english = UnifiedConfig::englishOffline();
    EXPECT_EQ(english.blankIdx, 1024);
    EXPECT_EQ(english.windowSamples(), 122880);
    EXPECT_EQ(english.chunkSamples(), 16640);
    EXPECT_EQ(english.rightSamples(), 16640);
    EXPECT_EQ(english.latencyMs(), 2080);
    EXPECT_EQ(english.contextSuffix(), "70_13_13");
    const auto french = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::fr);
    struct Case {
        const char* name;
        std::optional<std::int64_t> blank;
        UnifiedModelFamily family;
        std::int64_t want;
    };
    // The default blank id depends on the model family, and an explicit id wins over either
    // default.
    const Case cases[] = {{"English default", std::nullopt, UnifiedModelFamily::parakeetEnglish(), 1024},
                          {"multilingual default", std::nullopt, french, 4095},
                          {"explicit", 7, french, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnifiedConfig::make(70, 7, 7, 16000, 1280, 128, 2, 640, c.blank, 10, true, c.family).blankIdx,
                  c.want);
    }
    EXPECT_EQ(UnifiedConfig::make(70, 7, 7, 16000, 1280, 128, 2, 640, {}, 10, true, french).latencyMs(), 1120);

    // The language changes the name and the prompt, never a file.
    const auto automatic = UnifiedModelFamily::nemotronMultilingual(NemotronUnifiedLanguage::automatic);
    EXPECT_EQ(automatic.displayName(), "Nemotron Unified ASR 0.6B (auto)");
    EXPECT_EQ(automatic.promptId(), 127);
    EXPECT_EQ(french.promptId(), 8);
    EXPECT_EQ(french.offlineEncoderFile(UnifiedEncoderPrecision::int8), "nemotron_unified_encoder_int8.mlmodelc");
    EXPECT_EQ(automatic.offlineEncoderFile(UnifiedEncoderPrecision::int8),
              french.offlineEncoderFile(UnifiedEncoderPrecision::int8));
    // The two families use the same encoder file but are still unequal, because the language takes
    // part in the comparison.
    EXPECT_NE(automatic, french);
    EXPECT_EQ(french.repo(), Repo::nemotronUnified);
    const auto parakeet = UnifiedModelFamily::parakeetEnglish();
    EXPECT_EQ(parakeet.displayName(), "Parakeet Unified 0.6B");
    EXPECT_FALSE(parakeet.promptId());
    // The int8 file carries its precision as a suffix and the fp16 file carries none. The
    // streaming name has the context sizes in between.
    EXPECT_EQ(parakeet.streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"),
              "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc");
    EXPECT_EQ(parakeet.streamingEncoderFile(UnifiedEncoderPrecision::fp16, "70_7_7"),
              "parakeet_unified_encoder_streaming_70_7_7.mlmodelc");
    EXPECT_EQ(parakeet.offlineEncoderFile(UnifiedEncoderPrecision::fp16), "parakeet_unified_encoder.mlmodelc");
    EXPECT_EQ(parakeet.decoderFile(), "parakeet_unified_decoder.mlmodelc");
    EXPECT_EQ(parakeet.jointDecisionFile(), "parakeet_unified_joint_decision_single_step.mlmodelc");

    // Each language must survive the trip to its code and back, which would fail if two languages
    // shared a code.
    EXPECT_EQ(all_nemotron_unified_languages().size(), 26u);
    for (NemotronUnifiedLanguage language : all_nemotron_unified_languages())
        EXPECT_EQ(nemotron_unified_language_from_raw_value(rawValue(language)), language) << rawValue(language);
    EXPECT_EQ(promptId(NemotronUnifiedLanguage::mt), 102);
    // Codes are matched exactly and in lower case, and the enumerator's own name "automatic" is
    // not one of them.
    for (const char* code : {"EN", "", "automatic", "eng"})
        EXPECT_FALSE(nemotron_unified_language_from_raw_value(code)) << code;
    EXPECT_EQ(unified_encoder_precision_from_raw_value("fp16"), UnifiedEncoderPrecision::fp16);
    EXPECT_FALSE(unified_encoder_precision_from_raw_value("INT8"));
}

}  // namespace
}  // namespace tessary::brenvale
