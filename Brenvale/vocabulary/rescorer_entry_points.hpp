#pragma once

// How a caller asks the rescorer to work on a finished transcript: rescore it, evaluate every candidate with
// full evidence, or ask cheaply whether rescoring could change anything.

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/vocabulary/rescoring_pass.hpp"

namespace tessary::brenvale::VocabularyRescorer {

// The pass the rescorer's `useBKTree` chooses (word-centric when set, term-centric otherwise) over the words of
// the token timings.
[[nodiscard]] RescoreOutput ctcTokenRescore(const Rescorer& rescorer, const std::string& transcript,
                                            const std::vector<TokenTiming>& tokenTimings, const LogProbMatrix& logProbs,
                                            double frameDuration, float cbw, double marginSeconds, float minSimilarity);
// The same run with an evidence recorder: every compared candidate, accepted or not.
[[nodiscard]] CandidateEvidenceOutput ctcTokenEvaluateCandidates(const Rescorer& rescorer,
                                                                 const std::string& transcript,
                                                                 const std::vector<TokenTiming>& tokenTimings,
                                                                 const LogProbMatrix& logProbs, double frameDuration,
                                                                 float cbw, double marginSeconds, float minSimilarity);
// Whether rescoring could change something, and log-probabilities are worth computing: a probe that scores
// nothing (or true at once for a small vocabulary whose spotter rescue may find terms in the audio alone).
[[nodiscard]] bool hasCTCRescoringCandidates(const Rescorer& rescorer, const std::string& transcript,
                                             const std::vector<TokenTiming>& tokenTimings, float minSimilarity);

}  // namespace tessary::brenvale::VocabularyRescorer
