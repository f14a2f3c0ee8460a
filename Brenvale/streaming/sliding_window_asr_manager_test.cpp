// The sliding-window manager over the scripted packs ("\u2581w<id>" pieces, one word per level; see
// scripted_test_pack.hpp): its window schedule, its token revisions, its seams and its failed windows.
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/streaming/sliding_window_text.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace tessary::brenvale {
namespace {

// The model set is loaded once for the suite and shared, while each test makes managers of its
// own. The helpers are public because boosted_stream_checks, a free function, also uses feed.
class SlidingWindowManager : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("sliding-window");
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path(), testing::kExactMelLength), "");
        // Level 0.041 continues the word that 0.040 begins: "\u2581stat" + "ion"; levels 0.001 to 0.003 are
        // "cooper netties", which the scripted CTC models hear as "Kubernetes".
        std::string vocabulary = "[";
        for (int id = 0; id < 8192; ++id) {
            std::string piece = "\u2581w" + std::to_string(id);
            if (id == 40) piece = "\u2581stat";
            if (id == 41) piece = "ion";
            if (id >= 1 && id <= 3) piece = id == 1 ? "\u2581cooper" : id == 2 ? "\u2581net" : "ties";
            vocabulary += (id ? ",\"" : "\"") + piece + "\"";
        }
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before loadLocal reads it.
        std::ofstream(s_folder->path() / "parakeet_vocab.json") << vocabulary << "]";
        auto models = AsrModels::loadLocal(s_folder->path(), AsrModelVersion::ultra);
        ASSERT_TRUE(models) << models.error().errorDescription();
        s_models = std::make_unique<AsrModels>(std::move(models).value());
    }
    static void TearDownTestSuite() {
        // The models go before the folder they were loaded from is removed.
        s_models.reset();
        s_folder.reset();
    }

    static std::shared_ptr<SlidingWindowAsrManager> loaded(SlidingWindowAsrConfig config) {
        auto manager = SlidingWindowAsrManager::create(std::move(config));
        // Passes a copy, so the suite's own set remains for the next test.
        manager->loadModels(*s_models);
        return manager;
    }
    // Hands the samples over in buffers of `size`.
    static void feed(SlidingWindowAsrManager& manager, const std::vector<float>& samples, std::size_t size = 1600) {
        for (std::size_t at = 0; at < samples.size(); at += size) {
            // The last buffer may be shorter: 100000 samples in steps of 1600 make 62 full buffers
            // and one of 800.
            const std::size_t n = std::min(size, samples.size() - at);
            PcmBuffer buffer;
            buffer.frameLength = static_cast<std::int64_t>(n);
            buffer.floatChannelData.emplace_back(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                 samples.begin() + static_cast<std::ptrdiff_t>(at + n));
            manager.streamAudio(std::move(buffer));
        }
    }
    // Everything a finished stream holds.
    template <class Stream> static auto drain(Stream& stream) {
        // Collects optionals as next() hands them over, each one filled. The stream must have
        // ended or be about to end, since next() waits on an open one. The second half of the pair
        // is the error, empty after a normal end.
        std::vector<decltype(stream.next().element)> elements;
        for (;;) {
            auto next = stream.next();
            if (next.element) {
                elements.push_back(std::move(next.element));
                continue;
            }
            return std::pair(std::move(elements), std::move(next.error));
        }
    }

    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<AsrModels> s_models;
};
std::unique_ptr<test_support::TemporaryFolder> SlidingWindowManager::s_folder;
std::unique_ptr<AsrModels> SlidingWindowManager::s_models;

// Frames aligned with the windows: chunk 128 frames, left context 16, right 32 (14.08 s windows).
SlidingWindowAsrConfig aligned_config() {
    // A frame is 1280 samples, so 10.24 s is 163840 samples or 128 frames. The first window has no
    // left context and covers frames 0 to 159 (128 + 32). The second has its centre at 128 to 255
    // and covers 112 to 287. New audio therefore begins at frames 160 and 288, the seams that the
    // tests place words around.
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    config.chunkSeconds = 10.24;
    config.leftContextSeconds = 1.28;
    config.rightContextSeconds = 2.56;
    return config;
}

