#pragma once

#include <optional>
#include <string>
#include <vector>

#include "TessaryApp/timeline/models/timeline_geometry.hpp"

// The caption-cue strip below the clips, when captions are on: which cue a point hits, which words a cue holds,
// which cue the playhead is in and which cues a selection lights. Rules over the geometry's snapshot, playhead and
// selections, with no state of their own.
namespace tessary::app::TimelineCaptionCues {

// The cue whose rectangle, grown by a point, holds the point inside the strip's band; the earlier cue on a shared
// edge; none without captions.
[[nodiscard]] const model::CaptionCue* cueAtPoint(const TimelineGeometry& geometry, TimelinePoint point);
// The words (never pauses) whose midpoint lies in the cue, start included and end excluded.
[[nodiscard]] std::vector<model::TranscriptElement> wordsInCue(const TimelineGeometry& geometry,
                                                               const model::CaptionCue& cue);
// Selects the cue's words (clearing clip and overlay selections); the first word's id, none when it has none.
std::optional<std::string> selectWordsInCue(TimelineGeometry& geometry, const model::CaptionCue& cue);
// The cue under the playhead (start included, end excluded).
[[nodiscard]] std::optional<std::string> currentCueID(const TimelineGeometry& geometry);
// Whether a cue is highlighted: by the selection range when it has width, else by its selected words.
[[nodiscard]] bool isCueSelected(const TimelineGeometry& geometry, const model::CaptionCue& cue);

}  // namespace tessary::app::TimelineCaptionCues
