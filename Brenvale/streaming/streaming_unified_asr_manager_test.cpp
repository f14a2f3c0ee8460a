// The unified streaming engine over scripted packs: the streaming encoder gives each valid frame of a window
// the code "frame within the window + 1" and reports ceil(mel_length / 8) valid frames, so the timings of the
// tokens show which absolute frames each window decoded.
#include "Brenvale/streaming/streaming_unified_asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "model-runtime/pack_writer.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using model_runtime::DataType;

// Left 4, chunk 2, right 2 frames of 80 ms (windows of 10,240 samples); the scripted joint's blank is 1026.
UnifiedConfig smallConfig() {
    return UnifiedConfig::make(4, 2, 2, 16000, 1280, 128, 1, 640, 1026, 10, true,
                               UnifiedModelFamily::parakeetEnglish());
}

// `code` gives the code of window frame `t` (a TorchScript expression).
void writeFolder(const fs::path& folder, const UnifiedConfig& config, const std::string& code = "float(t + 1)") {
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
        out[0, 0, t] = )" + code +
                                R"(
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

// The boosting session as a stand-in for the CTC keyword models: it records each call and gives the scripted
// output.
class ScriptedBoosting : public VocabularyBoostingSession {
public:
    struct Call {
        std::string text;
        std::vector<TokenTiming> timings;
        std::size_t audioSamples = 0;
    };
    std::optional<VocabularyRescorer::RescoreOutput> output;
    std::vector<Call> calls;
    std::optional<VocabularyRescorer::RescoreOutput> rescore(const std::string& text,
                                                             const std::vector<TokenTiming>& tokenTimings,
                                                             const std::vector<float>& audioSamples) override {
        calls.push_back({text, tokenTimings, audioSamples.size()});
        return output;
    }
};

// Token ids 1-4 come from the first frames, then 5 and 6 from every even and odd frame; `piece` names them.
void writeVocab(const fs::path& folder, const std::function<std::string(int)>& piece) {
    std::string vocab = "{";
    for (int id = 0; id < 100; ++id)
        vocab += (id > 0 ? ", \"" : "\"") + std::to_string(id) + "\": \"" + piece(id) + "\"";
    test_support::write_file(folder / "vocab.json", vocab + "}");
}

std::vector<float> seconds(double count) { return std::vector<float>(static_cast<std::size_t>(count * 16000), 0.0f); }

TEST(StreamingUnified, BoostingCommitsCompletedWordsOncePerSegment) {
    test_support::TemporaryFolder folder;
    const UnifiedConfig config = smallConfig();
    writeFolder(folder.path(), config);
    // Words "w1" … "w4", then "ab" from each pair of frames from frame 4 on.
    writeVocab(folder.path(), [](int id) {
        return id == 5 ? std::string("\\u2581a") : id == 6 ? std::string("b") : "\\u2581w" + std::to_string(id);
    });
    // Returns the partials the first commit gave.
    const auto run = [&](bool modified) {
        StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
        EXPECT_TRUE(engine.loadModels(folder.path()));
        auto session = std::make_shared<ScriptedBoosting>();
        using VocabularyRescorer::RescoringResult;
        const RescoringResult kept{"ab", 0.2f, "AB", 0.9f, true, "spotted"};
        const RescoringResult refused{"w1", 0.8f, "W1", 0.1f, false, "weak"};
        session->output = VocabularyRescorer::RescoreOutput{"REWRITTEN", {refused, kept}, modified, {"AB"}};
        engine.setVocabularyBoosting(session, 1);
        std::vector<std::string> partials;
        engine.setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });

        EXPECT_TRUE(engine.appendAudio(seconds(10)));
        EXPECT_TRUE(engine.processBufferedAudio());
        EXPECT_TRUE(session->calls.empty()) << "10 s is short of a segment";
        EXPECT_TRUE(engine.getPartialTranscript().starts_with("w1 w2 w3 w4 ab ab")) << engine.getPartialTranscript();
        EXPECT_TRUE(engine.getPartialTranscript().ends_with(" ab"));

        const std::size_t before = partials.size();
        EXPECT_TRUE(engine.appendAudio(seconds(6)));
        EXPECT_TRUE(engine.processBufferedAudio());
        // Frames up to 197 are decoded (the right context waits): the open word starts at frame 196.
        EXPECT_EQ(session->calls.size(), 1u);
        if (session->calls.size() != 1) return std::size_t{0};
        const ScriptedBoosting::Call& first = session->calls[0];
        EXPECT_TRUE(first.text.starts_with(" w1 w2 w3 w4 ab")) << first.text;
        EXPECT_TRUE(first.text.ends_with(" ab"));
        EXPECT_EQ(first.timings.size(), 196u) << "frames 0-195";
        EXPECT_EQ(first.audioSamples, 256000u);
        EXPECT_EQ(engine.getPartialTranscript(), modified ? "REWRITTEN ab" : first.text.substr(1) + " ab");
        EXPECT_EQ(engine.consumeVocabularyReplacements(), std::vector<RescoringResult>{kept});
        EXPECT_TRUE(engine.consumeVocabularyReplacements().empty()) << "consumed once";
        const std::size_t fromCommit = partials.size() - before;
        if (modified) {
            EXPECT_EQ(partials.back(), "REWRITTEN ab");
        }

        // The next segment's audio starts one second before the open word (frame 196, 15.68 s).
        EXPECT_TRUE(engine.appendAudio(seconds(15)));
        EXPECT_TRUE(engine.processBufferedAudio());
        EXPECT_EQ(session->calls.size(), 2u);
        if (session->calls.size() == 2) {
            const ScriptedBoosting::Call& second = session->calls[1];
            EXPECT_FALSE(second.timings.empty());
            if (!second.timings.empty()) {
                EXPECT_NEAR(second.timings.front().startTime, 1.0, 1e-6);
                EXPECT_EQ(second.timings.front().token, " a");
            }
            EXPECT_NEAR(static_cast<double>(second.audioSamples), 256000 + 240000 - 234880, 1.0);
        }
        // The final flush commits every pending token, the open word included.
        const auto text = engine.finish();
        EXPECT_TRUE(text);
        EXPECT_EQ(session->calls.size(), 3u);
        // The last window has no right context: its last two frames read "w7" and "w8".
        EXPECT_TRUE(session->calls.back().text.ends_with(" ab w7 w8")) << session->calls.back().text;
        if (text) {
            EXPECT_EQ(*text, engine.getPartialTranscript());
        }
        EXPECT_EQ(engine.consumeVocabularyReplacements().size(), 2u);

        // Boosting outlives reset; the transcript does not.
        EXPECT_TRUE(engine.reset());
        EXPECT_EQ(engine.getPartialTranscript(), "");
        EXPECT_TRUE(engine.appendAudio(seconds(16)));
        EXPECT_TRUE(engine.processBufferedAudio());
        EXPECT_EQ(session->calls.size(), 4u);
        EXPECT_EQ(session->calls.back().audioSamples, 256000u);
        return fromCommit;
    };
    const std::size_t rewritten = run(true);
    const std::size_t unchanged = run(false);
    EXPECT_EQ(rewritten, unchanged + 1) << "a rewrite tells the listener once";
}

