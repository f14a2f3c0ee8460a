/*
 * Gives each recognised piece a start and end time by combining two sources: the CIF weights,
 * which tell roughly where a token fires, and the loudness of the audio, which tells where sound
 * really is. `buildTimestampedSegments` turns logits into pieces, weights into fire times and
 * samples into a smoothed energy curve, then picks a voiced run near each fire. A cursor carries
 * the end of one piece to the search for the next, so pieces must be handled in order. Word pieces
 * are joined at the end, once all have times.
 */
#include "Brenvale/offline/logits_helpers.hpp"
#include "Brenvale/offline/paraformer_manager.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {

namespace ParaformerTiming {

// Adds up the weights and notes the index where the sum reaches the threshold. An entry fires at
// most once, so the positions strictly increase; an excess is carried to later entries, and what
// is left at the end is lost. Weights of 0.6 four times fire at 1 and 3.
std::vector<std::int64_t> firePositions(std::span<const float> weights, float threshold) {
    std::vector<std::int64_t> positions;
    float sum = 0.0f;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        sum += weights[i];
        if (sum >= threshold) {
            positions.push_back(static_cast<std::int64_t>(i));
            // Takes off a whole 1, not the threshold, so a fire at 0.9999 leaves -0.0001 and the
            // rounding does not add up over many tokens.
            sum -= 1.0f;
        }
    }
    return positions;
}

std::vector<float> frameRMS(std::span<const float> samples, int sampleRate, double frameSeconds) {
    // The length is at least 1, since it is both the loop's step and a divisor.
    const auto length = std::max<std::int64_t>(1, static_cast<std::int64_t>(sampleRate * frameSeconds));
    const auto count = static_cast<std::int64_t>(samples.size());
    if (length >= count) return {};
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count / length));
    for (std::int64_t start = 0; start + length <= count; start += length) {
        float squares = 0.0f;
        for (std::int64_t i = start; i < start + length; ++i)
            squares += samples[static_cast<std::size_t>(i)] * samples[static_cast<std::size_t>(i)];
        values.push_back(std::sqrt(squares / static_cast<float>(length)));
    }
    return values;
}

std::vector<float> movingAverage(std::span<const float> values, int window) {
    const auto count = static_cast<std::int64_t>(values.size());
    if (window <= 1 || window >= count) return {values.begin(), values.end()};
    const std::int64_t half = window / 2;
    std::vector<float> averaged(values.size());
    for (std::int64_t i = 0; i < count; ++i) {
        // The window is clipped at both ends and divided by the values really in it, so the edges
        // are not pulled towards zero.
        const std::int64_t first = std::max<std::int64_t>(0, i - half);
        const std::int64_t last = std::min(count - 1, i + half);
        float sum = 0.0f;
        for (std::int64_t j = first; j <= last; ++j) sum += values[static_cast<std::size_t>(j)];
        averaged[static_cast<std::size_t>(i)] = sum / static_cast<float>(last - first + 1);
    }
    return averaged;
}

// Takes its list by value because it sorts it; the caller's order stays as it was.
float quantile(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    std::ranges::sort(values);
    const auto last = static_cast<std::int64_t>(values.size()) - 1;
    // The position is truncated, not interpolated, and clamped so that a `q` outside 0 to 1 still
    // gives the smallest or largest value.
    const auto index = std::clamp<std::int64_t>(static_cast<std::int64_t>(q * static_cast<float>(last)), 0, last);
    return values[static_cast<std::size_t>(index)];
}

}  // namespace ParaformerTiming

namespace {

constexpr double kFineStep = 0.02;
constexpr double kEnergyFrame = 0.01;

// One timed piece before word pieces are joined; times are in seconds.
struct TimedPiece {
    std::string piece;
    double start = 0;
    double end = 0;
};

}  // namespace

