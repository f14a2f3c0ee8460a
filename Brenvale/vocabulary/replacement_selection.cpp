/*
 * Turns the accepted replacements into changed words and a rebuilt text. Candidates are sorted,
 * then picked greedily so that no word belongs to two of them, and the picks are written into the
 * caller's words while their indices are added to the caller's set of replaced words. Selection
 * finishes before the first word is written. Candidate identifiers collected during writing then
 * settle the outcomes in the recorder, if there is one.
 */
#include "Brenvale/vocabulary/replacement_selection.hpp"

#include "Brenvale/vocabulary/candidate_finding.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale::VocabularyRescorer {
namespace {

// Needs both ranges; a candidate lacking either counts as misplaced. Shared borders are allowed:
// acoustic 10 to 14 fits in source 9 to 15, but not in 30 to 34.
bool well_placed(const PendingReplacement& p) {
    const auto& acoustic = p.result.acousticFrameRange;
    const auto& source = p.result.sourceFrameRange;
    return acoustic && source && acoustic->lowerBound >= source->lowerBound &&
           acoustic->upperBound <= source->upperBound;
}

// Ranges are half-open, so 0 to 5 and 5 to 8 do not overlap. A missing or empty range overlaps
// nothing.
bool overlap(const std::optional<IndexRange>& a, const std::optional<IndexRange>& b) {
    return a && b && a->lowerBound < a->upperBound && b->lowerBound < b->upperBound && a->lowerBound < b->upperBound &&
           b->lowerBound < a->upperBound;
}

bool share_word(const PendingReplacement& a, const PendingReplacement& b) {
    return std::ranges::any_of(a.candidate.spanIndices, [&](std::int64_t index) {
        return std::ranges::find(b.candidate.spanIndices, index) != b.candidate.spanIndices.end();
    });
}

}  // namespace

void sortInSelectionOrder(std::vector<PendingReplacement>& pending) {
    // Rounding to a whole bucket keeps the order transitive, as the sort requires; a test for
    // "within 0.05" would not. 0.83 gives 16.6 and 0.86 gives 17.2, so both land in bucket 17,
    // while 0.80 lands in 16.
    auto bucket = [](float similarity) { return std::lround(similarity / 0.05F); };
    std::ranges::stable_sort(pending, [&](const PendingReplacement& a, const PendingReplacement& b) {
        if (bucket(a.similarity) != bucket(b.similarity)) return bucket(a.similarity) > bucket(b.similarity);
        if (a.candidate.spanLength != b.candidate.spanLength) return a.candidate.spanLength < b.candidate.spanLength;
        return a.similarity > b.similarity;
    });
}

std::vector<PendingReplacement> selectNonOverlapping(std::vector<PendingReplacement> pending,
                                                     const std::set<std::int64_t>& given) {
    sortInSelectionOrder(pending);
    std::vector<PendingReplacement> kept;
    std::set<std::int64_t> claimed = given;
    for (PendingReplacement& p : pending) {
        const std::string key = normalizedWithApostrophes(p.candidate.vocabTerm);
        auto same_audio = [&](const PendingReplacement& q) {
            return q.result.acousticFrameRange && normalizedWithApostrophes(q.candidate.vocabTerm) == key &&
                   overlap(q.result.acousticFrameRange, p.result.acousticFrameRange);
        };
        // Positions in kept, in ascending order, of the misplaced entries this candidate would
        // displace.
        std::vector<std::size_t> conflicts;
        if (!well_placed(p)) {
            // A misplaced candidate gives way to any kept one of its term on overlapping audio,
            // even another misplaced one. Without an acoustic range it is judged by its words
            // alone.
            if (p.result.acousticFrameRange && std::ranges::any_of(kept, same_audio)) continue;
        } else {
            // An entry that shares a word with the candidate is not displaced; the claim on that
            // word decides between them.
            for (std::size_t i = 0; i < kept.size(); ++i)
                if (!well_placed(kept[i]) && same_audio(kept[i]) && !share_word(kept[i], p)) conflicts.push_back(i);
        }
        const bool blocked = std::ranges::any_of(p.candidate.spanIndices, [&](std::int64_t index) {
            if (!claimed.contains(index)) return false;
            return std::ranges::none_of(conflicts, [&](std::size_t i) {
                const auto& indices = kept[i].candidate.spanIndices;
                return std::ranges::find(indices, index) != indices.end();
            });
        });
        // Nothing has been removed yet, so a blocked candidate displaces nobody.
        if (blocked) continue;
        // Erased from the back, because erasing position 1 first would shift an entry at position
        // 3 to 2. The freed words are open to later candidates, but those already passed over are
        // not tried again.
        for (auto i = conflicts.rbegin(); i != conflicts.rend(); ++i) {
            for (std::int64_t index : kept[*i].candidate.spanIndices) claimed.erase(index);
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(*i));
        }
        for (std::int64_t index : p.candidate.spanIndices) claimed.insert(index);
        kept.push_back(std::move(p));
    }
    return kept;
}

void finalizeLegacyOutcomes(EvidenceRecorder& recorder, const std::set<std::int64_t>& appliedIDs) {
    // Candidates that failed their comparison keep the outcome they already have.
    for (CandidateEvidence& evidence : recorder.candidates)
        if (evidence.comparisonPassed)
            evidence.legacyOutcome = appliedIDs.contains(evidence.candidateID)
                                         ? LegacyApplicationOutcome::applied
                                         : LegacyApplicationOutcome::supersededByOverlap;
}

RescoreOutput applyPendingReplacements(const std::vector<PendingReplacement>& pending,
                                       std::vector<brenvale::WordTiming>& words,
                                       std::set<std::int64_t>& replacedWordIndices,
                                       std::vector<RescoringResult>& replacements, EvidenceRecorder* recorder) {
    std::set<std::int64_t> appliedIDs;
    for (const PendingReplacement& kept : selectNonOverlapping(pending, replacedWordIndices)) {
        const std::vector<std::int64_t>& span = kept.candidate.spanIndices;
        std::vector<std::string> original;
        // Copied before the span is overwritten, since the punctuation is taken from the original
        // words.
        for (std::int64_t index : span) original.push_back(words[static_cast<std::size_t>(index)].word);
        const std::string text = transferPunctuation(kept.result.replacement, original);
        for (std::size_t i = 0; i < span.size(); ++i) {
            // The first word takes the whole replacement and the others become empty instead of
            // being erased, so the indices held by other replacements stay valid.
            words[static_cast<std::size_t>(span[i])].word = i == 0 ? text : std::string();
            replacedWordIndices.insert(span[i]);
        }
        // The report carries the replacement without the transferred punctuation.
        replacements.push_back({kept.candidate.originalPhrase, kept.result.originalScore, kept.result.replacement,
                                kept.result.boostedVocabScore, true, kept.result.reason});
        if (kept.candidateID) appliedIDs.insert(*kept.candidateID);
    }
    if (recorder != nullptr) finalizeLegacyOutcomes(*recorder, appliedIDs);
    std::string text;
    for (const brenvale::WordTiming& word : words)
        if (!word.word.empty()) text += (text.empty() ? "" : " ") + word.word;
    // The list also holds entries the caller passed in, so the modified flag is true even if this
    // call added none.
    return {std::move(text), replacements, !replacements.empty(), {}};
}

}  // namespace tessary::brenvale::VocabularyRescorer
