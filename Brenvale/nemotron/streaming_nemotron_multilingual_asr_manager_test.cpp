// The multilingual Nemotron engine over scripted folders (see testing/multilingual_packs.hpp): one recording
// through every step arrangement, speculative windows and the prefetch; retries after failures; the loading
// rules; the stream interface; the language, the custom vocabulary and the blank-span rescue.
#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "Brenvale/model-hub/testing/log_capture.hpp"
#include "Brenvale/nemotron/testing/multilingual_packs.hpp"
#include "test-support/scoped_environment.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <cstdlib>
#include <thread>

namespace tessary::brenvale {
namespace {

namespace fs = std::filesystem;
using testing::kToneA;
using testing::kToneB;
using testing::kToneC;
using testing::kToneComma;
using testing::kToneFail;
using testing::kToneShy;
using testing::kToneTag;
using testing::multilingualFrames;
using testing::MultilingualLayout;
using testing::toneWord;
using Engine = StreamingNemotronMultilingualAsrManager;

using test_support::ScopedEnvironment;

// One recording of five chunks: the tag and words, a chunk of silence, words again, a last half chunk.
std::vector<float> recording() {
    // Each tone fills one 0.08 s frame and a chunk takes four, so these 22 tones are five whole
    // chunks and a half. B fills frames 3 and 4, on both sides of the first chunk boundary;
    // hearing it as one word depends on the last token being carried across.
    return multilingualFrames({kToneTag, kToneA, 0,      kToneB, kToneB, 0, kToneC, 0,      0, 0,      0,
                               0,        kToneA, kToneA, 0,      kToneC, 0, kToneB, kToneA, 0, kToneC, 0});
}
// Eight words: a tone held over two frames counts once, and the language tag adds no text. No word
// follows itself, because the scripted decoder takes a repeat of its last token as the same word.
std::string recordingText() {
    return toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC) + " " + toneWord(kToneA) + " " +
           toneWord(kToneC) + " " + toneWord(kToneB) + " " + toneWord(kToneA) + " " + toneWord(kToneC);
}

struct Outcome {
    std::string text;
    std::vector<TokenTiming> timings;
    std::optional<std::string> language;
};

// Feeds the samples in pieces of at most `piece`, which must not be zero, then finishes the
// utterance. It uses EXPECT because gtest's ASSERT macros need a void function; a failed finish
// gives an empty Outcome, which the callers' comparisons then report.
Outcome run(Engine& engine, const std::vector<float>& samples, std::size_t piece) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t end = std::min(samples.size(), at + piece);
        const auto processed = engine.process(std::span<const float>(samples).subspan(at, end - at));
        // The message is evaluated only when the check fails, so error() is not called on a
        // successful result.
        EXPECT_TRUE(processed) << processed.error().errorDescription();
    }
    auto finished = engine.finishWithTokenTimings();
    EXPECT_TRUE(finished) << finished.error().errorDescription();
    if (!finished) return {};
    return {finished->text, finished->timings, engine.detectedLanguage()};
}

class MultilingualEngine : public ::testing::Test {
protected:
    // The folders are written once for the whole suite and shared by its tests. A test that needs
    // another layout, or that makes the engine write compiled models beside packages, uses a
    // scratch folder of its own so that the others see no change.
    static void SetUpTestSuite() {
        s_root = std::make_unique<test_support::TemporaryFolder>("nemotron-multilingual");
        const auto make = [](const char* name, MultilingualLayout layout) {
            testing::writeMultilingualFolder(s_root->path() / name, layout);
        };
        make("bare", {.decoder = true, .joint = true});
        make("merged", {.decoderJoint = true});
        make("argmax", {.decoderJointArgmax = true});
        make("noencproj", {.decoderJointNoEncProj = true});
        // The speculative folders hold a batched joint beside their step models, which is what
        // enables the window scan. They differ in the model that decodes the frames where a window
        // finds something: the argmax one here, the projected-frame one or the bare pair below.
        make("speculative", {.decoder = true, .joint = true, .decoderJointArgmax = true, .batched = true});
        make("speculative-b3", {.decoder = true, .joint = true, .decoderJointNoEncProj = true, .batched = true});
        make("speculative-half", {.decoder = true, .joint = true, .batched = true, .halfLogits = true});
        make("stateful", {.decoder = true, .joint = true, .stateful = true});
    }
    // Released here rather than at static destruction, so the folder's lifetime ends with the
    // suite.
    static void TearDownTestSuite() { s_root.reset(); }
    static fs::path folder(const char* name) { return s_root->path() / name; }
    static std::unique_ptr<test_support::TemporaryFolder> s_root;
};
std::unique_ptr<test_support::TemporaryFolder> MultilingualEngine::s_root;

