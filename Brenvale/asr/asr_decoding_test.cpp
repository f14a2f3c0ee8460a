// Decoding, recovery, timings and results checked exactly through the scripted model packs (see
// scripted_test_pack.hpp for what each pack computes).
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/audio/audio_wav.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace tessary::brenvale {
namespace {

using testing::scripted;

class TranscriberDecoding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("asr-decoding");
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path() / "exact", testing::kExactMelLength), "");
        // A front end that reports far too short a valid length: a window decodes empty unless the encoder is
        // told the whole mel is valid.
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path() / "short",
                                                       "torch.div(audio_length, 16000, rounding_mode='floor')"),
                  "");
        auto exact = AsrModels::loadLocal(s_folder->path() / "exact", AsrModelVersion::ultra);
        ASSERT_TRUE(exact) << exact.error().errorDescription();
        s_exact = std::make_unique<AsrModels>(std::move(exact).value());
        auto shortened = AsrModels::loadLocal(s_folder->path() / "short", AsrModelVersion::ultra);
        ASSERT_TRUE(shortened) << shortened.error().errorDescription();
        s_short = std::make_unique<AsrModels>(std::move(shortened).value());
    }
    static void TearDownTestSuite() {
        s_exact.reset();
        s_short.reset();
        s_folder.reset();
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<AsrModels> s_exact;
    static std::unique_ptr<AsrModels> s_short;
};
std::unique_ptr<test_support::TemporaryFolder> TranscriberDecoding::s_folder;
std::unique_ptr<AsrModels> TranscriberDecoding::s_exact;
std::unique_ptr<AsrModels> TranscriberDecoding::s_short;

float cell_count(const TdtDecoderState& state) { return static_cast<float>(state.cellState.value(0)); }

TEST_F(TranscriberDecoding, ScriptedAudioGivesTheScriptedTokensAtTheirTimes) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    ASSERT_TRUE(manager.isAvailable());
    TdtDecoderState state = TdtDecoderState::make(manager.decoderLayerCount());
    // Frames 3 and 5 are silent (blank), frame 1 repeats the last token (blank); frame 6 is the last frame,
    // whose token reaches past the window in the main loop and comes from the last-window flush (which then
    // finds only blanks on the frames it revisits).
    auto result = manager.transcribe(scripted({0.005, 0.005, 0.007, 0, 0.003, 0, 0.009}), state);
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->text, "w5 w7 w3 w9");
    ASSERT_TRUE(result->tokenTimings);
    const std::vector<TokenTiming> expected{{" w5", 5, 0.0, 0.08, 0.9f},
                                            {" w7", 7, 0.08, 0.16, 0.9f},
                                            {" w3", 3, 0.24, 0.32, 0.9f},
                                            {" w9", 9, 0.40, 0.48, 0.9f}};
    ASSERT_EQ(result->tokenTimings->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const TokenTiming& got = (*result->tokenTimings)[i];
        EXPECT_EQ(got.token, expected[i].token);
        EXPECT_EQ(got.tokenId, expected[i].tokenId);
        EXPECT_NEAR(got.startTime, expected[i].startTime, 1e-9);
        EXPECT_NEAR(got.endTime, expected[i].endTime, 1e-9);
        EXPECT_FLOAT_EQ(got.confidence, 0.9f);
    }
    EXPECT_FLOAT_EQ(result->confidence, 0.9f);
    EXPECT_DOUBLE_EQ(result->duration, 7 * 1280 / 16000.0);
    // One priming run and one per emitted token; the state ends with the last token and nothing cached.
    EXPECT_EQ(cell_count(state), 5.0f);
    EXPECT_EQ(state.lastToken, 9);
    EXPECT_FALSE(state.predictorOutput);
    EXPECT_FALSE(state.timeJump);
}

TEST_F(TranscriberDecoding, EntryChecks) {
    AsrManager empty;
    TdtDecoderState state = TdtDecoderState::make(2);
    EXPECT_EQ(empty.decoderLayerCount(), 2);
    EXPECT_EQ(empty.transcribe(std::vector<float>(16000, 0.1f), state).error().kind, ASRError::Kind::notInitialized);
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    EXPECT_EQ(manager.transcribe(std::vector<float>(4799, 0.1f), state).error().kind, ASRError::Kind::invalidAudioData);
    auto silent = manager.transcribe(std::vector<float>(4800, 0.0f), state);
    ASSERT_TRUE(silent) << silent.error().errorDescription();
    EXPECT_EQ(silent->text, "");
    EXPECT_FLOAT_EQ(silent->confidence, 0.1f);
    EXPECT_FALSE(silent->tokenTimings);
    manager.cleanup();
    EXPECT_EQ(manager.transcribe(std::vector<float>(16000, 0.1f), state).error().kind, ASRError::Kind::notInitialized);
    manager.loadModels(*s_exact);
    EXPECT_TRUE(manager.isAvailable());
}

