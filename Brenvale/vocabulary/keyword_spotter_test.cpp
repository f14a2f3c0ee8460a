/*
 * Exercises keyword spotting at three levels, each on top of the one before: the scoring programme
 * on small hand-made matrices, a spotter fed with audio and with a ready matrix, and a booster
 * that edits a transcript. The first tests call the programme directly and need no models. The
 * fixture tests share one set of scripted models, written to a temporary folder and loaded once
 * for the suite. Throughout, a detection's end frame is exclusive, and its score is a sum of
 * log-probabilities divided by the number of counted tokens, so values nearer zero are better.
 */
#include "Brenvale/vocabulary/canary_keyword_booster.hpp"
#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"
#include "Brenvale/vocabulary/keyword_program.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tessary::brenvale {
namespace {

using CtcDPAlgorithm::Detection;
using CtcDPAlgorithm::NEG;

// A matrix of `frames` rows over four columns (a = 0, b = 1, c = 2, blank = 3): each listed row puts
// probability 0.9 on its column and 0.1/3 on the others.
struct Matrix {
    // Row after row, four values each. view() only borrows them, so the Matrix must outlive the
    // view and must not grow while one is in use.
    std::vector<float> values;
    std::int64_t rows = 0;
    [[nodiscard]] LogProbMatrix view() const { return {values, 4, rows}; }
};
// About -0.105 and -3.401. A path through the listed columns therefore beats one with even a
// single wrong row by a wide margin.
const float kLikely = std::log(0.9F);
const float kUnlikely = std::log(0.1F / 3);

Matrix matrix(const std::vector<int>& columns) {
    Matrix m;
    for (int column : columns)
        for (int v = 0; v < 4; ++v) m.values.push_back(v == column ? kLikely : kUnlikely);
    m.rows = static_cast<std::int64_t>(columns.size());
    return m;
}

TEST(CtcKeywordProgramme, ExpansionSkipsAndWildcards) {
    using Kind = CtcDPAlgorithm::ExpandedSymbol::Kind;
    const std::vector<std::int64_t> ids{5, -1};
    EXPECT_EQ(CtcDPAlgorithm::expand(ids),
              (std::vector<CtcDPAlgorithm::ExpandedSymbol>{
                  {Kind::blank, 0}, {Kind::token, 5}, {Kind::blank, 0}, {Kind::wildcard, 0}, {Kind::blank, 0}}));
    // The wildcard is left out of the count, which later divides the score: it adds nothing to the
    // sum, so counting it would flatter the score.
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(ids), 1);

