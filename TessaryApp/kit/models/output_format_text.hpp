#pragma once

#include <string>
#include <string_view>

#include "project-model/output.hpp"

// The texts the output format choices show for the project model's presets.
namespace tessary::app {

// "Portrait 9:16", "Vertical 4:5", "Square 1:1", "Landscape 16:9".
[[nodiscard]] std::string_view title(model::OutputPreset preset);
// "1080 × 1920": width, a blank, the multiplication sign, a blank, height.
[[nodiscard]] std::string size_text(model::OutputPreset preset);
// "Export 1080 × 1920 video".
[[nodiscard]] std::string choice_tool_tip(model::OutputPreset preset);

}  // namespace tessary::app
