#pragma once

#include "Brenvale/asr/asr_config.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
                                                  double overlapSeconds = 2.0);

// Drops a word the merge left twice, close together, in different letter case (the lower-case one stays).
[[nodiscard]] std::vector<TimedToken> dedupeSeamWords(const std::vector<TimedToken>& tokens,
                                                      const Vocabulary& vocabulary, double overlapSeconds = 2.0);

// Each timestamp raised to at least the one before it.
[[nodiscard]] std::vector<TimedToken> makeTimestampsMonotonic(std::vector<TimedToken> tokens);

}  // namespace tessary::brenvale