// Runs one recording through every arrangement of step models, each with and without the prefetch,
// and requires equal results. The arrangements are meant to differ in speed alone, so a difference
// in a token or a time means that one path handles state, blanks or frame numbers in its own way.
TEST_F(MultilingualEngine, EveryDecodePathGivesTheSameTokensAndTimings) {
    struct Case {
        const char* folder;
        const char* pathLine;
        bool speculative;
    };
    // pathLine is the log line that proves the intended path was loaded; without it a silent
    // fallback to another arrangement would still pass the comparison of texts. A null pathLine
    // skips that check.
    const Case cases[] = {
        {"bare", nullptr, false},
        {"merged", "Loaded decoder_joint \u2014 using merged inner-loop path", false},
        {"argmax", "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path", false},
        {"noencproj", "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path", false},
        {"speculative", "Loaded joint_noencproj_batched \u2014 smart speculative-blank path available", true},
        {"speculative-b3", "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)", true},
        // Its blank frames score minus infinity throughout: the scan keeps the blank for them.
        {"speculative-half", nullptr, true},
        {"stateful", "Loaded stateful encoder (MLState cache) \u2014 using ANE-resident cache path", false},
    };
    // Filled by the first run, the bare pair fed in small pieces; every later run is compared with
    // it.
    std::optional<Outcome> reference;
    for (const Case& c : cases) {
        // The variable switches the prefetch off, so "1" means without prefetch and null, which
        // leaves it unset, means with prefetch.
        for (const char* prefetch : {"1", static_cast<const char*>(nullptr)}) {
            SCOPED_TRACE(std::string(c.folder) + (prefetch ? " without prefetch" : " with prefetch"));
            const ScopedEnvironment triple("BRENVALE_DISABLE_TRIPLE_STAGE", prefetch);
            testing::LogCapture log;
            Engine engine;
            const auto loaded = engine.loadModels(folder(c.folder));
            ASSERT_TRUE(loaded) << loaded.error().errorDescription();
            if (c.pathLine) {
                EXPECT_EQ(log.matching(c.pathLine).size(), 1u);
            }
            EXPECT_EQ(log.matching("Model warm-up complete").size(), 1u);
            // Whole recordings in one call give every chunk its lookahead; the prefetch then serves them.
            const Outcome outcome = run(engine, recording(), prefetch ? 3000 : 1 << 20);
            // The two piece sizes matter. A chunk is 4 * 1280 = 5120 samples; with pieces of 3000,
            // fewer than 5120 + 3000 samples are ever buffered, less than the two chunks a
            // lookahead needs. 1 << 20 exceeds the 28160 samples of the recording, so one call
            // delivers everything.
            EXPECT_EQ(outcome.text, recordingText());
            EXPECT_EQ(outcome.language, "fr");
            ASSERT_EQ(outcome.timings.size(), 8u) << "the tag has no timing";
            // The tag takes frame 0, so the first word starts at frame 1, or 0.08 s.
            EXPECT_NEAR(outcome.timings[0].startTime, 0.08, 1e-9);
            // A timing holds the raw piece with its word-boundary mark, while the text shows that
            // mark as a space or drops it at the start.
            EXPECT_EQ(outcome.timings[0].token, "\u2581" + toneWord(kToneA));
            // Nine tokens are the tag and eight words; six chunks are the five whole ones and the
            // half that finish pads with zeros.
            EXPECT_EQ(engine.lastDecodeStats(), (Engine::DecodeStats{9, "fr", 6}));
            const Engine::Statistics statistics = engine.statistics();
            EXPECT_EQ(statistics.specWindowsTotal > 0, c.speculative);
            // Each window is counted once, either as all blank or as a hit, so the two counts must
            // add up to the total.
            EXPECT_EQ(statistics.specWindowsTotal, statistics.specWindowsAllBlank + statistics.specWindowsHitNonBlank);
            if (!reference) {
                reference = outcome;
            }
            EXPECT_EQ(outcome.timings, reference->timings);
        }
    }
}

