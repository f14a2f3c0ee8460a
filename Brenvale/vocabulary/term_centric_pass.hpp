#pragma once

#include "Brenvale/vocabulary/rescoring_pass.hpp"

namespace tessary::brenvale::VocabularyRescorer {

// The pass the rescorer runs by default: term by term, spans of the transcript that resemble one of the term's
// forms (multi-word forms against runs of words, single-word forms against a word or two or three words run
// together), through the lexical filters and thresholds, then the shared candidate tail and the final
// application.
[[nodiscard]] RescoreOutput rescoreTermCentric(const Rescorer& rescorer, const PassInput& input,
                                               EvidenceRecorder* evidence, bool* probe);

// The recognised words at the indices, in order.
[[nodiscard]] std::vector<std::string> spanWords(const std::vector<std::int64_t>& indices,
                                                 const std::vector<WordTiming>& wordTimings);
// Whether either word is within 0.9 similarity of one of the forms.
[[nodiscard]] bool anyWordMatchesForm(std::string_view first, std::string_view second,
                                      const std::vector<NormalizedForm>& forms);

}  // namespace tessary::brenvale::VocabularyRescorer
