// The end-of-utterance engine over scripted packs, "tones as words": each output frame's span of mel frames
// holds a pure tone whose peak band (found here with the same front end) is its token. The encoder counts its
// calls in the carried cache length, so a "counter" tone yields the number of chunks whose caches were kept
// (twice: the joint gives it at both symbol steps of its frame),
// a "marker" tone is the end of utterance, and a "failure" tone makes the joint fail by reading index 3000 + that
// count.
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/nemotron/testing/tone_words.hpp"
#include "model-runtime/pack_writer.hpp"
#include "platform/json/json_value.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::FeatureDescription;

using testing::peakBand;

// The scripted encoder tells tones apart only by their peak band, so each needs a band of its own.
// The word tones must also peak in bands 10 to 127, the ids that have a piece in the test
// vocabulary.
const double kWordA = 500, kWordB = 1000, kWordC = 1800, kMarker = 3000, kCounter = 4200, kFailure = 6000,
             kBroken = 7200;

// Lets a test give the encoded output another name, which the engine then fails to find when it
// processes a chunk.
struct EncoderLayout {
    const char* encodedName = "encoded_output";
};

// Writes a complete model folder for one size: encoder, decoder, joint and vocabulary. The
// assertions only leave this function when they fail, so the caller goes on.
void writeEouFolder(const fs::path& folder, StreamingChunkSize size, const EncoderLayout& layout = {}) {
    fs::create_directories(folder);
    const std::int64_t valid = validOutputLen(size);
    // Mel frames per output frame: 1280 / 160 / 2 = 4 for ms160, and 8 for the other two sizes.
    // The script thus reads only the frames of one shift (8 of 17 for ms160), and a tone in the
    // overlap is not decoded twice.
    const std::int64_t span = shiftSamples(size) / 160 / valid;
    // Each span of mel frames is averaged, and its loudest band becomes the code in channel 0; a
    // span whose peak is not above -8.0 gives code 0. Channel 1 holds 0.25, except for the broken
    // tone: NaN differs from itself, so the last comparison leaves it in place. The returned cache
    // length is one higher than the one received, which makes it a count of the chunks whose
    // caches were carried on.
    const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor):
    out = torch.zeros(1, 2, )" +
                               std::to_string(valid) + R"()
    calls = int(cache_last_channel_len[0].item())
    for t in range()" + std::to_string(valid) +
                               R"():
        seg = audio_signal[0, :, t * )" +
                               std::to_string(span) + ":(t + 1) * " + std::to_string(span) + R"(].mean(dim=1)
        peak = int(torch.argmax(seg).item())
        code = 0
        if float(seg[peak].item()) > -8.0:
            code = peak
            if peak == )" + std::to_string(peakBand(kMarker)) +
                               R"(:
                code = 1024
            elif peak == )" + std::to_string(peakBand(kCounter)) +
                               R"(:
                code = 2000 + calls
            elif peak == )" + std::to_string(peakBand(kFailure)) +
                               R"(:
                code = 3000 + calls
            elif peak == )" + std::to_string(peakBand(kBroken)) +
                               R"(:
                out[0, 1, t] = float('nan')
        out[0, 0, t] = float(code)
        if out[0, 1, t] == out[0, 1, t]:
            out[0, 1, t] = 0.25
    return out, pre_cache + 1.0, cache_last_channel, cache_last_time + 1.0, cache_last_channel_len + 1
)";
    const std::int64_t frames = melFrames(size);
    const std::int64_t preCache = preCacheSize(size);
    // Each cache output has the shape and type of its input, so that it can be fed back with the
    // next chunk.
    const model_runtime::TorchScriptPackSource encoder{
        source,
        {},
        {model_runtime::kPackVersion,
         "torchscript",
         {{"main",
           "forward",
           {{"audio_signal", DataType::float32, {1, 128, frames}},
            {"audio_length", DataType::int32, {1}},
            {"pre_cache", DataType::float32, {1, 128, preCache}},
            {"cache_last_channel", DataType::float32, {17, 1, 70, 512}},
            {"cache_last_time", DataType::float32, {17, 1, 512, 8}},
            {"cache_last_channel_len", DataType::int32, {1}}},
           {{layout.encodedName, DataType::float32, {1, 2, valid}},
            {"new_pre_cache", DataType::float32, {1, 128, preCache}},
            {"new_cache_last_channel", DataType::float32, {17, 1, 70, 512}},
            {"new_cache_last_time", DataType::float32, {17, 1, 512, 8}},
            {"new_cache_last_channel_len", DataType::int32, {1}}}}}},
        "scripted end-of-utterance encoder"};
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "streaming_encoder.mlmodelc", encoder));
    ASSERT_TRUE(model_runtime::write_torchscript_pack(folder / "decoder.mlmodelc", testing::code_decoder_pack(1)));
    // A code from 3000 up indexes a tensor with one element and makes the joint fail with that
    // index in the message. With one chunk carried, the failure tone reads index 3001.
    const auto joint = model_runtime::write_torchscript_pack(
        folder / "joint_decision.mlmodelc",
        testing::code_joint_pack("    if code >= 3000:\n        token = int(torch.zeros(1)[code].item())\n"
                                 "    return torch.tensor([token])\n",
                                 {{"token_id", DataType::int32, {1}}}));
    ASSERT_TRUE(joint) << joint.error().message << " " << joint.error().detail;
    // Ids below 10 (the counts) have no piece.
    std::string vocab = "{";
    // Piece n is the word marker followed by "w" and n, so the decoded text shows which band was
    // heard. Ids start at 10 to leave the small chunk counts without a piece.
    for (int id = 10; id < 128; ++id)
        vocab += (id > 10 ? ", \"" : "\"") + std::to_string(id) + "\": \"\\u2581w" + std::to_string(id) + "\"";
    test_support::write_file(folder / "vocab.json", vocab + "}");
}