TEST(StreamingUnified, BoostingKeepsAnOpenWordAndEarlierText) {
    test_support::TemporaryFolder folder;
    const UnifiedConfig config = smallConfig();
    writeFolder(folder.path(), config);
    // "w1" … "w4", then one long word of "x" pieces.
    writeVocab(folder.path(), [](int id) { return id <= 4 ? "\\u2581w" + std::to_string(id) : std::string("x"); });

    // Boosting from the start: the only word start is the first token, so nothing commits before the end.
    {
        StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
        ASSERT_TRUE(engine.loadModels(folder.path()));
        auto session = std::make_shared<ScriptedBoosting>();
        session->output = VocabularyRescorer::RescoreOutput{"w1 w2 w3 w4X", {}, true, {}};
        engine.setVocabularyBoosting(session, 1);
        ASSERT_TRUE(engine.appendAudio(seconds(16)));
        ASSERT_TRUE(engine.processBufferedAudio());
        // " w1 w2 w3 w4" has word starts after index 0: the cut is before "w4", the open word.
        ASSERT_EQ(session->calls.size(), 1u);
        EXPECT_EQ(session->calls[0].text, " w1 w2 w3");
        EXPECT_TRUE(engine.getPartialTranscript().starts_with("w1 w2 w3 w4X w4xx")) << engine.getPartialTranscript();
        ASSERT_TRUE(engine.appendAudio(seconds(16)));
        ASSERT_TRUE(engine.processBufferedAudio());
        EXPECT_EQ(session->calls.size(), 1u) << "all pending tokens are one word";
        ASSERT_TRUE(engine.finish());
        ASSERT_EQ(session->calls.size(), 2u);
        EXPECT_TRUE(session->calls[1].text.starts_with(" w4xx"));
    }
    // Boosting configured after the first words: they stay at the front. The tokens decoded next began in audio
    // from before the segment start, so that segment is committed without rescoring.
    {
        StreamingUnifiedAsrManager engine(std::nullopt, config, UnifiedEncoderPrecision::int8);
        ASSERT_TRUE(engine.loadModels(folder.path()));
        ASSERT_TRUE(engine.appendAudio(seconds(1)));
        ASSERT_TRUE(engine.processBufferedAudio());
        const std::string early = engine.getPartialTranscript();
        EXPECT_TRUE(early.starts_with("w1 w2 w3 w4x")) << early;
        auto session = std::make_shared<ScriptedBoosting>();
        session->output = VocabularyRescorer::RescoreOutput{"GONE", {}, true, {}};
        engine.setVocabularyBoosting(session, 1);
        EXPECT_EQ(engine.getPartialTranscript(), early);
        ASSERT_TRUE(engine.appendAudio(seconds(16)));
        ASSERT_TRUE(engine.processBufferedAudio());
        EXPECT_TRUE(session->calls.empty()) << "no word start among the pending pieces";
        const auto text = engine.finish();
        ASSERT_TRUE(text);
        EXPECT_TRUE(session->calls.empty()) << "frames 10 and 11 began before the kept audio";
        EXPECT_TRUE(text->starts_with(early + "xx")) << *text;
        EXPECT_EQ(text->find("GONE"), std::string::npos);
    }
}

