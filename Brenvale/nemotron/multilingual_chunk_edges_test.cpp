// The multilingual engine's chunk step at its edges, over scripted folders (testing/multilingual_packs.hpp): a
// chunk the encoder gives no frames for, a chunk decoded from its prefetched encoder output, audio that comes as
// a buffer of another rate or layout, and the output backings made for each model.
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "Brenvale/nemotron/testing/multilingual_packs.hpp"
#include "test-support/scoped_environment.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stop_token>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using testing::kMultilingualChunkSamples;
using testing::kToneA;
using testing::kToneB;
using testing::kToneC;
using testing::multilingualFrames;
using testing::toneWord;
using Engine = StreamingNemotronMultilingualAsrManager;

std::span<const float> chunkOf(const std::vector<float>& samples, std::size_t index) {
    return std::span<const float>(samples).subspan(index * kMultilingualChunkSamples, kMultilingualChunkSamples);
}

class MultilingualChunkEdges : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<test_support::TemporaryFolder>("nemotron-multilingual-edges");
        testing::writeMultilingualFolder(s_root->path() / "bare", {.decoder = true, .joint = true});
        testing::writeMultilingualFolder(s_root->path() / "speculative",
                                         {.decoder = true, .joint = true, .batched = true});
        testing::writeMultilingualFolder(s_root->path() / "bare-empty",
                                         {.decoder = true, .joint = true, .emptyWhenSilent = true});
        testing::writeMultilingualFolder(s_root->path() / "speculative-empty",
                                         {.decoder = true, .joint = true, .batched = true, .emptyWhenSilent = true});
    }
    static void TearDownTestSuite() { s_root.reset(); }
    static fs::path folder(const char* name) { return s_root->path() / name; }
    static std::unique_ptr<test_support::TemporaryFolder> s_root;
};
std::unique_ptr<test_support::TemporaryFolder> MultilingualChunkEdges::s_root;

TEST_F(MultilingualChunkEdges, AChunkWithoutEncoderFramesDecodesNothing) {
    // A word, a silent chunk the encoder gives no frames for, a word.
    const std::vector<float> samples = multilingualFrames({kToneA, 0, 0, 0, 0, 0, 0, 0, kToneB, 0, 0, 0});
    for (const char* name : {"speculative-empty", "bare-empty"}) {
        SCOPED_TRACE(name);
        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder(name)));
        ASSERT_TRUE(engine.process(chunkOf(samples, 0)));
        const Engine::Statistics before = engine.statistics();
        ASSERT_TRUE(engine.process(chunkOf(samples, 1)));
        const Engine::Statistics after = engine.statistics();
        EXPECT_EQ(after.chunkCount, before.chunkCount + 1);
        EXPECT_EQ(after.specWindowsTotal, before.specWindowsTotal) << "no window for no frames";
        EXPECT_EQ(engine.getPartialTranscript(), toneWord(kToneA));
        ASSERT_TRUE(engine.process(chunkOf(samples, 2)));
        auto finished = engine.finishWithTokenTimings();
        ASSERT_TRUE(finished) << finished.error().errorDescription();
        EXPECT_EQ(finished->text, toneWord(kToneA) + " " + toneWord(kToneB));
        ASSERT_EQ(finished->timings.size(), 2u);
        // The time base counts encoder frames: the empty chunk adds none.
        EXPECT_NEAR(finished->timings[1].startTime, 4 * 0.08, 1e-9);

        // The same with the lookahead: the empty output comes prefetched.
        Engine prefetching;
        ASSERT_TRUE(prefetching.loadModels(folder(name)));
        ASSERT_TRUE(prefetching.process(samples));
        auto again = prefetching.finishWithTokenTimings();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->timings, finished->timings);
    }
}

TEST_F(MultilingualChunkEdges, APrefetchedChunkIsNotEncodedAgain) {
    for (const char* name : {"speculative", "bare"}) {
        SCOPED_TRACE(name);
        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder(name)));
        // Two chunks in one call: the first encodes itself and prefetches the second; its word's partial stops
        // the call before the second chunk, which stays buffered with its encoder output kept.
        std::stop_source stop;
        engine.setPartialCallback([&](const std::string&) { stop.request_stop(); });
        const auto stopped = engine.process(multilingualFrames({kToneA, 0, 0, 0, kToneB, 0, 0, 0}), stop.get_token());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), ASRError::cancelled());
        const Engine::Statistics first = engine.statistics();
        EXPECT_EQ(first.chunkCount, 1);
        EXPECT_GT(first.encNanos, 0u);

        engine.setPartialCallback({});
        ASSERT_TRUE(engine.process(std::span<const float>()));
        const Engine::Statistics second = engine.statistics();
        EXPECT_EQ(second.chunkCount, 2);
        EXPECT_EQ(second.encNanos, first.encNanos) << "the prefetched output served the second chunk";
        EXPECT_EQ(engine.getPartialTranscript(), toneWord(kToneA) + " " + toneWord(kToneB));

        // Without a lookahead there is nothing prefetched: the next chunk is encoded by its own step.
        ASSERT_TRUE(engine.process(multilingualFrames({kToneC, 0, 0, 0})));
        EXPECT_GT(engine.statistics().encNanos, second.encNanos);
        EXPECT_EQ(*engine.finish(), toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC));
    }
}