// `frames` frames of silence with the given (frame, level) pairs.
std::vector<float> levels(std::size_t frames, std::initializer_list<std::pair<std::size_t, double>> words) {
    std::vector<double> values(frames, 0.0);
    // Each frame index must be below `frames`; the access is not checked.
    for (const auto& [frame, level] : words) values[frame] = level;
    return testing::scripted(values);
}

std::optional<SlidingWindowTokenStreamError> token_error(const std::optional<SlidingWindowFailure>& failure) {
    // No failure and a failure of another type both give nullopt, so a comparison with an expected
    // token error fails in either case.
    if (!failure || !std::holds_alternative<SlidingWindowTokenStreamError>(*failure)) return std::nullopt;
    return std::get<SlidingWindowTokenStreamError>(*failure);
}

struct Applied {
    std::vector<TokenTiming> tokens;
    std::vector<SlidingWindowTokenRevision> revisions;
};
// Applies every revision the way a subscriber does.
Applied apply_all(const std::vector<std::optional<SlidingWindowTokenUpdate>>& updates) {
    Applied applied;
    for (const auto& update : updates) {
        // A revision only makes sense on top of the list it was made for, so the count held must
        // match before it is applied. Then the list is cut to the retained tokens and the new ones
        // are appended: holding 5, retaining 3 and receiving 4 leaves 7.
        EXPECT_EQ(static_cast<std::int64_t>(applied.tokens.size()), update->revision.previousTokenCount);
        applied.tokens.resize(static_cast<std::size_t>(update->revision.retainedTokenCount));
        applied.tokens.insert(applied.tokens.end(), update->tokens.begin(), update->tokens.end());
        applied.revisions.push_back(update->revision);
    }
    return applied;
}

