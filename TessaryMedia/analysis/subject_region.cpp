/*
 * Weighs detected regions and picks the point a subject track follows. Each region's weight is a
 * product of factors for visible size, position, pose and confidence, and regions without a weight
 * drop out before any comparison. The remaining ones become candidate points, which are scored by
 * how well nearby frames agree with them. The choice then runs forward in time and favours staying
 * near the previous point, so a slightly better rival does not make it jump.
 */
#include "TessaryMedia/analysis/subject_region.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessary::media {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSixtyDegrees = 1.0471975511965976;
// The distance from the middle of the unit square to a corner, hypot(0.5, 0.5).
constexpr double kCentreToCorner = 0.7071067811865476;

double distance(SubjectPoint a, SubjectPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::optional<double> SubjectRegion::weight() const {
    const NormalizedBox& b = box;
    if (!(b.width > 0) || !(b.height > 0) || !std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) ||
        !std::isfinite(b.height))
        return std::nullopt;
    // The remainder brings the angle into -π...π, so 370° counts as 10°. An unknown or non-finite
    // roll does not disqualify the region.
    if (roll && std::isfinite(*roll) && std::fabs(std::remainder(*roll, kTwoPi)) > kSixtyDegrees) return std::nullopt;
    const double left = std::max(b.x, 0.0), top = std::max(b.y, 0.0);
    const double right = std::min(b.maxX(), 1.0), bottom = std::min(b.maxY(), 1.0);
    if (!(right - left > 0) || !(bottom - top > 0)) return std::nullopt;
    const double visible = (right - left) * (bottom - top);
    const double full = b.width * b.height;
    // The square root makes weight grow with side length rather than area, and the ratio penalises
    // hidden parts. A 0.2 × 0.2 box gives 0.2 when fully visible; with half of it outside it gives
    // √0.02 × 0.5, about 0.071.
    double w = std::sqrt(visible) * (visible / full);
    // Tests the unclipped box, so a region filling the whole frame is reduced as well.
    if (b.x < 0.01 || b.y < 0.01 || b.maxX() > 0.99 || b.maxY() > 0.99) w *= 0.4;
    const double centre = std::hypot((left + right) / 2 - 0.5, (top + bottom) / 2 - 0.5);
    // Falls from 1 at the centre to 0.35 at a corner, so position alone cannot remove a region.
    w *= 1 - 0.65 * std::min(centre / kCentreToCorner, 1.0);
    if (yaw && std::isfinite(*yaw) && std::fabs(*yaw) > kSixtyDegrees) w *= 0.6;
    if (!std::isfinite(confidence) || confidence < 0)
        w = 0;
    else if (confidence < 1)
        w *= confidence;
    // Zero is turned into nothing here, which lets callers rely on a weight being above 0.
    if (w > 0) return w;
    return std::nullopt;
}

std::optional<std::size_t> SubjectRegion::bestIndex(const std::vector<SubjectRegion>& regions) {
    std::optional<std::size_t> best;
    double heaviest = 0;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const auto w = regions[i].weight();
        // The strict comparison keeps the earlier region on ties.
        if (w && (!best || *w > heaviest)) {
            best = i;
            heaviest = *w;
        }
    }
    return best;
}

namespace SubjectAnalysis {

std::vector<Candidate> candidates(const std::vector<SubjectRegion>& regions, double anchor) {
    std::vector<Candidate> found;
    for (const SubjectRegion& region : regions) {
        const auto w = region.weight();
        if (!w) continue;
        const NormalizedBox& b = region.box;
        found.push_back({{std::clamp(b.x + b.width / 2, 0.0, 1.0), std::clamp(b.y + anchor * b.height, 0.0, 1.0)}, *w});
    }
    // Up to 8 candidates stay in region order; sorting by weight happens only when some must be
    // dropped.
    if (found.size() <= 8) return found;
    std::vector<std::size_t> order(found.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return found[a].weight > found[b].weight; });
    std::vector<Candidate> kept;
    for (std::size_t i = 0; i < 8; ++i) kept.push_back(found[order[i]]);
    return kept;
}

std::vector<std::optional<SubjectPoint>> choosePoints(const std::vector<std::vector<Candidate>>& slots,
                                                      double interval) {
    const std::size_t n = slots.size();
    // Turns 1.5 s into a number of frames on each side: 12 at 0.125 s, 8 at 0.1875 s. The limits
    // avoid a division by zero and keep at least one frame.
    const double reach = std::max(std::round(1.5 / std::max(interval, 0.001)), 1.0);
    const auto r = std::size_t(reach);
    std::vector<std::optional<SubjectPoint>> points(n);
    std::optional<SubjectPoint> previous;
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<Candidate>& here = slots[i];
        if (here.empty()) continue;
        // The indices are unsigned, so the start is tested before subtracting. Near either end the
        // window is shorter, and the share below is taken of the frames it really has.
        const std::size_t first = i > r ? i - r : 0;
        const std::size_t last = std::min(i + r, n - 1);
        const std::size_t neighbours = last - first;  // the window less frame i itself
        std::vector<double> scores;
        scores.reserve(here.size());
        for (const Candidate& c : here) {
            double support = 1.25;
            if (neighbours > 0) {
                std::size_t agreeing = 0;
                for (std::size_t j = first; j <= last; ++j) {
                    if (j == i) continue;
                    // A frame counts once however many of its candidates are close. Frames without
                    // candidates cannot agree but still count as neighbours, which lowers the
                    // support.
                    if (std::any_of(slots[j].begin(), slots[j].end(),
                                    [&](const Candidate& other) { return distance(other.point, c.point) <= 0.12; }))
                        ++agreeing;
                }
                // Ranges from 0.25 to 1.25, so a candidate seen in one frame only still has a
                // score. With 18 of 24 neighbours agreeing it is 1.0.
                support = double(agreeing) / double(neighbours) + 0.25;
            }
            scores.push_back(c.weight * support);
        }
        std::size_t best = 0;
        for (std::size_t k = 1; k < here.size(); ++k)
            if (scores[k] > scores[best]) best = k;
        std::size_t chosen = best;
        // Takes the highest score among candidates close to the previous point. If the best scores
        // 2.0 elsewhere, one nearby at 1.3 is kept, while one at 1.1 falls below the limit of 1.2
        // and the choice moves.
        if (previous) {
            std::optional<std::size_t> near;
            for (std::size_t k = 0; k < here.size(); ++k)
                if (distance(here[k].point, *previous) <= 0.15 && scores[k] >= 0.6 * scores[best] &&
                    (!near || scores[k] > scores[*near]))
                    near = k;
            if (near) chosen = *near;
        }
        points[i] = here[chosen].point;
        previous = here[chosen].point;
    }
    return points;
}

}  // namespace SubjectAnalysis
}  // namespace tessary::media
