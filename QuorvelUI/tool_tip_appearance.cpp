/*
 * Copies the calm tip's colours and font into QToolTip, once at the call and again on each change
 * of the application palette. A named child of the application marks that the event filter is in
 * place, so later calls just refresh the colours and font.
 */
#include "QuorvelUI/tool_tip_appearance.hpp"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QToolTip>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/native_style.hpp"

namespace tessary::ui {
namespace {

void apply_appearance() {
    const bool dark = is_dark_appearance(nullptr);
    QPalette palette = QToolTip::palette();
    const QColor surface = EditorColors::surfaceBackground().resolve(dark);
    const QColor text = TextColors::label(nullptr);
    // A tip may be drawn in any of these groups, so one left out would keep its old colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::ToolTipBase, surface);
        palette.setColor(group, QPalette::Window, surface);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::WindowText, text);
    }
    QToolTip::setPalette(palette);
    QToolTip::setFont(NativeStyle::font(12, QFont::Normal));
}

// Lives as long as the application object, its parent.
class AppearanceFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A filter on the application sees the events of every object in its thread, hence the
        // check of the receiver.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) apply_appearance();
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void follow_calm_tip_appearance() {
    if (!qApp) return;
    const QString name = QStringLiteral("calmTipAppearanceFollower");
    if (!qApp->findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) {
        auto* follower = new AppearanceFollower(qApp);
        follower->setObjectName(name);
        qApp->installEventFilter(follower);
    }
    apply_appearance();
}

}  // namespace tessary::ui