// Runs one window of `levels` (padded to the full window) that is not the last one.
AsrResult<WindowInference> decodeWindow(AsrManager& manager, const std::vector<double>& levels, TdtDecoderState& state,
                                        bool last = false) {
    std::vector<float> samples = scripted(levels);
    WindowDecodeArguments arguments;
    arguments.validLength = static_cast<std::int64_t>(samples.size());
    arguments.isLastChunk = last;
    samples.resize(240000, 0.0f);
    return manager.runWindowInference(samples, arguments, LengthPolicy{}, state);
}

TEST_F(TranscriberDecoding, ZeroDurationTokensAndTheTokenLimit) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    TdtDecoderState state = TdtDecoderState::make(2);
    // Code 1000 + 40 at every one of 100 frames: two tokens per frame (the second pushed one frame on by the
    // same-frame rule, duration 1), until the 151st token (frame 75, skip 0) stops the window.
    auto window = decodeWindow(manager, std::vector<double>(100, 1.040), state);
    ASSERT_TRUE(window) << window.error().errorDescription();
    const TdtHypothesis& hypothesis = window->hypothesis;
    ASSERT_EQ(hypothesis.ySequence.size(), 150u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hypothesis.timestamps[i], static_cast<std::int64_t>(i / 2));
        EXPECT_EQ(hypothesis.tokenDurations[i], static_cast<std::int64_t>(i % 2));
    }
    EXPECT_EQ(hypothesis.timestamps.back(), 74);
    EXPECT_EQ(state.timeJump, 75 - 100);
    EXPECT_EQ(state.lastToken, 40);
}

TEST_F(TranscriberDecoding, ResumeFrames) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    struct Case {
        const char* name;
        std::optional<std::int64_t> timeJump;
        std::int64_t adjustment;
        std::int64_t firstFrame;
    };
    const Case cases[] = {{"jump 0, adjustment 0: the standard overlap", 0, 0, 25},
                          {"jump 3, adjustment -5: clamped to 0", 3, -5, 0},
                          {"no jump, adjustment 7", std::nullopt, 7, 7}};
    std::vector<double> levels;
    for (int frame = 0; frame < 40; ++frame) levels.push_back(frame % 2 ? 0.006 : 0.005);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtDecoderState state = TdtDecoderState::make(2);
        state.timeJump = c.timeJump;
        std::vector<float> samples = scripted(levels);
        WindowDecodeArguments arguments;
        arguments.validLength = static_cast<std::int64_t>(samples.size());
        arguments.isLastChunk = false;
        arguments.contextFrameAdjustment = c.adjustment;
        samples.resize(240000, 0.0f);
        auto window = manager.runWindowInference(samples, arguments, LengthPolicy{}, state);
        ASSERT_TRUE(window) << window.error().errorDescription();
        ASSERT_FALSE(window->hypothesis.timestamps.empty());
        EXPECT_EQ(window->hypothesis.timestamps.front(), c.firstFrame);
        EXPECT_EQ(state.timeJump, 0);  // a normal end: the first position at the window's end
    }
}

TEST_F(TranscriberDecoding, DecodeErrors) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    TdtDecoderState state = TdtDecoderState::make(2);
    auto bad = decodeWindow(manager, {0.005, 2.0, 0.005}, state);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().errorDescription(), "ASR processing failed: Duration bin index out of range: 5");
    std::vector<float> samples = scripted({0.005, 0.006, 0.005});
    samples.resize(240000, 0.0f);
    WindowDecodeArguments arguments;
    arguments.validLength = 3 * 1280;
    TdtDecoderState fresh = TdtDecoderState::make(2);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(manager.runWindowInference(samples, arguments, LengthPolicy{}, fresh, stop.get_token()).error().kind,
              ASRError::Kind::cancelled);
}

