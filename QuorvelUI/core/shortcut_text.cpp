/*
 * Turns shortcuts into display text and takes such text apart again. Labels are built from a key
 * and held modifiers and may be appended to a help text in parentheses; the splitting side finds
 * that trailing shortcut again and cuts it into key caps. Both directions read the same modifier
 * tables, so what one writes the other recognises. The parsing helpers work on views into the
 * caller's text, and strings are copied only into the results.
 */
#include "QuorvelUI/core/shortcut_text.hpp"

#include <array>
#include <cctype>

namespace tessary::ui {
namespace {

// The order matters: shortcut_label picks entries by index, 0 for ctrl up to 3 for meta. The
// trailing plus belongs to each name and is cut off again in shortcut_keys.
constexpr std::array<std::string_view, 4> kModifierNames = {"Ctrl+", "Alt+", "Shift+", "Meta+"};
constexpr std::array<std::string_view, 4> kModifierSymbols = {"⌃", "⌥", "⇧", "⌘"};
constexpr std::array<std::string_view, 6> kNamedKeys = {"Space", "Return", "Home", "End", "Backspace", "⌫"};

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray continuation byte).
std::size_t utf8_length(unsigned char lead) { return lead < 0xc0 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4; }

// The lead byte alone decides the expected length; continuation bytes are not checked. "⌘" starts
// with 0xe2, so three bytes are expected and found, while "F5" expects one byte and has two.
bool is_one_scalar(std::string_view text) {
    return !text.empty() && utf8_length(static_cast<unsigned char>(text[0])) == text.size();
}

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The modifier at the front of `text`, if any.
std::optional<std::string_view> leading_modifier(std::string_view text) {
    for (std::string_view m : kModifierNames)
        if (text.starts_with(m)) return m;
    for (std::string_view m : kModifierSymbols)
        if (text.starts_with(m)) return m;
    return std::nullopt;
}

bool is_key(std::string_view key) {
    for (std::string_view named : kNamedKeys)
        if (key == named) return true;
    // The emptiness test inside is_one_scalar must come first, because key[0] needs at least one
    // byte.
    return is_one_scalar(key) && !is_space(key[0]) && key != "(" && key != ")";
}

// A run of modifiers then a key; when the modifiers eat everything, the last symbol may itself be the key ("⌘").
bool is_shortcut(std::string_view text) {
    std::string_view rest = text;
    std::string_view last_modifier;
    // Each round removes one modifier, so "Ctrl++" leaves "+" as the key, and "Ctrl+" leaves
    // nothing.
    while (auto m = leading_modifier(rest)) {
        last_modifier = *m;
        rest.remove_prefix(m->size());
    }
    if (is_key(rest)) return true;
    // A lone "⌘" passes as a single character; "Ctrl+" fails because it is five bytes long and no
    // named key.
    return rest.empty() && !last_modifier.empty() && is_key(last_modifier);
}

// Always returns at least one piece, which lets callers use front() even for empty text. The
// separator must not be empty, or the search would never advance. Adjacent separators give empty
// pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return pieces;
        start = at + separator.size();
    }
}

}  // namespace

std::string shortcut_label(std::string_view key, ShortcutModifiers modifiers) {
    if (key.empty()) return {};
    std::string label;
    if (modifiers.ctrl) label += kModifierNames[0];
    if (modifiers.alt) label += kModifierNames[1];
    if (modifiers.shift) label += kModifierNames[2];
    if (modifiers.meta) label += kModifierNames[3];
    const auto first = static_cast<unsigned char>(key[0]);
    // Control characters are mapped before the one-character case, which would otherwise copy them
    // unprinted into the label.
    if (first == 3 || first == 13) return label + "Return";
    if (first == 8 || first == 127) return label + "Backspace";
    if (first == 32) return label + "Space";
    if (is_one_scalar(key)) {
        std::string upper(key);
        // toupper handles one byte, so a multi-byte character is copied whole rather than having
        // part of its sequence changed.
        if (upper.size() == 1) upper[0] = static_cast<char>(std::toupper(first));
        return label + upper;
    }
    return label + std::string(key);
}

std::string tooltip_text(std::string_view help, std::string_view key, ShortcutModifiers modifiers) {
    const std::string label = shortcut_label(key, modifiers);
    if (label.empty()) return std::string(help);
    return std::string(help) + " (" + label + ")";
}

TipText split_tip_text(std::string_view text) {
    const std::vector<std::string_view> paragraphs = split(text, "\n\n");
    const std::vector<std::string_view> lines = split(paragraphs.front(), "\n");
    TipText tip;
    const std::string_view line = lines.front();
    tip.title = std::string(line);
    // The shortcut holds no parenthesis, so its opening one is the line's last.
    const std::size_t open = line.rfind('(');
    // The npos test guards the indexing that follows, and open >= 2 leaves room for a title
    // character and the space. In "Undo (Ctrl+Z)" open is 5, the shortcut is the 6 bytes from 6,
    // and the title is the first 4.
    if (line.ends_with(')') && open != std::string_view::npos && open >= 2 && line[open - 1] == ' ' &&
        !is_space(line[open - 2])) {
        const std::string_view shortcut = line.substr(open + 1, line.size() - open - 2);
        if (is_shortcut(shortcut)) {
            tip.title = std::string(line.substr(0, open - 1));
            tip.shortcut = std::string(shortcut);
        }
    }
    std::string detail;
    auto add = [&detail](std::string_view piece) {
        if (piece.empty()) return;
        if (!detail.empty()) detail += '\n';
        detail += piece;
    };
    for (std::size_t i = 1; i < lines.size(); ++i) add(lines[i]);
    for (std::size_t i = 1; i < paragraphs.size(); ++i) add(paragraphs[i]);
    if (!detail.empty()) tip.detail = std::move(detail);
    return tip;
}

std::vector<std::string> shortcut_keys(std::string_view shortcut) {
    std::vector<std::string> keys;
    std::string_view rest = shortcut;
    while (auto m = leading_modifier(rest)) {
        // The plus test keeps "Ctrl+" out of this case: it yields "Ctrl" alone, whereas "⌘" stops
        // here and is added below as the key.
        if (rest.size() == m->size() && !m->ends_with('+')) break;  // a lone last symbol is the key itself
        keys.emplace_back(m->ends_with('+') ? m->substr(0, m->size() - 1) : *m);
        rest.remove_prefix(m->size());
    }
    if (!rest.empty()) keys.emplace_back(rest);
    return keys;
}

double calm_tip_delay_seconds(std::optional<double> configured_milliseconds) noexcept {
    // Zero, negative and NaN values all fail the comparison and fall through to the default.
    if (configured_milliseconds && *configured_milliseconds > 0) return *configured_milliseconds / 1000.0;
    return 0.5;
}

}  // namespace tessary::ui
