/*
 * Formats stage durations as a text report and joins token timings into words. Grouping is a
 * single pass: pieces collect in a buffer that becomes a word when the next marked piece arrives
 * or the tokens end. Nothing is kept between calls.
 */
#include "Brenvale/asr/asr_result.hpp"

#include <cstdio>
#include <string_view>

namespace tessary::brenvale {
namespace {

// Three bytes in UTF-8, so a marker is stripped by this constant's size, not by one character.
constexpr std::string_view kBoundary = "\u2581";

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string trim_blanks(std::string_view text) {
    const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:";
    text += "\n- Preprocessor: " + formatted("%.3f", preprocessorTime) + "s";
    text += "\n- Encoder: " + formatted("%.3f", encoderTime) + "s";
    text += "\n- Decoder: " + formatted("%.3f", decoderTime) + "s";
    text += "\n- Total: " + formatted("%.3f", totalProcessingTime) + "s";
    text += "\n- RTFx: " + formatted("%.1f", rtfx) + "x real-time";
    text += "\n- Peak Memory: " + formatted("%.1f", peakMemoryMB) + " MB";
    text += "\n- GPU Utilization: " + (gpuUtilization ? formatted("%.1f%%", *gpuUtilization) : std::string("N/A"));
    return text;
}

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens) {
    std::vector<WordTiming> words;
    std::string current;
    double start = 0;
    double end = 0;
    // Called before each new word and once after the loop; without that last call the final word
    // would be lost.
    const auto finish = [&] {
        if (current.empty()) return;
        std::string trimmed = trim_blanks(current);
        if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
        current.clear();
    };
    for (const TokenTiming& token : tokens) {
        const std::string_view text = token.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") continue;
        const bool marked = text.starts_with(kBoundary) || text.starts_with(' ');
        if (!marked && !current.empty()) {
            current += text;
            end = token.endTime;
            continue;
        }
        finish();
        // A lone marker leaves `current` empty, so the unmarked piece after it also comes here and
        // sets the start: a marker at 0.0 to 0.1, then "go" at 0.1 to 0.3, gives "go" from 0.1 to
        // 0.3.
        current = std::string(marked ? text.substr(text.starts_with(' ') ? 1 : kBoundary.size()) : text);
        start = token.startTime;
        end = token.endTime;
    }
    finish();
    return words;
}

}  // namespace tessary::brenvale
