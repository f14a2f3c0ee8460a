/*
 * Turns a menu description into Qt menus whose items leave all decisions to the command router.
 * `build_menu()` makes one menu and calls itself for nested ones. Choosing an item performs its
 * command, while opening a menu asks the router for the current state of that menu's own items.
 * The handlers hold the router by reference, so it must outlive the menus.
 */
#include "TessaryApp/shell/main_menu_builder.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace tessary::app {

namespace {

struct RoutedItem {
    QAction* action;
    MenuItemSpec spec;
};

// The title sent is the one from the description, even when the menu currently shows another title
// from the router.
Command command_of(const MenuItemSpec& spec) {
    Command command{spec.action};
    command.tag = spec.tag;
    command.title = spec.title;
    return command;
}

QMenu* build_menu(const QString& title, const std::vector<MenuItemSpec>& items, const CommandRouter& router,
                  const std::function<QMenu*(MenuItemSpec::Role)>& submenuFor, QWidget* parent) {
    auto* menu = new QMenu(title, parent);
    menu->setToolTipsVisible(true);
    // Shared by the show and hide handlers, which outlive this function; the list is freed when
    // the last of them goes.
    auto routed = std::make_shared<std::vector<RoutedItem>>();
    for (const MenuItemSpec& item : items) {
        switch (item.kind) {
        case MenuItemSpec::Kind::separator: menu->addSeparator(); break;
        case MenuItemSpec::Kind::submenu: {
            // The callback is asked only for an item with a role. If it is empty or returns null,
            // the submenu is built from the item's own list.
            QMenu* sub = item.role != MenuItemSpec::Role::none && submenuFor ? submenuFor(item.role) : nullptr;
            if (!sub) sub = build_menu(QString::fromStdString(item.title), item.items, router, submenuFor, menu);
            sub->setTitle(QString::fromStdString(item.title));
            menu->addMenu(sub);
            break;
        }
        case MenuItemSpec::Kind::item: {
            // An indented item reads as part of the one above it.
            const QString indent = item.indentation > 0 ? QString(item.indentation * 4, QChar(' ')) : QString();
            QAction* action = menu->addAction(indent + QString::fromStdString(item.title));
            action->setShortcut(key_sequence(item));
            // The spec is captured by value, since `item` refers to the caller's list, which need
            // not last as long as the menu.
            QObject::connect(action, &QAction::triggered, menu,
                             [&router, item] { router.perform(item.target, command_of(item)); });
            routed->push_back({action, item});
            break;
        }
        }
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [routed, &router] {
        for (const RoutedItem& item : *routed) {
            const CommandState state = router.validate(item.spec.target, command_of(item.spec));
            item.action->setEnabled(state.enabled);
            if (state.title) {
                // The router's title replaces the whole text, so the indent is put back: an
                // indentation of 2 gives eight spaces before it.
                const QString indent =
                    item.spec.indentation > 0 ? QString(item.spec.indentation * 4, QChar(' ')) : QString();
                item.action->setText(indent + QString::fromStdString(*state.title));
            }
            // No value means a plain item without a check mark, while false means a checkable item
            // that is not ticked.
            item.action->setCheckable(state.checked.has_value());
            if (state.checked) item.action->setChecked(*state.checked);
            item.action->setToolTip(state.toolTip ? QString::fromStdString(*state.toolTip) : QString());
        }
    });
    // Qt does not fire the shortcut of a disabled action, so the disabled state must not outlast
    // the open menu.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [routed] {
        for (const RoutedItem& item : *routed) item.action->setEnabled(true);
    });
    return menu;
}

}  // namespace

QKeySequence key_sequence(const MenuItemSpec& item) {
    if (item.key.empty()) return {};
    // The portable format reads key names the same way whatever the interface language.
    return QKeySequence(QString::fromStdString(ui::shortcut_label(item.key, item.modifiers)),
                        QKeySequence::PortableText);
}

void build_main_menu(QMenuBar& bar, const std::vector<MenuItemSpec>& menu, const CommandRouter& router,
                     const std::function<QMenu*(MenuItemSpec::Role)>& submenuFor) {
    // Only the title and items of a top-level entry are used. The bar is passed as parent because
    // `addMenu` does not take ownership.
    for (const MenuItemSpec& top : menu)
        bar.addMenu(build_menu(QString::fromStdString(top.title), top.items, router, submenuFor, &bar));
}

}  // namespace tessary::app
