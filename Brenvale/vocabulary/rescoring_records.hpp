#pragma once

// The rescorer's records beyond the decision and outcome the recognition core carries: where a candidate
// came from, what became of it, and the per-candidate evidence of an evaluation run.

#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/vocabulary/word_timings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

enum class CandidateOrigin { wordCentric, termCentricSingleWord, termCentricMultiWord, spotterRescue };
enum class LegacyApplicationOutcome { applied, rejectedByComparison, unavailableEvidence, supersededByOverlap };

[[nodiscard]] std::string_view rawValue(CandidateOrigin origin);
[[nodiscard]] std::string_view rawValue(LegacyApplicationOutcome outcome);
// The case of exactly that raw value (case-sensitive); nothing otherwise.
[[nodiscard]] std::optional<CandidateOrigin> candidateOrigin(std::string_view raw);
[[nodiscard]] std::optional<LegacyApplicationOutcome> legacyApplicationOutcome(std::string_view raw);

struct CandidateEvidence {
    std::int64_t candidateID = 0;
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string basePhrase;
    std::string canonicalTerm;
    std::optional<std::string> matchedAlias;
    float similarity = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    IndexRange wordRange;
    std::optional<IndexRange> tokenRange;
    std::optional<IndexRange> baseTextUTF8Range;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool comparisonPassed = false;
    LegacyApplicationOutcome legacyOutcome = LegacyApplicationOutcome::rejectedByComparison;
    std::string reason;
    friend bool operator==(const CandidateEvidence&, const CandidateEvidence&) = default;
};

struct CandidateEvidenceOutput {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<CandidateEvidence> candidates;
    friend bool operator==(const CandidateEvidenceOutput&, const CandidateEvidenceOutput&) = default;
};

// What an evaluation run collects: the transcript, its words and where they lie in it, and every compared
// candidate in comparison order.
struct EvidenceRecorder {
    std::string baseText;
    std::vector<std::string> baseWords;
    std::vector<std::optional<IndexRange>> wordUTF8Ranges;
    std::vector<CandidateEvidence> candidates;
};

}  // namespace tessary::brenvale::VocabularyRescorer
