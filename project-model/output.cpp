/*
 * Maps each output preset to its name and its format, and back again. The two switches hold the
 * data, and both reverse lookups try every preset through them, so a new preset needs a case in
 * each switch and an entry in kOutputPresetAllCases.
 */
#include "project-model/output.hpp"

#include "project-model/edit_command.hpp"

#include <algorithm>

namespace tessary::model {

std::optional<OutputPreset> Output::preset() const {
    // The sizes all differ, so at most one preset matches; 1080x1920 at 25 fps matches none.
    for (OutputPreset candidate : kOutputPresetAllCases)
        if (output(candidate) == *this) return candidate;
    return std::nullopt;
}

double Output::longEdge() const { return static_cast<double>(std::max(width, height)); }

std::string_view rawValue(OutputPreset preset) {
    switch (preset) {
    case OutputPreset::portrait: return "portrait";
    case OutputPreset::vertical45: return "vertical45";
    case OutputPreset::square: return "square";
    case OutputPreset::landscape: return "landscape";
    }
    // Reached only by a value outside the enumerators, which is treated as portrait here and in
    // output.
    return "portrait";
}

std::optional<OutputPreset> output_preset_from_raw_value(std::string_view text) {
    for (OutputPreset candidate : kOutputPresetAllCases)
        if (rawValue(candidate) == text) return candidate;
    return std::nullopt;
}

Output output(OutputPreset preset) {
    switch (preset) {
    case OutputPreset::portrait: return Output{1080, 1920, 30, 48000};
    case OutputPreset::vertical45: return Output{1080, 1350, 30, 48000};
    case OutputPreset::square: return Output{1080, 1080, 30, 48000};
    case OutputPreset::landscape: return Output{1920, 1080, 30, 48000};
    }
    return Output{1080, 1920, 30, 48000};
}

CommandDictionary command(OutputPreset preset) { return to_command(commands::SetOutput{preset}); }

}  // namespace tessary::model
