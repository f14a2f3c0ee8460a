// The streaming window operation: word helpers and the seam repair over plain piece lists, then whole windows
// through the scripted packs ("\u2581w<id>" pieces, one word per token; see scripted_test_pack.hpp).
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/asr/window_seam.hpp"
#include "Brenvale/audio/aligned_arrays.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tessary::brenvale {
namespace {

using Pieces = std::vector<std::string>;
using Frames = std::vector<std::int64_t>;

TEST(WordPieces, StartsEndsAndTexts) {
    EXPECT_EQ(AsrManager::lastWordStartIndex(Pieces{"\u2581hello"}), std::nullopt);
    EXPECT_EQ(AsrManager::lastWordStartIndex(Pieces{"\u2581hel", "lo", "\u2581world"}), 2u);
    EXPECT_EQ(AsrManager::lastWordStartIndex(Pieces{"hel", "lo"}), std::nullopt);
    EXPECT_EQ(AsrManager::lastWordStartIndex(Pieces{"a", " b", "c"}), 1u);

    // The marker is stripped, letters are lowered, the curly apostrophe becomes a straight one and
    // the trailing comma goes, so spellings that differ only in these compare equal at a seam.
    EXPECT_EQ(normalizedWordText(Pieces{"\u2581Don", "\u2019", "t", ","}), "don't");
    EXPECT_EQ(normalizedWordText(Pieces{"\u2581", "..."}), "");
    // A leading joiner counts as a word start only when the following piece continues it with
    // letters, as "'" plus "em" does. In the next check the following piece opens a word of its
    // own, so the comma stays plain punctuation.
    EXPECT_TRUE(isWordStartPiece(Pieces{"\u2581'", "em"}, 0));
    EXPECT_FALSE(isWordStartPiece(Pieces{"\u2581,", "\u2581and"}, 0));
    EXPECT_FALSE(isWordStartPiece(Pieces{"\u2581-"}, 0));  // a joiner with nothing after it
    EXPECT_FALSE(isWordStartPiece(Pieces{"lo"}, 0));
    EXPECT_TRUE(isPunctuationOnlyPiece("\u2581\u00bf"));
    EXPECT_FALSE(isPunctuationOnlyPiece("\u2581"));
    EXPECT_FALSE(containsNonPunctuation(""));

    struct Case {
        const char* name;
        Pieces pieces;
        std::size_t start;
        // Exclusive: the index of the first piece that no longer belongs to the word begun at
        // `start`.
        std::size_t end;
    };
    const Case cases[] = {
        {"fragments continue", {"\u2581hel", "lo", "\u2581x"}, 0, 2},
        {"a joiner and its next piece", {"\u2581don", "'", "t", "\u2581x"}, 0, 3},
        {"a joiner before punctuation ends it", {"\u2581don", "-", ",", "x"}, 0, 1},
        {"punctuation ends it", {"\u2581so", ".", "x"}, 0, 1},
        {"the end", {"\u2581so", "on"}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wordEndIndex(c.pieces, c.start), c.end);
    }
    const Pieces sentence{"\u2581The", "\u2581c", "at", ",", "\u2581sat"};
    // A word takes the frame of its first piece, so "c" at 2 and "at" at 3 give "cat" at 2, and
    // the comma at 4 yields no entry.
    EXPECT_EQ(wordsWithStartFrames(sentence, Frames{1, 2, 3, 4, 5}, 5),
              (std::vector<std::pair<std::string, std::int64_t>>{{"the", 1}, {"cat", 2}, {"sat", 5}}));
    // Cut at the limit, even inside a word.
    EXPECT_EQ(wordsWithStartFrames(sentence, Frames{1, 2, 3, 4, 5}, 2),
              (std::vector<std::pair<std::string, std::int64_t>>{{"the", 1}, {"c", 2}}));
    // Leading fragments and punctuation belong to an earlier word and are skipped; the result then
    // runs up to the next word start. Without any word start nothing is returned.
    EXPECT_EQ(firstWordPieces(Pieces{"lo", ",", "\u2581c", "at", "\u2581x"}), (Pieces{"\u2581c", "at"}));
    EXPECT_TRUE(firstWordPieces(Pieces{"lo", ","}).empty());
}

// Calls the repair directly with hand-made lists, so that each rule shows up as a pair of drop
// counts without any decoding.
TEST(WindowSeamRepair, DropsWhatThePreviousTokensAlreadyHold) {
    // Previous "the cat sat" at frames 10, 20, 30; the cut is at "sat" (index 2, frame 30).
    const std::vector<std::int64_t> previousIds{1, 2, 3};
    const Frames previousFrames{10, 20, 30};
    const Pieces previousPieces{"\u2581the", "\u2581cat", "\u2581sat"};
    struct Case {
        const char* name;
        std::vector<std::int64_t> ids;
        Frames frames;
        Pieces pieces;
        // Words the decoder found but held back because they lay before the emission start; they
        // show that a tail was already heard once in this window.
        Pieces suppressedPieces;
        Frames suppressedFrames;
        // First the number of trailing previous tokens to drop, then the number of leading current
        // tokens to drop. {1, 0} lets the new word replace the tail, {0, 2} removes two repeated
        // pieces from the new window.
        std::pair<std::size_t, std::size_t> want;
    };
    // The suppression case turns on "sat" at frame 27, close to the cut at 30: that was the tail,
    // so the "sat" at 38 is a second utterance and stays. Without it the same tokens lose their
    // first piece. "sattle" replaces "sat" only because "on" follows as new speech; a lone "mat"
    // changes nothing.
    const Case cases[] = {
        {"the tail heard again at the cut is dropped", {3, 4}, {31, 40}, {"\u2581sat", "\u2581on"}, {}, {}, {0, 1}},
        {"... also a little later", {3, 4}, {38, 48}, {"\u2581sat", "\u2581on"}, {}, {}, {0, 1}},
        {"... but not when the decoder suppressed that word near the cut",
         {3, 4},
         {38, 48},
         {"\u2581sat", "\u2581on"},
         {"\u2581sat"},
         {27},
         {0, 0}},
        {"a word from before the cut heard again, then the tail",
         {2, 3, 4},
         {21, 31, 45},
         {"\u2581cat", "\u2581sat", "\u2581on"},
         {},
         {},
         {0, 2}},
        {"fragments of the previous word are skipped",
         {9, 3, 4},
         {29, 31, 40},
         {"at", "\u2581sat", "\u2581on"},
         {},
         {},
         {0, 2}},
        {"the tail heard as a longer word is replaced", {5, 4}, {32, 45}, {"\u2581sattle", "\u2581on"}, {}, {}, {1, 0}},
        {"another word without new speech keeps the tail", {5}, {32}, {"\u2581mat"}, {}, {}, {0, 0}},
        {"a cut of 0 is refused", {3}, {31}, {"\u2581sat"}, {}, {}, {0, 0}},
        {"counts that disagree are refused", {3, 4}, {31}, {"\u2581sat", "\u2581on"}, {}, {}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cut is chosen by the case's name, so renaming that case without changing this
        // literal would run it with cut 2.
        const std::size_t cut = std::string_view(c.name) == "a cut of 0 is refused" ? 0 : 2;
        EXPECT_EQ(AsrManager::repairWindowSeam(WindowSeam{previousIds, previousFrames, cut, c.ids, c.frames, c.pieces,
                                                          previousPieces, c.suppressedPieces, c.suppressedFrames}),
                  c.want);
    }
}

// Loads the scripted models once for the whole suite; each test builds its own manager on them, so
// manager state does not leak from one test to the next.
class StreamingChunks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("asr-streaming");
        ASSERT_EQ(testing::write_scripted_model_folder(s_folder->path(), testing::kExactMelLength), "");
        auto models = AsrModels::loadLocal(s_folder->path(), AsrModelVersion::ultra);
        ASSERT_TRUE(models) << models.error().errorDescription();
        s_models = std::make_unique<AsrModels>(std::move(models).value());
    }
    static void TearDownTestSuite() {
        // The models go before the folder they were loaded from.
        s_models.reset();
        s_folder.reset();
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<AsrModels> s_models;
};
std::unique_ptr<test_support::TemporaryFolder> StreamingChunks::s_folder;
std::unique_ptr<AsrModels> StreamingChunks::s_models;

// Levels of `frames` frames, silent except the given (frame, level) pairs.
std::vector<float> window(std::size_t frames, std::initializer_list<std::pair<std::size_t, double>> words) {
    // A level is the token id divided by 1000, so 0.011 at frame 2 makes the scripted model say
    // w11 there. The frame indexes are not checked and must stay below `frames`.
    std::vector<double> levels(frames, 0.0);
    for (const auto& [frame, level] : words) levels[frame] = level;
    return testing::scripted(levels);
}

// Runs whole windows through one manager with a new decoder state per case, so the seam rules are
// seen together with the emission start, the overlap removal and the state reset.
TEST_F(StreamingChunks, WindowsContinueResetAndRepairTheirSeams) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_models);
    // The previous tokens w5 w7 w9 at global frames 10, 20, 30; this window starts at frame 20, so the cut is
    // at w9 and the emission starts at window frame 30 - 20 - 5 = 5.
    const std::vector<std::int64_t> previous{5, 7, 9};
    const Frames previousFrames{10, 20, 30};
    struct Case {
        const char* name;
        std::vector<float> samples;
        std::vector<std::int64_t> previousTokens;
        std::optional<Frames> previousFrames;
        // Previous tokens below this index are already published and may not be dropped. With 3 it
        // lies past the cut at index 2, so the seam is left alone.
        std::size_t minimumCutIndex;
        std::vector<std::int64_t> tokens;
        Frames frames;
        std::size_t droppedPrevious;
        // Expected whenever previous frames are passed; without them the decoder carries its state
        // on.
        bool stateReset;
    };
    // In the second case w11 at frame 2 lies before the emission start 5 and is suppressed, and w9
    // at frame 10 is global frame 20 + 10 = 30, exactly where the previous tail stands, so only
    // w13 is left. In the one-word cases the same sum decides: frame 10 meets the old w9 at 30,
    // while frame 12 gives 32 and counts as a new word.
    const Case cases[] = {
        {"a first window keeps the state and emits everything",
         window(40, {{2, 0.011}, {10, 0.012}}),
         {},
         std::nullopt,
         0,
         {11, 12},
         {2, 10},
         0,
         false},
        {"the tail decoded again at the cut is dropped, a word before the emission start is suppressed",
         window(40, {{2, 0.011}, {10, 0.009}, {14, 0.013}}),
         previous,
         previousFrames,
         0,
         {13},
         {14},
         0,
         true},
        {"the tail heard as a longer word replaces it",
         window(40, {{10, 0.091}, {22, 0.013}}),
         previous,
         previousFrames,
         0,
         {91, 13},
         {10, 22},
         1,
         true},
        {"a word the decoder found near the cut before the emission start is kept when heard again later",
         window(40, {{3, 0.009}, {4, 0.006}, {18, 0.009}}),
         previous,
         previousFrames,
         0,
         {9},
         {18},
         0,
         true},
        {"published tokens are past the cut: no seam repair, only the overlap goes",
         window(40, {{6, 0.007}, {10, 0.009}, {14, 0.013}}),
         previous,
         Frames{10, 26, 30},
         3,
         {13},
         {14},
         0,
         true},
        {"a one-word history has no seam: the word decoded again at its frame leads nothing new",
         window(40, {{10, 0.009}, {14, 0.013}}),
         {9},
         Frames{30},
         0,
         {13},
         {14},
         0,
         true},
        {"the same word two frames later is heard again",
         window(40, {{12, 0.009}, {14, 0.013}}),
         {9},
         Frames{30},
         0,
         {9, 13},
         {12, 14},
         0,
         true},
        {"without frames the state carries on and ids alone find the overlap",
         window(40, {{1, 0.007}, {3, 0.009}, {5, 0.013}}),
         previous,
         std::nullopt,
         0,
         {13},
         {5},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TdtDecoderState state = TdtDecoderState::make(2);
        state.lastToken = 9;  // as a previous window left it
        // The scripted decoder counts its calls in this value. These windows hold at most three
        // words, too few to reach 100 from 0, so the value tells a reset state from a carried one.
        state.cellState.set_value(0, 100);
        auto chunk = manager.transcribeStreamingChunk(c.samples, state, c.previousTokens, c.previousFrames, 20, false,
                                                      std::nullopt, c.minimumCutIndex);
        ASSERT_TRUE(chunk) << chunk.error().errorDescription();
        EXPECT_EQ(chunk->emittedTokens, c.tokens);
        // Frames are relative to the window, not global: a token at global frame 34 is reported as
        // 14 here.
        EXPECT_EQ(chunk->emittedFrames, c.frames);
        EXPECT_EQ(chunk->emittedConfidences.size(), c.tokens.size());
        // The caller has to remove this many tokens from the end of its own history before
        // appending the new ones.
        EXPECT_EQ(chunk->droppedPreviousCount, c.droppedPrevious);
        EXPECT_EQ(chunk->encoderLength, 40);  // the valid frames of the window
        // A reset state counts its calls from 0; a carried one from the 100 it had.
        EXPECT_EQ(state.cellState.value(0) >= 100, !c.stateReset);
    }
}

