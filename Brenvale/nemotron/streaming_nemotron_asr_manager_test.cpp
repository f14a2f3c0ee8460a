// The English Nemotron engine over scripted packs, "tones as words": each 80 ms encoder frame's mel frames hold
// a pure tone whose peak band (found here with the same front end) is its token. The encoder counts its calls
// in the carried cache length; on a silent frame 0 it echoes the carried frames of the chunk before (not the
// zeros that stand in for them after a reset) as token 500 + band;
// a "failure" tone makes the joint fail by reading index 3000 + that count.
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/nemotron/testing/tone_words.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace streaming_nemotron_asr_manager_test {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Each encoder frame covers eight mel frames, so 32 mel frames make the four encoder frames the
// scripted encoder loops over.
constexpr std::int64_t kChunkFrames = 32;  // 320 ms chunks of four encoder frames
// At 16 kHz, 1280 samples are 80 ms, one encoder frame. A chunk of four frames is therefore 5120
// samples, and each entry in a test's tone list moves the expected token times by 0.08 s.
constexpr std::size_t kFrameSamples = 1280;
// The tones must peak in different mel bands, since the band is the token. kFailure needs a band
// that no word uses, because a word sharing it would get a code of 3000 or more and fail in the
// joint.
const double kWordA = 500, kWordB = 1000, kWordC = 1800, kFailure = 6000;

using testing::peakBand;

// Samples of encoder frames: each entry a tone frequency, or 0 for silence.
std::vector<float> frames(const std::vector<double>& tones) { return testing::toneFrames(tones, kFrameSamples); }

// Wraps a script as a pack with one function, "main", that runs `forward`. Output names such as
// "encoded" occur nowhere in the scripts, which return plain tuples, so the outputs must be listed
// in the order the script returns them.
model_runtime::TorchScriptPackSource pack(std::string source, std::vector<model_runtime::FeatureDescription> inputs,
                                          std::vector<model_runtime::FeatureDescription> outputs) {
    return {std::move(source),
            {},
            {model_runtime::kPackVersion, "torchscript", {{"main", "forward", std::move(inputs), std::move(outputs)}}},
            "scripted Nemotron pack"};
}

// The defaults describe a folder that loads. Each variant written by the tests changes one flag,
// so a different outcome can be put down to that flag.
struct Layout {
    bool metadata = true;
    bool fused = false;
    // Scales only the encoded output to zero. The shapes and the advancing caches stay those of
    // the working encoder, so a refusal to load comes from the zeros alone.
    bool silentEncoder = false;
};

// The joint rule shared by the separate joint and the fused model: the code unless it was the last token.
const char* const kJointRule = R"(
    token = 1024
    if code >= 3000:
        token = int(torch.zeros(1)[code].item())
    elif code > 0 and code != last:
        token = code
    logits = torch.zeros(1, 1, 1, 1025)
    logits[0, 0, 0, token] = 1.0
)";

