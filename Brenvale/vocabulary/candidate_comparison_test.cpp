/*
 * Exercises term replacement from the acoustic comparison of one candidate up to the entry points
 * that rescore a whole transcript, on hand-written log-probability matrices. One fixture loads a
 * small tokenizer and a rescorer once for its tests; its helpers supply a matrix, a candidate and
 * word timings that agree on frames 10 to 12. Each test changes one of these, runs a comparison, a
 * pass or an entry point, and checks the text, the scores, or the evidence left in a recorder.
 * Tests that need a vocabulary set it on their own copy of the rescorer and rebuild the normalised
 * forms from it. The plain tests after the fixture's check the lexical and span helpers with no
 * model loaded.
 */
#include "Brenvale/vocabulary/candidate_comparison.hpp"
#include "Brenvale/vocabulary/rescorer_entry_points.hpp"
#include "Brenvale/vocabulary/rescoring_pass.hpp"
#include "Brenvale/vocabulary/spotter_rescue.hpp"
#include "Brenvale/vocabulary/term_centric_pass.hpp"
#include "Brenvale/vocabulary/test_ctc_models.hpp"
#include "Brenvale/vocabulary/word_centric_pass.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::brenvale {
// Apart from the helpers of the recognizers' other test files, with which it shares unity batches.
namespace candidate_comparison_test {
namespace {

using namespace VocabularyRescorer;
using VocabularyRescorer::WordTiming;

// "Kubernetes" is ▁ku ber netes (1, 2, 3); "cooper netties" is ▁cooper ▁net ties (4, 5, 6); "cubernetis" is ▁cu
// ber net is (7, 2, 8, 9); "data frame" is ▁data ▁frame (10, 11); the blank is 16. The words the tests hear
// spell in tokens of their own, so their scores are alignments of those tokens.
const char* const kComparisonTokenizer = R"({"model": {"type": "BPE",
  "vocab": {"<unk>": 0, "\u2581ku": 1, "ber": 2, "netes": 3, "\u2581cooper": 4, "\u2581net": 5, "ties": 6,
            "\u2581cu": 7, "net": 8, "is": 9, "\u2581data": 10, "\u2581frame": 11},
  "merges": ["\u2581 k", "\u2581k u", "b e", "be r", "n e", "ne t", "net e", "nete s", "c o", "co o", "coo p",
             "coop e", "coope r", "\u2581 cooper", "\u2581 net", "t i", "ti e", "tie s", "\u2581 c", "\u2581c u",
             "i s", "\u2581 d", "\u2581d a", "\u2581da t", "\u2581dat a", "\u2581 f", "\u2581f r", "\u2581fr a",
             "\u2581fra m", "\u2581fram e"]}})";

constexpr double kFrame = 0.08;

// The matrix, candidate and word helpers depend on one another: the tokens placed at frames 10 to
// 12 fall inside the candidate's default 0.8 to 1.04 s, and the two words divide that same time
// between them. Moving one means moving the others.
class CandidateComparison : public ::testing::Test {
protected:
    // Runs once for the suite, since the tests only read the loaded rescorer or copy it.
    static void SetUpTestSuite() {
        s_folder = std::make_unique<test_support::TemporaryFolder>("comparison");
        ASSERT_TRUE(testing::write_scripted_ctc_models(s_folder->path()));
        // The tokenizer has to be in the folder before the rescorer is created from that path
        // below, because the token numbers used throughout come from it.
        s_folder->write("tokenizer.json", kComparisonTokenizer);
        auto models = CtcModels::loadDirect(s_folder->path(), CtcModelVariant::ctc110m);
        ASSERT_TRUE(models);
        // The blank id 16 given here must match the column that `matrix` fills for silence; with
        // another id the silent frames would no longer read as blank.
        const CtcKeywordSpotter spotter(std::make_shared<const CtcModels>(std::move(*models)), 16);
        // Created with an empty vocabulary, so a test that wants terms found sets them itself, and
        // one that compares a single candidate is not touched by any.
        auto rescorer =
            Rescorer::create(spotter, CustomVocabularyContext({}), Config::defaultConfig(), s_folder->path());
        ASSERT_TRUE(rescorer);
        s_rescorer = std::make_unique<Rescorer>(std::move(*rescorer));
    }
    // The rescorer is released before the folder it was loaded from, and both at the end of the
    // suite rather than during static destruction at exit.
    static void TearDownTestSuite() {
        s_rescorer.reset();
        s_folder.reset();
    }

    // 30 frames of silence; the listed tokens at their frames with the given log-probability.
    static std::vector<float> matrix(const std::vector<std::tuple<int, int, float>>& tokens) {
        // One row of 17 values per frame: columns 0 to 15 for tokens, 16 for the blank. The value
        // for token t at frame f is at f * 17 + t. Whatever is not set later stays at -10, which
        // is what an unheard token scores.
        std::vector<float> values(30 * 17, -10.0F);
        // Silence makes the blank nearly certain, so frames around the listed tokens cost an
        // alignment almost nothing.
        for (int frame = 0; frame < 30; ++frame) values[frame * 17 + 16] = -0.001F;
        for (const auto& [frame, token, value] : tokens) {
            // The blank drops to -5 where a token is listed, so that the token at -0.1 or -1.0 is
            // the better choice in that frame. The blank is written first, so a listed token 16
            // would keep its own value.
            values[frame * 17 + 16] = -5.0F;
            values[frame * 17 + token] = value;
        }
        return values;
    }