// An encoder without the projected output cannot feed the models that expect it. With a bare pair
// in the folder the engine falls back to that pair; with nothing else to use, the chunk fails with
// an error that names the usable arrangements.
TEST_F(MultilingualEngine, WithoutEncoderProjectionTheNextArrangementServes) {
    test_support::TemporaryFolder scratch;
    testing::writeMultilingualFolder(
        scratch.path() / "both",
        {.decoder = true, .joint = true, .decoderJointNoEncProj = true, .batched = true, .projection = false});
    testing::writeMultilingualFolder(scratch.path() / "alone", {.decoderJointNoEncProj = true, .projection = false});
    Engine engine;
    ASSERT_TRUE(engine.loadModels(scratch.path() / "both"));
    EXPECT_EQ(run(engine, recording(), 1 << 20).text, recordingText()) << "the bare pair, not the windows";
    // Zero windows show that the batched joint was left unused as well, since it too needs
    // projected frames.
    EXPECT_EQ(engine.statistics().specWindowsTotal, 0);
    // Loading succeeds because a step model is present; the lack of projected frames comes to
    // light when the first chunk is decoded.
    ASSERT_TRUE(engine.loadModels(scratch.path() / "alone"));
    const auto failed = engine.process(multilingualFrames({kToneA, 0, 0, 0}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint");
}

// Three spellings and three uses of case turn the window scan off. The text must stay the same,
// because the frame-by-frame loop takes over.
TEST_F(MultilingualEngine, SmartSpeculativeSwitchSelectsTheFrameLoop) {
    for (const char* value : {"0", "FALSE", "No"}) {
        SCOPED_TRACE(value);
        const ScopedEnvironment off("BRENVALE_ENABLE_SMART_SPECULATIVE", value);
        testing::LogCapture log;
        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder("speculative")));
        // Checked before any audio is processed, so the line must come from loading; it repeats
        // the value exactly as it was written.
        EXPECT_EQ(
            log.matching(std::string("Smart-spec: explicitly disabled via BRENVALE_ENABLE_SMART_SPECULATIVE=") + value)
                .size(),
            1u);
        EXPECT_EQ(run(engine, recording(), 1 << 20).text, recordingText());
        EXPECT_EQ(engine.statistics().specWindowsTotal, 0);
    }
}

// A chunk that fails twice and then succeeds must give the same tokens and times as a run without
// failures. That holds only if no cache, decoder state, token or time base of the failed attempts
// leaks into the stream.
TEST_F(MultilingualEngine, FailedChunksAreRetriedFromTheStateTheyFirstSaw) {
    for (const char* name : {"bare", "argmax", "speculative", "stateful"}) {
        SCOPED_TRACE(name);
        Engine plain;
        ASSERT_TRUE(plain.loadModels(folder(name)));
        // The failure tone sits where the failing run has prompt 99; elsewhere it is an ordinary word.
        const std::vector<float> samples =
            multilingualFrames({kToneA, 0, 0, 0, kToneB, kToneFail, kToneC, 0, kToneA, 0, 0, 0});
        // The reference run keeps the default prompt, under which the failure tone is an ordinary
        // word. All three chunks decode, and their text is what the retried run must reach.
        const Outcome expected = run(plain, samples, 1 << 20);

        Engine engine;
        ASSERT_TRUE(engine.loadModels(folder(name)));
        // The first chunk goes in alone, under the normal prompt, so that a good state and one
        // word exist before the failures begin.
        ASSERT_TRUE(engine.process(std::span<const float>(samples).first(testing::kMultilingualChunkSamples)));
        engine.setPromptId(99);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The first attempt delivers chunks two and three; the second passes an empty span,
            // because the failed audio is still buffered. Sending the samples again would decode
            // them twice.
            const auto failed = engine.process(std::span<const float>(samples).subspan(
                attempt == 0 ? testing::kMultilingualChunkSamples : samples.size()));
            ASSERT_FALSE(failed);
            EXPECT_EQ(engine.getPartialTranscript(), toneWord(kToneA)) << "nothing of the failed chunk is kept";
        }
        engine.setPromptId(101);
        // With the prompt put back, an empty call is enough to work off both buffered chunks.
        ASSERT_TRUE(engine.process(std::span<const float>()));
        auto finished = engine.finishWithTokenTimings();
        ASSERT_TRUE(finished);
        EXPECT_EQ(finished->text, expected.text);
        EXPECT_EQ(finished->timings, expected.timings);
    }
}

