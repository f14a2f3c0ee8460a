#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::app {

// The four output sizes a project can be exported at (30 frames per second, 48000 Hz audio each).
enum class OutputPreset { portrait, vertical45, square, landscape };

inline constexpr std::array<OutputPreset, 4> kOutputPresets{OutputPreset::portrait, OutputPreset::vertical45,
                                                            OutputPreset::square, OutputPreset::landscape};

struct OutputSize {
    int width = 0;
    int height = 0;
};

// The raw value the edit core's set_output command accepts ("portrait", "vertical45", "square", "landscape").
[[nodiscard]] std::string_view raw_value(OutputPreset preset);
// The preset whose raw value equals `raw` exactly; nothing for any other text.
[[nodiscard]] std::optional<OutputPreset> output_preset(std::string_view raw);
[[nodiscard]] std::string_view title(OutputPreset preset);  // "Portrait 9:16" …
[[nodiscard]] OutputSize size(OutputPreset preset);
// "1080 × 1920".
[[nodiscard]] std::string size_text(OutputPreset preset);
// "Export 1080 × 1920 video".
[[nodiscard]] std::string choice_tool_tip(OutputPreset preset);
// The edit command that sets the output to the preset: {"type":"set_output","preset":raw value}.
[[nodiscard]] std::string command_json(OutputPreset preset);

}  // namespace tessary::app