    // Aggregate initialisation, so the values follow the declared order of the fields. The
    // similarity of 0.6 is deliberately middling: the gate tests raise it to 0.8 to see the boost
    // come back. With the default times the span is three frames, one for each of the term's
    // tokens.
    static CTCMatchCandidate candidate(double start = 0.8, double end = 1.04) {
        return {CandidateOrigin::termCentricMultiWord,
                "cooper netties",
                "Kubernetes",
                std::nullopt,
                {1, 2, 3},
                0.6F,
                2,
                {0, 1},
                std::nullopt,
                start,
                end};
    }
    // The token ranges are half-open: "cooper" is one token, {0, 1}, and "netties" two, {1, 3}.
    // Both words get the same confidence, and without an argument they have none.
    static std::vector<WordTiming> words(std::optional<float> confidence = std::nullopt) {
        return {{"cooper", 0.8, 0.88, IndexRange{0, 1}, confidence},
                {"netties", 0.88, 1.04, IndexRange{1, 3}, confidence}};
    }

    // Shared by the tests of the suite, so a change made through the pointer would reach later
    // tests; a test that alters vocabulary or configuration works on a copy.
    static std::unique_ptr<test_support::TemporaryFolder> s_folder;
    static std::unique_ptr<Rescorer> s_rescorer;
};
std::unique_ptr<test_support::TemporaryFolder> CandidateComparison::s_folder;
std::unique_ptr<Rescorer> CandidateComparison::s_rescorer;

