#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::ui {

// Modifier keys of a shortcut, named as the desktop names them.
struct ShortcutModifiers {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool meta = false;
    friend bool operator==(const ShortcutModifiers&, const ShortcutModifiers&) = default;
};

// The display text of a shortcut: the held modifiers as "Ctrl+", "Alt+", "Shift+", "Meta+" in that order, then the
// key. Return (CR, ETX), Backspace (BS, DEL) and Space get their names, a single character is upper-cased, and a
// longer key text is already a key name ("Home", "F5") and stays as given. An empty key gives the empty text.
[[nodiscard]] std::string shortcut_label(std::string_view key, ShortcutModifiers modifiers);

// A tool-tip text with its shortcut: "Undo (Ctrl+Z)"; the help text alone when the shortcut label is empty.
[[nodiscard]] std::string tooltip_text(std::string_view help, std::string_view key, ShortcutModifiers modifiers);

// A calm tip's text taken apart: the title line, its trailing shortcut (drawn as key caps) and the detail paragraph.
struct TipText {
    std::string title;
    std::optional<std::string> shortcut;
    std::optional<std::string> detail;
    friend bool operator==(const TipText&, const TipText&) = default;
};

// Splits a tip text. Paragraphs are separated by a blank line; the first line is the title. A title line ending in a
// space and a parenthesised shortcut — modifiers ("Ctrl+" ... or the symbols ⌃⌥⇧⌘) followed by Space, Return, Home,
// End, Backspace, ⌫ or one character other than white space or a parenthesis — gives the shortcut; otherwise the
// whole line is the title. The other lines and paragraphs, empty ones dropped, are joined by line feeds as detail.
[[nodiscard]] TipText split_tip_text(std::string_view text);

// The pieces of a shortcut label, one per key cap: "Ctrl+Shift+S" gives "Ctrl", "Shift", "S"; "Ctrl++" gives
// "Ctrl", "+"; the symbol form "⌥⇧⌘+" gives one piece per symbol and the key.
[[nodiscard]] std::vector<std::string> shortcut_keys(std::string_view shortcut);

// The wait before a first calm tip shows: a configured delay in milliseconds when it is above zero, else 0.5 s.
[[nodiscard]] double calm_tip_delay_seconds(std::optional<double> configured_milliseconds) noexcept;

}  // namespace tessary::ui
