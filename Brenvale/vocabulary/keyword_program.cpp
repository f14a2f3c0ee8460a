#include "Brenvale/vocabulary/keyword_program.hpp"

#include <algorithm>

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

std::int64_t nonWildcardCount(std::span<const std::int64_t> tokenIds) {
    return std::ranges::count_if(tokenIds, [](std::int64_t id) { return id != -1; });
}

KeywordScores keywordScores(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                            std::int64_t blankId) {
    const std::int64_t frames = logProbs.rows;
    KeywordScores out{std::vector<float>(static_cast<std::size_t>(frames + 1), 0.0F),
                      std::vector<std::int64_t>(static_cast<std::size_t>(frames + 1), 0),
                      std::vector<std::int64_t>(static_cast<std::size_t>(frames + 1), 0)};
    if (tokenIds.empty()) return out;
    out.scores[0] = NEG;
    const std::vector<ExpandedSymbol> symbols = expand(tokenIds);
    const std::size_t states = symbols.size();
    // Whether each state may skip the blank before it, and where each state's emission is read (-1: free).
    std::vector<char> canSkip(states, 0);
    std::vector<std::int64_t> column(states, -1);
    const auto width = static_cast<std::int64_t>(logProbs.rowStride);
    std::vector<char> impossible(states, 0);
    for (std::size_t s = 0; s < states; ++s) {
        const ExpandedSymbol& symbol = symbols[s];
        if (symbol.kind == ExpandedSymbol::Kind::token) {
            if (symbol.id >= 0 && symbol.id < width)
                column[s] = symbol.id;
            else
                impossible[s] = 1;
        } else if (symbol.kind == ExpandedSymbol::Kind::blank && blankId >= 0 && blankId < width) {
            column[s] = blankId;
        }
        if (s >= 2) {
            const ExpandedSymbol& before = symbols[s - 2];
            canSkip[s] =
                (symbol.kind == ExpandedSymbol::Kind::token &&
                 !(before.kind == ExpandedSymbol::Kind::token && before.id == symbol.id)) ||
                (symbol.kind == ExpandedSymbol::Kind::wildcard && before.kind != ExpandedSymbol::Kind::wildcard);
        }
    }
    std::vector<char> isBlank(states, 0);
    for (std::size_t s = 0; s < states; ++s) isBlank[s] = symbols[s].kind == ExpandedSymbol::Kind::blank ? 1 : 0;
    // Two frames of state only, swapped after each row, and one frame of emissions: nothing is allocated
    // inside the frame loop.
    std::vector<float> value(states, NEG), nextValue(states, NEG), emission(states, 0.0F);
    std::vector<std::int64_t> start(states, 0), nextStart(states, 0);
    std::vector<std::int64_t> end(states, 0), nextEnd(states, 0);
    value[0] = 0;
    // The entries a row needs lie a row's width apart from the last row's: they are asked for a few rows
    // ahead, so the programme does not wait on memory one entry at a time.
    constexpr std::int64_t kAhead = 8;
    for (std::int64_t f = 0; f < frames; ++f) {
        const float* row = logProbs.values.data() + static_cast<std::size_t>(f) * logProbs.rowStride;
        if (f + kAhead < frames)
            for (std::size_t s = 1; s < states; s += 1)
                if (column[s] >= 0) __builtin_prefetch(row + kAhead * width + column[s]);
        for (std::size_t s = 1; s < states; ++s)
            emission[s] = impossible[s] ? NEG : column[s] < 0 ? 0.0F : row[column[s]];
        nextValue[0] = 0;
        nextStart[0] = f + 1;
        nextEnd[0] = 0;
        // The choice between staying, advancing and skipping follows the data; selects rather than branches
        // keep it from stalling on mispredictions.
        const float* previous = value.data();
        for (std::size_t s = 1; s < states; ++s) {
            const float stay = previous[s];
            const float advance = previous[s - 1];
            const float skip = canSkip[s] ? previous[s - 2] : NEG;
            const bool advances = advance > stay;
            float best = advances ? advance : stay;
            std::size_t from = advances ? s - 1 : s;
            const bool skips = skip > best;
            best = skips ? skip : best;
            from = skips ? s - 2 : from;
            const bool reachable = best > LIMIT;
            nextValue[s] = reachable ? best + emission[s] : NEG;
            nextStart[s] = reachable ? start[from] : 0;
            nextEnd[s] = reachable ? (isBlank[s] ? end[from] : f + 1) : 0;
        }
        std::swap(value, nextValue);
        std::swap(start, nextStart);
        std::swap(end, nextEnd);
        const std::size_t last = states - 2;
        const std::size_t chosen = value[states - 1] > value[last] ? states - 1 : last;
        out.scores[static_cast<std::size_t>(f + 1)] = value[chosen];
        out.starts[static_cast<std::size_t>(f + 1)] = start[chosen];
        out.ends[static_cast<std::size_t>(f + 1)] = end[chosen];
    }
    return out;
}

std::vector<Detection> findDetections(const LogProbMatrix& logProbs, std::span<const std::int64_t> tokenIds,
                                      std::int64_t blankId, float minScore) {
    const std::int64_t frames = logProbs.rows;
    const auto count = static_cast<std::int64_t>(tokenIds.size());
    if (frames == 0 || count == 0 || frames < count) return {};
    return detectionsFromScores(keywordScores(logProbs, tokenIds, blankId), count,
                                std::max<std::int64_t>(1, nonWildcardCount(tokenIds)), minScore);
}

std::vector<Detection> detectionsFromScores(const KeywordScores& scores, std::int64_t count, std::int64_t divisor,
                                            float minScore) {
    const auto frames = static_cast<std::int64_t>(scores.scores.size()) - 1;
    if (frames < count) return {};
    auto normalised = [&](std::int64_t t) {
        return scores.scores[static_cast<std::size_t>(t)] / static_cast<float>(divisor);
    };
    std::vector<Detection> detections;
    for (std::int64_t t = count; t <= frames; ++t) {
        const float here = normalised(t);
        const float left = t == count ? NEG : normalised(t - 1);
        const float right = t == frames ? NEG : normalised(t + 1);
        if (left <= here && right < here && here >= minScore)
            detections.push_back(
                {here, scores.starts[static_cast<std::size_t>(t)], scores.ends[static_cast<std::size_t>(t)]});
    }
    if (detections.empty()) {
        std::int64_t best = count;
        for (std::int64_t t = count + 1; t <= frames; ++t)
            if (normalised(t) > normalised(best)) best = t;
        if (normalised(best) >= minScore)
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
