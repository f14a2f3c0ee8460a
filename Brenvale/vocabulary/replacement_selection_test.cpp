/*
 * Checks the selection rules on hand-built candidates, then a whole application on a five-word
 * transcript. A builder fills in the fields that sorting, placement and reporting read, and kept
 * candidates are compared as short labels in the order they were kept. The second test runs two
 * applications on the same words and lists, so the first must leave them unchanged for the later
 * expectations to hold.
 */
#include "Brenvale/vocabulary/replacement_selection.hpp"

#include <gtest/gtest.h>

namespace tessary::brenvale {
// Its using-directive kept in a namespace of its own: in the shared unnamed namespace of a unity batch it
// would reach every later file of the batch (the streaming recognizer's WordTiming became ambiguous).
namespace replacement_selection_test {
namespace {

using namespace VocabularyRescorer;

// The ranges are absent by default, which makes a candidate misplaced but without audio to compete
// for, so only its words count.
PendingReplacement pending(std::string term, std::vector<std::int64_t> span, float similarity,
                           std::optional<IndexRange> acoustic = std::nullopt,
                           std::optional<IndexRange> source = std::nullopt,
                           std::optional<std::int64_t> id = std::nullopt) {
    PendingReplacement p;
    p.candidateID = id;
    p.candidate.vocabTerm = term;
    p.candidate.originalPhrase = "phrase";
    p.candidate.spanLength = static_cast<std::int64_t>(span.size());
    p.candidate.spanIndices = std::move(span);
    p.candidate.similarity = similarity;
    // Sorting reads this outer similarity, not the one inside the candidate.
    p.similarity = similarity;
    p.result.replacement = std::move(term);
    p.result.reason = "reason";
    p.result.originalScore = -4.0F;
    p.result.boostedVocabScore = -1.0F;
    p.result.acousticFrameRange = acoustic;
    p.result.sourceFrameRange = source;
    return p;
}

// Labels join the term and its first word index, as in "Acme5", so equal terms on different words
// can be told apart. The span must not be empty.
std::vector<std::string> kept_terms(const std::vector<PendingReplacement>& kept) {
    std::vector<std::string> terms;
    for (const PendingReplacement& p : kept)
        terms.push_back(p.candidate.vocabTerm + std::to_string(p.candidate.spanIndices.front()));
    return terms;
}

TEST(ReplacementSelection, BucketsSpansAndPlacement) {
    using Terms = std::vector<std::string>;
    // Same bucket (17): the one-word span wins; different buckets: the higher one, whatever the spans.
    EXPECT_EQ(kept_terms(selectNonOverlapping({pending("Long", {0, 1}, 0.83F), pending("Short", {0}, 0.86F)}, {})),
              (Terms{"Short0"}));
    // 0.80 falls in bucket 16 and 0.86 in 17, so the longer span is taken first and claims word 0.
    EXPECT_EQ(kept_terms(selectNonOverlapping({pending("Short", {0}, 0.80F), pending("Long", {0, 1}, 0.86F)}, {})),
              (Terms{"Long0"}));
    EXPECT_TRUE(selectNonOverlapping({pending("Any", {2}, 0.9F)}, {2}).empty());  // claimed before

    // The same term on disjoint words pointing at the same audio.
    const IndexRange audio{10, 14};
    // The audio at 10 to 14 lies outside the source words at 30 to 34.
    const auto misplaced = [&](std::int64_t word, float similarity) {
        return pending("Acme", {word}, similarity, audio, IndexRange{30, 34});
    };
    const auto placed = [&](std::int64_t word, float similarity) {
        return pending("Acme", {word}, similarity, audio, IndexRange{9, 15});
    };
    // The misplaced candidate sorts first and is kept, then the placed one removes it although its
    // similarity is lower.
    EXPECT_EQ(kept_terms(selectNonOverlapping({misplaced(5, 0.9F), placed(1, 0.8F)}, {})), (Terms{"Acme1"}));
    // In the other order the misplaced one is dropped on arrival, though word 5 is free.
    EXPECT_EQ(kept_terms(selectNonOverlapping({placed(1, 0.9F), misplaced(5, 0.8F)}, {})), (Terms{"Acme1"}));
    // Two placed candidates do not displace each other, even on the same audio; their words are
    // disjoint, so both stay.
    EXPECT_EQ(kept_terms(selectNonOverlapping({placed(1, 0.9F), placed(5, 0.8F)}, {})), (Terms{"Acme1", "Acme5"}));
}

TEST(ReplacementSelection, ApplicationRebuildsTheText) {
    // The empty word at index 1 must not leave a double space in the rebuilt text.
    std::vector<brenvale::WordTiming> words{
        {"the", 0, 1}, {"", 1, 2}, {"cooper", 2, 3}, {"netties,", 3, 4}, {"rocks", 4, 5}};
    std::set<std::int64_t> replaced;
    std::vector<RescoringResult> replacements;
    EvidenceRecorder recorder;
    for (std::int64_t id : {0, 1, 2}) {
        CandidateEvidence evidence;
        evidence.candidateID = id;
        // Candidate 2 fails its comparison, so its initial outcome must survive.
        evidence.comparisonPassed = id != 2;
        recorder.candidates.push_back(evidence);
    }
    const RescoreOutput unchanged = applyPendingReplacements({}, words, replaced, replacements, nullptr);
    EXPECT_EQ(unchanged.text, "the cooper netties, rocks");
    EXPECT_FALSE(unchanged.wasModified);

    // 0.9 is bucket 18 and 0.85 is bucket 17, so the two-word candidate goes first and claims
    // words 2 and 3. "Cooper" is then blocked on word 2.
    const RescoreOutput output =
        applyPendingReplacements({pending("Kubernetes", {2, 3}, 0.9F, std::nullopt, std::nullopt, 0),
                                  pending("Cooper", {2}, 0.85F, std::nullopt, std::nullopt, 1)},
                                 words, replaced, replacements, &recorder);
    // The comma comes from "netties,", the last word of the replaced span.
    EXPECT_EQ(output.text, "the Kubernetes, rocks");
    EXPECT_TRUE(output.wasModified);
    ASSERT_EQ(output.replacements.size(), 1u);
    EXPECT_EQ(output.replacements[0],
              (RescoringResult{"phrase", -4.0F, "Kubernetes", -1.0F, true, "reason"}));  // without the comma
    EXPECT_EQ(words[3].word, "");
    EXPECT_EQ(replaced, (std::set<std::int64_t>{2, 3}));
    EXPECT_EQ(recorder.candidates[0].legacyOutcome, LegacyApplicationOutcome::applied);
    EXPECT_EQ(recorder.candidates[1].legacyOutcome, LegacyApplicationOutcome::supersededByOverlap);
    EXPECT_EQ(recorder.candidates[2].legacyOutcome, LegacyApplicationOutcome::rejectedByComparison);
}

}  // namespace
}  // namespace replacement_selection_test
}  // namespace tessary::brenvale