    struct Case {
        const char* name;
        std::vector<int> rows;
        std::vector<std::int64_t> ids;
        std::int64_t blankId;
        std::vector<Detection> want;
    };
    // Two cases rest on how blanks are charged. With blank 3, the last case sums 2 x kLikely at
    // row count 4, and the closing blank row adds a third kLikely, so the peak stays at 4. With
    // blank 7, outside the four columns, blanks cost 0: the score stays at kLikely from row count
    // 2 to 4, the peak is taken at 4, and the end is still 2 because a trailing blank keeps the
    // end of the symbol before it.
    const Case cases[] = {
        {"a repeated token cannot skip its blank", {0, 0}, {0, 0}, 3, {}},
        {"it needs a blank between", {0, 3, 0}, {0, 0}, 3, {{(3 * kLikely) / 2, 0, 3}}},
        {"two tokens in two rows", {0, 1}, {0, 1}, 3, {{kLikely, 0, 2}}},
        {"a wildcard is free and not counted", {0, 2, 1}, {0, -1, 1}, 3, {{kLikely, 0, 3}}},
        {"a token outside the row is never reached", {0, 1, 2}, {0, 9}, 3, {}},
        {"a blank outside the row is free", {3, 0, 3, 3}, {0}, 7, {{kLikely, 1, 2}}},
        {"the keyword anywhere, framed by blanks", {3, 3, 0, 1, 3}, {0, 1}, 3, {{kLikely, 2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix m = matrix(c.rows);
        // The minimum equals the floor of isAlignedScore, so it filters nothing more: an empty
        // result here means that no path exists.
        const auto found = CtcDPAlgorithm::findDetections(m.view(), c.ids, c.blankId, -1e30F);
        // Must stop the test on a mismatch, since the loop below indexes c.want by the positions
        // of found.
        ASSERT_EQ(found.size(), c.want.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].score, c.want[i].score, 1e-5);
            EXPECT_EQ(found[i].startFrame, c.want[i].startFrame);
            EXPECT_EQ(found[i].endFrame, c.want[i].endFrame);
        }
    }
}

TEST(CtcKeywordProgramme, PeaksThresholdAndMerging) {
    // n = [-3, -1, -1, -2] for t = K … K + 3 with K = 1: one peak, at the second -1.
    CtcDPAlgorithm::KeywordScores scores{{NEG, -3, -1, -1, -2}, {0, 10, 11, 12, 13}, {0, 20, 21, 22, 23}};
    // A peak needs a left neighbour not above it and a right one strictly below, so a plateau
    // yields one detection, at its last row.
    EXPECT_EQ(CtcDPAlgorithm::detectionsFromScores(scores, 1, 1, -5), (std::vector<Detection>{{-1, 12, 22}}));
    // No peak reaches -0.5, so the fallback looks at the best row; its -1 is below the minimum as
    // well.
    EXPECT_TRUE(CtcDPAlgorithm::detectionsFromScores(scores, 1, 1, -0.5F).empty());
    // A rising edge to the last row: past it counts as NEG, so the last row is a peak.
    scores = {{NEG, -3, -2, -1, -1}, {0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}};
    EXPECT_EQ(CtcDPAlgorithm::detectionsFromScores(scores, 1, 1, -5), (std::vector<Detection>{{-1, 4, 8}}));
    // Peaks over [10, 20) and [18, 30) merge to the better start; [10, 20) and [20, 25) merge too.
    scores = {{NEG, -2, -9, -1, -9}, {0, 10, 0, 18, 0}, {0, 20, 0, 30, 0}};
    // Sorted by start, the second peak begins at 18, before the kept end of 20. The merged range
    // takes its start from the better score, so 10 is dropped even though it is earlier.
    EXPECT_EQ(CtcDPAlgorithm::detectionsFromScores(scores, 1, 1, -5), (std::vector<Detection>{{-1, 18, 30}}));
    scores = {{NEG, -2, -9, -3, -9}, {0, 10, 0, 20, 0}, {0, 20, 0, 25, 0}};
    // A start equal to the kept end still merges. The first peak scores better here, so its start
    // stays while the end grows to 25.
    EXPECT_EQ(CtcDPAlgorithm::detectionsFromScores(scores, 1, 1, -5), (std::vector<Detection>{{-2, 10, 25}}));
    // Scores are divided by the token count.
    scores = {{NEG, NEG, -4, -6}, {0, 0, 4, 4}, {0, 0, 6, 7}};
    // The search begins at row count 2, the number of ids: -4 / 2 = -2 there, against -6 / 2 = -3
    // in the next row.
    EXPECT_EQ(CtcDPAlgorithm::detectionsFromScores(scores, 2, 2, -5), (std::vector<Detection>{{-2, 4, 6}}));
    // Rows where the keyword cannot have ended are no detection at any minimum, however low.
    scores = {{NEG, NEG, NEG, NEG}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    // The raw score is tested against LIMIT before the division; NEG / 9 is about -3.8e37 and
    // would pass that test afterwards. The rows become minus infinity, which does reach this
    // minimum, so it is isAlignedScore that turns the fallback row away.
    EXPECT_TRUE(CtcDPAlgorithm::detectionsFromScores(scores, 1, 9, -std::numeric_limits<float>::infinity()).empty());
}

// Holds the models for the whole suite, so they are written and loaded once rather than per test.
// The tests share them as const and build their own spotters. Teardown releases the models before
// the folder they were loaded from.
class CtcKeywordSpotting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("ctc-spotting");
        ASSERT_TRUE(testing::write_scripted_ctc_models(s_folder->path()));
        auto models = CtcModels::loadDirect(s_folder->path(), CtcModelVariant::ctc110m);
        ASSERT_TRUE(models);
        s_models = std::make_shared<const CtcModels>(std::move(*models));
    }
    static void TearDownTestSuite() {
        s_models.reset();
        s_folder.reset();
    }
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::shared_ptr<const CtcModels> s_models;
};
std::unique_ptr<test_support::TemporaryFolder> CtcKeywordSpotting::s_folder;
std::shared_ptr<const CtcModels> CtcKeywordSpotting::s_models;

// Passes the ids as the last constructor argument, the CTC list, and leaves the plain token ids
// unset.
CustomVocabularyTerm term(std::string text, std::vector<std::int64_t> ids) {
    return CustomVocabularyTerm(std::move(text), std::nullopt, std::nullopt, std::nullopt, std::move(ids));
}