// The text expected for a tone, without the word marker that decoding turns into a space.
std::string word(double frequency) { return "w" + std::to_string(peakBand(frequency)); }

// Audio of output frames of `size`: each entry a tone frequency, or 0 for silence.
std::vector<float> frames(StreamingChunkSize size, const std::vector<double>& tones) {
    // Samples per output frame: 1280 / 2 = 640 (40 ms) for ms160, 5120 / 4 and 20480 / 16 = 1280
    // (80 ms) for the others.
    return testing::toneFrames(tones, static_cast<std::size_t>(shiftSamples(size) / validOutputLen(size)));
}

// Writes the scripted folders once for the whole suite. Tests share them as input and build their
// own engines, so no stream state passes from one test to another.
class StreamingEou : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("eou-engine");
        for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280})
            writeEouFolder(s_folder->path() / modelSubdirectory(size), size);
    }
    // Ends the folder's life with the suite instead of leaving it to static destruction.
    static void TearDownTestSuite() { s_folder.reset(); }
    static fs::path folder(StreamingChunkSize size) { return s_folder->path() / modelSubdirectory(size); }
    // Returns an engine with its models loaded. A failed load is reported with EXPECT because the
    // ASSERT macros can't be used in a function that returns a value.
    static std::unique_ptr<StreamingEouAsrManager> loaded(StreamingChunkSize size, int debounceMs = 1280,
                                                          bool debug = false) {
        auto manager =
            std::make_unique<StreamingEouAsrManager>(model_runtime::ModelConfiguration{}, size, debounceMs, debug);
        const auto done = manager->loadModels(folder(size));
        EXPECT_TRUE(done) << done.error().errorDescription();
        return manager;
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
};
std::unique_ptr<test_support::TemporaryFolder> StreamingEou::s_folder;