TEST_F(TranscriberDecoding, EmptyDecodeOfSoundIsRecoveredWithTheFirstConfidentPolicy) {
    std::vector<std::string> lines;
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (level == AppLogger::Level::info && category == "ASR") lines.emplace_back(message);
    });
    AsrManager manager(ASRConfig::defaultConfig(), *s_short);
    TdtDecoderState state = TdtDecoderState::make(2);
    std::vector<double> levels;
    for (int frame = 0; frame < 30; ++frame) levels.push_back(frame % 2 ? 0.006 : 0.005);
    levels.insert(levels.end(), {0, 0});  // silent frames at the end keep the flush from adding tokens
    auto result = manager.transcribe(scripted(levels), state);
    AppLogger::setObserver({});
    ASSERT_TRUE(result) << result.error().errorDescription();
    EXPECT_EQ(result->tokenTimings->size(), 30u);
    EXPECT_EQ(lines, std::vector<std::string>{"Empty decode of 2.56 s of speech recovered with the encoderFull length "
                                              "policy (#909): 30 tokens"});
    EXPECT_EQ(state.lastToken, 6);  // the state the successful retry advanced

    // Silence is not retried: the empty first decode stands and the state is as it was.
    TdtDecoderState quiet = TdtDecoderState::make(2);
    auto silent = manager.transcribe(std::vector<float>(40960, 0.0f), quiet);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->text, "");
    EXPECT_FALSE(quiet.lastToken);
}

TEST_F(TranscriberDecoding, LongAudioIsDecodedInOverlappingWindowsAndMerged) {
    // 250 frames (20 s): even frame 2i holds token i % 50 + 1, odd frames and the last three are silent. Two
    // windows: frames 0-186, and the last one starting at frame 162 (no quiet point near it), reaching back to
    // frame 60 and ending at the audible end (frame 247); the merge keeps every token once.
    std::vector<double> levels;
    for (int frame = 0; frame < 247; ++frame) levels.push_back(frame % 2 ? 0.0 : (frame / 2 % 50 + 1) / 1000.0);
    levels.insert(levels.end(), {0, 0, 0});
    const std::vector<float> samples = scripted(levels);
    const auto check = [](const ASRResult& result) {
        ASSERT_TRUE(result.tokenTimings);
        ASSERT_EQ(result.tokenTimings->size(), 124u);
        for (std::size_t i = 0; i < 124; ++i) {
            const TokenTiming& timing = (*result.tokenTimings)[i];
            EXPECT_EQ(timing.tokenId, static_cast<std::int64_t>(i % 50 + 1)) << i;
            EXPECT_NEAR(timing.startTime, std::max<double>(0, static_cast<double>(2 * i) - 1) * 0.08, 1e-9) << i;
        }
        EXPECT_DOUBLE_EQ(result.duration, 20.0);
    };
    AsrManager manager(ASRConfig::defaultConfig(), *s_exact);
    ProgressStream progress = manager.transcriptionProgressStream();
    std::vector<WindowProgress> windows;
    manager.setWindowHandler([&](const WindowProgress& window) { windows.push_back(window); });
    TdtDecoderState state = TdtDecoderState::make(2);
    auto inMemory = manager.transcribe(samples, state);
    ASSERT_TRUE(inMemory) << inMemory.error().errorDescription();
    check(*inMemory);
    std::vector<double> values;
    while (auto value = progress.next()) values.push_back(value->value());
    // The fraction launched at each window but the last (its end over the length), then the end.
    EXPECT_EQ(values, (std::vector<double>{0.0, 239360.0 / 320000.0, 1.0}));
    ASSERT_EQ(windows.size(), 2u);
    std::ranges::sort(windows, {}, &WindowProgress::index);  // reported as they finish, on parallel workers
    EXPECT_EQ(windows[1].index, 1);
    EXPECT_EQ(windows[1].windowCount, 2);
    EXPECT_NEAR(windows[1].startSeconds, 4.8, 1e-9);
    EXPECT_NEAR(windows[1].endSeconds, 19.76, 1e-9);
    EXPECT_TRUE(windows[0].text.starts_with("w1 w2 w3")) << windows[0].text;
    manager.setWindowHandler({});
    // The same audio as a 16-bit WAV file, served in place from disk (16-bit steps keep every level's code).
    const auto bytes = AudioWAV::data(samples, 16000, false);
    const auto path = s_folder->path() / "long.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto fromFile = manager.transcribe(path, state);
    ASSERT_TRUE(fromFile) << fromFile.error().errorDescription();
    check(*fromFile);
    EXPECT_EQ(manager.transcribeDiskBacked(s_folder->path() / "missing.wav").error().kind,
              ASRError::Kind::processingFailed);
}

}  // namespace
}  // namespace tessary::brenvale
