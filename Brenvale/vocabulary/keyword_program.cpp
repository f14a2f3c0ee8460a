#include "Brenvale/vocabulary/keyword_program.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessary::brenvale::CtcDPAlgorithm {

std::vector<ExpandedSymbol> expand(std::span<const std::int64_t> tokenIds) {
    std::vector<ExpandedSymbol> symbols{{ExpandedSymbol::Kind::blank, 0}};
    symbols.reserve(2 * tokenIds.size() + 1);
    for (std::int64_t id : tokenIds) {
        symbols.push_back(id == -1 ? ExpandedSymbol{ExpandedSymbol::Kind::wildcard, 0}
                                   : ExpandedSymbol{ExpandedSymbol::Kind::token, id});
        symbols.push_back({ExpandedSymbol::Kind::blank, 0});
    }
    return symbols;
}

bool isAlignedScore(float score) { return std::isfinite(score) && score > kAlignedScoreFloor; }

std::int64_t nonWildcardCount(std::span<const std::int64_t> tokenIds) {
    return std::ranges::count_if(tokenIds, [](std::int64_t id) { return id != -1; });
}

namespace {

// All ones when `condition` holds, else zero; `pick` takes the bits of `yes` under the mask and of `no` elsewhere.
inline std::int32_t mask_of(bool condition) { return -static_cast<std::int32_t>(condition); }
inline std::int32_t pick(std::int32_t mask, std::int32_t yes, std::int32_t no) { return (yes & mask) | (no & ~mask); }
inline float pick(std::int32_t mask, float yes, float no) {
    return std::bit_cast<float>(pick(mask, std::bit_cast<std::int32_t>(yes), std::bit_cast<std::int32_t>(no)));
}

// One row of the programme over the states 1 … states - 1. The state arrays start two unreachable entries early,
// so state s reads its stay, advance and skip predecessors at i, i - 1 and i - 2 without a test. The choice
// follows the data, so it is made by masks rather than branches (every entry is read whatever the choice), and
// with 32-bit frames the loop runs across several states at once.
void advance_row(std::size_t states, const float* __restrict value, const std::int32_t* __restrict start,
                 const std::int32_t* __restrict end, const float* __restrict emission,
                 const std::int32_t* __restrict canSkip, const std::int32_t* __restrict isBlank, std::int32_t rowEnd,
                 float* __restrict nextValue, std::int32_t* __restrict nextStart, std::int32_t* __restrict nextEnd) {
    for (std::size_t i = 3; i < states + 2; ++i) {
        const float stay = value[i];
        const float advance = value[i - 1];
        const float skip = pick(canSkip[i], value[i - 2], NEG);
        // Ties keep staying over advancing over skipping.
        const std::int32_t advances = mask_of(advance > stay);
        const float afterAdvance = pick(advances, advance, stay);
        const std::int32_t skips = mask_of(skip > afterAdvance);
        const float best = pick(skips, skip, afterAdvance);
        const std::int32_t bestStart = pick(skips, start[i - 2], pick(advances, start[i - 1], start[i]));
        const std::int32_t bestEnd = pick(skips, end[i - 2], pick(advances, end[i - 1], end[i]));
        const std::int32_t reachable = mask_of(best > LIMIT);
        nextValue[i] = pick(reachable, best + emission[i], NEG);
        nextStart[i] = bestStart & reachable;
        nextEnd[i] = pick(isBlank[i], bestEnd, rowEnd) & reachable;
    }
}

}  // namespace

KeywordScores keywordScores(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                            std::int64_t blankId) {
    KeywordScores out;
    keywordScores(logProbs, tokenIds, blankId, out);
    return out;
}

