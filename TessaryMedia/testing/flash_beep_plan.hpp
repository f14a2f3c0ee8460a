#pragma once

// Test support only: render plans over a flash-and-beep clip (see make_flash_beep_movie) and where each of its
// beeps must land, for the sync checks of composition, preview and export.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TessaryMedia/media_probe.hpp"
#include "project-model/render_plan.hpp"

namespace tessary::media::testing {

// One beep of the source as the plan places it: its second in the source and its first sample and first video
// frame in the output (a flash starts on that frame).
struct PlacedBeep {
    std::int64_t sourceSecond = 0;
    std::int64_t sample = 0;
    std::int64_t frame = 0;
};

struct FlashBeepPlan {
    model::RenderPlan plan;
    std::vector<PlacedBeep> beeps;
};

// The source's seconds taken by the cut plan, out of order so that reading them seeks backwards and far ahead.
inline constexpr std::int64_t kCutSeconds[] = {7, 2, 15, 11, 20, 4, 18, 9, 13, 1, 16, 6, 19, 3, 10, 14, 5, 17, 8, 12};

// With `cut` false: the first `seconds` of the clip as they are. With `cut` true: its first half second, then
// 20 pieces of half a second, each from 0.2 s before one of the seconds above (a clip cut at 20 places, which
// needs a clip of at least 21 s). 1080 x 1080 at 30 fps.
inline FlashBeepPlan flash_beep_plan(const std::filesystem::path& movie, bool cut, std::int64_t seconds = 6) {
    const auto time = [](std::int64_t value, std::int64_t timescale) {
        return model::MediaTime::create(value, timescale).value();
    };
    FlashBeepPlan out;
    auto& plan = out.plan;
    plan.output = model::Output{1080, 1080, 30, 48000};
    auto probed = MediaProbe().probe(movie.string(), "a", false, std::nullopt);
    if (!probed) return out;
    plan.assets = {probed->asset};
    plan.assets[0].locator = model::Locator{"external", movie.string()};
    const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    // Source and timeline in tenths of a second.
    const auto add = [&](std::int64_t from, std::int64_t to, std::int64_t at) {
        const std::string id = "s" + std::to_string(plan.spans.size() + 1);
        plan.spans.push_back(model::RenderSpan{id,
                                               id,
                                               id,
                                               "a",
                                               {time(from, 10), time(to, 10)},
                                               {time(at, 10), time(at + to - from, 10)},
                                               true,
                                               true,
                                               1,
                                               fit});
    };
    if (!cut) {
        add(0, seconds * 10, 0);
        for (std::int64_t s = 0; s < seconds; ++s) out.beeps.push_back({s, s * 48000, s * 30});
        plan.duration = time(seconds, 1);
        return out;
    }
    add(0, 5, 0);
    out.beeps.push_back({0, 0, 0});
    std::int64_t at = 5;  // tenths
    for (const std::int64_t second : kCutSeconds) {
        add(second * 10 - 2, second * 10 + 3, at);
        out.beeps.push_back({second, (at + 2) * 4800, (at + 2) * 3});
        at += 5;
    }
    plan.duration = time(at, 10);
    return out;
}

}  // namespace tessary::media::testing