// One engine goes through a series of folders, so each step also checks that nothing of the set
// before it remains. The order of the steps is therefore part of the test.
TEST_F(MultilingualEngine, LoadingRules) {
    test_support::TemporaryFolder scratch;
    Engine engine;
    {
        testing::LogCapture log;
        // The folder exists but is empty. The metadata is the first thing missed, and the error
        // gives its full path.
        const auto missing = engine.loadModels(scratch.path());
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().text, "metadata.json not found at " + (scratch.path() / "metadata.json").string() +
                                            ". The multilingual variant requires it for prompt_dictionary and "
                                            "lang_tag_token_ids.");
    }
    // All three fused models: only the argmax one is loaded.
    const fs::path all = scratch.path() / "all";
    testing::writeMultilingualFolder(all,
                                     {.decoderJoint = true, .decoderJointArgmax = true, .decoderJointNoEncProj = true});
    // Loading picks one fused model by priority, so the other two, though present, stay unloaded
    // and their flags false.
    ASSERT_TRUE(engine.loadModels(all));
    EXPECT_EQ(engine.loadedModels(),
              (Engine::LoadedModels{.encoder = true, .decoderJointArgmax = true, .tokenizer = true}));
    // A second load starts from no models.
    ASSERT_TRUE(engine.loadModels(folder("bare")));
    EXPECT_EQ(engine.loadedModels(),
              (Engine::LoadedModels{.encoder = true, .decoder = true, .joint = true, .tokenizer = true}));

    // Only the encoder and the tokenizer: the load succeeds, the first chunk finds no decode path.
    const fs::path lean = scratch.path() / "lean";
    testing::writeMultilingualFolder(lean, {});
    {
        testing::LogCapture log;
        // The missing batched joint is logged as a fallback and is no error; the missing step
        // models do not stop the load either.
        ASSERT_TRUE(engine.loadModels(lean));
        EXPECT_EQ(log.matching("Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy "
                               "inner loop")
                      .size(),
                  1u);
        EXPECT_EQ(engine.process(multilingualFrames({kToneA, 0, 0, 0})).error(), ASRError::notInitialized());
    }
    // No tokenizer: every model loaded first, then the tokenizer's error.
    const fs::path noTokenizer = scratch.path() / "no-tokenizer";
    testing::writeMultilingualFolder(noTokenizer, {.decoderJoint = true, .tokenizer = false});
    EXPECT_FALSE(engine.loadModels(noTokenizer));
    // The set before had a tokenizer but no step model. Finding the reverse now proves that the
    // earlier set was dropped and that this folder's models were kept in spite of the error.
    EXPECT_TRUE(engine.loadedModels().decoderJoint);
    EXPECT_FALSE(engine.loadedModels().tokenizer);

    // Packages are compiled once and kept beside them.
    const fs::path packaged = scratch.path() / "packaged";
    testing::writeMultilingualFolder(packaged, {.decoderJointNoEncProj = true, .packages = true});
    {
        testing::LogCapture log;
        // The first load writes the compiled folder beside the package; a later block relies on
        // finding it there.
        ASSERT_TRUE(engine.loadModels(packaged));
        EXPECT_EQ(log.matching("Compiling decoder_joint_noencproj.mlpackage to .mlmodelc (first run only)...").size(),
                  1u);
        EXPECT_TRUE(fs::exists(packaged / "decoder_joint_noencproj.mlmodelc"));
        EXPECT_EQ(run(engine, recording(), 1 << 20).text, recordingText());
    }
    // Engines compiling one package at once: one compile, one kept copy, every engine gets it.
    const fs::path contended = scratch.path() / "contended";
    testing::writeMultilingualFolder(contended, {.decoderJoint = true, .packages = true});
    {
        testing::LogCapture log;
        // Every slot starts as an error, so a thread that failed to store its result would show up
        // in the comparison below.
        std::vector<AsrResult<fs::path>> resolved(4, std::unexpected(ASRError::notInitialized()));
        {
            // The inner scope joins the threads before the results are read. Each thread writes
            // its own element of a vector that does not grow, so the writes need no lock.
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < resolved.size(); ++i)
                threads.emplace_back([&, i] {
                    // Each thread has its own engine, so no engine's call lock can put the
                    // compiles in order; that is left to the lock file beside the package.
                    const Engine mine;
                    resolved[i] =
                        mine.resolveCompiledModel(contended, "decoder_joint.mlmodelc", "decoder_joint.mlpackage");
                });
        }
        for (const auto& path : resolved) EXPECT_EQ(path, contended / "decoder_joint.mlmodelc");
        // The engines that waited must look again for the compiled folder once they hold the lock;
        // otherwise each would compile and this count would be four.
        EXPECT_EQ(log.matching("Compiling decoder_joint.mlpackage").size(), 1u);
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(contended)) ++entries;
        // Counting the entries also catches a temporary copy left behind by a compile.
        EXPECT_EQ(entries, 6u) << "metadata, tokenizer, encoder, package, its lock and one compiled copy";
    }
    {
        testing::LogCapture log;
        Engine second;
        // A new engine finds the compiled folder of the earlier load, so no compile line may
        // appear.
        ASSERT_TRUE(second.loadModels(packaged));
        EXPECT_TRUE(log.matching("Compiling").empty());
        // Neither form of this model is in the folder, and the error names both.
        const auto resolved = second.resolveCompiledModel(packaged, "joint.mlmodelc", "joint.mlpackage");
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().text, "Could not find joint.mlmodelc or joint.mlpackage in " + packaged.string());
    }
}

