#pragma once

#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::time {

// The length of a clip: the sum of its kept ranges; their errors, or time_overflow.
[[nodiscard]] Result<MediaTime> kept_duration(const timeline::MainSegment& clip, const timeline::Project& project);
// The same, with the pause lookups answered by an index over the project's transcripts.
[[nodiscard]] Result<MediaTime> kept_duration(const timeline::MainSegment& clip,
                                              const timeline::TranscriptIndex& transcripts);
// The length of the main sequence: the sum of every clip's length in `main` order; 0/1 when empty.
[[nodiscard]] Result<MediaTime> timeline_duration(const timeline::Project& project);
// The same, with the pause lookups answered by an index over `project.transcripts`.
[[nodiscard]] Result<MediaTime> timeline_duration(const timeline::Project& project,
                                                  const timeline::TranscriptIndex& transcripts);

}  // namespace tessary::time
