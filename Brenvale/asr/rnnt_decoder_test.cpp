// The end-of-utterance and unified transducer decoders over the scripted code packs (a code per encoder frame;
// see scripted_test_pack.hpp).
#include "Brenvale/asr/rnnt_decoder.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/asr/unified_asr_manager.hpp"
#include "Brenvale/asr/unified_decoding.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/model-hub/testing/shared_hub.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace rnnt_decoder_test {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::Model;
using model_runtime::MultiArray;

// A failed write is recorded with EXPECT_TRUE because gtest's fatal assertions return without a
// value and so fit only void functions. The load below therefore still runs after a failed write.
Model load_pack(const fs::path& folder, const model_runtime::TorchScriptPackSource& pack) {
    const auto written = model_runtime::write_torchscript_pack(folder, pack);
    EXPECT_TRUE(written) << written.error().message << " " << written.error().detail;
    return Model::load(folder).value();
}

// A prediction network whose "decoder" output has `frames` frames, the fed token in the last one.
Model decoderModel(const fs::path& folder, int frames) { return load_pack(folder, testing::code_decoder_pack(frames)); }

// Returns a token and nothing else. The return line is pasted directly after the shared rule, so
// it must be indented like the body of forward, and it can use the script's variables token, code
// and last.
Model jointModel(const fs::path& folder) {
    return load_pack(
        folder, testing::code_joint_pack("    return torch.tensor([token])\n", {{"token_id", DataType::int32, {1}}}));
}

// The fused model; without `withCell` it lacks "c_out".
Model fusedModel(const fs::path& folder, bool withCell) {
    // The declared outputs have to agree with the tuple that the script returns, so withCell
    // switches both: the list here and the tail of the return statement below.
    std::vector<FeatureDescription> outputs{{"token_id", DataType::int32, {1}},
                                            {"h_out", DataType::float32, {1, 1, 640}}};
    if (withCell) outputs.push_back({"c_out", DataType::float32, {1, 1, 640}});
    // One forward call does the work of the prediction network and the joint: it compares the
    // frame's code with the fed token directly. It returns h_in + 1 and the fed token as the new
    // states, just as the separate decoder pack does, which is why one set of expectations fits
    // both arrangements.
    const std::string source = std::string(R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor):
    code = int(encoder_step[0, 0, 0].item())
    last = int(targets[0, 0].item()))") +
                               testing::kCodeJointRule + "    return torch.tensor([token]), h_in + 1.0" +
                               (withCell ? ", c_in * 0.0 + targets[0, 0].float()\n" : "\n");
    // Listed in the order of forward's parameters. Unlike the separate decoder pack, the fused one
    // takes no target_length.
    const std::vector<FeatureDescription> inputs{{"targets", DataType::int32, {1, 1}},
                                                 {"h_in", DataType::float32, {1, 1, 640}},
                                                 {"c_in", DataType::float32, {1, 1, 640}},
                                                 {"encoder_step", DataType::float32, {1, 2, 1}}};
    return load_pack(
        folder,
        {source, {}, {model_runtime::kPackVersion, "torchscript", {{"main", "forward", inputs, outputs}}}, "test"});
}

// Adds a probability to the joint. Without the token it returns the probability alone, which is
// how a test reaches the error for a missing token_id.
Model jointDecisionModel(const fs::path& folder, bool withTokenId) {
    return load_pack(folder, testing::code_joint_decision_pack(withTokenId));
}

// A [1, 2, T] encoder output whose frames carry these codes.
MultiArray frames(const std::vector<int>& codes) {
    // Values are set by flat index, channel after channel. The codes {5, 0, 7} give 5, 0, 7, 0.25,
    // 0.25, 0.25: the scripted joint reads channel 0, and the constant in channel 1 would show up
    // as code 0 if the channels were mixed up.
    const auto count = static_cast<std::int64_t>(codes.size());
    MultiArray output = MultiArray::make({1, 2, count}, DataType::float32);
    for (std::int64_t t = 0; t < count; ++t) {
        output.set_value(t, codes[static_cast<std::size_t>(t)]);
        output.set_value(count + t, 0.25);
    }
    return output;
}