TEST_F(MultilingualChunkEdges, AWindowRowTakesABiasThatBeatsItsBestScore) {
    const test_support::ScopedEnvironment log("BRENVALE_BIAS_LOG", "1");
    // The pieces are "\u2581w<id>": a term spelling one of them is a candidate on every step, at score 0 against
    // the blank's 1.
    const std::string term = toneWord(kToneC);
    const std::string candidate = term.substr(0, 2);  // the lowest id of the equal candidates
    for (const float weight : {1.0f, 1.5f}) {
        SCOPED_TRACE(weight);
        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder("speculative")));
        engine.setCustomVocabulary({CustomVocabularyTerm(term, weight)});
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(engine.process(multilingualFrames({0, 0, 0, 0})));
        const std::string flips = ::testing::internal::GetCapturedStderr();
        const Engine::Statistics statistics = engine.statistics();
        if (weight == 1.0f) {
            EXPECT_EQ(flips, "") << "a sum equal to the best score does not flip";
            EXPECT_EQ(statistics.specWindowsAllBlank, 1);
            EXPECT_EQ(engine.getPartialTranscript(), "");
        } else {
            EXPECT_EQ(flips.substr(0, flips.find('\n') + 1),
                      "bias-flip: '<blank>'(1.0) -> '\u2581" + candidate + "'(0.0)\n");
            EXPECT_EQ(statistics.specWindowsHitNonBlank, 4) << "every frame is a hit";
            // The hit and nine drained tokens on each frame.
            const std::vector<TokenTiming> timings = engine.getTokenTimings();
            ASSERT_EQ(timings.size(), 40u);
            for (std::size_t i = 0; i < timings.size(); ++i)
                EXPECT_NEAR(timings[i].startTime, static_cast<double>(i / 10) * 0.08, 1e-9);
        }
    }
}

// Tones of 80 ms frames at any rate (0 for silence).
std::vector<float> framesAtRate(const std::vector<double>& tones, double rate) {
    const auto perFrame = static_cast<std::size_t>(std::lround(rate * 0.08));
    std::vector<float> samples;
    for (const double frequency : tones)
        for (std::size_t i = 0; i < perFrame; ++i)
            samples.push_back(static_cast<float>(
                frequency > 0 ? 0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate)
                              : 0.0));
    return samples;
}

TEST_F(MultilingualChunkEdges, BuffersOfOtherRatesAndLayoutsAreConverted) {
    const std::vector<double> tones{kToneA, 0, 0, 0, kToneB, 0, 0, 0, 0, 0, kToneC, 0};
    const std::string expected = toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC);
    const auto buffer = [](double rate, std::vector<std::vector<float>> channels) {
        const auto frames = static_cast<std::int64_t>(channels.front().size());
        return PcmBuffer{rate, static_cast<int>(channels.size()), frames, std::move(channels)};
    };
    struct Case {
        const char* name;
        PcmBuffer input;
    };
    const std::vector<float> mono16 = framesAtRate(tones, 16000);
    const std::vector<float> mono48 = framesAtRate(tones, 48000);
    const Case cases[] = {
        {"16 kHz mono", buffer(16000, {mono16})},
        {"16 kHz stereo", buffer(16000, {mono16, mono16})},
        {"48 kHz stereo, one channel silent", buffer(48000, {mono48, std::vector<float>(mono48.size(), 0.0f)})},
        {"8 kHz mono", buffer(8000, {framesAtRate(tones, 8000)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder("bare")));
        const auto processed = engine.process(c.input);
        ASSERT_TRUE(processed) << processed.error().errorDescription();
        EXPECT_EQ(*processed, "");
        EXPECT_EQ(*engine.finish(), expected);
    }

    // A buffer whose channel holds fewer samples than it claims is refused, and nothing of it is kept.
    Engine engine;
    ASSERT_TRUE(engine.loadModels(folder("bare")));
    PcmBuffer broken = buffer(16000, {mono16});
    broken.frameLength += 1;
    const auto refused = engine.process(broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
    ASSERT_TRUE(engine.process(buffer(16000, {multilingualFrames({kToneC, 0, 0, 0})})));
    EXPECT_EQ(*engine.finish(), toneWord(kToneC));
}

TEST_F(MultilingualChunkEdges, PredictionOptionsBackEveryFixedOutputButTheCarriedStates) {
    EXPECT_FALSE(Engine::makePredictionOptions(nullptr));
    struct Case {
        const char* folder;
        const char* model;
        std::vector<std::string> backed;  // none: no options at all
    };
    const Case cases[] = {
        {"bare", "decoder.mlmodelc", {"decoder_out"}},
        {"bare", "joint.mlmodelc", {"logits"}},
        {"bare", "encoder.mlmodelc", {"encoded", "encoder_proj"}},
        {"speculative", "joint_noencproj_batched.mlmodelc", {"logits"}},
        // Frame counts left open, and the caches carried from call to call: nothing to back.
        {"bare-empty", "encoder.mlmodelc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.model);
        const auto model = model_runtime::Model::load(folder(c.folder) / c.model);
        ASSERT_TRUE(model);
        const auto options = Engine::makePredictionOptions(&*model);
        if (c.backed.empty()) {
            EXPECT_FALSE(options);
            continue;
        }
        ASSERT_TRUE(options);
        EXPECT_EQ(options->output_backings.names(), c.backed);
        for (const auto& output : model->description().function.outputs) {
            const model_runtime::MultiArray* backing = options->output_backings.find(output.name);
            if (backing == nullptr) continue;
            EXPECT_EQ(backing->shape(), output.shape) << output.name;
            EXPECT_EQ(backing->data_type(), output.data_type) << output.name;
        }
        // Each call makes arrays of its own, so engines sharing a model never write into one output.
        const auto other = Engine::makePredictionOptions(&*model);
        for (const std::string& name : c.backed)
            EXPECT_NE(options->output_backings.find(name)->data(), other->output_backings.find(name)->data());
    }
}

}  // namespace
}  // namespace tessary::brenvale
