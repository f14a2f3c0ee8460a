// The end-of-utterance transducer decoder over TorchScript packs whose joint reads a code from each encoder
// frame's first channel: 0 blank, 1024 end of utterance, 2000 + x always x, any other k the token k unless it
// was the last token fed (then blank). The prediction network counts emitted tokens in h and holds the fed
// token in c and in its output.
#include "Brenvale/asr/rnnt_decoder.hpp"
#include "Brenvale/asr/unified_decoding.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;
using model_runtime::Model;
using model_runtime::MultiArray;

const char* const kJointRule = R"(
    token = 1026
    if code >= 2000:
        token = code - 2000
    elif code == 1024:
        token = 1024
    elif code > 0 and code != last:
        token = code
)";

Model writeAndLoad(const fs::path& folder, const std::string& source, std::vector<FeatureDescription> inputs,
                   std::vector<FeatureDescription> outputs) {
    const model_runtime::TorchScriptPackSource pack{
        source, {}, {model_runtime::kPackVersion, "torchscript", {{"main", "forward", inputs, outputs}}}, "test"};
    const auto written = model_runtime::write_torchscript_pack(folder, pack);
    EXPECT_TRUE(written) << written.error().message << " " << written.error().detail;
    return Model::load(folder).value();
}

const std::vector<FeatureDescription> kStateInputs{{"h_in", DataType::float32, {1, 1, 640}},
                                                   {"c_in", DataType::float32, {1, 1, 640}}};

// A prediction network whose "decoder" output has `frames` frames, the fed token in the last one.
Model decoderModel(const fs::path& folder, int frames) {
    const std::string u = std::to_string(frames);
    return writeAndLoad(folder, R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.full([1, 4, )" + u + R"(], -5.0)
    d[0, 0, )" + u + R"( - 1] = targets[0, 0].float()
    return d, h_in + 1.0, c_in * 0.0 + targets[0, 0].float()
)",
                        {{"targets", DataType::int32, {1, 1}},
                         {"target_length", DataType::int32, {1}},
                         kStateInputs[0],
                         kStateInputs[1]},
                        {{"decoder", DataType::float32, {1, 4, frames}},
                         {"h_out", DataType::float32, {1, 1, 640}},
                         {"c_out", DataType::float32, {1, 1, 640}}});
}

// A joint reading the code and the last token, then returning what `returnLine` gives as `outputs`.
Model jointPack(const fs::path& folder, const std::string& returnLine, std::vector<FeatureDescription> outputs) {
    return writeAndLoad(
        folder,
        std::string(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    code = int(encoder_step[0, 0, 0].item())
    last = int(decoder_step[0, 0, 0].item()))") +
            kJointRule + returnLine,
        {{"encoder_step", DataType::float32, {1, 2, 1}}, {"decoder_step", DataType::float32, {1, 4, 1}}},
        std::move(outputs));
}

Model jointModel(const fs::path& folder) {
    return jointPack(folder, "    return torch.tensor([token])\n", {{"token_id", DataType::int32, {1}}});
}

// The fused model; without `withCell` it lacks "c_out".
Model fusedModel(const fs::path& folder, bool withCell) {
    std::vector<FeatureDescription> outputs{{"token_id", DataType::int32, {1}},
                                            {"h_out", DataType::float32, {1, 1, 640}}};
    if (withCell) outputs.push_back({"c_out", DataType::float32, {1, 1, 640}});
    return writeAndLoad(folder,
                        std::string(R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor):
    code = int(encoder_step[0, 0, 0].item())
    last = int(targets[0, 0].item()))") +
                            kJointRule + "    return torch.tensor([token]), h_in + 1.0" +
                            (withCell ? ", c_in * 0.0 + targets[0, 0].float()\n" : "\n"),
                        {{"targets", DataType::int32, {1, 1}},
                         kStateInputs[0],
                         kStateInputs[1],
                         {"encoder_step", DataType::float32, {1, 2, 1}}},
                        outputs);
}

// The unified joint, which also reports a probability (code / 10000); without `withTokenId` it lacks "token_id".
Model jointDecisionModel(const fs::path& folder, bool withTokenId) {
    if (!withTokenId)
        return jointPack(folder, "    return torch.tensor([code / 10000.0])\n",
                         {{"token_prob", DataType::float32, {1}}});
    return jointPack(folder, "    return torch.tensor([token]), torch.tensor([code / 10000.0])\n",
                     {{"token_id", DataType::int32, {1}}, {"token_prob", DataType::float32, {1}}});
}

// A [1, 2, T] encoder output whose frames carry these codes.
MultiArray frames(const std::vector<int>& codes) {
    const auto count = static_cast<std::int64_t>(codes.size());
    MultiArray output = MultiArray::make({1, 2, count}, DataType::float32);
    for (std::int64_t t = 0; t < count; ++t) {
        output.set_value(t, codes[static_cast<std::size_t>(t)]);
        output.set_value(count + t, 0.25);
    }
    return output;
}

class EndOfUtteranceDecoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("rnnt-decoder");
        const fs::path root = s_folder->path();
        s_models = std::make_unique<Models>(Models{
            decoderModel(root / "Decoder.mlmodelc", 1), decoderModel(root / "Decoder3.mlmodelc", 3),
            jointModel(root / "Joint.mlmodelc"), fusedModel(root / "Fused.mlmodelc", true),
            fusedModel(root / "FusedNoCell.mlmodelc", false), jointDecisionModel(root / "JointDecision.mlmodelc", true),
            jointDecisionModel(root / "JointNoToken.mlmodelc", false)});
    }
    static void TearDownTestSuite() {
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
        EXPECT_EQ(*first, (Result{{5, 7, 9, 9, 3}, {0, 2, 3, 3, 4}, false}));
        EXPECT_EQ(decoder.lastToken(), 3);
        EXPECT_EQ(decoder.hState().value(0), 5.0);    // five kept steps; blank steps' states were dropped
        EXPECT_EQ(decoder.cState().value(639), 9.0);  // the token fed in the step that emitted 3

        // The next chunk continues from 3 (so frame 0 is blank) and stops at the end of the utterance,
        // leaving the state as it was.
        auto second = decoder.decodeWithEOU(frames({3, 6, 1024, 4}), 1000, 0, std::nullopt);
        ASSERT_TRUE(second);
        EXPECT_EQ(*second, (Result{{6}, {1}, true}));
        EXPECT_EQ(decoder.lastToken(), 6);
        EXPECT_EQ(decoder.hState().value(0), 6.0);
        auto atOnce = decoder.decodeWithEOU(frames({1024, 4}), 0, 0, std::nullopt);
        EXPECT_EQ(*atOnce, (Result{{}, {}, true}));
        EXPECT_EQ(decoder.hState().value(0), 6.0);

        // Skipped frames, and nothing to decode at all.
        EXPECT_EQ(*decoder.decodeWithEOU(frames({0, 0, 4}), 0, 2, 10), (Result{{4}, {2}, false}));
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4, 4}), 0, 2, std::nullopt), Result{});
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4, 4}), 0, 0, 0), Result{});

        // After a reset the blank is fed with zero states.
        decoder.resetState();
        EXPECT_EQ(decoder.lastToken(), RnntDecoder::blankId);
        EXPECT_EQ(*decoder.decodeWithEOU(frames({4}), 0, 0, std::nullopt), (Result{{4}, {0}, false}));
        EXPECT_EQ(decoder.hState().value(0), 1.0);
        EXPECT_EQ(decoder.cState().value(0), 1026.0);
    }
}

TEST_F(EndOfUtteranceDecoding, FailuresKeepTheStateOfTheLastToken) {
    const Models& m = *s_models;
    RnntDecoder withoutCell(m.decoder, m.joint, m.fusedWithoutCell);
    const auto missing = withoutCell.decodeWithEOU(frames({5}), 0, 0, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), "RNNT decoder missing expected output: c_out");
    EXPECT_EQ(withoutCell.lastToken(), RnntDecoder::blankId);

    RnntDecoder decoder(m.decoder, m.joint);
    EXPECT_EQ(decoder.decodeWithEOU(MultiArray::make({2, 5}, DataType::float32), 0, 0, std::nullopt).error().kind,
              RnntDecoderError::Kind::invalidEncoderOutput);
    // A wrongly shaped frame (three channels where the joint takes two) fails in the model.
    const auto refused = decoder.decodeWithEOU(MultiArray::make({1, 3, 2}, DataType::float32), 0, 0, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RnntDecoderError::Kind::modelFailed);
}

// The unified decoder over the same packs: one layer of 640, blank 1026, two symbols per frame.
UnifiedConfig unifiedConfig(std::int64_t maxSymbols) {
    return UnifiedConfig::make(70, 13, 13, 16000, 1280, 128, 1, 640, 1026, maxSymbols, true,
                               UnifiedModelFamily::parakeetEnglish());
}