// Follows one engine from before loading to after cleanup: what each call returns without models,
// how audio waits for a full chunk, how bad samples are refused, and what finish leaves for the
// next utterance.
TEST_F(MultilingualEngine, StreamInterface) {
    Engine engine;
    EXPECT_EQ(engine.process(multilingualFrames({kToneA})).error(), ASRError::notInitialized());
    EXPECT_EQ(engine.finish().error(), ASRError::notInitialized());
    // Asking for the partial text without models gives an empty string, not an error.
    EXPECT_EQ(engine.getPartialTranscript(), "");
    ASSERT_TRUE(engine.loadModels(folder("merged")));

    // Less than a chunk waits; audio appended without processing is all decoded by finish.
    EXPECT_EQ(*engine.process(multilingualFrames({kToneA, 0})), "");
    // Two tones are half a chunk, so nothing has been decoded yet.
    EXPECT_EQ(engine.getPartialTranscript(), "");
    // Its first two silent tones complete the waiting chunk. Together the 14 tones make [A 0 0 0],
    // [B 0 0 0], [C 0 0 0] and a last half [A 0], which finish pads.
    const std::vector<float> more = multilingualFrames({0, 0, kToneB, 0, 0, 0, kToneC, 0, 0, 0, kToneA, 0});
    // Samples that are no numbers are refused where they enter, and nothing of them is buffered.
    std::vector<float> spoilt = more;
    spoilt[12] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(engine.process(spoilt).error().errorDescription(),
              "ASR processing failed: Audio sample 12 is not a finite number (NaN).");
    // The same check guards the other way in. Had either call buffered the samples before the bad
    // one, the words that finish returns below would be shifted or doubled.
    EXPECT_FALSE(engine.appendAudio(PcmBuffer{16000, 1, static_cast<std::int64_t>(spoilt.size()), {spoilt}}));
    ASSERT_TRUE(engine.appendAudio(PcmBuffer{16000, 1, static_cast<std::int64_t>(more.size()), {more}}));
    EXPECT_EQ(*engine.finish(),
              toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneC) + " " + toneWord(kToneA));
    // The first finish consumed the audio and tokens, so a second one has an empty text, and the
    // statistics describe this last call.
    EXPECT_EQ(*engine.finish(), "");
    EXPECT_EQ(engine.lastDecodeStats().tokenCount, 0);

    // Many chunks in small pieces: the buffer is compacted on the way, nothing is lost or decoded twice.
    std::vector<double> tones;
    // The words alternate because a word equal to the last token would be heard as its repetition
    // and dropped, silence between them or not.
    for (int chunk = 0; chunk < 20; ++chunk) tones.insert(tones.end(), {chunk % 2 == 0 ? kToneA : kToneB, 0, 0, 0});
    engine.setAppendTerminalPunctuation(true);
    engine.reset();  // the last utterance ended on A: a stream going on would hear the next A as a repeat
    // The 80 tones are 102400 samples, so pieces of 2000 make 52 calls, and many of them end in
    // the middle of a chunk.
    const Outcome outcome = run(engine, multilingualFrames(tones), 2000);
    EXPECT_EQ(outcome.timings.size(), 20u);
    // Tone words begin with a lower-case w, so the capital shows that the setting changed the
    // text; the second character checks that the rest of the word is intact.
    EXPECT_EQ(outcome.text.substr(0, 2), "W" + toneWord(kToneA).substr(1, 1));
    EXPECT_EQ(outcome.text.back(), '.');

    // Cleanup releases the encoder, so processing is refused although a step model is still
    // loaded.
    engine.cleanup();
    EXPECT_EQ(engine.process(multilingualFrames({kToneA, 0, 0, 0})).error(), ASRError::notInitialized());
    EXPECT_TRUE(engine.loadedModels().decoderJoint) << "the fused step model stays";
}

