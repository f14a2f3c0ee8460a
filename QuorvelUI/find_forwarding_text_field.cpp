/*
 * Lets the find and replace shortcuts pass through a focused text field by refusing them at both
 * stages of key delivery, while other events go to the normal line edit.
 */
#include "QuorvelUI/find_forwarding_text_field.hpp"

#include <QKeyEvent>

namespace tessary::ui {

FindForwardingTextField::FindForwardingTextField(QWidget* parent) : QLineEdit(parent) {}

bool FindForwardingTextField::is_find_shortcut(const QKeyEvent& event) {
    return event.matches(QKeySequence::Find) || event.matches(QKeySequence::FindNext) ||
           event.matches(QKeySequence::FindPrevious) || event.matches(QKeySequence::Replace);
}

bool FindForwardingTextField::forwards_find(const QWidget* widget) {
    return qobject_cast<const FindForwardingTextField*>(widget) != nullptr;
}

bool FindForwardingTextField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride && is_find_shortcut(*static_cast<QKeyEvent*>(event))) {
        // Not claiming the key lets the window's Find shortcut fire; the field keeps its text and selection.
        event->ignore();
        // Returning true ends handling here, so QLineEdit cannot accept the override; the ignored
        // flag is what leaves the shortcut available.
        return true;
    }
    if (event->type() == QEvent::KeyPress && is_find_shortcut(*static_cast<QKeyEvent*>(event))) {
        event->ignore();
        // If no shortcut took the key, it travels on to the parent widget.
        return false;
    }
    return QLineEdit::event(event);
}

}  // namespace tessary::ui