TEST_F(CtcKeywordSpotting, FindsATermInTwentySecondsOfAudioWithThePartsScore) {
    // 250 frames (20 s, two windows): the term's tokens 3, 3, 5, 7, 7 at frames 100 to 104, silence elsewhere.
    std::vector<int> frames(250, 0);
    for (const auto& [frame, token] :
         std::vector<std::pair<int, int>>{{100, 3}, {101, 3}, {102, 5}, {103, 7}, {104, 7}})
        frames[frame] = token;
    const CtcKeywordSpotter spotter(s_models, 16);
    const CustomVocabularyContext vocabulary({term("Kubernetes", {3, 5, 7}), term("Absent", {9, 10, 11})});
    // Every token the audio does not carry costs about -10 a frame here, above the default -15: a given
    // minimum of -5 keeps the absent term out.
    const auto result = spotter.spotKeywordsWithLogProbs(testing::levels_audio(frames), vocabulary, -5.0F);
    ASSERT_TRUE(result) << result.error().errorDescription();
    // 240000 samples at 16 kHz are 15 s, spread over 188 frames: about 79.8 ms each, not exactly
    // 80.
    const double frameDuration = 240000.0 / 188 / 16000;
    EXPECT_DOUBLE_EQ(result->frameDuration, frameDuration);
    // The second window starts at sample 208000, so 112000 samples remain, which round up to 88
    // frames. The windows share 32000 samples, or 25 frames: 188 + 88 - 25 = 251, one more than
    // the 250 levels put in.
    EXPECT_EQ(result->totalFrames, 188 + (320000 - 208000 + 1279) / 1280 - 25);
    ASSERT_EQ(result->detections.size(), 1u);
    const KeywordDetection& found = result->detections.front();
    EXPECT_EQ(found.term.text, "Kubernetes");
    // Every emitted row costs, and waiting in the leading blank is free: the best match takes one row per
    // token, 3 at frame 101, 5 at 102 and 7 at 103, and completes at once.
    const float hit = 10.0F - std::log(std::exp(10.0F) + 16.0F);
    // One column at level 10 against sixteen at 0 gives about -0.0007 after the log-softmax. Three
    // such rows divided by three tokens give the same value again.
    EXPECT_NEAR(found.score, hit, 1e-5);
    EXPECT_EQ(found.startFrame, 101);
    EXPECT_EQ(found.endFrame, 104);
    EXPECT_DOUBLE_EQ(found.startTime, 101 * frameDuration);
    EXPECT_EQ(found.totalFrames, result->totalFrames);

    // The same matrix again, scored in a window: frames in the whole matrix's coordinates.
    const std::vector<std::int64_t> ids{3, 5, 7};
    // A view into the values held by result, which has to stay alive while the windows are scored.
    const LogProbMatrix matrix = result->logProbs->matrix();
    // Bounds beyond the matrix are cut to it, so this window covers every row and must reproduce
    // the detection.
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, ids, -5, 100000), (WindowScore{101, 104, found.score}));
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, ids, 95, 110), (WindowScore{101, 104, found.score}));
    const float never = -std::numeric_limits<float>::infinity();
    // An empty window, one with fewer frames than tokens, and an empty token list all answer
    // alike: the window's start as both frames, and minus infinity as the score.
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, ids, 50, 50), (WindowScore{50, 50, never}));
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, ids, 50, 52), (WindowScore{50, 50, never}));
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, {}, 50, 60), (WindowScore{50, 50, never}));
    // A repeated token needs a blank between its frames: two frames hold no path, and that is no score.
    EXPECT_EQ(spotter.scoreTokensInWindow(matrix, std::vector<std::int64_t>{3, 3}, 50, 52),
              (WindowScore{50, 50, never}));
}

