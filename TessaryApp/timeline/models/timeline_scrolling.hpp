#pragma once

#include <optional>
#include <utility>

#include "TessaryApp/timeline/models/timeline_geometry.hpp"

// The strip inside its scroll view: how wide its frame is, where a zoom scrolls to and where a time is revealed.
// Rules over the geometry's plan, zoom, playhead and viewport; without a scroll view nothing scrolls.
namespace tessary::app::TimelineScrolling {

// The scroll position a zoom asks for: the time under the anchor keeps its place on screen.
struct ZoomScroll {
    double originX = 0;
};

// Stores the new zoom (bounded to the fit scale and 2400 points per second) and gives the scroll origin that
// keeps the time under `anchorX` (or under the playhead) in place; none when nothing scrolls.
std::optional<ZoomScroll> setZoom(TimelineGeometry& geometry, double requested, double anchorX, bool keepPlayhead);
// The frame size the strip needs: wide enough for the whole plan, at least 140 points high.
[[nodiscard]] std::pair<double, double> frameSize(const TimelineGeometry& geometry);
// The scroll origin that reveals a time; none when it is already well inside the visible band or there is no
// scroll view.
[[nodiscard]] std::optional<double> scrollToReveal(const TimelineGeometry& geometry, double seconds);

}  // namespace tessary::app::TimelineScrolling
