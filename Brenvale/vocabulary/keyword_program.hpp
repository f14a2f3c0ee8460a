#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessary::brenvale {

// A read-only view of CTC log-probabilities: `rows` rows of `rowStride` values, one after another.
struct LogProbMatrix {
    std::span<const float> values;
    std::size_t rowStride = 0;
    std::int64_t rows = 0;

    [[nodiscard]] std::span<const float> row(std::int64_t frame) const {
        return values.subspan(static_cast<std::size_t>(frame) * rowStride, rowStride);
    }
    // Rows `begin` up to `end` of this matrix.
    [[nodiscard]] LogProbMatrix slice(std::int64_t begin, std::int64_t end) const {
        return {values.subspan(static_cast<std::size_t>(begin) * rowStride,
                               static_cast<std::size_t>(end - begin) * rowStride),
                rowStride, end - begin};
    }
};

// Where a keyword, as CTC token ids (-1 for a wildcard), was spoken in a matrix of CTC log-probabilities: a
// forward programme over the blank-interleaved symbols in which the keyword may begin at any frame.
namespace CtcDPAlgorithm {

struct ExpandedSymbol {
    enum class Kind { token, blank, wildcard };
    Kind kind = Kind::blank;
    std::int64_t id = 0;  // token
    friend bool operator==(const ExpandedSymbol&, const ExpandedSymbol&) = default;
};

// An impossible state, and the bound at or below which a predecessor counts as unreachable.
inline constexpr float NEG = -3.4028235e38F;
inline constexpr float LIMIT = -1.7014117e38F;

// The floor of evidence. A normalised score at or below it says the keyword found no alignment (every path
// was impossible), whatever finite number the programme's sums came to: an unreachable state divided by a
// token count lands below it, while a path through the log-probabilities of a real model scores many orders
// of magnitude above it.
inline constexpr float kAlignedScoreFloor = -1.0e30F;
// Whether a normalised score is evidence of an alignment: finite and above the floor.
[[nodiscard]] bool isAlignedScore(float score);

struct Detection {
    float score = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    friend bool operator==(const Detection&, const Detection&) = default;
};

// Per processed row count t = 0 … T: the best score of having just completed the keyword, and its frames (32
// bits hold over five years of 80 ms frames).
struct KeywordScores {
    std::vector<float> scores;
    std::vector<std::int32_t> starts;
    std::vector<std::int32_t> ends;
};

// blank, then each id's symbol followed by a blank: 2K + 1 symbols.
[[nodiscard]] std::vector<ExpandedSymbol> expand(std::span<const std::int64_t> tokenIds);
[[nodiscard]] KeywordScores keywordScores(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                                          std::int64_t blankId);
// The same into `out`, whose arrays are reused: a caller scoring many keywords over one matrix allocates (and
// has the system map fresh pages) once.
void keywordScores(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds, std::int64_t blankId,
                   KeywordScores& out);
[[nodiscard]] std::int64_t nonWildcardCount(std::span<const std::int64_t> tokenIds);
// Peaks of the normalised score at or above `minScore`, overlapping ones merged, by ascending start.
[[nodiscard]] std::vector<Detection> findDetections(const LogProbMatrix& logProbs,
                                                    std::span<const std::int64_t> tokenIds, std::int64_t blankId,
                                                    float minScore);
// The same with the per-row scores in `scratch`, reused from call to call.
[[nodiscard]] std::vector<Detection> findDetections(const LogProbMatrix& logProbs,
                                                    std::span<const std::int64_t> tokenIds, std::int64_t blankId,
                                                    float minScore, KeywordScores& scratch);

// The detections of per-row completion scores of a keyword of `count` ids, normalised by `divisor`: peaks (left
// neighbour not above, right one below) at or above `minScore`, else the first best row when it reaches
// `minScore`; then overlapping ones merged (a start at or before the kept end merges).
[[nodiscard]] std::vector<Detection> detectionsFromScores(const KeywordScores& scores, std::int64_t count,
                                                          std::int64_t divisor, float minScore);

}  // namespace CtcDPAlgorithm
}  // namespace tessary::brenvale