// Left 16, chunk 2, right 2 frames: in the stream's first 16 frames, a frame's place in its window is its stream frame.
UnifiedConfig left_context_of_16() {
    return UnifiedConfig::make(16, 2, 2, 16000, 1280, 128, 1, 640, 1026, 10, true,
                               UnifiedModelFamily::parakeetEnglish());
}

// The checks of boosting over the scripted CTC models, numbered; the first that fails is the exit status (0: all
// held). They run in a process of their own, since the CTC tokenizer comes from the models folder the environment
// names.
int ctc_boosting_checks(const fs::path& data, const fs::path& ctcFolder, const fs::path& folder) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto loaded = CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m);
    if (!loaded) return 1;
    const auto ctc = std::make_shared<const CtcModels>(std::move(*loaded));
    StreamingUnifiedAsrManager engine(std::nullopt, left_context_of_16(), UnifiedEncoderPrecision::int8);
    if (!engine.loadModels(folder)) return 2;
    // The transducer hears "cooper netties" in frames 7 to 9, where the audio carries Kubernetes to the CTC models,
    // and "rocks" at frame 14; 16 s make one segment.
    std::vector<int> levels(200, 0);
    levels[7] = 1;
    levels[8] = 2;
    levels[9] = 3;
    const std::vector<float> audio = testing::levels_audio(levels);
    // A fresh stream of the audio: the transcript and the replacements its segment gave.
    const auto stream = [&] {
        std::vector<VocabularyRescorer::RescoringResult> none;
        if (!engine.reset() || !engine.appendAudio(audio) || !engine.processBufferedAudio())
            return std::pair{std::string("failed"), none};
        return std::pair{engine.getPartialTranscript(), engine.consumeVocabularyReplacements()};
    };
    const CustomVocabularyContext kubernetes({CustomVocabularyTerm("Kubernetes")});
    const fs::path tokenizer = data / testing::kCtcTokenizerPath;

    // Without a tokenizer the term cannot be spelled: refused, and the stream stays as heard.
    const auto refused = engine.configureVocabularyBoosting(kubernetes, ctc);
    if (refused || refused.error().kind != CtcTokenizerError::Kind::tokenizerNotFound) return 3;
    const auto [heard, noReplacements] = stream();
    if (heard != "cooper netties rocks" || !noReplacements.empty()) return 4;

    test_support::write_file(tokenizer, testing::kKubernetesTokenizer);
    if (!engine.configureVocabularyBoosting(kubernetes, ctc)) return 5;
    const auto [boosted, replacements] = stream();
    if (boosted != "Kubernetes rocks") return 6;
    if (replacements.size() != 1 || replacements[0].originalWord != "cooper netties" ||
        replacements[0].replacementWord != "Kubernetes" || !replacements[0].shouldReplace)
        return 7;

    // A later configuration that fails leaves the working one in place.
    fs::remove(tokenizer);
    if (engine.configureVocabularyBoosting(CustomVocabularyContext({CustomVocabularyTerm("Kubelet")}), ctc)) return 8;
    const auto [again, replacedAgain] = stream();
    if (again != boosted || replacedAgain.size() != 1) return 9;
    return 0;
}

TEST(StreamingUnified, ConfiguredBoostingRescoresWithTheCtcModels) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folders are made and removed inside the child: exit() would skip the destructors of the test's own.
    EXPECT_EXIT(std::exit([] {
                    const test_support::TemporaryFolder data("unified-data");
                    fs::create_directories(data.path() / fs::path(testing::kCtcTokenizerPath).parent_path());
                    const test_support::TemporaryFolder ctc("unified-ctc");
                    if (!testing::write_scripted_ctc_models(ctc.path())) return 90;
                    const test_support::TemporaryFolder folder;
                    // Within the first 16 frames a window frame's place is its stream frame: codes there are
                    // words, the rest blank.
                    writeFolder(folder.path(), left_context_of_16(),
                                "float(t + 1) if (t >= 7 and t <= 9) or t == 14 else 0.0");
                    writeVocab(folder.path(), [](int id) {
                        switch (id) {
                        case 8: return std::string("\\u2581cooper");
                        case 9: return std::string("\\u2581net");
                        case 10: return std::string("ties");
                        case 15: return std::string("\\u2581rocks");
                        default: return "\\u2581w" + std::to_string(id);
                        }
                    });
                    if (::testing::Test::HasFatalFailure()) return 91;
                    return ctc_boosting_checks(data.path(), ctc.path(), folder.path());
                }()),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessary::brenvale
