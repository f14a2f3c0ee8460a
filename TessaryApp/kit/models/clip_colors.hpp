#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "project-model/render_plan.hpp"

namespace tessary::app {

// One sRGB colour of the clip palettes, each component from 0 to 1.
struct ClipColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    friend bool operator==(const ClipColor&, const ClipColor&) = default;
};

// The colour index of every clip of the plan: its own colour when it has one, else the automatic index of its
// asset, handed out 0, 1, 2… to assets in the order first met among clips without a colour.
[[nodiscard]] std::map<std::string, std::int64_t> clipColorIndices(const std::vector<model::RenderClip>& clips);

// The body and outline colours of a clip colour index (taken modulo 8), in the light or dark appearance.
[[nodiscard]] ClipColor clip_fill_color(std::int64_t index, bool dark);
[[nodiscard]] ClipColor clip_stroke_color(std::int64_t index, bool dark);

}  // namespace tessary::app