// Returns void because the ASSERT macros need it. A failed ASSERT here leaves only this helper,
// and the calling test runs on with an incomplete folder, so read the first failure reported.
void writeFolder(const fs::path& folder, const Layout& layout = {}) {
    // The encoder pack sits one level deeper than the others. Creating its parent also creates
    // `folder` itself, which the later writes rely on.
    fs::create_directories(folder / "encoder");
    // These numbers must agree with the shapes declared for the packs below: 9 carried plus 32 new
    // mel frames give the 41 of the `mel` input, and encoder_dim 8 and decoder_hidden 4 return in
    // the encoder and decoder outputs.
    if (layout.metadata)
        test_support::write_file(folder / "metadata.json", R"({"chunk_mel_frames": 32, "chunk_ms": 320,
            "pre_encode_cache": 9, "total_mel_frames": 41, "encoder_dim": 8, "decoder_hidden": 4,
            "decoder_layers": 1, "cache_channel_shape": [1, 2, 3, 4], "cache_time_shape": [1, 2, 4, 2]})");
    // Each output frame averages its own eight mel frames after the nine carried ones: t = 0 reads
    // 9 to 16, t = 3 reads 33 to 40. A peak above -8.0 counts as a tone. The echo also tests the
    // minimum of `carried`, because the zeros after a reset are themselves above -8.0. Channel 1
    // holds 0.25 in every frame, so even silence, with code 0, gives an output that is not all
    // zeros and passes the probe.
    const std::string encoder = std::string(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor):
    out = torch.zeros(1, 8, 4)
    calls = int(cache_len[0].item())
    carried = mel[0, :, 0:9].mean(dim=1)
    for t in range(4):
        seg = mel[0, :, 9 + t * 8:17 + t * 8].mean(dim=1)
        peak = int(torch.argmax(seg).item())
        code = 0
        if float(seg[peak].item()) > -8.0:
            code = peak
            if peak == )") + std::to_string(peakBand(kFailure)) +
                                R"(:
                code = 3000 + calls
        elif t == 0 and float(torch.max(carried).item()) > -8.0 and float(torch.min(carried).item()) != 0.0:
            code = 500 + int(torch.argmax(carried).item())
        out[0, 0, t] = float(code)
        out[0, 1, t] = 0.25
    return out * )" + (layout.silentEncoder ? "0.0" : "1.0") +
                                R"(, cache_channel + 1.0, cache_time, cache_len + 1
)";
    // The shapes repeat those in metadata.json. The encoder's cache outputs use them again, since
    // what one chunk returns is fed into the next.
    const std::vector<model_runtime::FeatureDescription> caches{{"cache_channel", DataType::float32, {1, 2, 3, 4}},
                                                                {"cache_time", DataType::float32, {1, 2, 4, 2}},
                                                                {"cache_len", DataType::int32, {1}}};
    std::vector<model_runtime::FeatureDescription> encoderInputs{{"mel", DataType::float32, {1, 128, 41}},
                                                                 {"mel_length", DataType::int32, {1}}};
    // Appended after `mel` and `mel_length` to keep the parameter order of the script's `forward`.
    encoderInputs.insert(encoderInputs.end(), caches.begin(), caches.end());
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "encoder/encoder_int8.mlmodelc",
                                                      pack(encoder, encoderInputs,
                                                           {{"encoded", DataType::float32, {1, 8, 4}},
                                                            {"cache_channel_out", DataType::float32, {1, 2, 3, 4}},
                                                            {"cache_time_out", DataType::float32, {1, 2, 4, 2}},
                                                            {"cache_len_out", DataType::int32, {1}}})));
    // Shared by the decoder and the fused model, so both take the same decoding state. The state
    // shape is one layer, one batch entry and four hidden values.
    const std::vector<model_runtime::FeatureDescription> stepInputs{{"token", DataType::int32, {1, 1}},
                                                                    {"token_length", DataType::int32, {1}},
                                                                    {"h_in", DataType::float32, {1, 1, 4}},
                                                                    {"c_in", DataType::float32, {1, 1, 4}}};
    // Stands in for a prediction network by passing the token id through as the first decoder
    // value. This is how the separate joint learns the last token.
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "decoder.mlmodelc",
                                                      pack(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor):
    d = torch.zeros(1, 4, 1)
    d[0, 0, 0] = token[0, 0].float()
    return d, h_in + 1.0, c_in
)",
                                                           stepInputs,
                                                           {{"decoder_out", DataType::float32, {1, 4, 1}},
                                                            {"h_out", DataType::float32, {1, 1, 4}},
                                                            {"c_out", DataType::float32, {1, 1, 4}}})));
    // The 1025 logits are ids 0 to 1024, with 1024 as the blank. A word is emitted once per tone:
    // code 40 after last token 1024 gives 40, and asked again with last token 40 it gives the
    // blank, which ends the frame. It follows that a word repeated with only silence between is
    // not emitted twice, so the tests alternate their words.
    const auto joint = model_runtime::write_torchscript_pack(folder / "joint.mlmodelc",
                                                             pack(std::string(R"(
def forward(self, encoder: Tensor, decoder: Tensor):
    code = int(encoder[0, 0, 0].item())
    last = int(decoder[0, 0, 0].item()))") + kJointRule + "    return logits\n",
                                                                  {{"encoder", DataType::float32, {1, 8, 1}},
                                                                   {"decoder", DataType::float32, {1, 4, 1}}},
                                                                  {{"logits", DataType::float32, {1, 1, 1, 1025}}}));
    ASSERT_TRUE(joint) << joint.error().detail;
    // The fused pack is added beside the separate ones, which the engine loads in either case. It
    // reads the last token straight from its input instead of from a decoder output, and must
    // otherwise give the same results.
    if (layout.fused) {
        // Copied so that `encoder` can be added as the fifth input, where the fused script expects
        // it.
        std::vector<model_runtime::FeatureDescription> fusedInputs = stepInputs;
        fusedInputs.push_back({"encoder", DataType::float32, {1, 8, 1}});
        ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "decoder_joint.mlmodelc",
                                                          pack(std::string(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor):
    code = int(encoder[0, 0, 0].item())
    last = int(token[0, 0].item()))") + kJointRule + "    return logits, h_in + 1.0, c_in\n",
                                                               fusedInputs,
                                                               {{"logits", DataType::float32, {1, 1, 1, 1025}},
                                                                {"h_out", DataType::float32, {1, 1, 4}},
                                                                {"c_out", DataType::float32, {1, 1, 4}}})));
    }
    // Ids 0 to 999 cover the 128 mel bands and their echoes at 500 and above. Each piece starts
    // with the word-boundary mark U+2581, written as a JSON escape, which becomes the space
    // between words in the transcript.
    std::string vocab = "{";
    for (int id = 0; id < 1000; ++id)
        vocab += (id > 0 ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
    test_support::write_file(folder / "tokenizer.json", vocab + "}");
}