TEST_F(EndOfUtteranceDecoding, UnifiedDecoderEmitsGreedyTokensAtOffsetFrames) {
    const Models& m = *s_models;
    using Emission = UnifiedRnntDecoder::Emission;
    UnifiedRnntDecoder decoder(m.decoder, m.jointDecision, unifiedConfig(2));
    EXPECT_EQ(decoder.lastToken(), 1026);
    auto first = decoder.decode(frames({5, 0, 7, 2009, 3}), 0, 5, 162);
    ASSERT_TRUE(first) << first.error().errorDescription();
    EXPECT_EQ(*first,
              (std::vector<Emission>{
                  {5, 162, 0.0005f}, {7, 164, 0.0007f}, {9, 165, 0.2009f}, {9, 165, 0.2009f}, {3, 166, 0.0003f}}));
    EXPECT_EQ(decoder.lastToken(), 3);
    EXPECT_EQ(decoder.hState().value(0), 5.0);  // the state before the last token was consumed
    // The next call continues from 3; an empty range changes nothing.
    EXPECT_EQ(*decoder.decode(frames({3, 6}), 0, 2, 0), (std::vector<Emission>{{6, 1, 0.0006f}}));
    EXPECT_TRUE(decoder.decode(frames({4}), 1, 1, 0)->empty());
    EXPECT_EQ(decoder.lastToken(), 6);
    EXPECT_EQ(decoder.hState().value(0), 6.0);

    // No symbols per frame: the joint is never asked and the state stays.
    UnifiedRnntDecoder silent(m.decoder, m.jointDecisionWithoutToken, unifiedConfig(0));
    auto none = silent.decode(frames({5, 7}), 0, 2, 0);
    ASSERT_TRUE(none) << none.error().errorDescription();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(silent.lastToken(), 1026);
    UnifiedRnntDecoder broken(m.decoder, m.jointDecisionWithoutToken, unifiedConfig(2));
    const auto missing = broken.decode(frames({5}), 0, 1, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ASRError::processingFailed("Unified joint decision missing token_id"));
    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), 1026);
    EXPECT_EQ(decoder.hState().value(0), 0.0);
}

TEST(UnifiedDecoding, MelInputIsNormalisedPerBandOverTheValidFrames) {
    UnifiedMelExtractor extractor(UnifiedConfig::englishOffline());
    EXPECT_EQ(extractor.totalFrames(), 1501);
    std::vector<float> window(static_cast<std::size_t>(extractor.windowSamples()), 0.0f);
    for (std::size_t i = 0; i < 16000; ++i)
        window[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000.0)) +
                    0.01f * static_cast<float>(static_cast<int>(i * 7919 % 101) - 50) / 50.0f;
    struct Case {
        const char* name;
        std::int64_t validCount;
        std::int64_t validFrames;
    };
    for (const Case c : {Case{"under one hop: all zero", 159, 0}, Case{"one frame: zero after normalising", 160, 1},
                         Case{"one second", 16000, 100}}) {
        SCOPED_TRACE(c.name);
        const auto [mel, length] = extractor.melArray(window, c.validCount);
        ASSERT_EQ(mel.shape(), (std::vector<std::int64_t>{1, 128, 1501}));
        EXPECT_EQ(length.value(0), static_cast<double>(c.validFrames));
        const auto* values = static_cast<const float*>(mel.data());
        for (std::int64_t band : {0, 40, 127}) {
            double sum = 0;
            double squares = 0;
            for (std::int64_t t = 0; t < c.validFrames; ++t) sum += values[band * 1501 + t];
            const double mean = c.validFrames > 0 ? sum / static_cast<double>(c.validFrames) : 0;
            for (std::int64_t t = 0; t < c.validFrames; ++t)
                squares += (values[band * 1501 + t] - mean) * (values[band * 1501 + t] - mean);
            EXPECT_NEAR(mean, 0.0, 1e-4) << band;
            if (c.validFrames > 1)
                EXPECT_NEAR(std::sqrt(squares / static_cast<double>(c.validFrames - 1)), 1.0, 1e-3);
            else
                EXPECT_EQ(squares, 0.0);
            for (std::int64_t t = c.validFrames; t < 1501; t += 100) EXPECT_EQ(values[band * 1501 + t], 0.0f) << t;
        }
    }
}

TEST(UnifiedDecoding, StreamingWindowsCoverTheAudioOnceWithAFinalFlush) {
    using Window = UnifiedStreamingWindower::Window;
    UnifiedStreamingWindower windower(unifiedConfig(10));
    EXPECT_FALSE(windower.nextWindow(33279, false));
    EXPECT_EQ(windower.nextWindow(40000, false), (Window{0, 33280, 0, 13}));  // the first needs its look-ahead
    EXPECT_EQ(windower.nextWindow(49920, false), (Window{0, 49920, 0, 13}));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(windower.nextWindow(1'000'000, false));
    EXPECT_EQ(windower.consumedSamples(), 149760);
    EXPECT_EQ(windower.nextWindow(1'000'000, false), (Window{166400 - 122880, 166400, 34, 13}));
    // The final flush ends where the audio ends, without right context, and only once.
    EXPECT_EQ(windower.nextWindow(170000, true),
              (Window{170000 - 122880 + 1280 - (170000 - 122880) % 1280, 170000, (170000 - 122880 + 1279) / 1280, 0}));
    EXPECT_FALSE(windower.nextWindow(200000, true));

    UnifiedStreamingWindower exact(unifiedConfig(10));
    ASSERT_TRUE(exact.nextWindow(33280, false));
    EXPECT_EQ(exact.nextWindow(33280, true), (Window{0, 33280, 0, 0}));
    EXPECT_FALSE(exact.nextWindow(33280, true));
    UnifiedStreamingWindower empty(unifiedConfig(10));
    EXPECT_FALSE(empty.nextWindow(0, true));
}

}  // namespace
}  // namespace tessary::brenvale
