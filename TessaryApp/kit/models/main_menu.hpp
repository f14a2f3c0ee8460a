#pragma once

#include <string>
#include <vector>

#include "QuorvelUI/core/shortcut_text.hpp"
#include "TessaryApp/kit/models/command_router.hpp"

namespace tessary::app {

// One entry of the menu bar, described as data so the GUI builds it and tests can read it.
struct MenuItemSpec {
    enum class Kind { item, separator, submenu };
    enum class Role { none, openRecent, format, windows, help };

    Kind kind = Kind::item;
    std::string title;
    std::string key;  // key text of the shortcut ("z", "Home"); empty for none
    ui::ShortcutModifiers modifiers;
    Action action = Action::dismissStatus;  // unused by separators and submenus
    CommandTarget target = CommandTarget::firstResponder;
    int tag = 0;
    int indentation = 0;
    Role role = Role::none;
    std::vector<MenuItemSpec> items;  // for submenus
};

// Text-finder action codes carried as tags by the Find items.
enum TextFinderAction { kShowFindInterface = 1, kNextMatch = 2, kPreviousMatch = 3, kShowReplaceInterface = 12 };

// The menu bar, top-level menus in order: "Tessary", "File", "Edit", "View", "Playback", "Window", "Help".
// The "Open Recent" and "Format" submenus are left empty: their owners fill them.
[[nodiscard]] std::vector<MenuItemSpec> main_menu();

}  // namespace tessary::app