// The expected transcript word for a tone. An offset of 500 names the echo of that tone from the
// carried frames.
std::string word(double frequency, int offset = 0) { return "w" + std::to_string(peakBand(frequency) + offset); }

// The packs are written once for the suite and shared. Each test builds its own engines, so no
// stream state passes between tests.
class StreamingNemotron : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("nemotron-engine");
        writeFolder(s_folder->path() / "separate");
        writeFolder(s_folder->path() / "fused", {.fused = true});
    }
    // Lets go of the folder when the suite ends instead of at static destruction.
    static void TearDownTestSuite() { s_folder.reset(); }
    static fs::path folder(const char* name) { return s_folder->path() / name; }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
};
std::unique_ptr<test_support::TemporaryFolder> StreamingNemotron::s_folder;

// Runs one stream through both decoding paths with the same expectations, so a difference between
// the fused model and the two networks shows up under the traced path name.
TEST_F(StreamingNemotron, TokensTimingsAndCarriedFrames) {
    for (const char* path : {"separate", "fused"}) {
        SCOPED_TRACE(path);
        StreamingNemotronAsrManager engine;
        EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (2240ms)");
        // Must exist before the load, as the log line is the only thing checked here that tells
        // which decoding path was taken.
        testing::LogCapture log;
        const auto loaded = engine.loadModels(folder(path));
        ASSERT_TRUE(loaded) << loaded.error().errorDescription();
        EXPECT_EQ(engine.displayName(), "Nemotron 0.6B (320ms)");
        EXPECT_EQ(log.matching("Loaded fused decoder_joint (B1)").size(), std::string_view(path) == "fused" ? 1u : 0u);
        std::vector<std::string> partials;
        engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
        // Chunk 0: A on frame 1, B on frame 3 (the last: its frames are carried). Chunk 1: silence, so frame 0
        // echoes the carried B. Chunk 2: C on frame 2.
        ASSERT_TRUE(engine.appendAudio(frames({0, kWordA, 0, kWordB, 0, 0, 0, 0, 0, 0, kWordC, 0})));
        ASSERT_TRUE(engine.processBufferedAudio());
        const std::string text = word(kWordA) + " " + word(kWordB) + " " + word(kWordB, 500) + " " + word(kWordC);
        EXPECT_EQ(engine.getPartialTranscript(), text);
        // One call per chunk with tokens, not per token: chunk 0 emits two words but reports once.
        ASSERT_EQ(partials.size(), 3u);
        EXPECT_EQ(partials.back(), text);
        std::vector<double> starts;
        for (const TokenTiming& timing : engine.getTokenTimings()) starts.push_back(timing.startTime);
        // Stops the test before the indexing below could run past the end. The times are the
        // frame's index in the stream times 0.08 s: frames 1, 3, 4 and 10, where 4 is the echo at
        // the start of chunk 1.
        ASSERT_EQ(starts.size(), 4u);
        EXPECT_NEAR(starts[0], 0.08, 1e-9);
        EXPECT_NEAR(starts[1], 0.24, 1e-9);
        EXPECT_NEAR(starts[2], 0.32, 1e-9);
        EXPECT_NEAR(starts[3], 0.80, 1e-9);
        // Timings keep the raw vocabulary piece with its boundary mark, unlike the transcript
        // text.
        EXPECT_EQ(engine.getTokenTimings()[0].token, "\u2581" + word(kWordA));
        // The three chunks used up the whole buffer, so this finish runs no audio and only hands
        // over what has accumulated.
        const auto finished = engine.finishWithTokenTimings();
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->text, text);
        EXPECT_EQ(finished->timings.size(), 4u);
        EXPECT_TRUE(engine.getTokenTimings().empty());
        // After finish the time base goes on; after reset it starts again and nothing is carried.
        ASSERT_TRUE(engine.appendAudio(frames({kWordA, 0, 0, 0})));
        ASSERT_TRUE(engine.processBufferedAudio());
        ASSERT_EQ(engine.getTokenTimings().size(), 1u);
        // Twelve frames came before this one, and 12 times 0.08 s is 0.96 s.
        EXPECT_NEAR(engine.getTokenTimings()[0].startTime, 0.96, 1e-9);
        // The stream ended on word A, and the next one begins with A too. Had the last token
        // survived the reset, the joint would answer with the blank and no token would appear.
        ASSERT_TRUE(engine.reset());
        ASSERT_TRUE(engine.appendAudio(frames({0, 0, 0, 0, kWordA, 0, 0, 0})));
        ASSERT_TRUE(engine.processBufferedAudio());
        ASSERT_EQ(engine.getTokenTimings().size(), 1u);
        EXPECT_NEAR(engine.getTokenTimings()[0].startTime, 0.32, 1e-9);
        EXPECT_EQ(engine.getPartialTranscript(), word(kWordA)) << "no echo of the reset stream";
    }
}