// Writes and loads the packs once for the whole suite. The tests share the models, while each test
// builds its own decoders, because the token and the states live in the decoder.
class EndOfUtteranceDecoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("rnnt-decoder");
        const fs::path root = s_folder->path();
        // The initialisers are positional and the members all have the same type, so this list
        // must keep the order of the fields of Models. A swapped pair would still compile and hand
        // a test the wrong model.
        s_models = std::make_unique<Models>(Models{
            decoderModel(root / "Decoder.mlmodelc", 1), decoderModel(root / "Decoder3.mlmodelc", 3),
            jointModel(root / "Joint.mlmodelc"), fusedModel(root / "Fused.mlmodelc", true),
            fusedModel(root / "FusedNoCell.mlmodelc", false), jointDecisionModel(root / "JointDecision.mlmodelc", true),
            jointDecisionModel(root / "JointNoToken.mlmodelc", false)});
    }
    static void TearDownTestSuite() {
        // The models go before the folder that holds the files they were loaded from, the reverse
        // of the order of creation.
        s_models.reset();
        s_folder.reset();
    }
    struct Models {
        Model decoder;
        Model decoderOfThreeFrames;
        Model joint;
        Model fused;
        Model fusedWithoutCell;
        Model jointDecision;
        Model jointDecisionWithoutToken;
    };
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<Models> s_models;
};
std::unique_ptr<test_support::TemporaryFolder> EndOfUtteranceDecoding::s_folder;
std::unique_ptr<EndOfUtteranceDecoding::Models> EndOfUtteranceDecoding::s_models;

using Result = RnntDecoder::DecodeResult;

// Sends one sequence of calls through three arrangements of models and expects identical results.
// The calls build on each other, since a decoder carries its last token and its h and c states
// from chunk to chunk; moving or removing one changes what the later ones see.
TEST_F(EndOfUtteranceDecoding, TokensFramesAndTheEndOfTheUtterance) {
    const Models& m = *s_models;
    struct Setup {
        const char* name;
        RnntDecoder decoder;
    };
    Setup setups[] = {{"two models", RnntDecoder(m.decoder, m.joint)},
                      {"a prediction net of three frames gives its last", RnntDecoder(m.decoderOfThreeFrames, m.joint)},
                      {"fused", RnntDecoder(m.decoder, m.joint, m.fused)}};
    for (Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        RnntDecoder& decoder = setup.decoder;
        // Frame 1 is blank, frame 2 repeats 5 once (the second step is blank), frame 3 would emit 9 forever
        // but stops at two, frame 5 lies past the valid length.
        auto first = decoder.decodeWithEOU(frames({5, 0, 7, 2009, 3, 8}), 0, 0, 5);
        ASSERT_TRUE(first) << first.error().errorDescription();
        // Frame 0 gives 5 in its first step; in the second, 5 is already the last token, so the
        // rule answers blank. Code 2009 stands for token 9 without that repeat check, so both
        // permitted steps emit it. The second list holds one frame index per token, hence 3 twice.
        EXPECT_EQ(*first, (Result{{5, 7, 9, 9, 3}, {0, 2, 3, 3, 4}, false}));
        EXPECT_EQ(decoder.lastToken(), 3);
        EXPECT_EQ(decoder.hState().value(0), 5.0);    // five kept steps; blank steps' states were dropped
        EXPECT_EQ(decoder.cState().value(639), 9.0);  // the token fed in the step that emitted 3

        // The next chunk continues from 3 (so frame 0 is blank) and stops at the end of the utterance,
        // leaving the state as it was.
        auto second = decoder.decodeWithEOU(frames({3, 6, 1024, 4}), 1000, 0, std::nullopt);
        ASSERT_TRUE(second);
        // The index counts from the start of the chunk: token 6 is at 1 even though 1000 was
        // passed as the second argument. Code 1024 sets the flag but does not appear among the
        // tokens, and the 4 behind it is not decoded.
        EXPECT_EQ(*second, (Result{{6}, {1}, true}));
        EXPECT_EQ(decoder.lastToken(), 6);
        EXPECT_EQ(decoder.hState().value(0), 6.0);
        // The end sits in the first frame, so nothing is emitted and the step that found it keeps
        // no state: h is still the 6 of the previous chunk.
        auto atOnce = decoder.decodeWithEOU(frames({1024, 4}), 0, 0, std::nullopt);
        EXPECT_EQ(*atOnce, (Result{{}, {}, true}));
        EXPECT_EQ(decoder.hState().value(0), 6.0);

        // Skipped frames, and nothing to decode at all.
        EXPECT_EQ(*decoder.decodeWithEOU(frames({0, 0, 4}), 0, 2, 10), (Result{{4}, {2}, false}));
        // Skipping two of two frames, like the valid length of zero below, gives an empty result
        // and no error. In the call above, a valid length of 10 is cut to the three frames there
        // are, and the token keeps index 2, which includes the skipped frames.
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4, 4}), 0, 2, std::nullopt), Result{});
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4, 4}), 0, 0, 0), Result{});

        // After a reset the blank is fed with zero states.
        decoder.resetState();
        EXPECT_EQ(decoder.lastToken(), RnntDecoder::blankId);
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4}), 0, 0, std::nullopt), (Result{{4}, {0}, false}));
        // One kept step from zero: h is 0 + 1, and c is the token that was fed, the blank 1026.
        // The frame's second step was blank and left no state.
        EXPECT_EQ(decoder.hState().value(0), 1.0);
        EXPECT_EQ(decoder.cState().value(0), 1026.0);
    }
}

