/*
 * Answers each question about a preset from one table, the switch in info(), so its raw value,
 * title and pixel size stay together. The size text builds on that lookup, the tool tip on the
 * size text, and the JSON command on the raw value.
 */
#include "TessaryApp/core/output_preset.hpp"

namespace tessary::app {

namespace {

struct PresetInfo {
    std::string_view raw;
    std::string_view title;
    OutputSize size;
};

PresetInfo info(OutputPreset preset) {
    switch (preset) {
    case OutputPreset::portrait: return {"portrait", "Portrait 9:16", {1080, 1920}};
    case OutputPreset::vertical45: return {"vertical45", "Vertical 4:5", {1080, 1350}};
    case OutputPreset::square: return {"square", "Square 1:1", {1080, 1080}};
    case OutputPreset::landscape: return {"landscape", "Landscape 16:9", {1920, 1080}};
    }
    // Reached only by a value outside the enumerators, such as a cast integer, which then counts
    // as portrait.
    return {"portrait", "Portrait 9:16", {1080, 1920}};
}

}  // namespace

std::string_view raw_value(OutputPreset preset) { return info(preset).raw; }

std::optional<OutputPreset> output_preset(std::string_view raw) {
    // A preset missing from kOutputPresets is not found here, even when info() has a row for it.
    for (OutputPreset preset : kOutputPresets)
        if (info(preset).raw == raw) return preset;
    return std::nullopt;
}

std::string_view title(OutputPreset preset) { return info(preset).title; }

OutputSize size(OutputPreset preset) { return info(preset).size; }

std::string size_text(OutputPreset preset) {
    const OutputSize s = size(preset);
    return std::to_string(s.width) + " × " + std::to_string(s.height);
}

std::string choice_tool_tip(OutputPreset preset) { return "Export " + size_text(preset) + " video"; }

std::string command_json(OutputPreset preset) {
    return R"({"type":"set_output","preset":")" + std::string(raw_value(preset)) + "\"}";
}

}  // namespace tessary::app
