/*
 * Maps between output presets, their document names and their frame sizes through one constant
 * table. Reading by preset indexes the table directly; reading by name or size scans it and gives
 * none when no row matches.
 */
#include "editcore/core/model/output.hpp"

#include <array>

namespace tessary::timeline {
namespace {

struct PresetRow {
    OutputPreset preset;
    std::string_view name;
    std::uint32_t width;
    std::uint32_t height;
};

// In matching order; the first equal size decides.
constexpr std::array<PresetRow, 4> kPresets{{
    {OutputPreset::portrait, "portrait", 1080, 1920},
    {OutputPreset::vertical45, "vertical45", 1080, 1350},
    {OutputPreset::square, "square", 1080, 1080},
    {OutputPreset::landscape, "landscape", 1920, 1080},
}};

// Indexes by the enumerator's value, so the rows must keep the enum's declaration order: square is
// 2 and gets the third row.
const PresetRow& row_of(OutputPreset preset) { return kPresets[static_cast<std::size_t>(preset)]; }

}  // namespace

std::string_view wire_name(OutputPreset preset) { return row_of(preset).name; }

std::optional<OutputPreset> output_preset_named(std::string_view name) {
    for (const PresetRow& row : kPresets) {
        if (row.name == name) return row.preset;
    }
    return std::nullopt;
}

std::optional<OutputPreset> Output::preset() const {
    // Rows hold sizes only, so the shared rates are checked here: 1920x1080 at 25 fps matches no
    // preset.
    if (fps != 30 || audio_sample_rate != 48000) return std::nullopt;
    for (const PresetRow& row : kPresets) {
        if (row.width == width && row.height == height) return row.preset;
    }
    return std::nullopt;
}

Output Output::of(OutputPreset preset) {
    const PresetRow& row = row_of(preset);
    return Output{row.width, row.height, 30, 48000};
}

}  // namespace tessary::timeline