TEST_F(EndOfUtteranceDecoding, FailuresKeepTheStateOfTheLastToken) {
    const Models& m = *s_models;
    // The separate decoder does provide c_out, so the error below also shows that a fused model,
    // when given, is the one that runs.
    RnntDecoder withoutCell(m.decoder, m.joint, m.fusedWithoutCell);
    const auto missing = withoutCell.decodeWithEOU(frames({5}), 0, 0, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), "RNNT decoder missing expected output: c_out");
    // The step fails before its token is taken over, so the decoder still stands at its initial
    // blank.
    EXPECT_EQ(withoutCell.lastToken(), RnntDecoder::blankId);

    RnntDecoder decoder(m.decoder, m.joint);
    // A rank of two instead of [1, channels, frames] is refused by the decoder itself, as
    // invalidEncoderOutput. The next case has the right rank and gets as far as the model, so its
    // error is modelFailed.
    EXPECT_EQ(decoder.decodeWithEOU(MultiArray::make({2, 5}, DataType::float32), 0, 0, std::nullopt).error().kind,
              RnntDecoderError::Kind::invalidEncoderOutput);
    // A wrongly shaped frame (three channels where the joint takes two) fails in the model.
    const auto refused = decoder.decodeWithEOU(MultiArray::make({1, 3, 2}, DataType::float32), 0, 0, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RnntDecoderError::Kind::modelFailed);
}

// The unified decoder over the same packs: one layer of 640, blank 1026, two symbols per frame.
UnifiedConfig unifiedConfig(std::int64_t maxSymbols) {
    // The first three numbers count encoder frames of 1280 samples. Together they are 96 frames,
    // the 122880 samples of a full streaming window, and the last two, 13 + 13, are the 33280
    // samples of the first one. The window tests below depend on these values.
    return UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 1, 640, 1026, maxSymbols, true,
                               UnifiedModelFamily::parakeetEnglish());
}

TEST_F(EndOfUtteranceDecoding, UnifiedDecoderEmitsGreedyTokensAtOffsetFrames) {
    const Models& m = *s_models;
    using Emission = UnifiedRnntDecoder::Emission;
    UnifiedRnntDecoder decoder(m.decoder, m.jointDecision, unifiedConfig(2));
    EXPECT_EQ(decoder.lastToken(), 1026);
    // Decodes frames 0 up to, but not including, 5 and adds 162 to each reported frame, so the
    // token of frame 3 is reported at 165.
    auto first = decoder.decode(frames({5, 0, 7, 2009, 3}), 0, 5, 162);
    ASSERT_TRUE(first) << first.error().errorDescription();
    // The third value is the frame's code divided by 10000, as the scripted joint returns it. Code
    // 2009 therefore gives 0.2009 although its token is 9, which shows that the probability is
    // passed on from the model.
    EXPECT_EQ(*first,
              (std::vector<Emission>{
                  {5, 162, 0.0005f}, {7, 164, 0.0007f}, {9, 165, 0.2009f}, {9, 165, 0.2009f}, {3, 166, 0.0003f}}));
    EXPECT_EQ(decoder.lastToken(), 3);
    EXPECT_EQ(decoder.hState().value(0), 5.0);  // the state before the last token was consumed
    // The next call continues from 3; an empty range changes nothing.
    EXPECT_EQ(*decoder.decode(frames({3, 6}), 0, 2, 0), (std::vector<Emission>{{6, 1, 0.0006f}}));
    // Start and end are both 1, so no frame is visited even though the array holds one; the two
    // checks below confirm that the token and the state stayed.
    EXPECT_TRUE(decoder.decode(frames({4}), 1, 1, 0)->empty());
    EXPECT_EQ(decoder.lastToken(), 6);
    EXPECT_EQ(decoder.hState().value(0), 6.0);

    // No symbols per frame: the joint is never asked and the state stays.
    UnifiedRnntDecoder silent(m.decoder, m.jointDecisionWithoutToken, unifiedConfig(0));
    auto none = silent.decode(frames({5, 7}), 0, 2, 0);
    ASSERT_TRUE(none) << none.error().errorDescription();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(silent.lastToken(), 1026);
    // The same joint as for the silent decoder, but with two symbols per frame it is asked, and
    // the lack of token_id becomes an error.
    UnifiedRnntDecoder broken(m.decoder, m.jointDecisionWithoutToken, unifiedConfig(2));
    const auto missing = broken.decode(frames({5}), 0, 1, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ASRError::processingFailed("Unified joint decision missing token_id"));
    // A reset brings back both parts of the carried state: the blank as the last token, and zeros
    // in h.
    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.hState().value(0), 0.0);
}