TEST_F(CandidateComparison, TheBoostedTermMustBeatTheHeardWords) {
    // These four encodings are preconditions for the matrices: a change in the merges would give
    // other ids, and the scores expected below would then be read from the wrong columns.
    ASSERT_EQ(s_rescorer->ctcTokenizer->encode("Kubernetes"), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_EQ(s_rescorer->ctcTokenizer->encode("cooper netties"), (std::vector<std::int64_t>{4, 5, 6}));
    ASSERT_EQ(s_rescorer->ctcTokenizer->encode("cubernetis"), (std::vector<std::int64_t>{7, 2, 8, 9}));
    ASSERT_EQ(s_rescorer->ctcTokenizer->encode("data frame"), (std::vector<std::int64_t>{10, 11}));
    // The term's three tokens stand one per frame at frames 10, 11 and 12, inside the candidate's
    // span.
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const LogProbMatrix carriesTerm{term, 17, 30};
    const CTCMatchResult replaced =
        compareCandidate(*s_rescorer, candidate(), words(), {}, carriesTerm, kFrame, 3.0F, 0.1);
    EXPECT_TRUE(replaced.shouldReplace);
    EXPECT_TRUE(replaced.comparisonWasPerformed);
    EXPECT_EQ(replaced.replacement, "Kubernetes");
    // The raw score is the mean over the tokens, before the boost: three tokens at -0.1 give -0.1,
    // not -0.3. The heard words' tokens 4, 5 and 6 are nowhere in the matrix, so theirs is the -10
    // background.
    EXPECT_NEAR(*replaced.rawVocabularyCTCScore, -0.1F, 1e-5);
    EXPECT_NEAR(*replaced.rawOriginalCTCScore, -10.0F, 1e-5);
    EXPECT_EQ(replaced.effectiveBoost, 3.0F);
    // The reason shows the boosted term against the unboosted original: -0.1 + 3.0 = 2.90 against
    // -10.00.
    EXPECT_EQ(replaced.reason, "CTC-vs-CTC (multi-word): 'Kubernetes'=2.90 > 'cooper netties'=-10.00");
    // Half-open and without the margin: 0.8 / 0.08 = 10 and 1.04 / 0.08 = 13, one past the last
    // token's frame.
    EXPECT_EQ(replaced.acousticFrameRange, (IndexRange{10, 13}));
    EXPECT_EQ(replaced.sourceFrameRange, (IndexRange{10, 13}));

    // The audio carries the heard words: they stay.
    const auto heard = matrix({{10, 4, -0.1F}, {11, 5, -0.1F}, {12, 6, -0.1F}});
    const CTCMatchResult kept =
        compareCandidate(*s_rescorer, candidate(), words(), {}, {heard, 17, 30}, kFrame, 3.0F, 0.1);
    // The roles are reversed: the term now scores -10 + 3.0 = -7.00, which does not reach the
    // original's -0.10. A boost lifts a term that is close, not one the audio does not carry.
    EXPECT_FALSE(kept.shouldReplace);
    EXPECT_TRUE(kept.comparisonWasPerformed);
    EXPECT_EQ(kept.reason, "CTC-vs-CTC (multi-word): 'Kubernetes'=-7.00 <= 'cooper netties'=-0.10");

    // A tie keeps the original.
    const auto both = matrix({{10, 1, -1.0F}, {11, 2, -1.0F}, {12, 3, -1.0F}});
    std::vector<float> tie = both;
    // Puts the original's tokens 4, 5 and 6 at the same frames and value as the term's 1, 2 and 3.
    // With a boost of 0 both sides score -1.0, and equality is not enough to replace.
    for (int k = 0; k < 3; ++k) tie[(10 + k) * 17 + 4 + k] = -1.0F;
    const CTCMatchResult even =
        compareCandidate(*s_rescorer, candidate(), words(), {}, {tie, 17, 30}, kFrame, 0.0F, 0.1);
    EXPECT_FALSE(even.shouldReplace);
    EXPECT_NE(even.reason.find("<="), std::string::npos);
}

TEST_F(CandidateComparison, NoFiniteEvidenceNoReplacement) {
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const LogProbMatrix carriesTerm{term, 17, 30};
    // "net net" is ▁net ▁net: a repeated token needs a blank between its two frames, so two frames hold no
    // path for it, and the programme's sums come to a huge negative number rather than infinity.
    CTCMatchCandidate repeated = candidate(0.8, 0.96);
    // With no margin the window from 0.8 to 0.96 s is exactly frames 10 and 11, while ▁net ▁net
    // needs three: token, blank, token.
    repeated.originalPhrase = "net net";
    repeated.vocabTokens = {1, 2};
    // The mirror case: "cooper net" is two different tokens and fits in two frames, but the term's
    // repeated token 1 does not. So the original has a score while the comparison as a whole still
    // has none.
    CTCMatchCandidate stuttered = candidate(0.8, 0.96);
    stuttered.originalPhrase = "cooper net";
    stuttered.vocabTokens = {1, 1};
    // `originalAligned` says whether a raw score of the original is expected in the result even
    // though no comparison came of it.
    struct Case {
        const char* name;
        CTCMatchCandidate candidate;
        double frameDuration;
        double margin;
        bool originalAligned;
    };
    const Case cases[] = {
        // Two frames for three original tokens: the original cannot be scored.
        {"an original window shorter than its tokens", candidate(0.8, 0.96), kFrame, 0.0, false},
        {"an original phrase with no path through its window", repeated, kFrame, 0.0, false},
        {"a term with no path through its window", stuttered, kFrame, 0.0, true},
        {"no frame duration", candidate(), 0.0, 0.1, false},
        {"a negative frame duration", candidate(), -0.08, 0.1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTCMatchResult result =
            compareCandidate(*s_rescorer, c.candidate, words(), {}, carriesTerm, c.frameDuration, 3.0F, c.margin);
        // Missing evidence is told apart from a lost comparison: both leave `shouldReplace` false,
        // but only here is `comparisonWasPerformed` false as well.
        EXPECT_FALSE(result.shouldReplace);
        EXPECT_FALSE(result.comparisonWasPerformed);
        EXPECT_EQ(result.reason, "CTC comparison unavailable: required finite score evidence was missing");
        // Whatever is recorded is a score of an alignment; nothing at or below the floor.
        EXPECT_EQ(result.rawOriginalCTCScore.has_value(), c.originalAligned);
        // An absent score counts as 0 and passes, so this checks only the scores that were
        // recorded.
        for (const std::optional<float>& score : {result.rawOriginalCTCScore, result.rawVocabularyCTCScore})
            EXPECT_GT(score.value_or(0.0F), CtcDPAlgorithm::kAlignedScoreFloor);
    }
}

TEST_F(CandidateComparison, GatesCutTheBoost) {
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const LogProbMatrix m{term, 17, 30};
    // Words the recogniser is sure of, a weak lexical match: no positive boost.
    EXPECT_EQ(compareCandidate(*s_rescorer, candidate(), words(0.995F), {}, m, kFrame, 3.0F, 0.1).effectiveBoost, 0.0F);
    // The same confident words with similarity 0.8 instead of 0.6 keep the full boost: a close
    // spelling outweighs the recogniser's confidence.
    CTCMatchCandidate strong = candidate();
    strong.similarity = 0.8F;
    EXPECT_EQ(compareCandidate(*s_rescorer, strong, words(0.995F), {}, m, kFrame, 3.0F, 0.1).effectiveBoost, 3.0F);
    // The confidence gate needs a value for each word of the span. With one of the two missing it
    // does not close, and the full 3.0 is applied.
    std::vector<WordTiming> unsure = words(0.995F);
    unsure[1].minConfidence.reset();
    EXPECT_EQ(compareCandidate(*s_rescorer, candidate(), unsure, {}, m, kFrame, 3.0F, 0.1).effectiveBoost, 3.0F);
    // A negative weight stays negative under a gate.
    EXPECT_EQ(compareCandidate(*s_rescorer, candidate(), words(0.995F), {}, m, kFrame, -2.0F, 0.1).effectiveBoost,
              -2.0F);
}

// Follows candidates through a pass: `offer` compares and records, and the text is changed only by
// `finish`. The same frame with a probe flag, and the early exits, are checked afterwards.
TEST_F(CandidateComparison, APassFrameComparesRecordsAndApplies) {
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    PassInput input{"cooper netties, rocks",
                    {{"cooper", 0.8, 0.88, IndexRange{0, 1}, std::nullopt},
                     {"netties,", 0.88, 1.04, IndexRange{1, 3}, std::nullopt},
                     {"rocks", 1.2, 1.5, IndexRange{3, 4}, std::nullopt}},
                    {term, 17, 30},
                    kFrame,
                    3.0F,
                    0.1,
                    0.5F};
    // The base words keep their punctuation as it stands in the transcript; aligning them with the
    // text gives the byte ranges that the evidence is checked against below.
    EvidenceRecorder recorder{input.transcript, {"cooper", "netties,", "rocks"}, {}, {}};
    recorder.wordUTF8Ranges = alignWords(recorder.baseWords, recorder.baseText);
    PassFrame frame(*s_rescorer, input, &recorder, nullptr);
    CTCMatchCandidate heard = candidate();
    // Joins {0, 1} and {1, 3} to {0, 3}, which is expected again in the recorded evidence.
    heard.tokenRange = spanTokenRange(heard.spanIndices, input.wordTimings);
    // False although this candidate wins: the return value tells the caller whether to stop, and
    // outside a probe the pass goes on to further candidates.
    EXPECT_FALSE(frame.offer(heard));
    // Five frames for the six tokens of "rocks": no evidence, recorded as such.
    EXPECT_FALSE(frame.offer({CandidateOrigin::termCentricSingleWord,
                              "rocks",
                              "Kubernetes",
                              std::nullopt,
                              {1, 2, 3},
                              0.6F,
                              1,
                              {2},
                              IndexRange{3, 4},
                              1.2,
                              1.5}));
    const RescoreOutput output = frame.finish();
    // The comma belonged to the word "netties," and survives the replacement, as does the rest of
    // the text.
    EXPECT_EQ(output.text, "Kubernetes, rocks");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_TRUE(std::isfinite(output.replacements[0].originalScore));
    // Both offers leave a record, numbered in the order they were made, although only one became a
    // replacement.
    ASSERT_EQ(recorder.candidates.size(), 2u);
    const CandidateEvidence& applied = recorder.candidates[0];
    EXPECT_EQ(applied.candidateID, 0);
    EXPECT_EQ(applied.legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(applied.wordRange, (IndexRange{0, 2}));
    EXPECT_EQ(applied.tokenRange, (IndexRange{0, 3}));
    // "cooper netties" is 6 + 1 + 7 = 14 bytes, so the recorded range ends before the comma.
    EXPECT_EQ(applied.baseTextUTF8Range, (IndexRange{0, 14}));
    const CandidateEvidence& missing = recorder.candidates[1];
    EXPECT_EQ(missing.candidateID, 1);
    EXPECT_EQ(missing.legacyOutcome, LegacyApplicationOutcome::unavailableEvidence);
    EXPECT_FALSE(missing.comparisonPassed);
    EXPECT_FALSE(missing.rawOriginalCTCScore);
    EXPECT_EQ(missing.reason, "CTC comparison unavailable: required finite score evidence was missing");

    // A probe stops at the first candidate that passes the gate, scoring nothing.
    bool probe = false;
    // With a probe flag the same candidate makes `offer` return true and sets the flag, which lets
    // a caller end its search early.
    PassFrame probing(*s_rescorer, input, nullptr, &probe);
    EXPECT_TRUE(probing.offer(heard));
    EXPECT_TRUE(probe);
    EXPECT_EQ(probing.unchanged().text, input.transcript);

    // Nothing to run: the transcript comes back as it was, not rebuilt.
    PassInput empty = input;
    // The double space shows whether the text was passed through; joining the words again with
    // single spaces would lose it.
    empty.transcript = "cooper  netties";
    empty.logProbs = {};
    EXPECT_EQ(PassFrame::earlyExit(empty, nullptr)->text, "cooper  netties");
    // A probe scores nothing, so missing log-probabilities do not end it. Missing words do, as the
    // next check shows, since there is then nothing to search.
    EXPECT_FALSE(PassFrame::earlyExit(empty, &probe));
    empty.wordTimings.clear();
    EXPECT_TRUE(PassFrame::earlyExit(empty, &probe));
}

TEST_F(CandidateComparison, TheWordCentricPassReplacesAMisheardWord) {
    const CustomVocabularyTerm kubernetes("Kubernetes", std::nullopt, std::nullopt, std::nullopt,
                                          std::vector<std::int64_t>{1, 2, 3});
    // A copy, so the vocabulary and the search setting made here do not leak into the other tests.
    Rescorer rescorer = *s_rescorer;
    rescorer.vocabulary =
        CustomVocabularyContext({kubernetes, CustomVocabularyTerm("Kub", std::nullopt, std::nullopt, std::nullopt,
                                                                  std::vector<std::int64_t>{1})});
    // Derived from the vocabulary, so it has to be rebuilt whenever the terms change; otherwise
    // the search would run on the forms of the old ones.
    rescorer.normalizedTermForms = buildNormalizedTermForms(rescorer.vocabulary.terms());
    rescorer.useBKTree = true;
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    // "cubernetis" runs from 0.4 to 1.04 s, frames 5 to 13, and so contains the term's frames. It
    // shares only token 2 with the matrix; its other tokens are at -10.
    const PassInput input{"the cubernetis rocks",
                          {{"the", 0.0, 0.3, IndexRange{0, 1}, std::nullopt},
                           {"cubernetis", 0.4, 1.04, IndexRange{1, 4}, std::nullopt},
                           {"rocks", 1.2, 1.5, IndexRange{4, 5}, std::nullopt}},
                          {term, 17, 30},
                          kFrame,
                          3.0F,
                          0.1,
                          0.5F};
    EvidenceRecorder recorder{input.transcript, {"the", "cubernetis", "rocks"}, {}, {}};
    const RescoreOutput output = rescoreWordCentric(rescorer, input, &recorder, nullptr);
    EXPECT_EQ(output.text, "the Kubernetes rocks");
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0].originalWord, "cubernetis");
    ASSERT_FALSE(recorder.candidates.empty());
    EXPECT_EQ(recorder.candidates[0].origin, CandidateOrigin::wordCentric);
    EXPECT_EQ(recorder.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);

    // A probe stops at that candidate; a word that already reads as the term is never proposed.
    bool probe = false;
    // A probe returns the transcript untouched; its answer is the flag.
    EXPECT_EQ(rescoreWordCentric(rescorer, input, nullptr, &probe).text, input.transcript);
    EXPECT_TRUE(probe);
    PassInput spelled = input;
    // The transcript and the word timing both hold the word, so they are changed together.
    spelled.transcript = "the kubernetes's rocks";
    spelled.wordTimings[1].word = "kubernetes's";
    probe = false;
    static_cast<void>(rescoreWordCentric(rescorer, spelled, nullptr, &probe));
    EXPECT_FALSE(probe);
}

TEST_F(CandidateComparison, TheTermCentricPassJoinsASplitCompound) {
    Rescorer rescorer = *s_rescorer;
    // Sets the terms and then everything derived from them. The set of normalised spellings is
    // cleared first, or the terms of the previous step would still count as vocabulary.
    const auto withTerms = [&](std::vector<CustomVocabularyTerm> terms) {
        rescorer.vocabulary = CustomVocabularyContext(std::move(terms));
        rescorer.normalizedTermForms = buildNormalizedTermForms(rescorer.vocabulary.terms());
        rescorer.vocabularyNormalizedSet.clear();
        for (const auto& [key, forms] : rescorer.normalizedTermForms)
            for (const NormalizedForm& form : forms) rescorer.vocabularyNormalizedSet.insert(form.normalized);
    };
    const auto ids = std::vector<std::int64_t>{1, 2, 3};
    withTerms({CustomVocabularyTerm("DataFrame", std::nullopt, std::nullopt, std::nullopt, ids)});
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const PassInput input{"data frame rocks",
                          {{"data", 0.2, 0.6, IndexRange{0, 1}, std::nullopt},
                           {"frame", 0.6, 1.2, IndexRange{1, 2}, std::nullopt},
                           {"rocks", 1.3, 1.6, IndexRange{2, 3}, std::nullopt}},
                          {term, 17, 30},
                          kFrame,
                          3.0F,
                          0.1,
                          0.5F};
    EvidenceRecorder recorder{input.transcript, {"data", "frame", "rocks"}, {}, {}};
    const RescoreOutput output = rescoreTermCentric(rescorer, input, &recorder, nullptr);
    EXPECT_EQ(output.text, "DataFrame rocks");
    ASSERT_FALSE(recorder.candidates.empty());
    EXPECT_EQ(recorder.candidates[0].origin, CandidateOrigin::termCentricSingleWord);
    // Two words were joined for a term of one word: "data" + "frame" equals the normalised
    // "dataframe", hence the similarity of 1.0 below. The origin names the kind of term, not the
    // length of the span.
    EXPECT_EQ(recorder.candidates[0].wordRange, (IndexRange{0, 2}));
    EXPECT_EQ(recorder.candidates[0].similarity, 1.0F);

    // The lexical searches alone (the audio carries the term, so the rescue would find it).
    rescorer.config.spotterRescueEnabled = false;
    // A term text of three characters tries no concatenation.
    withTerms({CustomVocabularyTerm("Dfm", std::nullopt, std::nullopt, std::nullopt, ids)});
    // "d" + "fm" would spell "dfm" exactly, so the flag stays clear because of the term's length
    // and not because the spelling differs.
    PassInput split = input;
    split.transcript = "d fm";
    split.wordTimings = {{"d", 0.2, 0.6, IndexRange{0, 1}, std::nullopt},
                         {"fm", 0.6, 1.2, IndexRange{1, 2}, std::nullopt}};
    bool probe = false;
    static_cast<void>(rescoreTermCentric(rescorer, split, nullptr, &probe));
    EXPECT_FALSE(probe);

    // A two-word form is searched in a hyphenated word, not in a run-together one.
    withTerms({CustomVocabularyTerm("New York", std::nullopt, std::nullopt, std::nullopt, ids)});
    // Only the word timings are replaced and the transcript keeps its old text, so the differing
    // results below come from the words in the timings.
    PassInput hyphen = input;
    hyphen.wordTimings = {{"new-york", 0.2, 1.2, IndexRange{0, 2}, std::nullopt}};
    probe = false;
    static_cast<void>(rescoreTermCentric(rescorer, hyphen, nullptr, &probe));
    EXPECT_TRUE(probe);
    hyphen.wordTimings[0].word = "newyork";
    probe = false;
    static_cast<void>(rescoreTermCentric(rescorer, hyphen, nullptr, &probe));
    EXPECT_FALSE(probe);
}

TEST_F(CandidateComparison, EntryPointsRescoreEvaluateAndProbe) {
    Rescorer rescorer = *s_rescorer;
    // A leading ▁ begins a new word, so these three tokens make three words.
    const std::vector<TokenTiming> tokens{
        {"\u2581data", 0, 0.2, 0.6, 0.9F}, {"\u2581frame", 0, 0.6, 1.2, 0.9F}, {"\u2581rocks", 0, 1.3, 1.6, 0.9F}};
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const LogProbMatrix m{term, 17, 30};
    // The shared rescorer's vocabulary is empty, so there is nothing to look for and the text
    // comes back unmodified.
    EXPECT_FALSE(hasCTCRescoringCandidates(rescorer, "data frame rocks", tokens, 0.5F));
    const RescoreOutput none = ctcTokenRescore(rescorer, "data frame rocks", tokens, m, kFrame, 3.0F, 0.1, 0.5F);
    EXPECT_EQ(none.text, "data frame rocks");
    EXPECT_FALSE(none.wasModified);

    std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm("DataFrame", std::nullopt, std::nullopt, std::nullopt,
                                                                 std::vector<std::int64_t>{1, 2, 3})};
    rescorer.vocabulary = CustomVocabularyContext(terms);
    rescorer.normalizedTermForms = buildNormalizedTermForms(terms);
    // The term would match, but without token timings there are no words to place it on.
    EXPECT_FALSE(hasCTCRescoringCandidates(rescorer, "data frame rocks", {}, 0.5F));
    // A small vocabulary may be found by the spotter rescue in the audio alone: worth the log-probabilities.
    EXPECT_TRUE(hasCTCRescoringCandidates(rescorer, "zzz", {{"\u2581zzz", 0, 0, 1, 0.9F}}, 0.5F));
    // Ten more terms make eleven, enough that the rescue alone no longer justifies the
    // log-probabilities. The answer now depends on the lexical probe: "zzz" resembles no term,
    // "data frame" does.
    for (int i = 0; i < 10; ++i)
        terms.emplace_back("Unrelated" + std::string(1, static_cast<char>('a' + i)), std::nullopt, std::nullopt,
                           std::nullopt, std::vector<std::int64_t>{4});
    rescorer.vocabulary = CustomVocabularyContext(terms);
    rescorer.normalizedTermForms = buildNormalizedTermForms(terms);
    EXPECT_FALSE(hasCTCRescoringCandidates(rescorer, "zzz", {{"\u2581zzz", 0, 0, 1, 0.9F}}, 0.5F));  // it probes
    EXPECT_TRUE(hasCTCRescoringCandidates(rescorer, "data frame rocks", tokens, 0.5F));

    EXPECT_EQ(ctcTokenRescore(rescorer, "data frame rocks", tokens, m, kFrame, 3.0F, 0.1, 0.5F).text,
              "DataFrame rocks");
    const CandidateEvidenceOutput evidence =
        ctcTokenEvaluateCandidates(rescorer, "data frame rocks", tokens, m, kFrame, 3.0F, 0.1, 0.5F);
    EXPECT_EQ(evidence.baseText, "data frame rocks");
    EXPECT_EQ(evidence.baseWords, (std::vector<std::string>{"data", "frame", "rocks"}));
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].candidateID, 0);
    // "data frame" is 4 + 1 + 5 = 10 bytes. The evaluation reports the range in the base text, not
    // in the rescored one.
    EXPECT_EQ(evidence.candidates[0].baseTextUTF8Range, (IndexRange{0, 10}));
    EXPECT_EQ(evidence.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
}

