#pragma once

#include <optional>
#include <string>

#include "project-model/asset.hpp"
#include "project-model/main_segment.hpp"
#include "project-model/overlay.hpp"
#include "project-model/render_plan.hpp"

// The editor views work in seconds on the edited timeline; the project keeps overlays and segments in the
// source time of their media. These pure helpers translate between the two through the render plan, find the
// clip under the playhead and limit a move or trim of an overlay to what its segment and media allow.
namespace tessary::editor {

// The timescale of times written back into the project.
inline constexpr std::int64_t kEditTimescale = 600000;

// The shortest an overlay may be made by a move or trim: one frame at 30 frames per second.
inline constexpr double kMinimumOverlayLength = 1.0 / 30.0;

// The clip whose timeline range holds the time; at the plan's end (within 1 ms) the last non-empty clip.
[[nodiscard]] const model::RenderClip* clip_at(const model::RenderPlan& plan, double seconds);

// The source time of a segment at a timeline time (extrapolated before the first and after the last span);
// without spans the clip's source start; none without either.
[[nodiscard]] std::optional<double> source_time(const model::RenderPlan& plan, const std::string& segment,
                                                double timeline);

// The timeline time of a segment at a source time (a time in a cut gap maps to the next span's start).
[[nodiscard]] std::optional<double> timeline_time(const model::RenderPlan& plan, const std::string& segment,
                                                  double source);

// The overlay with its anchor moved or trimmed toward (start, end) as far as its parent segment, its media and
// the minimum length allow; a video's sourceStart and a text's elapsed time follow the start. Fails with the
// model's invalid-time error when a time is not finite or too large at the edit timescale.
[[nodiscard]] model::Result<model::Overlay> clampOverlayRange(const model::Overlay& overlay,
                                                              const model::MainSegment& parent,
                                                              const std::optional<model::Asset>& asset, double start,
                                                              double end);

}  // namespace tessary::editor
