#pragma once

// The frame every rescoring pass shares: the early exit, the run's state, the exact-occurrence pre-scan, the
// tail each lexical candidate goes through (placement gate, probe stop, comparison, evidence, pending list)
// and the final application; with the evidence recording of an evaluation run.

#include "Brenvale/vocabulary/candidate_finding.hpp"
#include "Brenvale/vocabulary/replacement_selection.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

// What a pass is given.
struct PassInput {
    std::string transcript;
    std::vector<WordTiming> wordTimings;
    LogProbMatrix logProbs;
    double frameDuration = 0;
    float cbw = 0;
    double marginSeconds = 0;
    float minSimilarity = 0;
};

// One pass run: its state from the start of the run to the final application.
class PassFrame {
public:
    // Nothing to run (no words, or no log-probabilities outside a probe): the transcript unchanged.
    [[nodiscard]] static std::optional<RescoreOutput> earlyExit(const PassInput& input, const bool* candidateProbe);

    PassFrame(const Rescorer& rescorer, const PassInput& input, EvidenceRecorder* recorder, bool* candidateProbe);

    [[nodiscard]] const ExactOccurrences& occurrences() const { return m_occurrences; }
    // Every word normalised as recognised, and with curly apostrophes straightened first.
    [[nodiscard]] const std::vector<std::string>& normalizedWords() const { return m_normalized; }
    [[nodiscard]] const std::vector<std::string>& apostropheNormalizedWords() const { return m_apostropheNormalized; }

    // The tail of one lexical candidate. Returns true when the pass must stop now (a probe found a candidate).
    bool offer(const CTCMatchCandidate& candidate);
    // The output of a probe that stopped: the transcript unchanged.
    [[nodiscard]] RescoreOutput unchanged() const { return {m_input.transcript, {}, false, {}}; }
    // Selection, application and the rebuilt text.
    [[nodiscard]] RescoreOutput finish();

private:
    const Rescorer& m_rescorer;
    const PassInput& m_input;
    EvidenceRecorder* m_recorder;
    bool* m_probe;
    ExactOccurrences m_occurrences;
    std::vector<std::string> m_normalized;
    std::vector<std::string> m_apostropheNormalized;
    std::vector<brenvale::WordTiming> m_words;
    std::vector<PendingReplacement> m_pending;
    std::set<std::int64_t> m_replaced;
    std::vector<RescoringResult> m_replacements;
};

// The token range of consecutive words whose token ranges chain; absent otherwise.
[[nodiscard]] std::optional<IndexRange> spanTokenRange(const std::vector<std::int64_t>& indices,
                                                       const std::vector<WordTiming>& wordTimings);
// A term's normalised forms, from the rescorer's dictionary or built as creation would.
[[nodiscard]] std::vector<NormalizedForm> termForms(const Rescorer& rescorer, const CustomVocabularyTerm& term);
// Appends the candidate's evidence to the recorder and gives its identifier (absent without a recorder).
std::optional<std::int64_t> recordEvidence(const CTCMatchCandidate& candidate, const CTCMatchResult& result,
                                           EvidenceRecorder* recorder);
// A comparison's reason for the evidence when finite scores are missing.
[[nodiscard]] std::string evidenceReason(std::string_view reason, bool comparisonPerformed, bool passed);

}  // namespace tessary::brenvale::VocabularyRescorer

namespace tessary::brenvale {
// Whether a token begins a word ("▁" or a space first), and the token without that mark.
[[nodiscard]] bool isWordBoundary(std::string_view token);
[[nodiscard]] std::string stripWordBoundaryPrefix(std::string_view token);
}  // namespace tessary::brenvale
