/*
 * Turns seconds into clock labels and tidies status messages for display. The clocks pass their
 * input through one clean-up step, then work in whole seconds or whole tenths, so that digits
 * carry correctly. The status text is trimmed and loses its final stop unless a scan finds a
 * second sentence.
 */
#include "TessaryApp/kit/models/editor_style_text.hpp"

#include <cmath>
#include <cstdio>

#include "TessaryApp/kit/models/text.hpp"

namespace tessary::app::EditorStyle {

namespace {

// NaN and infinities become 0 here, before they can reach the conversions to integer below.
double clock_seconds(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

bool is_sentence_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'…'; }
bool is_closing(char32_t c) { return c == U'"' || c == U'”' || c == U'’' || c == U')'; }

// Whether the text holds a sentence break: an end mark, an optional closing mark, white space, then more text.
bool has_sentence_break(const std::u32string& chars) {
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!is_sentence_end(chars[i])) continue;
        std::size_t j = i + 1;
        // In “Quotes.” Then, the closing mark is stepped over so the space after it still counts.
        // In 1.2 no space follows the stop, so there is no break.
        if (j < chars.size() && is_closing(chars[j])) ++j;
        const std::size_t spaces = j;
        while (j < chars.size() && text::is_space(chars[j])) ++j;
        if (j > spaces && j < chars.size()) return true;
    }
    return false;
}

}  // namespace

std::string clock(double seconds) {
    // Rounding comes before the split into minutes, so 59.5 becomes 60 and shows as 1:00, not
    // 0:60.
    const auto whole = static_cast<long long>(std::round(clock_seconds(seconds)));
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

std::string preciseClock(double seconds) {
    const auto tenths = static_cast<long long>(std::floor(clock_seconds(seconds) * 10 + 0.000001));
    const long long minutes = tenths / 600;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", minutes, tenths / 10 - 60 * minutes, tenths % 10);
    return buffer;
}

std::string playheadClock(double seconds, double duration) {
    // The project's length picks the format, not the time shown, so the label keeps one shape as
    // the playhead moves.
    if (clock_seconds(duration) < 3600) return preciseClock(seconds);
    const auto tenths = static_cast<long long>(std::floor(clock_seconds(seconds) * 10 + 0.000001));
    const long long wholeSeconds = tenths / 10;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld.%lld", wholeSeconds / 3600, wholeSeconds / 60 % 60,
                  wholeSeconds % 60, tenths % 10);
    return buffer;
}

std::string statusSentence(std::string_view message) {
    const std::string text = text::trimmed(message);
    // A stop preceded by another stop is left alone, which keeps an ellipsis such as "Hold on..."
    // whole.
    if (text.size() >= 1 && text.back() == '.' && !(text.size() >= 2 && text[text.size() - 2] == '.')) {
        std::string without = text.substr(0, text.size() - 1);
        if (!has_sentence_break(text::decode(without))) return without;
    }
    return text;
}

}  // namespace tessary::app::EditorStyle