TEST_F(CandidateComparison, TheSpotterRescueReplacesWordsThatLookNothingLikeTheTerm) {
    // The audio carries Kubernetes where the transducer heard "cooper netties"; the spelling is too far for the
    // lexical search (0.54 < 0.55), so the spotter finds it and the comparison proves it.
    Rescorer rescorer = *s_rescorer;
    const std::vector<CustomVocabularyTerm> terms{CustomVocabularyTerm(
        "Kubernetes", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2, 3})};
    rescorer.vocabulary = CustomVocabularyContext(terms);
    rescorer.normalizedTermForms = buildNormalizedTermForms(terms);
    // "▁net" and "ties" form one word, because "ties" has no boundary mark: "netties" runs from
    // 0.88 to 1.04 s. With "cooper" it covers the term's three frames exactly.
    const std::vector<TokenTiming> tokens{{"\u2581cooper", 4, 0.8, 0.88, 0.6F},
                                          {"\u2581net", 5, 0.88, 0.96, 0.6F},
                                          {"ties", 6, 0.96, 1.04, 0.6F},
                                          {"\u2581rocks", 7, 1.3, 1.6, 0.9F}};
    const auto term = matrix({{10, 1, -0.1F}, {11, 2, -0.1F}, {12, 3, -0.1F}});
    const RescoreOutput replaced =
        ctcTokenRescore(rescorer, "cooper netties rocks", tokens, {term, 17, 30}, kFrame, 3.0F, 0.1, 0.5F);
    EXPECT_EQ(replaced.text, "Kubernetes rocks");
    ASSERT_EQ(replaced.replacements.size(), 1u);
    EXPECT_EQ(replaced.replacements[0].originalWord, "cooper netties");
    EXPECT_EQ(replaced.replacements[0].replacementWord, "Kubernetes");
    const CandidateEvidenceOutput evidence =
        ctcTokenEvaluateCandidates(rescorer, "cooper netties rocks", tokens, {term, 17, 30}, kFrame, 3.0F, 0.1, 0.5F);
    // A single candidate of rescue origin confirms that the lexical searches proposed nothing
    // here.
    ASSERT_EQ(evidence.candidates.size(), 1u);
    EXPECT_EQ(evidence.candidates[0].origin, CandidateOrigin::spotterRescue);

    // Where the audio carries the heard words, the text stays.
    const auto heard = matrix({{10, 4, -0.1F}, {11, 5, -0.1F}, {12, 6, -0.1F}});
    // The term has only -10 in this audio, so even with the boost of 3.0 it stays far below the
    // heard words' -0.1.
    const RescoreOutput kept =
        ctcTokenRescore(rescorer, "cooper netties rocks", tokens, {heard, 17, 30}, kFrame, 3.0F, 0.1, 0.5F);
    EXPECT_EQ(kept.text, "cooper netties rocks");
    EXPECT_FALSE(kept.wasModified);

    // Words that touch the term on either side were heard right and stay: "alpha" ends where the term's
    // first frame begins, "rocks" starts where its last frame ends.
    const std::vector<TokenTiming> fluent{{"\u2581alpha", 7, 0.4, 0.8, 0.9F},
                                          {"\u2581cooper", 4, 0.8, 0.88, 0.6F},
                                          {"\u2581net", 5, 0.88, 0.96, 0.6F},
                                          {"ties", 6, 0.96, 1.04, 0.6F},
                                          {"\u2581rocks", 7, 1.04, 1.6, 0.9F}};
    const RescoreOutput touching =
        ctcTokenRescore(rescorer, "alpha cooper netties rocks", fluent, {term, 17, 30}, kFrame, 3.0F, 0.1, 0.5F);
    // "alpha" ends at 0.8 s and "rocks" starts at 1.04 s, the very edges of the detection. Were
    // touching counted as overlap, both would be swallowed by the replacement.
    EXPECT_EQ(touching.text, "alpha Kubernetes rocks");
    ASSERT_EQ(touching.replacements.size(), 1u);
    EXPECT_EQ(touching.replacements[0].originalWord, "cooper netties");
}