// Twelve frames are 7680 samples. At a shift of 1280 that makes five windows, over frames 0 to 9,
// and the last 1280 samples wait for finish.
TEST_F(StreamingEou, TokensTimesAndPartials) {
    const auto manager = loaded(StreamingChunkSize::ms160);
    EXPECT_EQ(manager->displayName(), "Parakeet EOU 120M (160ms)");
    std::vector<std::string> partials;
    manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
    // Frames of 40 ms: A on frame 1, B on frame 5 (third chunk, second frame), C on frames 6-7 (one word).
    ASSERT_TRUE(manager->appendAudio(
        frames(StreamingChunkSize::ms160, {0, kWordA, 0, 0, 0, kWordB, kWordC, kWordC, 0, 0, 0, 0})));
    ASSERT_TRUE(manager->processBufferedAudio());
    EXPECT_EQ(manager->getPartialTranscript(), word(kWordA) + " " + word(kWordB) + " " + word(kWordC));
    // Times are the frame index times 40 ms: frames 1, 5 and 6 give 40, 200 and 240. The tone held
    // over frames 6 and 7 counts once, at its start.
    EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{40, 200, 240}));
    EXPECT_EQ(manager->getRawTokenStrings(),
              (std::vector<std::string>{"\u2581" + word(kWordA), "\u2581" + word(kWordB), "\u2581" + word(kWordC)}));
    // Each partial holds the whole text so far. Only chunks 0, 2 and 3 bring a token; the silent
    // ones cause no callback.
    EXPECT_EQ(partials, (std::vector<std::string>{word(kWordA), word(kWordA) + " " + word(kWordB),
                                                  word(kWordA) + " " + word(kWordB) + " " + word(kWordC)}));
    const auto text = manager->finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, word(kWordA) + " " + word(kWordB) + " " + word(kWordC));
    EXPECT_TRUE(manager->getTokenTimestampsMs().empty());
    // After finish the time base goes on: a counter now reports every chunk so far as carried.
    ASSERT_TRUE(manager->appendAudio(frames(StreamingChunkSize::ms160, {kCounter, 0, 0, 0})));
    ASSERT_TRUE(manager->processBufferedAudio());
    const auto raw = manager->getRawTokenStrings();
    ASSERT_EQ(raw.size(), 2u) << "the counter's code is emitted at every symbol step of its frame";
    EXPECT_EQ(raw[0].substr(0, 4), "<id:") << "counts have no piece";
    EXPECT_EQ(manager->getPartialTranscript(), "") << "an id without a piece adds no text";
}

// Shows that the count carried in the caches rises by one per chunk in all three geometries, and
// that the engine can be used again after reset and finish.
TEST_F(StreamingEou, CachesCarryFromChunkToChunk) {
    for (const auto size : {StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280}) {
        SCOPED_TRACE(modelSubdirectory(size));
        const auto manager = loaded(size);
        const std::int64_t perChunk = validOutputLen(size);
        // A counter in the first frame of the fourth chunk sees three chunks before it.
        std::vector<double> tones(static_cast<std::size_t>(5 * perChunk), 0.0);
        // Index 3 * perChunk is the first frame of the chunk with index 3, by which time three
        // chunks have updated the caches.
        tones[static_cast<std::size_t>(3 * perChunk)] = kCounter;
        std::vector<float> audio = frames(size, tones);
        // The overlapping geometries need the rest of the last window.
        audio.resize(audio.size() + static_cast<std::size_t>(chunkSamples(size) - shiftSamples(size)), 0.0f);
        ASSERT_TRUE(manager->appendAudio(audio));
        ASSERT_TRUE(manager->processBufferedAudio());
        EXPECT_EQ(manager->getRawTokenStrings(), (std::vector<std::string>{"<id:3>", "<id:3>"}));
        ASSERT_TRUE(manager->reset());
        ASSERT_TRUE(
            manager->appendAudio(frames(size, std::vector<double>(static_cast<std::size_t>(perChunk), kCounter))));
        ASSERT_TRUE(manager->finish());
        ASSERT_TRUE(manager->appendAudio(frames(size, {kCounter})));
        ASSERT_TRUE(manager->finish());
        // finish has emptied the lists, whatever ids the counter tones produced before it.
        EXPECT_TRUE(manager->getRawTokenStrings().empty());
        EXPECT_EQ(manager->getPartialTranscript(), "");
    }
}

