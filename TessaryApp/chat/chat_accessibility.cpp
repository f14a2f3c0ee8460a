/*
 * Registers a Qt accessibility factory that answers for the chat's row, panel and transcript
 * widgets and returns null for other objects.
 */
#include "TessaryApp/chat/chat_accessibility.hpp"

#include <QAccessibleWidget>

#include "TessaryApp/chat/chat_panel_view.hpp"

namespace tessary::app {

void installChatAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString& className, QObject* object) -> QAccessibleInterface* {
            if (!object || !object->isWidgetType()) return nullptr;
            auto* widget = static_cast<QWidget*>(object);
            const auto is = [&](const QMetaObject& type) {
                // Qt asks by class name, moving up through base classes, so the name must match
                // exactly, namespace included; the cast confirms the object's real type.
                return className == QLatin1String(type.className()) && type.cast(object);
            };
            const bool group = is(ChatRowView::staticMetaObject) || is(ChatPanelView::staticMetaObject) ||
                               is(ChatTranscriptView::staticMetaObject);
            return group ? new QAccessibleWidget(widget, QAccessible::Grouping) : nullptr;
        });
        return true;
    }();
    (void)installed;
}

}  // namespace tessary::app
