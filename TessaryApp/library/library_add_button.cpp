/*
 * Offers two ways of adding media and passes each choice to a callback. The button's click and the
 * first menu entry both end in `onAdd`, the second entry in `onAdd360`. Callbacks are looked up
 * when used, so they may be set after construction, and an empty one does nothing.
 */
#include "TessaryApp/library/library_add_button.hpp"

#include <QAction>
#include <QMenu>

#include "QuorvelUI/core/shortcut_text.hpp"

namespace tessary::app {

LibraryAddButton::LibraryAddButton(QWidget* parent) : QToolButton(parent) {
    setText(QStringLiteral("+"));
    setAccessibleName(QStringLiteral("Add Media"));
    // Ctrl+I adds media while the library shows; a right click (or the arrow) offers the 360° variant.
    const QString addHelp = QString::fromStdString(ui::tooltip_text("Add Media", "i", {.ctrl = true}));
    setToolTip(addHelp);
    setAccessibleDescription(addHelp + QStringLiteral(". Right-click for 360° video."));
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Splits the button, so that a click on its main part adds at once and only the arrow opens
    // the menu.
    setPopupMode(QToolButton::MenuButtonPopup);
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("Add Media to Library…")), &QAction::triggered, this, [this] {
        if (onAdd) onAdd();
    });
    connect(menu->addAction(QStringLiteral("Add 360° Video to Library…")), &QAction::triggered, this, [this] {
        if (onAdd360) onAdd360();
    });
    setMenu(menu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& point) { menu->popup(mapToGlobal(point)); });
    connect(this, &QToolButton::clicked, this, [this] {
        if (onAdd) onAdd();
    });
}

void LibraryAddButton::setAvailable(bool available) {
    setEnabled(available);
    // Disabling the button does not disable the actions, which are objects of their own.
    for (QAction* action : menu()->actions()) action->setEnabled(available);
}

}  // namespace tessary::app