// Checks when a marker is confirmed, that it happens once per reset, and that a later token
// withdraws it.
TEST_F(StreamingEou, EndOfUtteranceDebounce) {
    struct Case {
        const char* name;
        StreamingChunkSize size;
        int debounceMs;
        std::size_t confirmingChunk;  // chunks after the marker's chunk
    };
    // The waiting chunks are the debounce divided by the shift: 1280 / 80 = 16, 1280 / 320 = 4 and
    // 1280 / 1280 = 1. The shift counts here, not the longer window.
    const Case cases[] = {{"160 ms chunks, 1280 ms", StreamingChunkSize::ms160, 1280, 16},
                          {"320 ms chunks, 1280 ms", StreamingChunkSize::ms320, 1280, 4},
                          {"1280 ms chunks, 1280 ms", StreamingChunkSize::ms1280, 1280, 1},
                          {"no debounce confirms at once", StreamingChunkSize::ms160, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manager = loaded(c.size, c.debounceMs);
        std::vector<std::string> confirmed;
        manager->setEouCallback([&](const std::string& text) { confirmed.push_back(text); });
        const auto perChunk = static_cast<std::size_t>(validOutputLen(c.size));
        // A word in chunk 0, the marker in chunk 1, then silence for long enough.
        std::vector<double> tones((2 + c.confirmingChunk + 3) * perChunk, 0.0);
        tones[0] = kWordA;
        tones[perChunk] = kMarker;
        std::vector<float> audio = frames(c.size, tones);
        audio.resize(audio.size() + static_cast<std::size_t>(chunkSamples(c.size) - shiftSamples(c.size)), 0.0f);
        testing::LogCapture log;
        ASSERT_TRUE(manager->appendAudio(audio));
        ASSERT_TRUE(manager->processBufferedAudio());
        EXPECT_TRUE(manager->eouDetected());
        // The end of the confirming chunk in stream time. For ms160 with 1280 ms that is (2 + 16)
        // * 80 = 1440 ms, while the log names the chunk by its zero-based index, 17.
        const std::int64_t confirmedAt =
            static_cast<std::int64_t>(2 + c.confirmingChunk) * shiftSamples(c.size) * 1000 / 16000;
        EXPECT_EQ(manager->getEouTimestampsMs(), (std::vector<std::int64_t>{confirmedAt}));
        // The callback gets the transcript, and the marker itself adds no text to it.
        EXPECT_EQ(confirmed, (std::vector<std::string>{word(kWordA)}));
        EXPECT_EQ(log.matching("EOU confirmed at chunk " + std::to_string(1 + c.confirmingChunk) + " (" +
                               std::to_string(confirmedAt) + "ms)")
                      .size(),
                  1u);
        // Confirmed once per reset: a second marker does nothing.
        ASSERT_TRUE(manager->appendAudio(frames(c.size, std::vector<double>(perChunk * 8, kMarker))));
        ASSERT_TRUE(manager->processBufferedAudio());
        EXPECT_EQ(manager->getEouTimestampsMs().size(), 1u);
        ASSERT_TRUE(manager->reset());
        EXPECT_FALSE(manager->eouDetected());
    }
    // A chunk with a token cancels the pending candidate.
    const auto manager = loaded(StreamingChunkSize::ms1280);
    // Four chunks: the marker in chunk 0, a word in chunk 1, then two silent ones. Without the
    // word, chunk 1 would have confirmed the marker.
    std::vector<double> tones(16 * 4, 0.0);
    tones[0] = kMarker;
    tones[16] = kWordB;
    ASSERT_TRUE(manager->appendAudio(frames(StreamingChunkSize::ms1280, tones)));
    ASSERT_TRUE(manager->processBufferedAudio());
    EXPECT_FALSE(manager->eouDetected());
}

// Chunk 0 succeeds; chunk 1 fails each time it is tried, and must leave no trace in text, times,
// caches or debug features.
TEST_F(StreamingEou, FailedChunkKeepsNothingAndStaysBuffered) {
    const auto manager = loaded(StreamingChunkSize::ms1280, 1280, true);
    std::vector<double> tones(16 * 2, 0.0);
    tones[0] = kWordA;
    // This word comes before the failure within the same chunk, so it would appear in the
    // transcript if tokens were kept as they are decoded.
    tones[16] = kWordB;
    tones[18] = kFailure;
    ASSERT_TRUE(manager->appendAudio(frames(StreamingChunkSize::ms1280, tones)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // The first attempt processes both chunks. The second starts at the failed one, since the
        // first chunk has been removed from the buffer.
        const auto failed = manager->processBufferedAudio();
        ASSERT_FALSE(failed);
        // The retry saw the caches of one chunk, as the first attempt did.
        EXPECT_NE(failed.error().errorDescription().find("index 3001 "), std::string::npos)
            << failed.error().errorDescription();
        EXPECT_EQ(manager->getPartialTranscript(), word(kWordA));
        EXPECT_EQ(manager->getTokenTimestampsMs(), (std::vector<std::int64_t>{0}));
    }
    // finish meets the same failing chunk, passes the error on and keeps the earlier text instead
    // of returning and clearing it.
    const auto finished = manager->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(manager->getPartialTranscript(), word(kWordA));
    test_support::TemporaryFolder out;
    ASSERT_TRUE(manager->saveDebugFeatures(out.path() / "features.json"));
    const auto dump = platform::parse_json(test_support::read_file(out.path() / "features.json"));
    ASSERT_TRUE(dump);
    // 128 bands times 129 frames is one chunk, although the second was tried three times, twice by
    // processing and once by finish.
    EXPECT_EQ(dump->find("count")->as_int64(), 128 * 129) << "the failed chunk's features are not kept";
    EXPECT_EQ(dump->find("mel_features")->as_array().size(), 128u * 129u);
}

// A NaN in one output frame must fail the chunk with a message naming model and output, not pass
// as silence.
TEST_F(StreamingEou, ABrokenEncoderIsAnErrorNamingItNeverBlankFrames) {
    const auto manager = loaded(StreamingChunkSize::ms1280);
    std::vector<double> tones(16, 0.0);
    tones[3] = kBroken;
    ASSERT_TRUE(manager->appendAudio(frames(StreamingChunkSize::ms1280, tones)));
    const auto failed = manager->processBufferedAudio();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ASRError::Kind::modelFailed);
    // rfind from position 0 can match only at the start, so the message has to begin with this
    // text and may go on after it.
    EXPECT_EQ(failed.error().errorDescription().rfind("The model streaming_encoder.mlmodelc gave a value that is not a "
                                                      "finite number (NaN) in its output encoded_output.",
                                                      0),
              0u)
        << failed.error().errorDescription();
    EXPECT_EQ(manager->getPartialTranscript(), "");
}

// Covers finish with an empty buffer, with a complete chunk plus a rest, and with injected
// silence.
TEST_F(StreamingEou, FinishProcessesEveryBufferedSample) {
    const auto manager = loaded(StreamingChunkSize::ms1280);
    EXPECT_EQ(*manager->finish(), "") << "nothing buffered";
    // One and a half chunks: a word in the complete one and one in the padded rest.
    std::vector<double> tones(24, 0.0);
    tones[2] = kWordA;
    tones[20] = kWordB;
    ASSERT_TRUE(manager->appendAudio(frames(StreamingChunkSize::ms1280, tones)));
    const auto text = manager->finish();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, word(kWordA) + " " + word(kWordB));
    // Silence is buffered, not processed.
    ASSERT_TRUE(manager->injectSilence(0.5));
    ASSERT_TRUE(manager->injectSilence(0.00001));
    ASSERT_TRUE(manager->process(PcmBuffer{16000, 1, 100, {std::vector<float>(100, 0.0f)}}));
    ASSERT_TRUE(manager->finish());
}

