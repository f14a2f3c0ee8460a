#pragma once

// The last step of a rescoring run: the accepted replacements sorted, a subset without conflicts kept,
// written into the words and reported, the evidence outcomes settled and the text rebuilt.

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/vocabulary/candidate_comparison.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

// A compared candidate whose comparison said yes.
struct PendingReplacement {
    std::optional<std::int64_t> candidateID;
    CTCMatchCandidate candidate;
    CTCMatchResult result;
    float similarity = 0;
};

// By similarity bucket (steps of 0.05) descending, then the shorter span, then similarity; stable.
void sortInSelectionOrder(std::vector<PendingReplacement>& pending);

// The replacements kept, in the order kept: a well-placed candidate displaces a misplaced one of the same term
// pointing at the same audio from other words; otherwise the first in selection order wins its words.
[[nodiscard]] std::vector<PendingReplacement> selectNonOverlapping(std::vector<PendingReplacement> pending,
                                                                   const std::set<std::int64_t>& claimed);

// Every recorded candidate that passed its comparison: applied when its identifier is in `appliedIDs`, else
// superseded by an overlapping one.
void finalizeLegacyOutcomes(EvidenceRecorder& recorder, const std::set<std::int64_t>& appliedIDs);

// Selects, writes the kept replacements into the words (punctuation carried over, the rest of a span
// emptied), reports them and rebuilds the text from the non-empty words.
[[nodiscard]] RescoreOutput applyPendingReplacements(const std::vector<PendingReplacement>& pending,
                                                     std::vector<brenvale::WordTiming>& words,
                                                     std::set<std::int64_t>& replacedWordIndices,
                                                     std::vector<RescoringResult>& replacements,
                                                     EvidenceRecorder* recorder);

}  // namespace tessary::brenvale::VocabularyRescorer