// Repeats the longer-word window, w91 over the tail w9, to pin the wording of the log line, then
// checks the last word's text and the sample array cache.
TEST_F(StreamingChunks, SeamDropsAreLoggedAndTheLastWordIsRead) {
    AsrManager manager(ASRConfig::defaultConfig(), *s_models);
    std::vector<std::string> lines;
    // The observer writes to the local `lines` by reference and keeps only debug messages of this
    // category, so other log output cannot disturb the comparison.
    AppLogger::setObserver([&](AppLogger::Level level, std::string_view category, std::string_view message) {
        if (level == AppLogger::Level::debug && category == "ASR") lines.emplace_back(message);
    });
    TdtDecoderState state = TdtDecoderState::make(2);
    auto chunk = manager.transcribeStreamingChunk(window(40, {{10, 0.091}, {22, 0.013}}), state, {5, 7, 9},
                                                  Frames{10, 20, 30}, 20, true, std::nullopt, 0);
    // Removed before the assertion below, which returns from the test on failure and would leave
    // the observer with a reference to a dead vector.
    AppLogger::setObserver({});
    ASSERT_TRUE(chunk);
    EXPECT_EQ(lines, std::vector<std::string>{"Window seam: dropped 1 trailing previous token(s), 0 leading current "
                                              "token(s)"});
    EXPECT_EQ(manager.lastWordText({5, 7, 9}), "w9");
    // A single word has no cut index, yet its text is still returned.
    EXPECT_EQ(manager.lastWordText({5}), "w5");
    EXPECT_EQ(manager.lastWordText({}), "");

    // Windows take their sample arrays from the shared cache and give them back; reset empties the cache.
    manager.reset();
    // The cache is shared, so the reset gives the next window a known start of zero spare arrays.
    EXPECT_EQ(MLArrayCache::shared().spareCount({1, 240000}, model_runtime::DataType::float32), 0u);
    ASSERT_TRUE(
        manager.transcribeStreamingChunk(window(40, {{2, 0.011}}), state, {}, std::nullopt, 0, false, std::nullopt, 0));
    // One spare means the window gave its sample array back, even though its result was only
    // tested and thrown away.
    EXPECT_EQ(MLArrayCache::shared().spareCount({1, 240000}, model_runtime::DataType::float32), 1u);
    manager.reset();
    EXPECT_EQ(MLArrayCache::shared().spareCount({1, 240000}, model_runtime::DataType::float32), 0u);
}

}  // namespace
}  // namespace tessary::brenvale
