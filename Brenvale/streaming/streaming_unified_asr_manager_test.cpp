// The unified streaming engine over scripted packs: the streaming encoder gives each valid frame of a window
// the code "frame within the window + 1" and reports ceil(mel_length / 8) valid frames, so the timings of the
// tokens show which absolute frames each window decoded.
#include "Brenvale/streaming/streaming_unified_asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Left 4, chunk 2, right 2 frames of 80 ms (windows of 10,240 samples); the scripted joint's blank is 1026.
UnifiedConfig smallConfig() {
    return UnifiedConfig::make(4, 2, 2, 16000, 1280, 128, 1, 640, 1026, 10, true,
                               UnifiedModelFamily::parakeetEnglish());
}

void writeFolder(const fs::path& folder, const UnifiedConfig& config) {
    fs::create_directories(folder);
    const std::int64_t frames = config.windowSamples() / config.frameSamples;
    const std::int64_t melFrames = config.windowSamples() / 160 + 1;
    const std::string f = std::to_string(frames);
    const std::string encoder = R"(
def forward(self, mel: Tensor, mel_length: Tensor):
    valid = min((int(mel_length[0].item()) + 7) // 8, )" +
                                f + R"()
    out = torch.zeros(1, 2, )" + f +
                                R"()
    for t in range(valid):
        out[0, 0, t] = float(t + 1)
    return out, torch.tensor([valid])
)";
    const auto& family = config.family;
    const model_runtime::TorchScriptPackSource pack{
        encoder,
        {},
        {model_runtime::kPackVersion,
         "torchscript",
         {{"main",
           "forward",
           {{"mel", DataType::float32, {1, 128, melFrames}}, {"mel_length", DataType::int32, {1}}},
           {{"encoder", DataType::float32, {1, 2, frames}}, {"encoder_length", DataType::int32, {1}}}}}},
        "scripted unified streaming encoder"};
    ASSERT_TRUE(model_runtime::write_torchscript_pack(
        folder / family.streamingEncoderFile(UnifiedEncoderPrecision::int8, config.contextSuffix()), pack));
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / family.decoderFile(), testing::code_decoder_pack(1)));
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / family.jointDecisionFile(),
                                                      testing::code_joint_decision_pack(true)));
    std::string vocab = "{";
    for (int id = 0; id < 100; ++id)
        vocab += (id > 0 ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
    test_support::write_file(folder / "vocab.json", vocab + "}");
}

std::vector<long> framesOf(const std::vector<TokenTiming>& timings) {
    std::vector<long> frames;
    for (const TokenTiming& timing : timings) frames.push_back(std::lround(timing.startTime / 0.08));
    return frames;
}

TEST(StreamingUnified, WindowsDecodeEveryFrameOnce) {
    test_support::TemporaryFolder folder;
    const UnifiedConfig config = smallConfig();
    writeFolder(folder.path(), config);
    StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
    EXPECT_EQ(engine.displayName(), "Parakeet Unified 0.6B (320ms)");
    EXPECT_EQ(engine.processBufferedAudio().error(), ASRError::notInitialized());
    const auto loaded = engine.loadModels(folder.path());
    ASSERT_TRUE(loaded) << loaded.error().errorDescription();
    EXPECT_EQ(*engine.finish(), "") << "no audio, no window";
    ASSERT_TRUE(engine.reset());

    std::vector<std::string> partials;
    engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // The first window needs chunk and right context (5,120 samples); one sample less gives none.
    ASSERT_TRUE(engine.appendAudio(std::vector<float>(5119, 0.0f)));
    ASSERT_TRUE(engine.processBufferedAudio());
    EXPECT_TRUE(engine.consumeTokenTimings().empty());
    ASSERT_TRUE(engine.appendAudio(std::vector<float>(12800 - 5119, 0.0f)));
    ASSERT_TRUE(engine.processBufferedAudio());
    // Four windows: frames 0-1, 2-3, 4-5, then (starting at frame 2) 6-7; the right context waits.
    const auto timings = engine.consumeTokenTimings();
    EXPECT_EQ(framesOf(timings), (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(engine.consumeTokenTimings().empty()) << "consumed once";
    EXPECT_EQ(partials.size(), 4u);
    for (std::size_t i = 1; i < timings.size(); ++i) EXPECT_LE(timings[i - 1].endTime, timings[i].startTime);
    // The final flush decodes the last window's right context too.
    const auto text = engine.finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(framesOf(engine.consumeTokenTimings()), (std::vector<long>{8, 9}));
    EXPECT_EQ(*text, "w1 w2 w3 w4 w5 w6 w5 w6 w7 w8");
    // After the final flush nothing more comes until reset.
    ASSERT_TRUE(engine.appendAudio(std::vector<float>(5120, 0.0f)));
    ASSERT_TRUE(engine.processBufferedAudio());
    EXPECT_TRUE(engine.consumeTokenTimings().empty());
    ASSERT_TRUE(engine.reset());
    ASSERT_TRUE(engine.appendAudio(std::vector<float>(5120, 0.0f)));
    ASSERT_TRUE(engine.processBufferedAudio());
    EXPECT_EQ(framesOf(engine.consumeTokenTimings()), (std::vector<long>{0, 1}));
    const auto words = engine.consumeWordTimings();
    EXPECT_TRUE(words.empty());

    engine.cleanup();
    EXPECT_EQ(engine.finish().error(), ASRError::notInitialized());
    StreamingUnifiedAsrManager missing(std::nullopt, config, UnifiedEncoderPrecision::fp16);
    EXPECT_FALSE(missing.loadModels(folder.path())) << "no fp16 encoder in the folder";
}

}  // namespace
}  // namespace tessary::brenvale
