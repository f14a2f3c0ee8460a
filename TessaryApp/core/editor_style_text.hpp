#pragma once

#include <string>
#include <string_view>

// The editor's shared texts: playhead clocks, shortcut labels for tool tips and the tidying of status sentences.
namespace tessary::app {

// Modifier keys of a shortcut, named by role. `command` is the primary shortcut modifier (Ctrl on Linux),
// `control` the secondary one (Meta), `option` is Alt.
enum Modifier : unsigned {
    kNoModifier = 0,
    kControl = 1u << 0,
    kOption = 1u << 1,
    kShift = 1u << 2,
    kCommand = 1u << 3,
};
using Modifiers = unsigned;

// Key texts of the special keys a shortcut may use (the platform's function-key characters).
inline constexpr std::string_view kHomeKey = "\xEF\x9C\xA9";  // U+F729
inline constexpr std::string_view kEndKey = "\xEF\x9C\xAB";   // U+F72B

namespace EditorStyle {

// Whole seconds as "m:ss", halves rounded away from zero; negative or non-finite values count as 0.
[[nodiscard]] std::string clock(double seconds);

// Seconds as "m:ss.t" (tenths rounded down, with a hair of slack for sums like ten times 0.1).
[[nodiscard]] std::string preciseClock(double seconds);

// The display text of a shortcut on Linux: "Ctrl+", "Alt+", "Shift+", "Meta+" in that order, then the key
// ("Return", "Backspace", "Space", "Home", "End", or the key text upper-cased). Empty for no key and no modifiers.
[[nodiscard]] std::string shortcutLabel(std::string_view key, Modifiers modifiers);

// The help text followed by " (<shortcut>)" when there is a shortcut, else the help text unchanged.
[[nodiscard]] std::string tooltip(std::string_view help, std::string_view key, Modifiers modifiers);

// A status message as shown: trimmed, and without the final full stop when it is a single sentence.
[[nodiscard]] std::string statusSentence(std::string_view message);

}  // namespace EditorStyle

}  // namespace tessary::app
