#include "TessaryProject/library/library_shots.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::project {

std::vector<ShotSignal> libraryShotSignals(const std::vector<media::DetectedShot>& shots, model::MediaTime duration) {
    std::vector<ShotSignal> kept;
    for (const media::DetectedShot& shot : shots) {
        if (!std::isfinite(shot.start) || !std::isfinite(shot.end)) continue;
        auto start = model::MediaTime::fromSeconds(std::max(shot.start, 0.0), 1000);
        auto end = model::MediaTime::fromSeconds(std::max(shot.end, 0.0), 1000);
        if (!start || !end) continue;
        const model::TimeRange range{*start, std::min(*end, duration)};
        if (!(range.start < range.end)) continue;
        if (!kept.empty() && range.start < kept.back().range.end) continue;
        kept.push_back(ShotSignal{range, shot.quality});
    }
    return kept;
}

}  // namespace tessary::project
