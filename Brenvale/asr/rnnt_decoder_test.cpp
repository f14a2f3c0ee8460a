// The end-of-utterance transducer decoder over TorchScript packs whose joint reads a code from each encoder
// frame's first channel: 0 blank, 1024 end of utterance, 2000 + x always x, any other k the token k unless it
// was the last token fed (then blank). The prediction network counts emitted tokens in h and holds the fed
// token in c and in its output.
#include "Brenvale/asr/rnnt_decoder.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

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

Model jointModel(const fs::path& folder) {
    return writeAndLoad(
        folder,
        std::string(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor):
    code = int(encoder_step[0, 0, 0].item())
    last = int(decoder_step[0, 0, 0].item()))") +
            kJointRule + "    return torch.tensor([token])\n",
        {{"encoder_step", DataType::float32, {1, 2, 1}}, {"decoder_step", DataType::float32, {1, 4, 1}}},
        {{"token_id", DataType::int32, {1}}});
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
        s_models = std::make_unique<Models>(
            Models{decoderModel(root / "Decoder.mlmodelc", 1), decoderModel(root / "Decoder3.mlmodelc", 3),
                   jointModel(root / "Joint.mlmodelc"), fusedModel(root / "Fused.mlmodelc", true),
                   fusedModel(root / "FusedNoCell.mlmodelc", false)});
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

}  // namespace
}  // namespace tessary::brenvale
