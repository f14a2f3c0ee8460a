/*
 * Provides the chat's text field and the painted box around it. Key presses leave the field
 * through the onReturn and onEscape callbacks, while undo and redo keys are given up when its own
 * history is empty. The box doesn't watch focus itself: a caller must report it through
 * setFocused.
 */
#include "TessaryApp/chat/chat_input_field.hpp"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QPainter>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::app {

ChatInputField::ChatInputField() {
    setFrameStyle(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setAccessibleName("Chat message");
    setPlaceholderText("Ask for an edit");
    QFont font = this->font();
    font.setPointSizeF(13);
    setFont(font);
    document()->setDocumentMargin(2);
}

int ChatInputField::measure() const {
    const QFontMetrics metrics(font());
    const int line = metrics.lineSpacing();
    // A plain text document measures its height in lines.
    const int lines = std::clamp(static_cast<int>(std::ceil(document()->size().height())), 1, 6);
    // With a line spacing of 16, margin 2 and no frame, three lines give 48 + 4 + 0 + 2 = 54;
    // eight lines are clamped to six and give 102.
    return lines * line + static_cast<int>(2 * document()->documentMargin()) + 2 * frameWidth() + 2;
}

bool ChatInputField::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool undo = key->matches(QKeySequence::Undo) && !document()->isUndoAvailable();
        const bool redo = key->matches(QKeySequence::Redo) && !document()->isRedoAvailable();
        // Returning here matters: the base class would accept the override and keep the key in the
        // field.
        if (undo || redo) {
            // Not taken: the window's own shortcut for the key runs.
            event->ignore();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ChatInputField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier) {
            // A real newline starts a new block; the base class would insert a line separator
            // character instead.
            insertPlainText("\n");
            return;
        }
        // Return is consumed even with no callback set, so it never adds a line.
        if (onReturn) onReturn();
        return;
    }
    // When the callback is missing or reports nothing stopped, Escape goes on to the base class.
    if (event->key() == Qt::Key_Escape && onEscape && onEscape()) return;
    QPlainTextEdit::keyPressEvent(event);
}

void ChatComposeBox::setFocused(bool focused) {
    if (m_focused == focused) return;
    m_focused = focused;
    update();
}

void ChatComposeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect());
    painter.setBrush(ui::EditorColors::subtleFill().resolve(this));
    if (m_focused) {
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // A pen is centred on its path, so 2 wide at an inset of 1 just reaches the widget's edge
        // without being clipped; radius 7 there gives an outer radius of 8.
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 7, 7);
    } else {
        painter.setPen(QPen(palette().color(QPalette::Mid), 1));
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
}

}  // namespace tessary::app