// Silence yields no tokens, but every window still publishes a revision, so the revisions show the
// schedule by itself.
TEST_F(SlidingWindowManager, ZeroSamplesGiveTheScheduleAndATerminalRevision) {
    using Windows = std::vector<std::pair<SampleRange, SampleRange>>;  // (window, centre)
    struct Case {
        const char* name;
        std::size_t samples;
        Windows windows;
    };
    // The default chunk is 176000 samples with 32000 of context on either side. The first window
    // runs at 208000 samples, the second at 384000 and a third would need 560000. With 480000 the
    // rest is less than a chunk, so the end takes the last 208000 samples, from 272000. With
    // 559999, one sample short, the end first decodes a full chunk without right context, 320000
    // to 528000, and then the last 208000 samples, from 351999.
    const Case cases[] = {
        {"shorter than a chunk: one window at the end", 100000, {{{0, 100000}, {0, 100000}}}},
        {"a chunk and a little: the last window reaches back to 0",
         200000,
         {{{0, 176000}, {0, 176000}}, {{0, 200000}, {176000, 200000}}}},
        {"two windows while streaming, one at the end",
         480000,
         {{{0, 208000}, {0, 176000}}, {{144000, 384000}, {176000, 352000}}, {{272000, 480000}, {352000, 480000}}}},
        {"the last window covers a chunk and its left context",
         559999,
         {{{0, 208000}, {0, 176000}},
          {{144000, 384000}, {176000, 352000}},
          {{320000, 528000}, {352000, 528000}},
          {{351999, 559999}, {528000, 559999}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = loaded(SlidingWindowAsrConfig::defaultConfig());
        // Subscribed before any audio is fed, because tokenUpdates refuses a subscriber
        // afterwards.
        auto tokens = manager->tokenUpdates();
        auto texts = manager->transcriptionUpdates();
        ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
        feed(*manager, std::vector<float>(c.samples, 0.0F));
        auto finished = manager->finish();
        ASSERT_TRUE(finished) << describeFailure(finished.error());
        EXPECT_EQ(*finished, "");

        auto [updates, error] = drain(tokens);
        EXPECT_FALSE(error);
        const Applied applied = apply_all(updates);
        EXPECT_TRUE(applied.tokens.empty());
        Windows windows = c.windows;
        windows.push_back(windows.back());  // the terminal revision repeats the last window
        ASSERT_EQ(applied.revisions.size(), windows.size());
        for (std::size_t i = 0; i < windows.size(); ++i) {
            SCOPED_TRACE(i);
            const SlidingWindowTokenRevision& revision = applied.revisions[i];
            EXPECT_EQ(revision.ordinal, static_cast<std::int64_t>(i + 1));
            // One job keeps one id through all its revisions, the terminal one included.
            EXPECT_EQ(revision.jobID, applied.revisions.front().jobID);
            EXPECT_EQ(revision.window, windows[i].first);
            EXPECT_EQ(revision.center, windows[i].second);
            EXPECT_EQ(revision.isTerminal, i + 1 == windows.size());
        }
        // One text update per window; the stream is finished only by cancel.
        manager->cancel();
        auto [textUpdates, textError] = drain(texts);
        // Counted against the case's own list, without the repeated entry: the terminal revision
        // decodes nothing, so it adds no text update and no processed chunk.
        EXPECT_EQ(textUpdates.size(), c.windows.size());
        EXPECT_FALSE(textError);
        EXPECT_EQ(manager->processedChunks(), static_cast<int>(c.windows.size()));
    }
}

// Checks that a word cut by a window border comes out whole and once, and that the subscriber, the
// manager and the returned text all agree.
TEST_F(SlidingWindowManager, SubscribersHoldTheTokensAndSeamWordsAppearOnce) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<std::int64_t> tokens;
        std::string text;
    };
    // "stat" at frame 159 is the last thing window 1 hears, and "ion" at frame 160 is new to
    // window 2. The second case repeats this at frames 287 and 288. Frame 130 lies in the overlap
    // of windows 1 and 2, and frame 286 in that of windows 2 and 3, so a faulty merge would show
    // those words twice or not at all.
    const Case cases[] = {
        // The word begins in window 1's last frame and ends in window 2: its first piece alone is every token
        // held when window 2 decodes.
        {"a lone word straddling the first seam", levels(300, {{159, 0.040}, {160, 0.041}}), {40, 41}, "station"},
        {"words before, at and after both seams",
         levels(420, {{10, 0.011},
                      {50, 0.012},
                      {130, 0.013},
                      {159, 0.040},
                      {160, 0.041},
                      {200, 0.014},
                      {286, 0.015},
                      {287, 0.040},
                      {288, 0.041},
                      {350, 0.016}}),
         {11, 12, 13, 40, 41, 14, 15, 40, 41, 16},
         "w11 w12 w13 station w14 w15 station w16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = loaded(aligned_config());
        auto tokens = manager->tokenUpdates();
        ASSERT_TRUE(manager->startStreaming(AudioSource::system));
        feed(*manager, c.samples);
        auto finished = manager->finish();
        ASSERT_TRUE(finished) << describeFailure(finished.error());
        auto [updates, error] = drain(tokens);
        EXPECT_FALSE(error);
        const Applied applied = apply_all(updates);
        std::vector<std::int64_t> held;
        for (const TokenTiming& token : applied.tokens) held.push_back(token.tokenId);
        // The list rebuilt from revisions must equal the manager's own list before either is
        // compared with the expected ids.
        EXPECT_EQ(held, manager->accumulatedTokens());
        EXPECT_EQ(held, c.tokens);
        EXPECT_EQ(*finished, c.text);
        // Without boosting finish() builds its text from the tokens, so the transcripts are a
        // second, separately assembled result and have to be checked on their own.
        EXPECT_EQ(joinNonEmpty(manager->confirmedTranscript(), manager->volatileTranscript()), c.text);
        // The stable prefix never shrinks and ends covering every token.
        std::int64_t stable = 0;
        for (const auto& revision : applied.revisions) {
            // Stable tokens are a promise to the subscriber that they will not be retracted, so
            // their count may stay or grow between revisions but not fall.
            EXPECT_GE(revision.stableTokenCount, stable);
            stable = revision.stableTokenCount;
        }
        EXPECT_EQ(stable, static_cast<std::int64_t>(held.size()));
        EXPECT_EQ(manager->source(), AudioSource::system);
    }
}

// Log lines of the sliding window, collected from whichever thread writes them.
class CollectedLines {
public:
    // The observer is set for the whole process and holds this object's address. One collector at
    // a time should therefore exist, and it has to outlive the threads whose lines it collects.
    explicit CollectedLines(AppLogger::Level lowest = AppLogger::Level::info) {
        AppLogger::setObserver(
            [this, lowest](AppLogger::Level level, std::string_view category, std::string_view message) {
                // Other categories and lower levels are dropped before the lock is taken.
                if (category != "SlidingWindowASR" || level < lowest) return;
                std::scoped_lock lock(m_mutex);
                m_lines.emplace_back(message);
            });
    }
    // Removes the observer, which would otherwise go on writing into a destroyed object.
    ~CollectedLines() { AppLogger::setObserver({}); }
    [[nodiscard]] std::vector<std::string> lines() const {
        std::scoped_lock lock(m_mutex);
        return m_lines;
    }
    [[nodiscard]] bool has(std::string_view line) const {
        // Searches a copy, so the lock is not held during the search. Only a whole line matches,
        // not a part of one.
        const auto all = lines();
        return std::ranges::find(all, line) != all.end();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST_F(SlidingWindowManager, FailedWindowsEndTheTokenStreamAndAreCounted) {
    // Declared before the manager and so destroyed after it, when the recognition thread has been
    // joined.
    const CollectedLines log;
    {
        // Window 1 fails (a level the joint cannot take), window 2 decodes.
        auto manager = loaded(aligned_config());
        auto tokens = manager->tokenUpdates();
        auto texts = manager->transcriptionUpdates();
        ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
        // Frame 20 lies only in window 1 (frames 0 to 159), so the bad level cannot disturb window
        // 2, which covers 112 to 287 and holds the word at frame 200.
        feed(*manager, levels(300, {{20, 2.0}, {200, 0.014}}));
        auto finished = manager->finish();
        // One decoded window is enough for finish() to return text; the lost window shows only in
        // the count and the log.
        ASSERT_TRUE(finished) << describeFailure(finished.error());
        EXPECT_EQ(*finished, "w14");
        EXPECT_EQ(manager->failedWindowCount(), 1);
        auto [updates, error] = drain(tokens);
        // The failure came in the first window, before any revision was published, so the
        // subscriber gets the error and nothing else.
        EXPECT_TRUE(updates.empty());
        ASSERT_TRUE(error);
        EXPECT_EQ(describeFailure(*error), "ASR processing failed: Duration bin index out of range: 5");
        manager->cancel();
        auto [textUpdates, textError] = drain(texts);
        // With 300 frames, window 2 runs during streaming, and the frames from 256 on are left for
        // one more window at the end.
        ASSERT_EQ(textUpdates.size(), 2u);  // the windows after the failure
        EXPECT_EQ(textUpdates.front()->text, "w14");
    }
    EXPECT_TRUE(
        log.has("Model processing error (window failure #1): Model processing failed: ASR processing "
                "failed: Duration bin index out of range: 5"));
    EXPECT_TRUE(log.has("Recovering from model processing error - resetting decoder state"));
    EXPECT_TRUE(log.has("Successfully reset decoder state during error recovery"));
    EXPECT_TRUE(log.has("1 window(s) failed during streaming; transcript may be missing segments"));

    // Every window fails: finish gives the last failure.
    auto manager = loaded(aligned_config());
    auto tokens = manager->tokenUpdates();
    ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
    // 100 frames are fewer than the 160 the first window needs, so a single window is decoded at
    // the end, and its failure leaves nothing processed.
    feed(*manager, levels(100, {{20, 2.0}}));
    auto finished = manager->finish();
    ASSERT_FALSE(finished);
    ASSERT_TRUE(std::holds_alternative<SlidingWindowAsrError>(finished.error()));
    EXPECT_EQ(std::get<SlidingWindowAsrError>(finished.error()).kind,
              SlidingWindowAsrError::Kind::modelProcessingFailed);
    EXPECT_TRUE(
        log.has("All 1 window(s) failed to process; throwing last error instead of returning an empty "
                "transcript"));
}

TEST_F(SlidingWindowManager, ABufferHoldingNoSamplesIsRefusedWhole) {
    // The stream goes on as if the refused buffer had never come, and its token stream ends with the reason.
    std::vector<float> samples = levels(300, {{200, 0.014}});
    // Feeds the samples to a new manager and returns the final text, or the failure's description,
    // with the error that ended the token stream. Both runs go through the same steps and differ
    // only in their audio.
    const auto run = [&](const std::vector<float>& fed) {
        auto manager = loaded(aligned_config());
        auto tokens = manager->tokenUpdates();
        EXPECT_TRUE(manager->startStreaming(AudioSource::microphone));
        feed(*manager, fed);
        auto finished = manager->finish();
        return std::pair{finished ? *finished : describeFailure(finished.error()), drain(tokens).second};
    };
    // 300 frames are 384000 samples, or 240 buffers of 1600. Leaving out the last buffer gives the
    // result to expect when that buffer is refused.
    const auto [withoutIt, none] = run(std::vector<float>(samples.begin(), samples.end() - 1600));
    // The last buffer begins at sample 382400, so this is its sample 600, the position named in
    // the error below. A single bad sample discards all 1600.
    samples[383000] = std::numeric_limits<float>::quiet_NaN();  // in the last buffer of 1,600
    const auto [refused, error] = run(samples);
    EXPECT_EQ(refused, withoutIt);
    // Two runs that failed alike would also compare equal, so the word itself has to be present.
    EXPECT_NE(refused.find("w14"), std::string::npos);
    ASSERT_TRUE(error);
    EXPECT_EQ(describeFailure(*error),
              "Audio buffer processing failed: Audio sample 600 is not a finite number (NaN).");
}

TEST_F(SlidingWindowManager, WindowsAreConfirmedWithEnoughContextAndConfidence) {
    const CollectedLines log(AppLogger::Level::debug);
    // A 5.12 s chunk with 1.92 s either side (whole frames), fed a frame at a time: the first window once
    // 7.04 s have arrived, the second at 12.16 s. The scripted joint's confidence is 0.9 (a Float); a threshold of
    // exactly that confirms.
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::custom(5.12, static_cast<double>(0.9F));
    config.leftContextSeconds = 1.92;
    config.rightContextSeconds = 1.92;
    auto manager = loaded(config);
    auto texts = manager->transcriptionUpdates();
    ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
    // With buffers of one frame a window can run exactly when its last sample arrives: 64 + 24 =
    // 88 buffers for the first and 128 + 24 = 152 for the second. Buffers of 1600 samples would
    // overshoot the first point and reach 7.1 s. The word at frame 155 comes after both and is
    // left for the window at the end.
    feed(*manager, levels(160, {{10, 0.011}, {100, 0.012}, {155, 0.013}}), 1280);
    auto finished = manager->finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, "w11 w12 w13");
    manager->cancel();
    auto [updates, error] = drain(texts);
    ASSERT_EQ(updates.size(), 3u);
    // The first window meets the confidence threshold but has too little audio behind it, so it
    // stays volatile. The second meets both conditions.
    EXPECT_FALSE(updates[0]->isConfirmed);
    EXPECT_TRUE(updates[1]->isConfirmed);
    EXPECT_TRUE(log.has("VOLATILE (0.9): insufficient context (7.0s) - updated volatile 'w11'"));
    EXPECT_TRUE(log.has("CONFIRMED (0.9, 12.2s context): promoted to confirmed; new volatile 'w12'"));
    // Confirmation trails by one window: a confirmed window promotes what was volatile before it.
    EXPECT_EQ(manager->confirmedTranscript(), "w11 w12");
    // No later window promotes the last text, which is why finish() has to join both transcripts.
    EXPECT_EQ(manager->volatileTranscript(), "w13");
}

// The checks of a boosted stream, numbered; the first that fails is the exit status (0: all held). They run in
// a process of their own, since the CTC tokenizer comes from the models folder the environment names.
int boosted_stream_checks(const std::filesystem::path& data, const std::filesystem::path& ctcFolder,
                          const AsrModels& models) {
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    // Comes after the environment is set, because the tokenizer is looked up through it. Setting
    // it first also means that no recognition thread is running while the environment changes.
    auto ctc = CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m);
    if (!ctc) return 1;
    auto manager = SlidingWindowAsrManager::create(aligned_config());
    manager->loadModels(models);
    const CollectedLines log;
    if (!manager->configureVocabularyBoosting(CustomVocabularyContext({CustomVocabularyTerm("Kubernetes")}),
                                              std::make_shared<const CtcModels>(std::move(*ctc))))
        return 2;
    // One term is below the large-vocabulary mark, so the line ends in false.
    if (!log.has("Vocabulary boosting configured with 1 terms (isLargeVocab: false)")) return 3;
    auto texts = manager->transcriptionUpdates();
    if (!manager->startStreaming(AudioSource::microphone)) return 4;
    // 100 frames are fewer than a first window needs, so one window is decoded at the end and
    // there is one update to check. The three levels are the pieces that together read "cooper
    // netties".
    std::vector<double> frames(100, 0.0);
    frames[30] = 0.001;
    frames[31] = 0.002;
    frames[32] = 0.003;
    SlidingWindowManager::feed(*manager, testing::scripted(frames));
    auto finished = manager->finish();
    // With boosting the final text is the transcripts joined: the boosted text lives only there.
    if (!finished || *finished != "Kubernetes") return 5;
    // With a single window nothing has been promoted, so the whole text is still volatile.
    if (manager->volatileTranscript() != "Kubernetes") return 6;
    manager->cancel();
    // The update was queued before cancel ended the stream and can still be read afterwards.
    auto first = texts.next();
    if (!first.element) return 7;
    const SlidingWindowTranscriptionUpdate& update = *first.element;
    // Boosting replaces the text only. The tokens remain what the recogniser heard, with a leading
    // space where a piece begins a word.
    if (update.text != "Kubernetes" || update.tokens() != std::vector<std::string>{" cooper", " net", "ties"}) return 8;
    if (update.ctcDetectedTerms != std::vector<std::string>{"Kubernetes"}) return 9;
    if (update.ctcAppliedTerms != std::vector<std::string>{"Kubernetes"}) return 10;
    // The two misheard words count as one replacement, whose original is the whole span.
    if (!update.ctcReplacements || update.ctcReplacements->size() != 1 ||
        update.ctcReplacements->front().originalWord != "cooper netties")
        return 11;
    return 0;
}

TEST_F(SlidingWindowManager, BoostedWindowsCarryTheSessionsText) {
    // In this style the child starts the test program afresh instead of only forking, so it does
    // not inherit a copy of a process with threads in it. It runs the suite's setup again, which
    // is why s_models is filled there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The folders are made and removed inside the child: exit() would skip the destructors of the test's own.
    EXPECT_EXIT(std::exit([] {
                    const test_support::TemporaryFolder data("sliding-window-data");
                    data.write(testing::kCtcTokenizerPath, testing::kKubernetesTokenizer);
                    const test_support::TemporaryFolder ctc("sliding-window-ctc");
                    // Kept clear of the numbers 1 to 11, so the exit status tells a failed
                    // preparation from a failed check.
                    if (!testing::write_scripted_ctc_models(ctc.path())) return 90;
                    return boosted_stream_checks(data.path(), ctc.path(), *s_models);
                }()),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(SlidingWindowManager, StreamsAndStartsRefuseWhatTheyCannotServe) {
    auto unloaded = SlidingWindowAsrManager::create();
    auto notLoaded = unloaded->startStreaming(AudioSource::microphone);
    ASSERT_FALSE(notLoaded);
    EXPECT_EQ(std::get<ASRError>(notLoaded.error()).kind, ASRError::Kind::notInitialized);

    SlidingWindowAsrConfig tooLong;
    tooLong.chunkSeconds = 11.5;
    // Creating the manager and loading models both accept this configuration; it is refused at the
    // start.
    auto refused = loaded(tooLong)->startStreaming(AudioSource::microphone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<SlidingWindowAsrError>(refused.error()).kind, SlidingWindowAsrError::Kind::invalidConfiguration);

    auto manager = loaded(aligned_config());
    { auto first = manager->tokenUpdates(); }  // released: the one subscription of the manager's life is over
    // Releasing the first stream also closed the subscription, but the check for an earlier
    // subscriber comes first and decides the error.
    auto second = manager->tokenUpdates();
    EXPECT_EQ(token_error(second.next().error), SlidingWindowTokenStreamError::multipleSubscribers);

    auto other = loaded(aligned_config());
    auto earlyTexts = other->transcriptionUpdates();
    auto texts = other->transcriptionUpdates();
    // The buffer holds no frames and the job has not started, yet it counts as accepted audio and
    // shuts out token subscribers.
    other->streamAudio(PcmBuffer{16000, 1, 0, {{}}});
    auto late = other->tokenUpdates();
    EXPECT_EQ(token_error(late.next().error), SlidingWindowTokenStreamError::unavailableJob);
    ASSERT_TRUE(other->startStreaming(AudioSource::microphone));
    // The running job still reads the input, since nothing has ended it. The error names the
    // source that was asked for, not the microphone already in use.
    auto again = other->startStreaming(AudioSource::system);
    ASSERT_FALSE(again);
    EXPECT_EQ(std::get<SlidingWindowAsrError>(again.error()).errorDescription(),
              "A stream already exists for source: system");
    // A buffer that cannot be converted is dropped; recognition goes on.
    other->streamAudio(PcmBuffer{16000, 3, 1600, {}});
    feed(*other, levels(100, {{20, 0.011}}));
    auto finished = other->finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, "w11");
    other->cancel();
    auto [updates, error] = drain(texts);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates.front()->text, "w11");
    // The replaced stream neither received anything nor ended.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(earlyTexts.next(stopped.get_token()).kind,
              (StreamNext<SlidingWindowTranscriptionUpdate, SlidingWindowFailure>::Kind::stopped));
}

TEST_F(SlidingWindowManager, ResetAndCancelEndTheTokenStream) {
    {
        const CollectedLines log;
        auto manager = loaded(aligned_config());
        auto tokens = manager->tokenUpdates();
        ASSERT_TRUE(manager->startStreaming(AudioSource::system));
        // Comes before any audio, so the token stream holds no revision and ends with the
        // cancellation alone.
        manager->reset();
        auto [updates, error] = drain(tokens);
        EXPECT_TRUE(updates.empty());
        ASSERT_TRUE(error);
        EXPECT_TRUE(isCancellation(*error));
        // The job goes on from sample 0.
        feed(*manager, levels(100, {{20, 0.011}}));
        // The job still closes normally: with the token stream gone, finish() skips the terminal
        // revision and returns the text.
        EXPECT_EQ(manager->finish().value_or("?"), "w11");
        EXPECT_TRUE(log.has("SlidingWindowAsrManager reset for source: system"));
    }
    const CollectedLines log;

    // Cancelling with a minute of audio queued: the rest stays undecoded, nothing completes.
    auto manager = loaded(SlidingWindowAsrConfig::defaultConfig());
    auto tokens = manager->tokenUpdates();
    auto texts = manager->transcriptionUpdates();
    ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
    // 960000 samples are queued without waiting for recognition, so cancel arrives with most of
    // them unread.
    feed(*manager, std::vector<float>(960000, 0.01F));
    manager->cancel();
    // How many windows ran before the cancel depends on timing, so the number of updates is not
    // checked.
    auto [updates, error] = drain(tokens);
    ASSERT_TRUE(error);
    EXPECT_TRUE(isCancellation(*error));
    (void)drain(texts);  // ends
    // finish() after cancel finds the loop ended and returns whatever text there is. The
    // cancellation was reported to the token stream and is not repeated here.
    EXPECT_TRUE(manager->finish().has_value());
    EXPECT_TRUE(log.has("SlidingWindowAsrManager cancelled"));
    // This line marks a normal end of the loop, which a cancelled job must not reach.
    EXPECT_FALSE(log.has("Recognition task completed"));
    // Runs cancel a second time, which returns at once because the loop has already ended.
    manager->cleanup();
    EXPECT_FALSE(manager->startStreaming(AudioSource::microphone));  // no recogniser any more
}

TEST_F(SlidingWindowManager, FinishWithoutAudioClosesTheJob) {
    auto manager = loaded(SlidingWindowAsrConfig::defaultConfig());
    auto tokens = manager->tokenUpdates();
    ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
    // No window runs, and that is not an error: finish() fails only if a window has failed and
    // none succeeded.
    auto finished = manager->finish();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, "");
    auto [updates, error] = drain(tokens);
    EXPECT_FALSE(error);
    // The terminal revision is sent even without a window. It is then the first one, with ordinal
    // 1, and describes an empty list.
    ASSERT_EQ(updates.size(), 1u);
    const SlidingWindowTokenRevision& terminal = updates.front()->revision;
    EXPECT_EQ(terminal.ordinal, 1);
    EXPECT_TRUE(terminal.isTerminal);
    EXPECT_EQ(terminal.previousTokenCount, 0);
    EXPECT_EQ(terminal.stableTokenCount, 0);
    // A second job after the first: a new id, the transcripts kept, the old token stream untouched.
    ASSERT_TRUE(manager->startStreaming(AudioSource::microphone));
    EXPECT_EQ(manager->finish().value_or("x"), "");
}

}  // namespace
}  // namespace tessary::brenvale
