#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryMedia/composition/caption_font.hpp"
#include "TessaryMedia/media_render_error.hpp"
#include "TessaryMedia/playback/media_performance_report.hpp"
#include "project-model/render_plan.hpp"

namespace tessary::media {

// How a render plan behaves once prepared for playback in the preview's player engine: cold preparation, first
// frame, 10 warm-up and 200 measured exact seeks to pseudo-random frames, a paused frame redrawn with a live
// transform and without it, and at most five seconds of real-time play. Nothing in the application calls it;
// the caller keeps the report.
class MediaPerformance {
public:
    static constexpr int warmUpSeeks = 10;
    static constexpr int measuredSeeks = 200;

    // Runs the whole measurement on the calling thread (the player's workers aside). performance_workload for a
    // plan under 1 s; the composer's, the player's and the performance_* errors of each step; cancelled at the
    // readiness wait, the seeks, the frame waits and playback once `stop` is requested.
    [[nodiscard]] static MediaResult<MediaPerformanceReport> measure(
        const model::RenderPlan& plan, const std::optional<std::filesystem::path>& projectDirectory,
        std::optional<CaptionFont> captionFont = std::nullopt, std::stop_token stop = {});

    // The frame indexes of the warm-up and measured seeks, in order, for a composition of `effectiveEndSeconds`:
    // a fixed 64-bit linear congruential sequence over max(floor(end x 30) - 2, 1) positions.
    [[nodiscard]] static std::vector<std::int64_t> seekTargets(double effectiveEndSeconds);
    // FNV-1a over the blue, green and red bytes of at most 127 x 127 sampled pixels; alpha never counts.
    [[nodiscard]] static std::uint64_t frameFingerprint(const QImage& frame);
    // The machine's product name (DMI), or "unknown".
    [[nodiscard]] static std::string machineModel();
};

}  // namespace tessary::media
