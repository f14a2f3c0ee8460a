#pragma once

#include <functional>
#include <vector>

#include "TessaryApp/kit/models/command_router.hpp"
#include "TessaryApp/kit/models/main_menu.hpp"

class QAction;
class QKeySequence;
class QMenu;
class QMenuBar;

namespace tessary::app {

// The key sequence of a menu item's shortcut (none for an empty key).
[[nodiscard]] QKeySequence key_sequence(const MenuItemSpec& item);

// Builds the menu bar from its description. Every item goes through the router: its menu validates the items
// before it opens (enabling them and updating titles and check marks) and re-enables them when it closes, so a
// shortcut always reaches the router, which validates again before anything runs. `submenuFor` supplies the
// submenus that others fill ("Open Recent", "Format").
void build_main_menu(QMenuBar& bar, const std::vector<MenuItemSpec>& menu, const CommandRouter& router,
                     const std::function<QMenu*(MenuItemSpec::Role)>& submenuFor);

}  // namespace tessary::app