TEST_F(StreamingNemotron, FinishProcessesEverySampleAndFailedChunksKeepNothing) {
    StreamingNemotronAsrManager engine;
    ASSERT_TRUE(engine.loadModels(folder("separate")));
    EXPECT_EQ(*engine.finish(), "") << "nothing buffered";
    // Two and a half chunks in one call: two processed, the half finished with padding.
    ASSERT_TRUE(engine.appendAudio(frames({kWordA, 0, 0, 0, 0, 0, 0, 0, 0, kWordB})));
    // Ten frames are 12800 samples. Two chunks take 10240, and the remaining 2560, a silent frame
    // and word B, stay buffered.
    ASSERT_TRUE(engine.processBufferedAudio());
    EXPECT_EQ(engine.getPartialTranscript(), word(kWordA));
    // A short buffer waits; finish then takes it and what follows it.
    ASSERT_TRUE(engine.appendAudio(frames({0, 0, 0, 0, kWordC})));
    // The two waiting frames and the five new ones make seven: one complete chunk holding B, then
    // three frames with C that are padded by 1280 zero samples.
    EXPECT_EQ(*engine.finish(), word(kWordA) + " " + word(kWordB) + " " + word(kWordC));
    // The first finish took the tokens with it, so its text is not returned again.
    EXPECT_EQ(*engine.finish(), "");

    ASSERT_TRUE(engine.reset());
    ASSERT_TRUE(engine.appendAudio(frames({kWordA, 0, 0, 0, kWordB, kFailure, 0, 0})));
    // The first attempt processes the chunk with A and fails on the next. The second finds only
    // the failed chunk in the buffer. The chunks see counts 1 and 2, hence index 3002; caches kept
    // from the failed attempt would give 3003.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto failed = engine.processBufferedAudio();
        ASSERT_FALSE(failed);
        // The retry runs with the caches of one chunk (the count starts at 1), as the first attempt did.
        EXPECT_NE(failed.error().errorDescription().find("index 3002 "), std::string::npos)
            << failed.error().errorDescription();
        EXPECT_EQ(engine.getPartialTranscript(), word(kWordA)) << "B, emitted before the failure, is not kept";
        EXPECT_EQ(engine.getTokenTimings().size(), 1u);
    }
    // Finish meets the same buffered chunk and passes its error on instead of returning the text
    // of A.
    EXPECT_FALSE(engine.finish());
}

