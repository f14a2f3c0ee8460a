#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::timeline {

// The output shapes a project can render, all at 30 fps and 48000 Hz.
enum class OutputPreset { portrait, vertical45, square, landscape };

[[nodiscard]] std::string_view wire_name(OutputPreset preset);
// The preset with this document name, or none.
[[nodiscard]] std::optional<OutputPreset> output_preset_named(std::string_view name);

// Output frame size, frame rate and audio rate.
struct Output {
    std::uint32_t width = 1080;
    std::uint32_t height = 1920;
    std::uint32_t fps = 30;
    std::uint32_t audio_sample_rate = 48000;

    // The preset this output matches exactly, or none.
    [[nodiscard]] std::optional<OutputPreset> preset() const;
    // The output of a preset.
    [[nodiscard]] static Output of(OutputPreset preset);

    friend bool operator==(const Output&, const Output&) = default;
};

}  // namespace tessary::timeline