TEST_F(CtcKeywordSpotting, TermsThresholdsAndEmptyAudio) {
    const CtcKeywordSpotter spotter(s_models, 16);
    const auto empty = spotter.spotKeywordsWithLogProbs({}, CustomVocabularyContext({}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->detections.empty());
    EXPECT_EQ(empty->frameDuration, 0);
    // Empty audio is a success without a matrix, so logProbs has to be tested before it is used.
    EXPECT_FALSE(empty->logProbs);

    // A matrix of 60 rows, built by hand: tokens 1 to 8 at rows 20 to 27, each with log-probability -2.
    auto matrix = std::make_shared<CtcLogProbResult>();
    matrix->rowStride = 17;
    matrix->totalFrames = 60;
    matrix->values.assign(60 * 17, -50.0F);
    for (int row = 0; row < 60; ++row) matrix->row(row)[16] = 0.0F;
    for (int k = 1; k <= 8; ++k) {
        // Column 16 is the cheap silence column in the other rows. Raising its cost here leaves
        // the row's token as the only cheap choice.
        matrix->row(19 + k)[16] = -50.0F;
        matrix->row(19 + k)[k] = -2.0F;
    }
    const std::vector<std::int64_t> eight{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        CustomVocabularyTerm term;
        std::optional<float> minScore;
        bool found;
    };
    // Each matching token costs -2, so the average is -2 whatever the term's length: it passes
    // -6.5, fails -1.5, and just passes a minimum of -2, because equality is enough. "AI" and
    // "Plain" both carry the ids 1 and 2, so two ids are not too few in themselves.
    const Case cases[] = {
        {"eight tokens at the default -15", term("Eightfold", eight), std::nullopt, true},
        {"a given -1.5 relaxes to -6.5 for eight tokens", term("Eightfold", eight), -1.5F, true},
        {"a given -1.5 for three tokens stays -1.5", term("Three", {1, 2, 3}), -1.5F, false},
        {"a given -2 for three tokens", term("Three", {1, 2, 3}), -2.0F, true},
        {"a term shorter than the minimum length", term("AI", {1, 2}), std::nullopt, false},
        {"an empty CTC list wins over token ids",
         CustomVocabularyTerm("Empty", std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2},
                              std::vector<std::int64_t>{}),
         std::nullopt, false},
        {"token ids when there is no CTC list",
         CustomVocabularyTerm("Plain", std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2}), std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            spotter.spotKeywordsFromLogProbs(matrix, 0.08, CustomVocabularyContext({c.term}), c.minScore);
        EXPECT_EQ(result.detections.size(), c.found ? 1u : 0u);
        if (!result.detections.empty()) {
            // Every term that is found begins with token 1, which sits at row 20.
            EXPECT_EQ(result.detections[0].startFrame, 20);
            EXPECT_DOUBLE_EQ(result.detections[0].startTime, 20 * 0.08);
            EXPECT_DOUBLE_EQ(result.detections[0].endTime, result.detections[0].endFrame * 0.08);
        }
    }
}

TEST_F(CtcKeywordSpotting, TheCanaryBoosterReplacesOrInsertsSpottedTerms) {
    // 60 frames (4.8 s): the term's tokens 3, 5, 7 at frames 30 to 32 (from 2.36 s).
    std::vector<int> frames(60, 0);
    frames[30] = 3;
    frames[31] = 5;
    frames[32] = 7;
    const std::vector<float> audio = testing::levels_audio(frames);
    const CustomVocabularyContext vocabulary({term("Kubernetes", {3, 5, 7}), term("Absent", {9, 10, 11})});
    CanaryKeywordBooster booster{CtcKeywordSpotter(s_models, 16), nullptr, -5.0F, 0.5F, 0.97F, false, -5.0F};
    struct Case {
        const char* name;
        std::string transcript;
        float minSimilarity;
        bool insertOnMiss;
        CanaryKeywordBooster::Result want;
    };
    // In the expected results the first list names the terms spotted in the audio, the second
    // those written into the text; a term already present appears only in the first. Once
    // something is spotted, runs of spaces collapse even if no word changes. For the insertion,
    // 1.97 counts as word position 2, so the term follows "we run".
    const Case cases[] = {
        {"the most similar word replaced",
         "we  run kubernetis, daily",
         0.5F,
         false,
         {"we run Kubernetes daily", {"Kubernetes"}, {"Kubernetes"}}},
        {"already in the text", "we run KUBERNETES daily", 0.5F, true, {"we run KUBERNETES daily", {"Kubernetes"}, {}}},
        {"too far to replace: inserted by time (2.36 / 4.8 x 4 = 1.97)",
         "we run it daily",
         0.9F,
         true,
         {"we run Kubernetes it daily", {"Kubernetes"}, {"Kubernetes"}}},
        {"too far, no insertion", "we  run it daily ", 0.9F, false, {"we run it daily", {"Kubernetes"}, {}}},
        {"only spaces", "   ", 0.5F, true, {"", {"Kubernetes"}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One booster serves all the cases, so both settings are assigned each time; otherwise a
        // case would inherit those of the one before.
        booster.minSimilarity = c.minSimilarity;
        booster.insertOnMiss = c.insertOnMiss;
        const auto result = booster.boost(c.transcript, audio, vocabulary);
        ASSERT_TRUE(result) << result.error().errorDescription();
        EXPECT_EQ(*result, c.want);
    }
    // Nothing spotted above the minimum: the transcript byte for byte.
    booster.minScore = 1.0F;
    // Log-probabilities do not exceed 0, so no score can reach 1. The double space survives here,
    // unlike in the cases above where a term was spotted.
    const auto none = booster.boost("we  run", audio, vocabulary);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (CanaryKeywordBooster::Result{"we  run", {}, {}}));
}

}  // namespace
}  // namespace tessary::brenvale
