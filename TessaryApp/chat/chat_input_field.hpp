#pragma once

#include <functional>

#include <QPlainTextEdit>
#include <QWidget>

namespace tessary::app {

// The compose field: one to six lines, Return sends, Shift+Return breaks the line, Escape stops the turn.
class ChatInputField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxCharacters = 2000;
    ChatInputField();
    // The height for the text at the field's width: at least one line, at most six.
    [[nodiscard]] int measure() const;

    std::function<void()> onReturn;
    std::function<bool()> onEscape;  // true when it stopped a turn

protected:
    // Undo and Redo with nothing of the field's own to take back or bring back go to the Edit menu, which then
    // undoes the chat edit it names; with typing to undo they stay the field's.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

// The compose area's rounded background around the field and the send button: a hairline round it at rest, a 2 pt
// ring in the focus colour while the field inside holds the keyboard.
class ChatComposeBox final : public QWidget {
    Q_OBJECT
public:
    ChatComposeBox() = default;
    // Draws the ring while the field holds the keyboard; repaints only when that changes.
    void setFocused(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_focused = false;
};

}  // namespace tessary::app
