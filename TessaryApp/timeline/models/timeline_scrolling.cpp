/*
 * Computes the strip's frame and the scroll origins for zooming and revealing, all from the
 * geometry's current scale. setZoom changes that scale; the other functions only read it. Origins
 * are held between 0 and the frame width less the viewport width.
 */
#include "TessaryApp/timeline/models/timeline_scrolling.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::app::TimelineScrolling {

std::pair<double, double> frameSize(const TimelineGeometry& geometry) {
    const auto& viewport = geometry.viewport;
    const double contentWidth = viewport ? viewport->contentWidth : 900;
    const double contentHeight = viewport ? viewport->contentHeight : 150;
    return {std::ceil(std::max(contentWidth, geometry.timelineX(geometry.duration()) + TimelineGeometry::kTail)),
            std::max(contentHeight, 140.0)};
}

std::optional<ZoomScroll> setZoom(TimelineGeometry& geometry, double requested, double anchorX, bool keepPlayhead) {
    const auto& viewport = geometry.viewport;
    const double fit = geometry.fitScale();
    const double cap = TimelineGeometry::kMaxPointsPerSecond;
    // Below a fit of 1 the zoom itself is capped, which still keeps the scale under the limit.
    const double maxZoom = fit >= 1 ? cap / fit : cap;
    const double next = std::max(std::min(requested, maxZoom), 1.0);
    if (next == geometry.zoom || !viewport) {
        geometry.zoom = next;
        return std::nullopt;
    }
    const double anchor = keepPlayhead ? geometry.timelineX(geometry.playhead) : anchorX;
    const double anchorTime = geometry.pointerTime(anchor);  // under the old scale
    // The zoom must change between the two conversions. Going from 100 to 200 points per second, 4
    // s moves from x 422 to 822, so the origin grows by 400.
    geometry.zoom = next;
    double origin = viewport->visibleMinX - anchor + geometry.timelineX(anchorTime);
    origin = std::min(origin, frameSize(geometry).first - viewport->contentWidth);
    return ZoomScroll{std::max(origin, 0.0)};
}

std::optional<double> scrollToReveal(const TimelineGeometry& geometry, double seconds) {
    const auto& viewport = geometry.viewport;
    if (!viewport) return std::nullopt;
    const double p = geometry.timelineX(seconds);
    const double minX = viewport->visibleMinX;
    const double maxX = minX + viewport->contentWidth;
    if (p >= minX + 8 && p <= maxX - 24) return std::nullopt;
    // Puts the time 40 points from the left edge where the frame allows.
    return std::max(std::min(p - 40, frameSize(geometry).first - viewport->contentWidth), 0.0);
}

}  // namespace tessary::app::TimelineScrolling
