#pragma once

#include "Brenvale/asr/asr_config.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// One decoded token: vocabulary id, absolute encoder frame, confidence and duration in frames.
struct TimedToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;
    friend bool operator==(const TimedToken&, const TimedToken&) = default;
};

// The encoder-frame span of one planned window: where its decode starts (warm-up included) and where its
// audio ends.
struct WindowFrames {
    std::int64_t decodeStart = 0;
    std::int64_t end = 0;
    friend bool operator==(const WindowFrames&, const WindowFrames&) = default;
};
// The spans of the two windows that meet at a seam; the merge moves matched tokens to the timing of the window
// that saw them away from its edge.
struct SeamFrames {
    WindowFrames previous;
    WindowFrames next;
};

// The longest common subsequence of two lists of `leftCount` and `rightCount` items under `matches(i, j)`, as
// (left, right) index pairs strictly increasing in both.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> longestCommonTokenSubsequence(
    std::size_t leftCount, std::size_t rightCount, const std::function<bool(std::size_t, std::size_t)>& matches);

// A token id with its frame (-1: none; then the id alone decides a match).
struct TimedTokenId {
    std::int64_t id = 0;
    std::int64_t timestamp = -1;
};
// A matched run: where it starts in the previous and in the current list, and its length.
struct SequenceMatch {
    std::size_t leftStartIndex = 0;
    std::size_t rightStartIndex = 0;
    std::size_t length = 0;
    friend bool operator==(const SequenceMatch&, const SequenceMatch&) = default;
};
// Ids paired with their frames when the counts agree, else with -1.
[[nodiscard]] std::vector<TimedTokenId> makeTimedTokens(const std::vector<std::int64_t>& ids,
                                                        const std::optional<std::vector<std::int64_t>>& frames);
// The longest run (at least 2) in which the previous list's tail matches the current list's head (equal ids,
// frames within `tolerance` where both have one).
[[nodiscard]] std::optional<SequenceMatch> findExactTokenOverlap(const std::vector<TimedTokenId>& previous,
                                                                 const std::vector<TimedTokenId>& current,
                                                                 std::size_t maximumOverlap, std::int64_t tolerance);
// The longest repeated run within the previous list's last `maximumOverlap` tokens that starts in the current
// list's first `boundarySearch` positions (then earliest previous start, then earliest current start).
[[nodiscard]] std::optional<SequenceMatch> findFuzzyTokenOverlap(const std::vector<TimedTokenId>& previous,
                                                                 const std::vector<TimedTokenId>& current,
                                                                 std::size_t maximumOverlap, std::size_t boundarySearch,
                                                                 std::int64_t tolerance);

// Whether the text has a code point that is neither punctuation nor a symbol.
[[nodiscard]] bool hasLetterLikeScalar(std::string_view text);
// Ids whose piece begins a word (marker or space) or has no letter-like code point.
[[nodiscard]] std::set<std::int64_t> makeWordStartTokenIds(const Vocabulary& vocabulary);
// Ids of pieces equal but for letter case mapped to one canonical id (the lower-case piece's, else the
// smallest); nothing when no two pieces fold together.
[[nodiscard]] std::optional<std::map<std::int64_t, std::int64_t>> makeLowercasedPieceIndex(
    const Vocabulary& vocabulary);

// Joins the next window's tokens to the merged ones without doubling the speech of their overlap
// (`overlapSeconds` wide): a long enough contiguous match, else a common subsequence, else a cut at the
// overlap's middle that keeps words whole.
[[nodiscard]] std::vector<TimedToken> mergeChunks(const std::vector<TimedToken>& merged,
                                                  const std::vector<TimedToken>& next,
                                                  const std::optional<std::set<std::int64_t>>& wordStartIds,
                                                  const std::optional<std::map<std::int64_t, std::int64_t>>& pieceIndex,
                                                  double overlapSeconds = 2.0,
                                                  const std::optional<SeamFrames>& seamFrames = std::nullopt);

// Drops a word the merge left twice, close together, in different letter case (the lower-case one stays).
[[nodiscard]] std::vector<TimedToken> dedupeSeamWords(const std::vector<TimedToken>& tokens,
                                                      const Vocabulary& vocabulary, double overlapSeconds = 2.0);

// Each timestamp raised to at least the one before it.
[[nodiscard]] std::vector<TimedToken> makeTimestampsMonotonic(std::vector<TimedToken> tokens);

// --- Words of token lists at a seam ---

// The word next to a gap: its folded text and the frame of its first token.
struct SeamWord {
    std::string text;
    std::int64_t timestamp = 0;
    friend bool operator==(const SeamWord&, const SeamWord&) = default;
};
// The piece without the word marker, punctuation and symbols.
[[nodiscard]] std::string strippedPiece(std::string_view piece);
// The stripped pieces ("#<id>" for an unknown id) joined, then folded for comparison: case, diacritics and
// width ignored.
[[nodiscard]] std::string foldedWordText(const std::vector<std::int64_t>& ids, const Vocabulary& vocabulary);
// Whether the token begins a word: a word-start id whose piece has a letter-like code point (or no piece).
[[nodiscard]] bool is_true_word_start(std::int64_t id, const std::set<std::int64_t>& wordStartIds,
                                      const Vocabulary& vocabulary);
// The word ending at or before `index` (step -1) or starting at or after it (step +1), past punctuation tokens.
[[nodiscard]] SeamWord seamWord(const std::vector<TimedToken>& tokens, std::size_t index, int step,
                                const std::optional<std::set<std::int64_t>>& wordStartIds,
                                const Vocabulary& vocabulary);
// The upper median of the confidences is at least 0.7 (false for no token).
[[nodiscard]] bool hasConfidentMedian(const std::vector<TimedToken>& tokens);
// A known, non-empty piece made only of punctuation and symbols.
[[nodiscard]] bool isPunctuationToken(std::int64_t id, const Vocabulary& vocabulary);
// Removes tokens from the front until a true word start (nothing without word-start ids).
void dropLeadingNonWordStarts(std::vector<TimedToken>& tokens,
                              const std::optional<std::set<std::int64_t>>& wordStartIds, const Vocabulary& vocabulary);
// Half-open [start, end) spans of the words (every token its own word without word-start ids).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> wordSpans(
    const std::vector<TimedToken>& tokens, const std::optional<std::set<std::int64_t>>& wordStartIds,
    const Vocabulary& vocabulary);
[[nodiscard]] std::string spanWordText(std::size_t start, std::size_t end, const std::vector<TimedToken>& tokens,
                                       const Vocabulary& vocabulary);
// Stable sort by timestamp.
void sortTokensByTimestamp(std::vector<TimedToken>& tokens);

}  // namespace tessary::brenvale
