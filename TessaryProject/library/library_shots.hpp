#pragma once

#include <vector>

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "project-model/media_time.hpp"

namespace tessary::project {

// The shots the library keeps of detected ones: start and end in whole milliseconds, negative times raised to
// zero, ends limited to `duration`; a shot with a non-finite time, one left empty and one starting before the
// previous kept shot ends are dropped; the rest keep their order.
[[nodiscard]] std::vector<ShotSignal> libraryShotSignals(const std::vector<media::DetectedShot>& shots,
                                                         model::MediaTime duration);

}  // namespace tessary::project
