// Model sets: the encoder ladder of a multi-function encoder file.
#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

model_runtime::FunctionDescription encoderFunction(std::string name, std::string method, std::int64_t frames) {
    return {std::move(name),
            std::move(method),
            {{"mel", DataType::float32, {1, 128, frames}}, {"mel_length", DataType::int32, {1}}},
            {{"encoder", DataType::float32, {1, 1024, -1}}, {"encoder_length", DataType::int32, {1}}}};
}

// An encoder pack whose functions are listed in `functions` (method "forward" or "five"); a function of any
// other method is added to the manifest afterwards (the writer checks methods), so it fails when loaded.
void writeEncoder(const fs::path& folder, std::vector<model_runtime::FunctionDescription> functions) {
    const model_runtime::PackManifest full{model_runtime::kPackVersion, "torchscript", functions};
    std::erase_if(functions,
                  [](const auto& function) { return function.method != "forward" && function.method != "five"; });
    const model_runtime::TorchScriptPackSource pack{R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    return torch.zeros(1, 1024, 188), mel_length

def five(self, mel: Tensor, mel_length: Tensor):
    return torch.ones(1, 1024, 63), mel_length
)",
                                                    {},
                                                    {model_runtime::kPackVersion, "torchscript", std::move(functions)},
                                                    "ladder test pack"};
    const auto written = model_runtime::write_torchscript_pack(folder, pack);
    ASSERT_TRUE(written) << written.error().message << " " << written.error().detail;
    std::ofstream(folder / model_runtime::kManifestFileName, std::ios::binary | std::ios::trunc)
        << model_runtime::write_pack_manifest(full);
}

TEST(EncoderLadder, FunctionsByWindowLengthReusingTheBaseEncoder) {
    test_support::TemporaryFolder folder("encoder-ladder");
    const fs::path encoderPath = folder.path() / "Encoder.mlmodelc";
    writeEncoder(encoderPath,
                 {encoderFunction("main", "forward", 1501), encoderFunction("enc_15000ms", "forward", 1501),
                  encoderFunction("enc_5000ms", "five", 501), encoderFunction("enc_ms", "five", 501),
                  encoderFunction("enc_5s0ms", "five", 501), encoderFunction("full", "five", 501),
                  encoderFunction("enc_+2500ms", "missing", 251)});
    ASSERT_EQ(AsrModels::encoderFunctionNames(encoderPath).size(), 7u);
    EXPECT_TRUE(AsrModels::encoderFunctionNames(folder.path() / "Absent.mlmodelc").empty());
    auto base = model_runtime::Model::load(encoderPath);
    ASSERT_TRUE(base);

    testing::LogCapture log;
    const auto ladder = AsrModels::loadEncoderLadder(encoderPath, model_runtime::ComputeUnits::cpu_only, *base);
    ASSERT_EQ(ladder.size(), 2u);
    EXPECT_EQ(ladder[0].seconds, 5.0);
    EXPECT_EQ(ladder[0].melFrames, 501);
    EXPECT_EQ(ladder[0].model.configuration().function_name, "enc_5000ms");
    EXPECT_EQ(ladder[1].seconds, 15.0);
    EXPECT_EQ(ladder[1].melFrames, 1501);
    EXPECT_EQ(&ladder[1].model.description(), &base->description());  // the base encoder itself, not loaded again
    EXPECT_EQ(log.matching("Loaded encoder function ").size(), 1u);
    EXPECT_EQ(log.matching("AsrModels info Loaded encoder function enc_5000ms in ").size(), 1u);
    EXPECT_EQ(log.matching("AsrModels warning Encoder function enc_+2500ms failed to load: ").size(), 1u);
    EXPECT_EQ(AsrModels::encoderLadderDescription(ladder), "Encoder ladder: 5.0 s, 15.0 s");
    EXPECT_EQ(AsrModels::encoderLadderDescription({{2.56, 257, *base}}), "Encoder ladder: 2.56 s");

    // A base encoder of the short window: that one is reused, the long one loaded.
    auto other = model_runtime::Model::load(encoderPath, {model_runtime::ComputeUnits::all, false, "enc_5000ms"});
    ASSERT_TRUE(other);
    const auto loaded = AsrModels::loadEncoderLadder(encoderPath, model_runtime::ComputeUnits::cpu_only, *other);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(&loaded[0].model.description(), &other->description());
    EXPECT_EQ(loaded[1].model.configuration().function_name, "enc_15000ms");
    EXPECT_EQ(loaded[1].model.configuration().compute_units, model_runtime::ComputeUnits::cpu_only);
}

}  // namespace
}  // namespace tessary::brenvale
