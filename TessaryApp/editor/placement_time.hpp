#pragma once

#include <optional>
#include <string>
#include <vector>

#include "project-model/media_time.hpp"
#include "project-model/render_plan.hpp"

// One timeline instant at which something can be placed or shown: the playhead snapped down to a 30 fps frame
// when it lies inside an allowed range, else the first frame of the earliest allowed range; none when no
// frame fits before the end of the reel. All comparisons are exact on rational times.
namespace tessary::editor {

// The frames of a reel ending at `logicalEnd` on the 48 kHz / 30 fps render grid: the end rounded to a whole
// sample (halves away from zero), then up to a whole frame. None for an end shorter than half a sample or one
// whose timescale the media pipeline cannot hold.
[[nodiscard]] std::optional<std::int64_t> reel_frame_count(model::MediaTime logicalEnd);

// The placement time among `ranges` (ranges starting before 0 or not before their end are ignored) for a
// reel ending at `end`, preferring `preferredSeconds` (negative counts as 0; not finite gives none).
[[nodiscard]] std::optional<model::MediaTime> frameAlignedTime(std::vector<model::TimeRange> ranges,
                                                               model::MediaTime end, double preferredSeconds);

// The placement time inside the timeline appearances of `source` (a range of the main segment's own source
// time): every span of the segment that shows part of it contributes that part.
[[nodiscard]] std::optional<model::MediaTime> placementTime(const std::string& segment, const model::TimeRange& source,
                                                            const model::RenderPlan& plan, double preferredSeconds);

// The time at which a just-placed overlay (text or media) is visible, among its visible appearances.
[[nodiscard]] std::optional<model::MediaTime> revealTime(const std::string& overlay, const model::RenderPlan& plan,
                                                         double preferredSeconds);

}  // namespace tessary::editor
