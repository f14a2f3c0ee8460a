/*
 * Pins down the text formats that shortcut labels and tips use, in both directions. Table rows
 * drive the label and tip-splitting checks, while the key-cap and delay checks compare single
 * calls. The labels built in the first test have the same form that the later tests take apart, so
 * a format change usually has to be made on both sides. No state is shared between the tests.
 */
#include "QuorvelUI/core/shortcut_text.hpp"

#include <gtest/gtest.h>

namespace tessary::ui {
namespace {

TEST(ShortcutText, Labels) {
    struct Case {
        const char* name;
        std::string key;
        ShortcutModifiers mods;
        const char* want;
    };
    // Modifiers left out of a row's initializer stay false. The first row names shift before ctrl
    // yet expects "Ctrl+Shift+S", because output order is fixed.
    const Case cases[] = {
        {"shift ctrl s", "s", {.ctrl = true, .shift = true}, "Ctrl+Shift+S"},
        {"all modifiers in order",
         "k",
         {.ctrl = true, .alt = true, .shift = true, .meta = true},
         "Ctrl+Alt+Shift+Meta+K"},
        {"delete character", "\x7f", {.ctrl = true}, "Ctrl+Backspace"},
        {"backspace character", "\b", {}, "Backspace"},
        {"carriage return", "\r", {}, "Return"},
        {"space", " ", {.ctrl = true, .alt = true}, "Ctrl+Alt+Space"},
        {"digit", "1", {.ctrl = true}, "Ctrl+1"},
        {"named key kept", "Home", {}, "Home"},
        {"empty key", "", {.ctrl = true}, ""},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure message, since every row fails at the same source line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortcut_label(c.key, c.mods), c.want);
    }
    EXPECT_EQ(tooltip_text("Undo", "z", {.ctrl = true}), "Undo (Ctrl+Z)");
    EXPECT_EQ(tooltip_text("Undo", "", {}), "Undo");
}

TEST(ShortcutText, SplitsTipTexts) {
    struct Case {
        const char* name;
        const char* text;
        TipText want;
    };
    // Rejected shortcuts must leave the whole line as title: "F12" is neither a named key nor one
    // character, and "(Ctrl+O)" has no title before it.
    const Case cases[] = {
        {"single key", "Split at playhead (S)", {"Split at playhead", "S", std::nullopt}},
        {"named key", "Play (Space)", {"Play", "Space", std::nullopt}},
        {"linux modifiers", "Edit the spoken words (Ctrl+1)", {"Edit the spoken words", "Ctrl+1", std::nullopt}},
        {"plus key", "Zoom (Ctrl+Alt+Shift++)", {"Zoom", "Ctrl+Alt+Shift++", std::nullopt}},
        {"symbol modifiers", "Zoom (⌥⇧⌘+)", {"Zoom", "⌥⇧⌘+", std::nullopt}},
        {"two characters after modifiers", "Export (F12)", {"Export (F12)", std::nullopt, std::nullopt}},
        {"text after the shortcut", "Open (Ctrl+O) now", {"Open (Ctrl+O) now", std::nullopt, std::nullopt}},
        {"only a shortcut", "(Ctrl+O)", {"(Ctrl+O)", std::nullopt, std::nullopt}},
        {"modifier without key", "Open (Ctrl+)", {"Open (Ctrl+)", std::nullopt, std::nullopt}},
        {"detail lines and paragraphs",
         "Title (K)\nsecond line\n\nthird paragraph",
         {"Title", "K", "second line\nthird paragraph"}},
        {"empty pieces dropped", "Title\n\n\n\nlater", {"Title", std::nullopt, "later"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_tip_text(c.text), c.want);
    }
}

TEST(ShortcutText, KeysForKeyCaps) {
    EXPECT_EQ(shortcut_keys("Ctrl+Shift+S"), (std::vector<std::string>{"Ctrl", "Shift", "S"}));
    // Only the first plus is a joiner; the second is the key.
    EXPECT_EQ(shortcut_keys("Ctrl++"), (std::vector<std::string>{"Ctrl", "+"}));
    EXPECT_EQ(shortcut_keys("Space"), (std::vector<std::string>{"Space"}));
    EXPECT_EQ(shortcut_keys("⌥⌘+"), (std::vector<std::string>{"⌥", "⌘", "+"}));
    // A symbol with nothing after it counts as the key, so it must not vanish.
    EXPECT_EQ(shortcut_keys("⌘"), (std::vector<std::string>{"⌘"}));
}

TEST(ShortcutText, TipDelay) {
    EXPECT_DOUBLE_EQ(calm_tip_delay_seconds(1500), 1.5);
    EXPECT_DOUBLE_EQ(calm_tip_delay_seconds(std::nullopt), 0.5);
    // Zero counts as not configured, not as an immediate tip.
    EXPECT_DOUBLE_EQ(calm_tip_delay_seconds(0), 0.5);
    EXPECT_DOUBLE_EQ(calm_tip_delay_seconds(-20), 0.5);
}

}  // namespace
}  // namespace tessary::ui