std::vector<TimestampedSegment> ParaformerManager::buildTimestampedSegments(
    const model_runtime::MultiArray& logits, std::int64_t tokenCount, std::span<const float> alphas,
    std::span<const float> audio, const std::map<std::int64_t, std::string>& vocabulary) {
    using namespace ParaformerTiming;
    std::vector<std::string> pieces;
    for (std::int64_t id : argmaxTokenIds(logits, tokenCount)) {
        // Ids 0 to 2 (blank, start, end) carry no text.
        if (id <= ParaformerConfig::eosId) continue;
        const auto found = vocabulary.find(id);
        if (found != vocabulary.end() && !found->second.empty()) pieces.push_back(found->second);
    }
    const auto pieceCount = static_cast<std::int64_t>(pieces.size());
    if (pieceCount == 0) return {};

    std::vector<float> fine;
    fine.reserve(alphas.size() * 3 + 1);
    // Each weight is repeated, not divided, over three steps of 0.02 s, so the raw total is about
    // three times that of `alphas`.
    for (float alpha : alphas) fine.insert(fine.end(), 3, alpha);
    fine.push_back(ParaformerConfig::cifTailThreshold);
    std::vector<std::int64_t> positions = firePositions(fine, 0.9999f);
    // One fire more than pieces is wanted, because a piece's gap runs to the following fire.
    // Otherwise the weights are scaled to total that number: one piece with a sum of 9.45 is
    // scaled by 2 / 9.45 and fires at steps 4 and 9. The last fire then falls at the very end,
    // where rounding may leave the sum just under 1, hence the threshold of 0.9999.
    if (static_cast<std::int64_t>(positions.size()) != pieceCount + 1) {
        float sum = 0.0f;
        for (float weight : fine) sum += weight;
        const float scale = static_cast<float>(pieceCount + 1) / std::max(sum, 1e-6f);
        for (float& weight : fine) weight *= scale;
        positions = firePositions(fine, 0.9999f);
    }
    if (positions.size() < 2) return {};
    std::vector<double> fires;
    for (std::int64_t position : positions) fires.push_back(static_cast<double>(position) * kFineStep);
    const auto fireCount = static_cast<std::int64_t>(fires.size());

    const std::vector<float> energy = movingAverage(frameRMS(audio, ParaformerConfig::sampleRate, kEnergyFrame), 3);
    // The quietest tenth of the audio serves as the noise floor; the lower bound keeps pure
    // silence from counting as voiced.
    const float threshold = energy.empty() ? 1e-4f : std::max(2.5f * quantile(energy, 0.1f), 1e-4f);
    const std::int64_t timed = std::min(fireCount - 1, pieceCount);
    double typical = static_cast<double>(0.6f);
    if (timed > 1) {
        std::vector<float> gaps;
        for (std::int64_t k = 1; k < timed; ++k)
            gaps.push_back(
                static_cast<float>(fires[static_cast<std::size_t>(k)] - fires[static_cast<std::size_t>(k - 1)]));
        // Twice the median gap between fires stands in for the gap of the last piece.
        typical = 2.0 * static_cast<double>(quantile(gaps, 0.5f));
    }
    const double audioEnd = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;
    const auto energyCount = static_cast<std::int64_t>(energy.size());

    std::vector<TimedPiece> records;
    double cursor = 0;
    for (std::int64_t j = 0; j < timed; ++j) {
        const double fire = fires[static_cast<std::size_t>(j)];
        // The last piece has no later gap to use. Its gap can become negative when the fire lies
        // past the end of the audio; the fallback below then uses 0.1 s.
        const double gap = j == timed - 1 ? std::min(std::max(typical, 0.4), audioEnd - fire)
                                          : fires[static_cast<std::size_t>(j + 1)] - fire;
        const double windowEnd = std::min(1.5 * gap + fire + 0.15, audioEnd);
        std::optional<std::pair<std::int64_t, std::int64_t>> chosen;
        if (!energy.empty() && cursor < windowEnd) {
            const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(cursor / kEnergyFrame), 0);
            if (first < energyCount) {
                const std::int64_t last =
                    std::min(std::max(static_cast<std::int64_t>(windowEnd / kEnergyFrame), first), energyCount - 1);
                // Twice the fire's step, to compare with `runStart + runEnd`, twice the middle of
                // a run, in whole numbers. For a fire at step 50, the run 44 to 50 has distance 6.
                const std::int64_t target = 2 * static_cast<std::int64_t>(fire / kEnergyFrame);
                std::int64_t runStart = -1;
                // Goes one step past `last` to close a run that reaches the window's end; `voiced`
                // checks the bound before reading `energy`.
                for (std::int64_t k = first; k <= last + 1; ++k) {
                    const bool voiced = k <= last && energy[static_cast<std::size_t>(k)] > threshold;
                    if (voiced && runStart < 0) runStart = k;
                    if (!voiced && runStart >= 0) {
                        const std::int64_t runEnd = k - 1;
                        // Runs shorter than three steps (30 ms) are ignored; at equal distance the
                        // earlier run stays chosen.
                        if (runEnd - runStart + 1 >= 3) {
                            const auto distance = std::llabs(runStart + runEnd - target);
                            if (!chosen || distance < std::llabs(chosen->first + chosen->second - target))
                                chosen = std::pair{runStart, runEnd};
                        }
                        runStart = -1;
                    }
                }
            }
        }
        TimedPiece record{pieces[static_cast<std::size_t>(j)], 0, 0};
        if (chosen) {
            record.start = static_cast<double>(chosen->first) * kEnergyFrame;
            record.end = static_cast<double>(chosen->second) * kEnergyFrame;
        } else {
            record.start = cursor;
            record.end = gap > 0.1 ? std::min(cursor + gap, audioEnd) : std::min(cursor + 0.1, audioEnd);
        }
        // The next piece searches, or falls back, from here.
        cursor = record.end;
        records.push_back(std::move(record));
    }

    std::vector<TimestampedSegment> segments;
    const std::string marker = "\u2581";
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string piece = records[i].piece;
        const double start = records[i].start;
        double end = records[i].end;
        // Each "@@" takes in the next record and moves `i` on, so chains join and the outer loop
        // does not emit a consumed piece again. "hel@@" and "lo" become "hello", ending where "lo"
        // ends.
        while (piece.ends_with("@@")) {
            piece.resize(piece.size() - 2);
            if (i + 1 >= records.size()) break;
            ++i;
            std::string next = records[i].piece;
            if (next.starts_with(marker)) next.erase(0, marker.size());
            piece += next;
            end = records[i].end;
        }
        if (piece.starts_with(marker)) piece.erase(0, marker.size());
        if (!piece.empty()) segments.push_back({std::max(start, 0.0), end, piece});
    }
    return segments;
}

}  // namespace tessary::brenvale
