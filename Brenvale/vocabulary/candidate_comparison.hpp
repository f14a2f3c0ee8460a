#pragma once

// The acoustic test every rescoring pass ends in: the term's tokens and the original words' tokens scored on
// the same CTC matrix, a context-biasing boost added to the term, and the replacement proposed only when the
// boosted term beats the original.

#include "Brenvale/vocabulary/rescoring_records.hpp"
#include "Brenvale/vocabulary/vocabulary_rescorer.hpp"
#include "Brenvale/vocabulary/word_timings.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

struct CTCMatchCandidate {
    CandidateOrigin origin = CandidateOrigin::wordCentric;
    std::string originalPhrase;
    std::string vocabTerm;
    std::optional<std::string> matchedAlias;
    std::vector<std::int64_t> vocabTokens;
    float similarity = 0;
    std::int64_t spanLength = 1;
    std::vector<std::int64_t> spanIndices;
    std::optional<IndexRange> tokenRange;
    double spanStartTime = 0;
    double spanEndTime = 0;
};

struct CTCMatchResult {
    bool shouldReplace = false;
    bool comparisonWasPerformed = false;
    float originalScore = 0;
    float boostedVocabScore = 0;
    std::optional<float> rawVocabularyCTCScore;
    std::optional<float> rawOriginalCTCScore;
    std::optional<float> effectiveBoost;
    std::string replacement;
    std::string reason;
    std::optional<IndexRange> acousticFrameRange;
    std::optional<IndexRange> sourceFrameRange;
};

// Normalised term text to the word ranges where the transcript already spells it.
using TermOccurrences = std::map<std::string, std::vector<IndexRange>, std::less<>>;

// The reason of a comparison that could not be made on finite evidence.
inline constexpr std::string_view kComparisonUnavailable =
    "CTC comparison unavailable: required finite score evidence was missing";

struct ScoringWindow {
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool adjacentOccurrence = false;
    friend bool operator==(const ScoringWindow&, const ScoringWindow&) = default;
};

// The frames the term is scored in: the span plus the margin, kept clear of neighbouring exact occurrences
// of the term (or of its leading or trailing words); empty when the term already stands inside the span.
[[nodiscard]] ScoringWindow vocabularyScoringWindow(const CTCMatchCandidate& candidate,
                                                    const std::vector<WordTiming>& wordTimings,
                                                    const TermOccurrences& termOccurrences, std::int64_t totalFrames,
                                                    double frameDuration, double marginSeconds);
// `normalizeText` with the right single quotation mark taken as an apostrophe first.
[[nodiscard]] std::string normalizedWithApostrophes(std::string_view text);
// The letters and digits of `normalizeText` of the text.
[[nodiscard]] std::string normalizedLettersAndDigits(std::string_view text);
// The non-empty pieces of a text between spaces.
[[nodiscard]] std::vector<std::string> spaceSeparatedWords(std::string_view text);

// The term with the original's possessive ending carried over ("Sara" for "sarah's" gives "Sara's").
[[nodiscard]] std::string possessiveForm(std::string_view term, std::string_view original);
// Upper-cases the replacement's first character when the recognised text begins with a capital and the
// replacement with a lower-case letter.
[[nodiscard]] std::string carryLeadingCapital(std::string_view recognised, std::string_view replacement);
[[nodiscard]] bool isNearExactMatch(const CTCMatchCandidate& candidate);
[[nodiscard]] bool isStrongLexicalMatch(const CTCMatchCandidate& candidate);

// The comparison. Scores that are not finite, or a frame duration that is not positive, mean no evidence:
// no replacement, no comparison performed, and the reason `kComparisonUnavailable`.
[[nodiscard]] CTCMatchResult compareCandidate(const Rescorer& rescorer, const CTCMatchCandidate& candidate,
                                              const std::vector<WordTiming>& wordTimings,
                                              const TermOccurrences& termOccurrences, const LogProbMatrix& logProbs,
                                              double frameDuration, float cbw, double marginSeconds);

}  // namespace tessary::brenvale::VocabularyRescorer
