#pragma once

// The lexical machinery of the rescoring passes: the word-centric candidate finder, the pre-scan of terms the
// transcript already spells, the placement gate, the stopword lists, the short-span threshold and the
// punctuation carried onto a replacement.

#include "Brenvale/vocabulary/candidate_comparison.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

struct CandidateMatch {
    CustomVocabularyTerm term;
    float similarity = 0;
    std::int64_t spanLength = 1;
};

// The 83 common words that raise a multi-word span's threshold, and the 122 (those and 39 more) whose spans
// are skipped; lower case, compared with normalised words.
[[nodiscard]] const std::set<std::string, std::less<>>& stopwords83();
[[nodiscard]] const std::set<std::string, std::less<>>& stopwords122();

// Terms a normalised word (with up to three normalised following words) may be, best first.
[[nodiscard]] std::vector<CandidateMatch> findCandidateMatches(const Rescorer& rescorer, std::string_view word,
                                                               const std::vector<std::string>& followingWords,
                                                               std::optional<float> overrideSimilarity,
                                                               float minSimilarity);

struct ExactOccurrences {
    std::vector<IndexRange> exactRanges;  // ascending by start, then end
    TermOccurrences termOccurrences;
};
// Where the transcript already spells a term (possessive endings allowed), by normalised term text.
[[nodiscard]] ExactOccurrences scanExactOccurrences(const std::vector<WordTiming>& wordTimings,
                                                    const std::vector<CustomVocabularyTerm>& terms);

// Whether a candidate leaves every exact occurrence it touches whole: inside its span, and spelled at the
// matching end of the replacement.
[[nodiscard]] bool passesPlacementGate(const CTCMatchCandidate& candidate, const std::vector<IndexRange>& exactRanges,
                                       const std::vector<WordTiming>& wordTimings);

// Whether the recognised `a` is `b`, perhaps with a possessive ending that `b` lacks.
[[nodiscard]] bool equalsIgnoringPossessive(std::string_view a, std::string_view b);
[[nodiscard]] std::string joinedPhrase(const std::vector<std::int64_t>& indices, const std::vector<std::string>& words);
[[nodiscard]] bool indicesAreUnclaimed(const std::vector<std::int64_t>& indices, const std::set<std::int64_t>& claimed);
[[nodiscard]] std::vector<std::string> splitAtSpacesAndHyphens(std::string_view text);
// A one-word span much shorter than the term (ratio below 0.75, at most 4 characters) needs 0.8.
[[nodiscard]] float shortSpanThreshold(const Rescorer& rescorer, std::string_view span, std::string_view term,
                                       float similarity, float threshold);
// The replacement with the span's leading and trailing punctuation, not doubled.
[[nodiscard]] std::string transferPunctuation(std::string_view replacement,
                                              const std::vector<std::string>& originalWords);

}  // namespace tessary::brenvale::VocabularyRescorer