TEST(SpotterRescueSpan, TheWordsUnderADetectionAndNotItsNeighbours) {
    // A detection of frames 10 to 12 at 80 ms: from 0.80 s up to 1.04 s. "alpha" before it, "cooper" and
    // "netties" under it, "rocks" after it; each case moves the neighbours' edges.
    struct Case {
        const char* name;
        double alphaEnd;
        double rocksStart;
        std::vector<std::int64_t> want;
    };
    // An overlap of 0.4 ms, as with 0.8004 against 0.80, is treated as touching and the neighbour
    // is left out. One of 0.04 s, half a frame, brings the neighbour into the span.
    const Case cases[] = {
        {"both neighbours touch the term", 0.80, 1.04, {1, 2}},
        {"a neighbour ends within a millisecond of the first frame", 0.8004, 1.0396, {1, 2}},
        {"one frame apart on both sides", 0.72, 1.12, {1, 2}},
        {"alpha reaches into the first frame", 0.84, 1.12, {0, 1, 2}},
        {"rocks starts inside the last frame", 0.72, 1.00, {1, 2, 3}},
        {"both reach in", 0.84, 1.00, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner words give way to the moved neighbours, so the four words stay in order and
        // never overlap each other.
        const std::vector<WordTiming> words{{"alpha", 0.4, c.alphaEnd, std::nullopt, std::nullopt},
                                            {"cooper", std::max(0.8, c.alphaEnd), 0.88, std::nullopt, std::nullopt},
                                            {"netties", 0.88, std::min(1.04, c.rocksStart), std::nullopt, std::nullopt},
                                            {"rocks", c.rocksStart, 1.6, std::nullopt, std::nullopt}};
        // The end is exclusive: the last detected frame is 12, so the detection lasts until frame
        // 13 begins, at 1.04 s.
        EXPECT_EQ(detectionWordIndices(words, 10 * kFrame, 13 * kFrame, 0.5), c.want);
    }

    // A detection over no word takes the nearest midpoint within the tolerance; one that only touches a word
    // covers none of it.
    const std::vector<WordTiming> apart{{"a", 0.0, 1.1, std::nullopt, std::nullopt},
                                        {"b", 1.7, 2.0, std::nullopt, std::nullopt}};
    // The detection's midpoint is 1.35 s; the words' are 0.55 and 1.85, so the second is nearer at
    // 0.5 s. That is just within the tolerance of 0.5 and outside 0.4.
    EXPECT_EQ(detectionWordIndices(apart, 1.2, 1.5, 0.5), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(detectionWordIndices(apart, 1.2, 1.5, 0.4).empty());
    // The first word ends at 1.1 s, where the detection starts, and is not taken for that. The
    // midpoint is now 1.3 s, the second word is 0.55 s away, and so 0.6 finds it and 0.5 does not.
    EXPECT_EQ(detectionWordIndices(apart, 1.1, 1.5, 0.6), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(detectionWordIndices(apart, 1.1, 1.5, 0.5).empty());
}

TEST(RescoringPassHelpers, TokenRangesReasonsAndBoundaries) {
    const std::vector<WordTiming> words{{"a", 0, 1, IndexRange{0, 2}, std::nullopt},
                                        {"b", 1, 2, IndexRange{2, 3}, std::nullopt},
                                        {"c", 2, 3, std::nullopt, std::nullopt},
                                        {"d", 3, 4, IndexRange{5, 6}, std::nullopt}};
    EXPECT_EQ(spanTokenRange({0, 1}, words), (IndexRange{0, 3}));
    // A span has a token range only if its words' ranges join without a gap. Word 2 has none;
    // words 0 and 3 leave tokens 2 to 5 uncovered. An empty span and an index past the last word
    // give no range either, rather than failing.
    EXPECT_EQ(spanTokenRange({1, 2}, words), std::nullopt);
    EXPECT_EQ(spanTokenRange({0, 3}, words), std::nullopt);
    EXPECT_EQ(spanTokenRange({}, words), std::nullopt);
    EXPECT_EQ(spanTokenRange({7}, words), std::nullopt);
    // A reason that quotes no scores is passed on. One that does is replaced by a fixed text,
    // chosen by the two flags, so that no numbers are shown when some of the scores were
    // unavailable.
    EXPECT_EQ(evidenceReason("No tokenizer available", true, true), "No tokenizer available");
    EXPECT_EQ(evidenceReason("CTC-vs-CTC: 'a'=1.00 > 'b'=0.00", true, true),
              "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(evidenceReason("CTC-vs-CTC: 'a'=1.00 <= 'b'=2.00", true, false),
              "CTC comparison rejected: one or more finite diagnostic scores were unavailable");
    EXPECT_EQ(evidenceReason("x > y", false, false),
              "CTC comparison unavailable: required finite score evidence was missing");
    EXPECT_TRUE(isWordBoundary("\u2581a"));
    EXPECT_TRUE(isWordBoundary(" a"));
    EXPECT_FALSE(isWordBoundary("a"));
    // Only one mark is removed, so a second one stays as part of the text.
    EXPECT_EQ(stripWordBoundaryPrefix("\u2581\u2581a"), "\u2581a");
    EXPECT_EQ(stripWordBoundaryPrefix("a"), "a");
}

TEST(CandidateComparisonHelpers, ScoringWindowKeepsClearOfExactOccurrences) {
    // Terms "Acme Cloud" and "Cloud"; the transcript "acne cloud" spells "cloud" exactly at word 1.
    const std::vector<WordTiming> words{{"acne", 0.0, 0.4, IndexRange{0, 1}, std::nullopt},
                                        {"cloud", 0.45, 0.8, IndexRange{1, 2}, std::nullopt}};
    CTCMatchCandidate acme{CandidateOrigin::termCentricSingleWord,
                           "acne",
                           "Acme Cloud",
                           std::nullopt,
                           {1},
                           0.6F,
                           1,
                           {0},
                           std::nullopt,
                           0.0,
                           0.4};
    const TermOccurrences occurrences{{"cloud", {IndexRange{1, 2}}}};
    // The span ends at 0.4 / 0.08 = frame 5 and the 0.1 s margin would add one more. "cloud"
    // starts at 0.45 s, within frame 5, so the window stops at 5 and the flag records that a
    // neighbour held it back.
    EXPECT_EQ(vocabularyScoringWindow(acme, words, occurrences, 100, kFrame, 0.1), (ScoringWindow{0, 5, true}));
    // A margin of 0.01 s is less than a frame and adds none. The window is the same, but the
    // occurrence did not limit it, so the flag is false.
    EXPECT_EQ(vocabularyScoringWindow(acme, words, occurrences, 100, kFrame, 0.01), (ScoringWindow{0, 5, false}));
    EXPECT_EQ(vocabularyScoringWindow(acme, words, {}, 100, kFrame, 0.1), (ScoringWindow{0, 6, false}));
    // A similarity of 1.0 is enough by itself, whatever the spelling of the two phrases.
    acme.similarity = 1.0F;
    EXPECT_TRUE(isNearExactMatch(acme));
    // The term already standing inside the span: an empty window.
    const TermOccurrences inside{{"acme cloud", {IndexRange{0, 1}}}};
    EXPECT_EQ(vocabularyScoringWindow(acme, words, inside, 100, kFrame, 0.1), (ScoringWindow{0, 0, false}));
}

TEST(CandidateComparisonHelpers, PossessivesCapitalsAndLexicalCloseness) {
    // The ending follows the original's last word and keeps its kind of apostrophe, while
    // punctuation after it is dropped. It is not added when the term already ends that way, as in
    // "Sara's", when "kubernete's" is only a misheard "Kubernetes", or when nothing stands before
    // the apostrophe.
    const std::tuple<const char*, const char*, const char*> possessives[] = {
        {"Sara", "sarah's", "Sara's"},
        {"Sara", "sarah\u2019s,", "Sara\u2019s"},
        {"Kubernetes", "kubernete's", "Kubernetes"},
        {"Jones", "jones'", "Jones'"},
        {"Acme", "'s", "Acme"},
        {"Acme", "acme", "Acme"},
        {"Sara's", "sarah's", "Sara's"},
        {"Cloud", "acme cloud's", "Cloud's"},
    };
    for (const auto& [term, original, want] : possessives) {
        SCOPED_TRACE(original);
        EXPECT_EQ(possessiveForm(term, original), want);
    }
    // Only the first character changes, so the inner capital of "eBook" is kept. With either side
    // empty the replacement comes back as it is.
    EXPECT_EQ(carryLeadingCapital("Ebook", "eBook"), "EBook");
    EXPECT_EQ(carryLeadingCapital("ebook", "eBook"), "eBook");
    EXPECT_EQ(carryLeadingCapital("", "eBook"), "eBook");
    EXPECT_EQ(carryLeadingCapital("Ebook", ""), "");
    // The first character may take more than one byte: "é" is two bytes in UTF-8 and is raised as
    // a whole.
    EXPECT_EQ(carryLeadingCapital("\u00c9clair", "\u00e9clat"), "\u00c9clat");

    CTCMatchCandidate c{
        CandidateOrigin::wordCentric, "kubernetis", "Kubernetes", std::nullopt, {1}, 0.5F, 1, {0}, std::nullopt, 0, 1};
    EXPECT_TRUE(isNearExactMatch(c));  // one edit
    EXPECT_TRUE(isStrongLexicalMatch(c));
    c.originalPhrase = "cooper netties";
    EXPECT_FALSE(isNearExactMatch(c));
    EXPECT_FALSE(isStrongLexicalMatch(c));
    // The phrase is compared with the matched alias too: "cooper netties" is one letter from
    // "cooper nettie", although the term itself is still far off.
    c.matchedAlias = "cooper nettie";
    EXPECT_TRUE(isNearExactMatch(c));
    c.originalPhrase = "Jones's";
    c.vocabTerm = "Jones";
    c.matchedAlias.reset();
    EXPECT_TRUE(isStrongLexicalMatch(c));  // the possessive ending does not count
}

}  // namespace
}  // namespace candidate_comparison_test
}  // namespace tessary::brenvale