void keywordScores(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds, std::int64_t blankId,
                   KeywordScores& out) {
    const std::int64_t frames = logProbs.rows;
    assert(frames < std::numeric_limits<std::int32_t>::max() && "frames are counted in 32 bits");
    out.scores.assign(static_cast<std::size_t>(frames + 1), 0.0F);
    out.starts.assign(static_cast<std::size_t>(frames + 1), 0);
    out.ends.assign(static_cast<std::size_t>(frames + 1), 0);
    if (tokenIds.empty()) return;
    out.scores[0] = NEG;
    const std::vector<ExpandedSymbol> symbols = expand(tokenIds);
    const std::size_t states = symbols.size();
    constexpr std::size_t kPad = 2;
    // Per state, at its padded index: masks of whether it may skip the blank before it and whether it is a blank;
    // and where its emission is read (-1: a constant, 0 for a free state, NEG for an impossible one).
    std::vector<std::int32_t> canSkip(states + kPad, 0), isBlank(states + kPad, 0);
    std::vector<std::int64_t> column(states, -1);
    std::vector<float> constant(states, 0.0F);
    const auto width = static_cast<std::int64_t>(logProbs.rowStride);
    for (std::size_t s = 0; s < states; ++s) {
        const ExpandedSymbol& symbol = symbols[s];
        if (symbol.kind == ExpandedSymbol::Kind::token) {
            if (symbol.id >= 0 && symbol.id < width)
                column[s] = symbol.id;
            else
                constant[s] = NEG;
        } else if (symbol.kind == ExpandedSymbol::Kind::blank && blankId >= 0 && blankId < width) {
            column[s] = blankId;
        }
        isBlank[s + kPad] = mask_of(symbol.kind == ExpandedSymbol::Kind::blank);
        if (s >= 2) {
            const ExpandedSymbol& before = symbols[s - 2];
            canSkip[s + kPad] = mask_of(
                (symbol.kind == ExpandedSymbol::Kind::token &&
                 !(before.kind == ExpandedSymbol::Kind::token && before.id == symbol.id)) ||
                (symbol.kind == ExpandedSymbol::Kind::wildcard && before.kind != ExpandedSymbol::Kind::wildcard));
        }
    }
    // The emissions of a block of rows are read first, one row after another: those reads do not wait on the
    // programme, so the memory serves many at once; the programme then runs over the block from the cache.
    // Two frames of state only, swapped after each row: nothing is allocated inside the frame loop.
    constexpr std::int64_t kBlockRows = 64;
    std::vector<float> emissions(static_cast<std::size_t>(kBlockRows) * (states + kPad), 0.0F);
    std::vector<float> value(states + kPad, NEG), nextValue(states + kPad, NEG);
    std::vector<std::int32_t> start(states + kPad, 0), nextStart(states + kPad, 0);
    std::vector<std::int32_t> end(states + kPad, 0), nextEnd(states + kPad, 0);
    value[kPad] = 0;
    for (std::int64_t first = 0; first < frames; first += kBlockRows) {
        const std::int64_t rows = std::min(kBlockRows, frames - first);
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* row = logProbs.values.data() + static_cast<std::size_t>(first + r) * logProbs.rowStride;
            float* emission = emissions.data() + static_cast<std::size_t>(r) * (states + kPad) + kPad;
            for (std::size_t s = 1; s < states; ++s) emission[s] = column[s] < 0 ? constant[s] : row[column[s]];
        }
        for (std::int64_t r = 0; r < rows; ++r) {
            const auto f = static_cast<std::int32_t>(first + r);
            nextValue[kPad] = 0;
            nextStart[kPad] = f + 1;
            nextEnd[kPad] = 0;
            advance_row(states, value.data(), start.data(), end.data(),
                        emissions.data() + static_cast<std::size_t>(r) * (states + kPad), canSkip.data(),
                        isBlank.data(), f + 1, nextValue.data(), nextStart.data(), nextEnd.data());
            std::swap(value, nextValue);
            std::swap(start, nextStart);
            std::swap(end, nextEnd);
            // The last keyword symbol and the trailing blank complete the keyword; on equal scores the symbol.
            const std::size_t last = states - 2 + kPad;
            const std::size_t chosen = value[last + 1] > value[last] ? last + 1 : last;
            out.scores[static_cast<std::size_t>(f + 1)] = value[chosen];
            out.starts[static_cast<std::size_t>(f + 1)] = start[chosen];
            out.ends[static_cast<std::size_t>(f + 1)] = end[chosen];
        }
    }
}

std::vector<Detection> findDetections(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                                      std::int64_t blankId, float minScore) {
    KeywordScores scratch;
    return findDetections(logProbs, tokenIds, blankId, minScore, scratch);
}

std::vector<Detection> findDetections(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                                      std::int64_t blankId, float minScore, KeywordScores& scratch) {
    const std::int64_t frames = logProbs.rows;
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    if (frames == 0 || count == 0 || frames < count) return {};
    keywordScores(logProbs, tokenIds, blankId, scratch);
    return detectionsFromScores(scratch, count, std::max<std::int64_t>(1, nonWildcardCount(tokenIds)), minScore);
}

std::vector<Detection> detectionsFromScores(const KeywordScores& scores, std::int64_t count, std::int64_t divisor,
                                            float minScore) {
    const auto frames = static_cast<std::int64_t>(scores.scores.size()) - 1;
    if (frames < count) return {};
    // A row where the keyword cannot have ended is no candidate at any minimum score.
    auto normalised = [&](std::int64_t t) {
        const float score = scores.scores[static_cast<std::size_t>(t)];
        return score > LIMIT ? score / static_cast<float>(divisor) : -std::numeric_limits<float>::infinity();
    };
    std::vector<Detection> detections;
    for (std::int64_t t = count; t <= frames; ++t) {
        const float here = normalised(t);
        const float left = t == count ? NEG : normalised(t - 1);
        const float right = t == frames ? NEG : normalised(t + 1);
        if (left <= here && right < here && here >= minScore && isAlignedScore(here))
            detections.push_back(
                {here, scores.starts[static_cast<std::size_t>(t)], scores.ends[static_cast<std::size_t>(t)]});
    }
    if (detections.empty()) {
        std::int64_t best = count;
        for (std::int64_t t = count + 1; t <= frames; ++t)
            if (normalised(t) > normalised(best)) best = t;
        if (normalised(best) >= minScore && isAlignedScore(normalised(best)))
            detections.push_back({normalised(best), scores.starts[static_cast<std::size_t>(best)],
                                  scores.ends[static_cast<std::size_t>(best)]});
    }
    std::ranges::stable_sort(detections, {}, &Detection::startFrame);
    std::vector<Detection> merged;
    for (const Detection& detection : detections) {
        if (!merged.empty() && detection.startFrame <= merged.back().endFrame) {
            Detection& kept = merged.back();
            const std::int64_t startFrame = detection.score > kept.score ? detection.startFrame : kept.startFrame;
            kept = {std::max(kept.score, detection.score), startFrame, std::max(kept.endFrame, detection.endFrame)};
        } else {
            merged.push_back(detection);
        }
    }
    return merged;
}

}  // namespace tessary::brenvale::CtcDPAlgorithm
