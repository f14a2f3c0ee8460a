#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "project-model/command_dictionary.hpp"

namespace tessary::model {

enum class OutputPreset { portrait, vertical45, square, landscape };

// The render output format: frame size in pixels, whole frames per second, audio samples per second.
struct Output {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = 0;
    std::int64_t audioSampleRate = 0;

    // The preset whose four values all equal these, or none.
    [[nodiscard]] std::optional<OutputPreset> preset() const;
    // The larger of width and height.
    [[nodiscard]] double longEdge() const;

    friend bool operator==(const Output&, const Output&) = default;
};

// The presets in declaration order: portrait, vertical45, square, landscape.
inline constexpr std::array<OutputPreset, 4> kOutputPresetAllCases{OutputPreset::portrait, OutputPreset::vertical45,
                                                                   OutputPreset::square, OutputPreset::landscape};
// The preset's raw value: "portrait", "vertical45", "square" or "landscape".
[[nodiscard]] std::string_view rawValue(OutputPreset preset);
// The preset whose raw value equals text exactly, else none.
[[nodiscard]] std::optional<OutputPreset> output_preset_from_raw_value(std::string_view text);
// 1080x1920, 1080x1350, 1080x1080 or 1920x1080, always at 30 fps and 48000 Hz.
[[nodiscard]] Output output(OutputPreset preset);
// The set_output command of the preset.
[[nodiscard]] CommandDictionary command(OutputPreset preset);

[[nodiscard]] platform::JsonValue to_json(const Output& output);
[[nodiscard]] platform::JsonValue to_json(OutputPreset preset);

}  // namespace tessary::model
