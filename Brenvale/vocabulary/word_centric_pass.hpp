#pragma once

#include "Brenvale/vocabulary/rescoring_pass.hpp"

namespace tessary::brenvale::VocabularyRescorer {

// The pass the rescorer runs when `useBKTree` is set: word by word, the terms `findCandidateMatches` proposes
// for the word alone or joined with the words after it, through the lexical filters and thresholds, then the
// shared candidate tail and the final application.
[[nodiscard]] RescoreOutput rescoreWordCentric(const Rescorer& rescorer, const PassInput& input,
                                               EvidenceRecorder* evidence, bool* probe);

}  // namespace tessary::brenvale::VocabularyRescorer
