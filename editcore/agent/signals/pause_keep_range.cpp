/*
 * Works out which part of a pause survives when its silence is trimmed to at most twice the pad.
 * The silences touching the pause are merged into separate stretches, and the case is then chosen
 * by whether the first reaches the pause's start and the last its end. Quiet already lying outside
 * the pause counts towards the pad.
 */
#include "editcore/agent/signals/pause_keep_range.hpp"

#include <algorithm>

#include "editcore/agent/order/record_order.hpp"

namespace tessary::agent::signals {
namespace {

constexpr double kShortest = 0.05;         // a pause worth touching, and a trim worth making
constexpr double kUnmeasuredSound = 0.15;  // sound tolerated between a pause edge and its silence
constexpr double kReach = 1e-6;            // a silence this close to a pause edge reaches it

}  // namespace

std::optional<SecondsRange> pause_keep_range(std::vector<SecondsRange> silences, double b, double c, double pad) {
    if (c - b < kShortest) return std::nullopt;
    std::erase_if(silences,
                  [&](const SecondsRange& s) { return !(s.first < s.second && s.first < c && s.second > b); });
    order::sort_by_double(silences, [](const SecondsRange& s) { return s.first; });
    // Merging relies on the sort by start. Afterwards front() holds the earliest start and back()
    // the latest end.
    std::vector<SecondsRange> merged;
    for (const auto& silence : silences) {
        if (!merged.empty() && silence.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, silence.second);
        else
            merged.push_back(silence);
    }
    if (merged.empty()) return std::nullopt;
    const auto [h, w] = merged.front();
    const auto [u, t] = merged.back();
    const double v = 2 * pad;
    double keep_start = b;
    double keep_end = c;
    if (h <= b + kReach) {
        if (t < c - kReach) {
            keep_start = std::max(b, w - std::max(0.0, v - (b - h)));
        } else if (merged.size() == 1) {
            // One silence covers the whole pause: for pause 10-12, silence 9.95-12.05 and pad 0.1,
            // 0.1 s of quiet lies outside, so 10-10.1 is kept.
            keep_end = b + std::min(c - b, std::max(0.0, v - ((b - h) + (w - c))));
        } else {
            keep_start = std::max(b, w - std::max(0.0, v - (b - h)));
            keep_end = std::min(c, u + std::max(0.0, v - (t - c)));
        }
    } else if (t >= c - kReach) {
        keep_end = std::min(c, u + std::max(0.0, v - (t - c)));
    } else {
        const double before = h - b;
        const double after = c - t;
        // The silence floats inside the pause, so the trim also drops the shorter stretch of sound
        // beside it.
        if (std::min(before, after) > kUnmeasuredSound) return std::nullopt;
        if (before <= after + kReach)
            keep_start = std::max(h, w - v);
        else
            keep_end = std::min(t, u + v);
    }
    if (keep_start > keep_end || (c - b) - (keep_end - keep_start) < kShortest) return std::nullopt;
    return SecondsRange{keep_start, keep_end};
}

}  // namespace tessary::agent::signals