TEST(UnifiedDecoding, MelInputIsNormalisedPerBandOverTheValidFrames) {
    UnifiedMelExtractor extractor(UnifiedConfig::englishOffline());
    EXPECT_EQ(extractor.totalFrames(), 1501);
    std::vector<float> window(static_cast<std::size_t>(extractor.windowSamples()), 0.0f);
    // Fills the first second with a 440 Hz tone plus a small repeatable ripple, and leaves the
    // rest of the window at zero. The remainder of i * 7919 by 101 lies in 0 to 100, so the ripple
    // stays within -0.01 to 0.01. The cast to int comes before the subtraction of 50, which would
    // wrap around in the unsigned type.
    for (std::size_t i = 0; i < 16000; ++i)
        window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0)) +
                    0.01f * static_cast<float>(static_cast<int>(i * 7919 % 101) - 50) / 50.0f;
    struct Case {
        const char* name;
        std::int64_t validCount;
        std::int64_t validFrames;
    };
    // Valid frames are whole hops of 160 samples: 159 / 160 is 0, 160 / 160 is 1 and 16000 / 160
    // is 100. The first two cases are the edges at which a mean or a deviation would divide by
    // zero.
    for (const Case c : {Case{"under one hop: all zero", 159, 0}, Case{"one frame: zero after normalising", 160, 1},
                         Case{"one second", 16000, 100}}) {
        SCOPED_TRACE(c.name);
        const auto [mel, length] = extractor.melArray(window, c.validCount);
        // The array keeps its full 1501 frames however little audio is valid; the separate length
        // tells how many of them count.
        ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 1501}));
        EXPECT_EQ(length.value(0), static_cast<double>(c.validFrames));
        const auto* values = static_cast<const float*>(mel.data());
        // The lowest, an inner and the highest of the 128 bands. Values are stored band after
        // band, so frame t of a band is at band * 1501 + t.
        for (std::int64_t band : {0, 40, 127}) {
            double sum = 0;
            double squares = 0;
            for (std::int64_t t = 0; t < c.validFrames; ++t) sum += values[band * 1501 + t];
            const double mean = c.validFrames > 0 ? sum / static_cast<double>(c.validFrames) : 0;
            for (std::int64_t t = 0; t < c.validFrames; ++t)
                squares += (values[band * 1501 + t] - mean) * (values[band * 1501 + t] - mean);
            EXPECT_NEAR(mean, 0.0, 1e-4) << band;
            // The deviation divides by n - 1, here 99 for one second. With one frame that divisor
            // is zero, so the test asks for a squared sum of exactly 0 instead, which also holds
            // when there are no frames.
            if (c.validFrames > 1)
                EXPECT_NEAR(std::sqrt(squares / static_cast<double>(c.validFrames - 1)), 1.0, 1e-3);
            else
                EXPECT_EQ(squares, 0.0);
            // Samples every hundredth frame after the valid ones, for one second 100, 200 and so
            // on to 1500. They must be exactly zero, since padding that went through the
            // normalisation would take on the band's offset.
            for (std::int64_t t = c.validFrames; t < 1501; t += 100) EXPECT_EQ(values[band * 1501 + t], 0.0f) << t;
        }
    }
}