// Checks the rule for completing a sentence on plain strings, without an engine, since the
// function is static.
TEST(MultilingualTerminalPunctuation, CompletesTheSentence) {
    struct Case {
        const char* text;
        std::optional<std::string_view> language;
        const char* expected;
    };
    // The rows cover the choices: a full stop by default, the ideographic one for "zh" but not for
    // "ZH", an existing end mark kept, a blank text left alone, outer spaces trimmed, and a first
    // letter outside ASCII capitalised.
    const Case cases[] = {
        {"hello world", std::nullopt, "Hello world."},
        {"\u4f60\u597d", "zh", "\u4f60\u597d\u3002"},
        {"\u4f60\u597d", "ZH", "\u4f60\u597d."},
        {"wow!", std::nullopt, "Wow!"},
        {"   ", std::nullopt, "   "},
        {"  word  ", "en", "Word."},
        {"\u00e9t\u00e9", "fr", "\u00c9t\u00e9."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamingNemotronMultilingualAsrManager::applyTerminalPunctuation(c.text, c.language), c.expected)
            << c.text;
}

// Checks how a language code, a prompt id set directly and the forced prefix act on each other,
// and which of them survive a reset.
TEST_F(MultilingualEngine, LanguagePromptAndForcedPrefix) {
    Engine engine;
    ASSERT_TRUE(engine.loadModels(folder("bare")));
    testing::LogCapture log;
    // The code with an underscore and a region resolves to a prompt of its own; an absent code
    // goes back to 101, the prompt for detection.
    engine.setLanguage("pt_BR");
    EXPECT_EQ(engine.promptId(), 5);
    engine.setLanguage(std::nullopt);
    EXPECT_EQ(engine.promptId(), 101);
    EXPECT_EQ(log.matching("Prompt id set to 101 for language auto").size(), 1u);
    // An id set directly stays through a reset, which starts a new stream but keeps the choice of
    // prompt.
    engine.setPromptId(7);
    engine.reset();
    EXPECT_EQ(engine.promptId(), 7);

    // Setting a prompt id chose no language, so there is no tag to seed yet.
    engine.setForcedPrefix(true);
    EXPECT_TRUE(log.matching("Forced prefix: seeded").empty()) << "no language chosen yet";
    // Seeding happens as soon as both conditions hold, and again after each reset, because a reset
    // clears the decoder state that holds the seed. The count of two below depends on this.
    engine.setLanguage("en");
    EXPECT_EQ(log.matching("Forced prefix: seeded decoder with lang-tag token id 151 for en").size(), 1u);
    engine.reset();
    EXPECT_EQ(log.matching("Forced prefix: seeded decoder with lang-tag token id 151 for en").size(), 2u);
    // The forced language counts as detected before any audio has arrived.
    EXPECT_EQ(engine.detectedLanguage(), "en");
    // The seeded tag is the decoder's last token, so a following French tag still comes through as text-free.
    EXPECT_EQ(run(engine, recording(), 1 << 20).text, recordingText());
    // The first language of a stream stays, so the French tag in the recording does not replace
    // it; in an engine without the prefix the same recording gives "fr".
    EXPECT_EQ(engine.detectedLanguage(), "en");

    Engine fusedOnly;
    ASSERT_TRUE(fusedOnly.loadModels(folder("merged")));
    fusedOnly.setForcedPrefix(true);
    fusedOnly.setLanguage("en");
    EXPECT_EQ(fusedOnly.detectedLanguage(), std::nullopt) << "only the bare decoder is seeded";
}

// Checks that a vocabulary term changes the chosen token when its weight outdoes the model's
// margin and not otherwise, and that this needs a model which returns its scores.
TEST_F(MultilingualEngine, CustomVocabularySteersLogitSteps) {
    // Makes the engine print each changed choice to standard error, where the test reads it back.
    const ScopedEnvironment log("BRENVALE_BIAS_LOG", "1");
    // The pieces are "▁w<id>": a term spelling one of them is a fresh-start candidate on every step.
    const std::string favourite = toneWord(kToneC);
    // The weights lie on either side of 1.0, the lead of the scripted winner over every other
    // token: 0 + 0.5 loses to it and 0 + 2.0 wins.
    for (const float weight : {0.5f, 2.0f}) {
        SCOPED_TRACE(weight);
        Engine engine;
        engine.setCustomVocabulary({CustomVocabularyTerm(favourite, weight)});  // applied at load
        ASSERT_TRUE(engine.loadModels(folder("argmax")));
        // The argmax model picks the token inside the model and returns no scores, so there is
        // nothing for the bias to act on.
        EXPECT_FALSE(engine.vocabularyBiasActive()) << "no logits model beside the argmax one";
        Engine merged;
        ASSERT_TRUE(merged.loadModels(folder("merged")));
        merged.setCustomVocabulary({CustomVocabularyTerm(favourite, weight)});
        EXPECT_TRUE(merged.vocabularyBiasActive());
        ::testing::internal::CaptureStderr();
        const Outcome outcome = run(merged, multilingualFrames({kToneA, 0, 0, 0}), 1 << 20);
        const std::string flips = ::testing::internal::GetCapturedStderr();
        if (weight < 1.0f) {
            // 0 + 0.5 does not beat the one-hot 1.0 of the blank.
            EXPECT_EQ(outcome.text, toneWord(kToneA));
            EXPECT_EQ(flips, "");
        } else {
            // "▁w6" spells the term's beginning as well; of equal candidates the lower id wins.
            const std::string candidate = favourite.substr(0, 2);
            // The following space matters: the candidate is also the beginning of the full term,
            // and without the space the term itself would satisfy the search.
            EXPECT_NE(outcome.text.find(candidate + " "), std::string::npos) << outcome.text;
            EXPECT_NE(flips.find("bias-flip: '<blank>'(1.0) -> '\u2581" + candidate + "'(0.0)\n"), std::string::npos)
                << flips;
            // Every step flips to the candidate, so each frame ends at its cap of ten tokens.
            ASSERT_EQ(outcome.timings.size(), 40u);
            // Integer division groups the tokens by frame: 0 to 9 start at 0 s, 10 to 19 at 0.08 s
            // and 30 to 39 at 0.24 s.
            for (std::size_t i = 0; i < 40; ++i)
                EXPECT_NEAR(outcome.timings[i].startTime, static_cast<double>(i / 10) * 0.08, 1e-9);
        }
    }
}

// The argmax model wins at load but cannot be biased. Setting terms must therefore load the model
// with scores from the same folder and prefer it, and removing them must bring the argmax model
// back.
TEST_F(MultilingualEngine, CustomVocabularyLoadsALogitsModelBesideTheArgmaxOne) {
    test_support::TemporaryFolder scratch;
    testing::writeMultilingualFolder(scratch.path(), {.decoderJoint = true, .decoderJointArgmax = true});
    Engine engine;
    ASSERT_TRUE(engine.loadModels(scratch.path()));
    EXPECT_FALSE(engine.loadedModels().decoderJoint) << "the argmax model wins the load";
    testing::LogCapture log;
    // The terms arrive after loading, so the extra model is loaded by this call and not by
    // loadModels.
    engine.setCustomVocabulary({CustomVocabularyTerm(toneWord(kToneC), 2.0f)});
    EXPECT_EQ(log.matching("Loaded decoder_joint for custom vocabulary").size(), 1u);
    EXPECT_EQ(log.matching("Custom vocabulary active: preferring the logits-producing step decoder").size(), 1u);
    EXPECT_TRUE(engine.vocabularyBiasActive());
    ::testing::internal::CaptureStderr();
    // Silence scores the blank at 1.0 and the biased piece at 0 + 2.0, so any text at all shows
    // that the model with scores did the decoding.
    EXPECT_NE(run(engine, multilingualFrames({0, 0, 0, 0}), 1 << 20).text, "") << "the merged path flips blanks";
    (void)::testing::internal::GetCapturedStderr();
    // Without terms the argmax model serves again: a silent chunk stays silent.
    engine.setCustomVocabulary({});
    EXPECT_FALSE(engine.vocabularyBiasActive());
    EXPECT_EQ(run(engine, multilingualFrames({0, 0, 0, 0}), 1 << 20).text, "");
}

// Checks how the environment variable replaces the compute units: upper and lower case, values
// that are not recognised, and a variable that is not set.
TEST(MultilingualComputeUnits, OverridesFromTheEnvironment) {
    const AppLogger logger("NemotronMultilingualStreaming");
    model_runtime::ModelConfiguration base;
    // Both base settings are chosen to be told apart from an override: no recognised value in the
    // table asks for these units, and the flag is one that an override does not carry over.
    base.compute_units = model_runtime::ComputeUnits::cpu_and_gpu;
    base.allow_low_precision_accumulation_on_gpu = true;
    struct Case {
        const char* value;
        model_runtime::ComputeUnits units;
        const char* line;
    };
    // Values are matched without regard to case but are not trimmed, so " ALL" is unknown. An
    // empty value is also unknown and brings a warning. The flag check below takes units equal to
    // the base's as a sign of fallback, so a row asking for CPU_AND_GPU would break it.
    const Case cases[] = {
        {"cpu_and_ne", model_runtime::ComputeUnits::cpu_and_neural_engine,
         "info BRENVALE_ENCODER_CU=CPU_AND_NE \u2192 MLComputeUnits.3"},
        {"CPU", model_runtime::ComputeUnits::cpu_only, "info BRENVALE_ENCODER_CU=CPU \u2192 MLComputeUnits.0"},
        {" ALL", model_runtime::ComputeUnits::cpu_and_gpu,
         "warning Unknown value for BRENVALE_ENCODER_CU:  ALL; ignoring"},
        {"", model_runtime::ComputeUnits::cpu_and_gpu, "warning Unknown value for BRENVALE_ENCODER_CU: ; ignoring"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const ScopedEnvironment variable("BRENVALE_ENCODER_CU", c.value);
        testing::LogCapture log;
        const auto chosen = Engine::computeUnitOverride("BRENVALE_ENCODER_CU", base, logger);
        EXPECT_EQ(chosen.compute_units, c.units);
        // A recognised value gives a configuration of its own: nothing else of the base comes along.
        EXPECT_EQ(chosen.allow_low_precision_accumulation_on_gpu, c.units == base.compute_units);
        EXPECT_EQ(log.matching(c.line).size(), 1u);
    }
    // An unset variable returns the base, unlike the empty one above, which is logged as unknown
    // first.
    const ScopedEnvironment unset("BRENVALE_ENCODER_CU", nullptr);
    EXPECT_EQ(Engine::computeUnitOverride("BRENVALE_ENCODER_CU", base, logger).compute_units, base.compute_units);
}

// A word that the running stream hears as blank must be found by the second decoding from a fresh
// state and put in its place by time, between words decoded before and after it.
TEST_F(MultilingualEngine, BlankSpansAreDecodedAgainAndMergedByTime) {
    // The shy word is heard only by a fresh or once-advanced encoder: late in a stream it decodes as blank.
    testing::LogCapture log;
    Engine engine;
    ASSERT_TRUE(engine.loadModels(folder("merged")));
    std::vector<std::string> partials;
    engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // B is at frame 8, the shy word at 13 and 14, and C at 22. The silence after the shy word lets
    // its span close before C arrives, so C is decoded in the normal way.
    const std::vector<float> samples = multilingualFrames(
        {kToneA, 0, 0, 0, 0, 0, 0, 0, kToneB, 0, 0, 0, 0, kToneShy, kToneShy, 0, 0, 0, 0, 0, 0, 0, kToneC, 0});
    const Outcome outcome = run(engine, samples, 1 << 20);
    EXPECT_EQ(outcome.text,
              toneWord(kToneA) + " " + toneWord(kToneB) + " " + toneWord(kToneShy) + " " + toneWord(kToneC));
    ASSERT_EQ(outcome.timings.size(), 4u);
    // Times from the second decoding are moved back to the stream's clock: the word lies two
    // frames into a span that starts at frame 11, so it starts at 13 * 0.08 = 1.04 s.
    EXPECT_NEAR(outcome.timings[2].startTime, 13 * 0.08, 1e-9) << "the span's own time";
    // A, B and C also form spans with sound, but the stream decoded words in them, so one span
    // alone counts as blank.
    EXPECT_EQ(engine.statistics().blankRescueCount, 1);
    EXPECT_EQ(engine.statistics().detectedBlankSpanCount, 1);
    // B's span closed at frame 10, so the pre-roll is the two silent windows after it.
    EXPECT_EQ(log.matching("Blank-span rescue recovered 1 token(s) from a 0.48s span at frame 11").size(), 1u)
        << ::testing::PrintToString(log.matching("Blank-span"));
    ASSERT_FALSE(partials.empty());
    // The last partial already includes the recovered word, so finish does not surprise a listener
    // with new text.
    EXPECT_EQ(partials.back(), outcome.text);
    for (std::size_t i = 1; i < partials.size(); ++i) EXPECT_NE(partials[i], partials[i - 1]) << "no repeats";
}

// Checks the other outcome of a second decoding, where no word is found, and that partials do not
// show early what the decoding could still replace.
TEST_F(MultilingualEngine, PartialsHoldBackWhatAnOpenBlankSpanMayStillChange) {
    testing::LogCapture log;
    Engine engine;
    ASSERT_TRUE(engine.loadModels(folder("merged")));
    std::vector<std::string> partials;
    engine.setPartialCallback([&](const std::string& text) { partials.push_back(text); });
    // A word, silence, then a span of two windows in which the stream hears only a comma: while the span is
    // open the comma is held back; the span closes blank, its second decoding finds no word either, and the
    // comma is shown.
    ASSERT_TRUE(
        engine.process(multilingualFrames({kToneA, 0, 0, 0, 0, 0, 0, 0, 0, 0, kToneComma, kToneComma, 0, 0, 0, 0})));
    // The first partial comes from the word. The comma's chunk adds none, as its text is held back
    // and the visible text is unchanged; the second comes when the span closes in the last chunk.
    EXPECT_EQ(partials, (std::vector<std::string>{toneWord(kToneA), toneWord(kToneA) + ","}));
    // The span covers frames 7 to 13: three silent windows, the commas at 10 and 11 and two
    // windows after them, or 7 * 0.08 = 0.56 s.
    EXPECT_EQ(log.matching("Blank-span rescue found no lexical content in a 0.56s span at frame 7").size(), 1u)
        << ::testing::PrintToString(log.matching("Blank-span"));
    // The span is counted as detected although its decoding recovered nothing, so the two counters
    // differ here.
    EXPECT_EQ(engine.statistics().detectedBlankSpanCount, 1);
    EXPECT_EQ(engine.statistics().blankRescueCount, 0);
    // The comma from the stream itself is kept once: the second decoding neither removed nor
    // doubled it.
    EXPECT_EQ(*engine.finish(), toneWord(kToneA) + ",");
}

}  // namespace
}  // namespace tessary::brenvale
