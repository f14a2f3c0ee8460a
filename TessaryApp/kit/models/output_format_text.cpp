/*
 * Gives the output presets their display texts; the tool tip reuses size_text, so the two show the
 * same dimensions.
 */
#include "TessaryApp/kit/models/output_format_text.hpp"

namespace tessary::app {

std::string_view title(model::OutputPreset preset) {
    switch (preset) {
    case model::OutputPreset::portrait: return "Portrait 9:16";
    case model::OutputPreset::vertical45: return "Vertical 4:5";
    case model::OutputPreset::square: return "Square 1:1";
    case model::OutputPreset::landscape: return "Landscape 16:9";
    }
    // Reached only by a value outside the four enumerators, such as a cast integer, which then
    // reads as portrait.
    return "Portrait 9:16";
}

std::string size_text(model::OutputPreset preset) {
    const model::Output size = model::output(preset);
    return std::to_string(size.width) + " × " + std::to_string(size.height);
}

std::string choice_tool_tip(model::OutputPreset preset) { return "Export " + size_text(preset) + " video"; }

}  // namespace tessary::app