// Goes through the engine's life without models, after cleanup, with the fused setting, and with
// folders that lack something.
TEST_F(StreamingEou, LoadingPathsAndLifecycle) {
    StreamingEouAsrManager fresh({}, StreamingChunkSize::ms320);
    EXPECT_EQ(fresh.displayName(), "Parakeet EOU 120M (630ms)");
    EXPECT_EQ(fresh.getPartialTranscript(), "");
    // More than one chunk of 10080 samples is needed here: with less, processBufferedAudio returns
    // success without reaching the models.
    ASSERT_TRUE(fresh.appendAudio(std::vector<float>(20000, 0.0f)));
    const auto early = fresh.processBufferedAudio();
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind, ASRError::Kind::notInitialized);

    const auto manager = loaded(StreamingChunkSize::ms1280);
    manager->cleanup();
    // Appending still works after cleanup, and one exact chunk is enough to bring out the error.
    ASSERT_TRUE(manager->appendAudio(std::vector<float>(20480, 0.0f)));
    const auto after = manager->processBufferedAudio();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, ASRError::Kind::notInitialized);

    // The fused switch: exactly "1" asks for the fused model; without its file a warning and the reference path.
    struct Case {
        const char* value;
        std::size_t warnings;
    };
    // Only the exact "1" looks for the fused file and warns; the other two values skip the search.
    for (const Case c : {Case{"1", 1}, Case{"true", 0}, Case{" 1", 0}}) {
        SCOPED_TRACE(c.value);
        ::setenv("QUILM_EOU_FUSED", c.value, 1);
        testing::LogCapture log;
        StreamingEouAsrManager engine({}, StreamingChunkSize::ms1280);
        // The setting is read during loading, so it is set before this call and removed right
        // after, before it can affect another engine.
        ASSERT_TRUE(engine.loadModels(folder(StreamingChunkSize::ms1280)));
        ::unsetenv("QUILM_EOU_FUSED");
        EXPECT_EQ(log.matching("QUILM_EOU_FUSED=1 set but decoder_joint_decision_fused.mlmodelc not found in ").size(),
                  c.warnings);
        // A single frame of 1280 samples; finish pads it to a chunk, which shows that the
        // reference path decodes for all three values.
        ASSERT_TRUE(engine.appendAudio(frames(StreamingChunkSize::ms1280, {kWordC})));
        EXPECT_EQ(*engine.finish(), word(kWordC));
    }

    test_support::TemporaryFolder other;
    // Only the encoder's output name differs. Loading accepts the pack, and the absent output is
    // reported when the first chunk is processed.
    writeEouFolder(other.path(), StreamingChunkSize::ms1280, {"encoder_out"});
    StreamingEouAsrManager missingOutput({}, StreamingChunkSize::ms1280);
    ASSERT_TRUE(missingOutput.loadModels(other.path()));
    ASSERT_TRUE(missingOutput.appendAudio(std::vector<float>(20480, 0.0f)));
    EXPECT_EQ(missingOutput.processBufferedAudio().error(), ASRError::processingFailed("Missing encoder output"));
    StreamingEouAsrManager absent({}, StreamingChunkSize::ms1280);
    // A folder that does not exist fails at the first model, so the error is of the model kind and
    // not about the vocabulary.
    const auto refused = absent.loadModels(other.path() / "nowhere");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ASRError::Kind::modelFailed);
}

}  // namespace
}  // namespace tessary::brenvale