TEST_F(StreamingNemotron, LoadingRulesAndLifecycle) {
    StreamingNemotronAsrManager unloaded;
    // Processing needs models and refuses, while plain buffering two checks later is accepted
    // without them.
    EXPECT_EQ(unloaded.process(PcmBuffer{16000, 1, 100, {std::vector<float>(100, 0.0f)}}).error(),
              ASRError::notInitialized());
    EXPECT_EQ(unloaded.finish().error(), ASRError::notInitialized());
    ASSERT_TRUE(unloaded.appendAudio(std::vector<float>(10, 0.0f)));
    EXPECT_EQ(unloaded.getPartialTranscript(), "");

    test_support::TemporaryFolder other;
    writeFolder(other.path() / "silent", {.silentEncoder = true});
    StreamingNemotronAsrManager silent;
    const auto refused = silent.loadModels(other.path() / "silent");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::encoderInstantiationFailed);
    // The load failed at the probe, after other parts were in place; reading the transcript must
    // still work and finds no tokens.
    EXPECT_EQ(silent.getPartialTranscript(), "");

    // Without metadata.json the built-in 2240 ms numbers stay, so a shorter model is refused by name.
    writeFolder(other.path() / "bare", {.metadata = false});
    StreamingNemotronAsrManager shorter(std::nullopt, NemotronChunkSize::ms560);
    const auto wrongGeometry = shorter.loadModels(other.path() / "bare");
    ASSERT_FALSE(wrongGeometry);
    // Compares the whole error, so both its kind and the path in its text are fixed by this test.
    EXPECT_EQ(wrongGeometry.error(), ASRError::processingFailed("metadata.json not found at " +
                                                                (other.path() / "bare/metadata.json").string() + "."));
    StreamingNemotronAsrManager builtIn;
    EXPECT_FALSE(builtIn.loadModels(other.path() / "bare")) << "the scripted encoder is not 2240 ms";
    EXPECT_EQ(builtIn.displayName(), "Nemotron 0.6B (2240ms)");
    // 2.24 s at 16 kHz is 35840 samples. The failed load has left the built-in configuration in
    // place.
    EXPECT_EQ(builtIn.config().chunkSamples(), 35840);

    StreamingNemotronAsrManager engine;
    ASSERT_TRUE(engine.loadModels(folder("separate")));
    std::string last;
    // Both setters fill the same slot, so the second call replaces this callback. If it were still
    // in use, the "first " prefix would make the last check fail.
    engine.setPartialTranscriptCallback([&](const std::string& text) { last = "first " + text; });
    engine.setPartialCallback([&](const std::string& text) { last = text; });
    // After this the engine must refuse to process until it is loaded again, and the same object
    // must then work as before.
    engine.cleanup();
    EXPECT_EQ(engine.processBufferedAudio().error(), ASRError::notInitialized());
    ASSERT_TRUE(engine.loadModels(folder("separate")));
    ASSERT_TRUE(engine.appendAudio(frames({kWordC, 0, 0, 0})));
    ASSERT_TRUE(engine.processBufferedAudio());
    EXPECT_EQ(last, word(kWordC)) << "the callback outlives clean-up";
}

}  // namespace
}  // namespace streaming_nemotron_asr_manager_test
}  // namespace tessary::brenvale
