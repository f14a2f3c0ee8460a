#pragma once

#include <optional>
#include <string>

#include "TessaryApp/timeline/models/timeline_geometry.hpp"

// What a trim or an overlay drag would give if released now, and the rectangle drawn for it while it lasts: a
// clip's trimmed source, an overlay retimed or moved along its clip, a text moved onto another clip. Rules over the
// geometry's snapshot, scale and drag origin, with no state of their own; x is the pointer's, in the strip's
// coordinates.
namespace tessary::app::TimelineDragResults {

// The source range a clip's edge ("left" or "right") dragged to x gives: a video stays inside its original source,
// a photo stretches to any length, and no trim makes a clip shorter than 1/30 s unless it already is. None for an
// unknown clip or a point the plan cannot map.
[[nodiscard]] std::optional<model::TimeRange> trimmedSource(const TimelineGeometry& geometry, const std::string& clipID,
                                                            const std::string& edge, double x);
// The overlay dragged from the geometry's drag origin to x: moved ("move") within its clip's source, or one edge
// ("left", "right") retimed; a text moved over another clip goes onto it. None for an unknown overlay.
[[nodiscard]] std::optional<model::Overlay> draggedOverlay(const TimelineGeometry& geometry, const std::string& id,
                                                           const std::string& mode, double x);
// A text overlay re-parented onto a clip from a timeline start, keeping its length as far as the clip's source
// allows; none for a media overlay or when nothing of it would fit.
[[nodiscard]] std::optional<model::Overlay> textOverlayMovedToClip(const TimelineGeometry& geometry,
                                                                   const model::Overlay& overlay,
                                                                   const model::RenderClip& clip, double timelineStart);
// Recomputes the geometry's dragPreview for a trim (edge "left"/"right") or an overlay drag (mode); true when it
// changed.
bool updateTrimPreview(TimelineGeometry& geometry, const std::string& clipID, const std::string& edge, double x);
bool updateOverlayPreview(TimelineGeometry& geometry, const std::string& id, const std::string& mode, double x);

}  // namespace tessary::app::TimelineDragResults