TEST(UnifiedDecoding, InputProvidersOfferTheirNamesAndShareTheirArrays) {
    // Each call creates an array with memory of its own, so comparing data pointers below also
    // reveals two inputs that were swapped, which comparing shapes would not.
    const auto array = [](double value) {
        MultiArray made = MultiArray::make({1}, DataType::int32);
        made.set_value(0, value);
        return made;
    };
    const MultiArray mel = array(1), length = array(2), prompt = array(3), hidden = array(4), cell = array(5),
                     targets = array(6), targetLength = array(7), step = array(8), prediction = array(9);
    struct Case {
        const char* name;
        ZeroCopyFeatureProvider provider;
        std::vector<std::pair<std::string, const MultiArray*>> features;
    };
    // The expected pairs point at the arrays above, so those must outlive the cases. Note the
    // joint: the prediction network's output is offered under the name decoder_step.
    const Case cases[] = {
        {"encoder with a prompt",
         UnifiedEncoderFeatureProvider(mel, length, prompt),
         {{"mel", &mel}, {"mel_length", &length}, {"prompt_id", &prompt}}},
        {"encoder without a prompt",
         UnifiedEncoderFeatureProvider(mel, length, std::nullopt),
         {{"mel", &mel}, {"mel_length", &length}}},
        {"prediction network",
         UnifiedDecoderFeatureProvider(hidden, cell, targets, targetLength),
         {{"c_in", &cell}, {"h_in", &hidden}, {"target_length", &targetLength}, {"targets", &targets}}},
        {"joint",
         UnifiedJointDecisionFeatureProvider(step, prediction),
         {{"decoder_step", &prediction}, {"encoder_step", &step}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> names;
        for (const auto& [name, value] : c.features) {
            names.insert(name);
            const auto offered = c.provider.featureValue(name);
            ASSERT_TRUE(offered) << name;
            // Both ways to an array, by feature name and through the underlying provider, are
            // checked against the same pointer.
            EXPECT_EQ(offered->data(), value->data()) << name;  // the same memory, not a copy
            ASSERT_TRUE(c.provider.provider().find(name)) << name;
            EXPECT_EQ(c.provider.provider().find(name)->data(), value->data()) << name;
        }
        // The loop above proves that nothing listed is missing; the set of names and the size
        // prove that nothing unlisted is offered.
        EXPECT_EQ(c.provider.featureNames(), names);
        EXPECT_EQ(c.provider.provider().size(), names.size());
        // Fails only when a prompt is offered in a case that does not list one, so an absent
        // prompt must leave no entry behind.
        EXPECT_FALSE(c.provider.featureValue("prompt_id") && !names.contains("prompt_id"));
        EXPECT_FALSE(c.provider.featureValue("other"));
    }
}

TEST(UnifiedDecoding, StreamingWindowsCoverTheAudioOnceWithAFinalFlush) {
    using Window = UnifiedStreamingWindower::Window;
    UnifiedStreamingWindower windower(unifiedConfig(10));
    // One sample short of the 26 frames, 26 * 1280 = 33280, that the first window needs.
    EXPECT_FALSE(windower.nextWindow(33279, false));
    EXPECT_EQ(windower.nextWindow(40000, false), (Window{0, 33280, 0, 13}));  // the first needs its look-ahead
    // Each later window ends 13 frames, or 16640 samples, further on. The start stays at 0 until
    // the window would exceed 96 frames.
    EXPECT_EQ(windower.nextWindow(49920, false), (Window{0, 49920, 0, 13}));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(windower.nextWindow(1'000'000, false));
    // The count includes the look-ahead: it is the end of the eighth window, 33280 + 7 * 16640 =
    // 149760. The next window ends at 166400 and starts 122880 earlier, at 43520, which is frame
    // 34.
    EXPECT_EQ(windower.consumedSamples(), 149760);
    EXPECT_EQ(windower.nextWindow(1'000'000, false), (Window{166400 - 122880, 166400, 34, 13}));
    // The final flush ends where the audio ends, without right context, and only once.
    EXPECT_EQ(windower.nextWindow(170000, true),
              (Window{170000 - 122880 + 1280 - (170000 - 122880) % 1280, 170000, (170000 - 122880 + 1279) / 1280, 0}));
    EXPECT_FALSE(windower.nextWindow(200000, true));

    UnifiedStreamingWindower exact(unifiedConfig(10));
    // The audio ends exactly where the first window did. A flush is still due, because that window
    // counted its last 13 frames as look-ahead; the same range comes back with a right context of
    // 0.
    ASSERT_TRUE(exact.nextWindow(33280, false));
    EXPECT_EQ(exact.nextWindow(33280, true), (Window{0, 33280, 0, 0}));
    EXPECT_FALSE(exact.nextWindow(33280, true));
    UnifiedStreamingWindower empty(unifiedConfig(10));
    EXPECT_FALSE(empty.nextWindow(0, true));
}

// A unified English set whose encoder puts code 11 at frame 50 and 12 at frame 120 when those are valid.
void write_unified_folder(const fs::path& folder) {
    EXPECT_EQ(testing::write_scripted_unified_folder(folder, {{50, 11}, {120, 12}},
                                                     R"({"11": "\u2581w11", "12": "\u2581W12"})"),
              "");
}

// A stand-in booster that capitalises the text: the real session lives in the vocabulary target, which the
// recognition core cannot depend on.
class UpperCaseBooster : public VocabularyBoostingSession {
public:
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text, const std::vector<TokenTiming>&,
                                                             const std::vector<float>&) override {
        // Of the two replacements one is marked true and one false, so a caller that filters them
        // and a caller that copies them give different counts.
        return VocabularyRescorer::RescoreOutput{
            "W11 " + text,
            {{"w11", 0.2f, "W11", 0.9f, true, "closer"}, {"w12", 0.4f, {}, {}, false, "kept"}},
            true,
            {"W11"}};
    }
};

TEST(UnifiedOffline, WindowLayout) {
    const UnifiedBatchLayout layout{unifiedConfig(10)};
    // The window is 187 frames of 1280 samples and the overlap 25, so windows start 162 frames, or
    // 207360 samples, apart.
    EXPECT_EQ(layout.offlineWindowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    struct Case {
        std::int64_t samples;
        std::vector<std::int64_t> starts;
    };
    // A window is added only while audio remains beyond the end of the last one: 239360 samples
    // fit exactly, and one more calls for a second window. For 480000 the second ends at 207360 +
    // 239360 = 446720, so a third is needed.
    for (const Case& c :
         {Case{0, {}}, Case{1, {0}}, Case{239360, {0}}, Case{239361, {0, 207360}}, Case{480000, {0, 207360, 414720}}}) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(layout.windowStarts(c.samples), c.starts);
    }
    // Tokens in one frame share it; the last token does not run past the audio.
    const Vocabulary vocabulary{{1, "\u2581a"}, {2, "b"}};
    const auto timings = UnifiedAsrManager::makeTokenTimings(
        {{1, 10, 0.5f, 0}, {2, 10, 0.5f, 0}, {3, 20, 1, 0}, {1, 37, 1, 0}}, vocabulary, 3.0, 0.08);
    // Four tokens go in and three timings come out, because id 3 has no entry in the vocabulary.
    ASSERT_EQ(timings.size(), 3u);
    // A token lasts one frame of 0.08 s unless the next one starts sooner. The second token starts
    // in the same frame, so the first ends at its own start, 10 * 0.08 = 0.8, while the second
    // gets the full frame up to 0.88.
    EXPECT_DOUBLE_EQ(timings[0].endTime, 0.8);
    EXPECT_DOUBLE_EQ(timings[1].startTime, 0.8);
    EXPECT_DOUBLE_EQ(timings[1].endTime, 0.88);
    EXPECT_EQ(timings[0].token, " a");
    EXPECT_DOUBLE_EQ(timings[2].startTime, 2.96);
    // Frame 37 starts at 2.96 and would last until 3.04, but the audio is 3.0 s long.
    EXPECT_DOUBLE_EQ(timings[2].endTime, 3.0);
}

TEST(UnifiedOffline, WindowsAreDecodedAndMergedIntoOneResult) {
    test_support::TemporaryFolder folder("unified-offline");
    write_unified_folder(folder.path());
    UnifiedAsrManager manager(std::nullopt, unifiedConfig(10), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(manager.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    // The missing models are reported before the empty input is looked at; once they are loaded,
    // empty input succeeds.
    EXPECT_EQ(manager.transcribe(std::vector<float>{}).error(), ASRError::notInitialized());
    ASSERT_TRUE(manager.loadModels(folder.path()));

    // 30 s: three windows; each token at its window's frame plus the window's start frame (0, 162, 324).
    const std::vector<float> samples(480000, 0.0f);
    // The window starts at sample 207360, which is frame 162, so the tokens of frames 50 and 120
    // are reported at 212 and 282.
    const auto window = manager.decodeWindow(samples, 207360, 446720);
    ASSERT_TRUE(window) << window.error().errorDescription();
    EXPECT_EQ(*window, (std::vector<TimedToken>{{11, 212, 0.0011f, 0}, {12, 282, 0.0012f, 0}}));
    auto detailed = manager.transcribeDetailed(samples);
    ASSERT_TRUE(detailed) << detailed.error().errorDescription();
    // The third window has only 480000 - 414720 = 65280 samples left, which make 408 mel frames
    // and 51 encoder frames. Frame 50 is still valid and frame 120 is not, so the text ends with a
    // single w11.
    EXPECT_EQ(detailed->text, "w11 W12 w11 W12 w11");
    EXPECT_DOUBLE_EQ(detailed->duration, 30.0);
    // The token probabilities are about 0.001, yet 0.1 is reported, the same value as for the
    // empty input below.
    EXPECT_FLOAT_EQ(detailed->confidence, 0.1f);
    ASSERT_EQ(detailed->tokenTimings->size(), 5u);
    EXPECT_DOUBLE_EQ(detailed->tokenTimings->back().startTime, (324 + 50) * 0.08);
    EXPECT_FALSE(detailed->ctcReplacements);

    // Nothing to decode, then the streaming interface.
    auto empty = manager.transcribeDetailed({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
    EXPECT_FLOAT_EQ(empty->confidence, 0.1f);
    EXPECT_TRUE(empty->tokenTimings->empty());
    std::vector<std::string> partials;
    manager.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // Finishing without audio succeeds and still calls the callback, which accounts for the first,
    // empty entry in partials.
    EXPECT_EQ(manager.finish().value(), "");
    // Five seconds make 500 mel frames and 63 encoder frames, enough for the code at frame 50 but
    // not for the one at 120.
    ASSERT_TRUE(manager.appendAudio(std::vector<float>(80000, 0.0f)));
    EXPECT_EQ(manager.finish().value(), "w11");
    EXPECT_EQ(partials, (std::vector<std::string>{"", "w11"}));
    EXPECT_EQ(manager.getPartialTranscript(), "w11");

    // Decoded buffers are converted first (5 s of 48 kHz stereo); one that does not hold its frames appends
    // nothing.
    const PcmBuffer stereo{48000, 2, 240000, {std::vector<float>(240000), std::vector<float>(240000)}};
    EXPECT_EQ(manager.transcribe(stereo).value(), "w11");
    const auto refused = manager.appendAudio(PcmBuffer{48000, 2, 240000, {std::vector<float>(240000), {}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::processingFailed);
    // The finish that follows yields one w11 for these five seconds, so nothing of the refused
    // buffer was left in the queue.
    ASSERT_TRUE(manager.appendAudio(stereo));
    EXPECT_EQ(manager.finish().value(), "w11");

    // A boosting session rescores the text; only the replacements it applies are kept.
    manager.setVocabularyBoosting(std::make_shared<UpperCaseBooster>());
    auto boosted = manager.transcribeDetailed(std::vector<float>(80000, 0.0f));
    ASSERT_TRUE(boosted);
    EXPECT_EQ(boosted->text, "W11 w11");
    EXPECT_EQ(boosted->ctcAppliedTerms, std::vector<std::string>{"W11"});
    ASSERT_TRUE(boosted->ctcReplacements);
    EXPECT_EQ(boosted->ctcReplacements->size(), 1u);
    EXPECT_EQ(manager.transcribeWithTimings(std::vector<float>(80000, 0.0f))->tokenTimings.size(), 1u);

    manager.cleanup();
    EXPECT_EQ(manager.transcribe(samples).error(), ASRError::notInitialized());
    EXPECT_EQ(manager.getPartialTranscript(), "");
}

// The hub serves the English family's files; the manager fetches what its precision needs and loads them.
TEST(UnifiedOffline, ModelsComeThroughTheHubWithOneRecovery) {
    // The hub is shared with other tests, so the test reconfigures it before each step that counts
    // requests. The counts rely on that call starting a new request log: the second case expects
    // none right after the first has fetched.
    auto& hub = brenvale::testing::shared_hub();
    const std::string repository = "Vandrel/parakeet-unified-en-0.6b-coreml";
    const fs::path served = hub.repository(repository, "main");
    const auto family = UnifiedModelFamily::parakeetEnglish();
    write_unified_folder(served);
    // The scripted folder holds only the int8 encoder. Copying it under the fp16 name makes both
    // available, so the requests show which one a manager chose.
    fs::copy(served / family.offlineEncoderFile(UnifiedEncoderPrecision::int8),
             served / family.offlineEncoderFile(UnifiedEncoderPrecision::fp16), fs::copy_options::recursive);
    test_support::write_file(served / "metadata.json", "{}");
    test_support::TemporaryFolder roots("unified-hub");
    model_runtime::ModelConfiguration cpu;
    cpu.compute_units = model_runtime::ComputeUnits::cpu_only;
    // Matches the name anywhere in the path, so a request for a file inside a model folder counts
    // as one for that model.
    const auto requested = [&](std::string_view file) {
        std::size_t count = 0;
        for (const auto& request : hub.requests())
            if (request.path.find("/" + std::string(file)) != std::string::npos) ++count;
        return count;
    };

    struct Case {
        const char* name;
        UnifiedEncoderPrecision precision;
        std::function<void(const fs::path& repoFolder)> before;  // changes the local cache first
        std::string log;                                         // a line the load writes
        bool fetched;                                            // files come from the hub
    };
    const fs::path english = roots.path() / "english";
    // The cases share one cache folder and depend on their order: the first fills it, the second
    // finds it complete and the third damages it.
    const Case cases[] = {
        {"int8 into an empty root",
         UnifiedEncoderPrecision::int8,
         {},
         "DownloadUtils info Models missing or incomplete in cache at ",
         true},
        {"everything present: nothing fetched",
         UnifiedEncoderPrecision::int8,
         {},
         "DownloadUtils info Found parakeet-unified-en-0.6b locally, no download needed",
         false},
        {"an unreadable vocabulary: deleted, fetched again, loaded", UnifiedEncoderPrecision::int8,
         [](const fs::path& repoFolder) { test_support::write_file(repoFolder / "vocab.json", "{"); },
         "DownloadUtils info Deleting cache and re-downloading…", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two cases leave the function empty, and calling an empty std::function would
        // throw.
        if (c.before) c.before(english / "parakeet-unified-en-0.6b");
        hub.configure("{}");
        brenvale::testing::LogCapture log;
        std::vector<double> progress;
        UnifiedAsrManager manager(std::nullopt, unifiedConfig(10), c.precision);
        const auto loaded = manager.loadModels(
            english, cpu, [&](const DownloadProgress& p) { progress.push_back(p.fractionCompleted); });
        ASSERT_TRUE(loaded) << loaded.error().errorDescription();
        EXPECT_EQ(log.matching(c.log).size(), 1u);
        // Ties the requests to the case in both directions: a fetch where one is expected, and
        // none where the cache is enough.
        EXPECT_EQ(requested(family.offlineEncoderFile(UnifiedEncoderPrecision::int8)) > 0, c.fetched);
        EXPECT_EQ(requested(family.offlineEncoderFile(UnifiedEncoderPrecision::fp16)), 0u);
        EXPECT_EQ(!progress.empty(), c.fetched);
        EXPECT_EQ(manager.mlConfiguration().compute_units, model_runtime::ComputeUnits::cpu_only);
        EXPECT_EQ(manager.transcribe(std::vector<float>(80000, 0.0f)).value(), "w11");
    }

    // The fp16 encoder is the one fetched for an fp16 manager.
    hub.configure("{}");
    // A new root, so that this manager cannot find files cached by the int8 cases.
    UnifiedAsrManager half(std::nullopt, unifiedConfig(10), UnifiedEncoderPrecision::fp16);
    ASSERT_TRUE(half.loadModels(roots.path() / "half", cpu, {}));
    EXPECT_GT(requested(family.offlineEncoderFile(UnifiedEncoderPrecision::fp16)), 0u);
    EXPECT_EQ(requested(family.offlineEncoderFile(UnifiedEncoderPrecision::int8)), 0u);

    // A vocabulary the hub itself serves broken fails after the one retry, as the load's own error; a set the
    // hub does not have fails as a download error.
    test_support::write_file(served / "vocab.json", "{");
    hub.configure("{}");
    brenvale::testing::LogCapture log;
    UnifiedAsrManager broken(std::nullopt, unifiedConfig(10), UnifiedEncoderPrecision::int8);
    const auto failed = broken.loadModels(roots.path() / "broken", cpu, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ASRError::Kind::processingFailed);
    // One warning and one deletion mean that the load was tried again exactly once before its
    // error was returned.
    EXPECT_EQ(log.matching("DownloadUtils warning First load failed: ASR processing failed: ").size(), 1u);
    EXPECT_EQ(log.matching("DownloadUtils info Deleting cache and re-downloading…").size(), 1u);
    fs::remove_all(served);
    hub.configure("{}");
    // The root is new and the served folder is gone, so neither the cache nor the hub can supply
    // the set. The hub's error is kept inside the result, and its description is passed on
    // unchanged.
    const auto missing = broken.loadModels(roots.path() / "nothing", cpu, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ASRError::Kind::downloadFailed);
    ASSERT_TRUE(missing.error().hubError);
    EXPECT_EQ(missing.error().errorDescription(), missing.error().hubError->localizedDescription());
}

}  // namespace
}  // namespace rnnt_decoder_test
}  // namespace tessary::brenvale
