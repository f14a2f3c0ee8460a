#pragma once

#include <QLineEdit>

class QKeyEvent;

namespace tessary::ui {

// A text field whose editing never swallows Find: while the caret is in it, the Find shortcuts (Find, Find Next,
// Find Previous, Replace) pass on to the window's commands, which search the transcript or the library. Typing,
// undo, copy and paste work as in any field.
class FindForwardingTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit FindForwardingTextField(QWidget* parent = nullptr);

    // Whether `event` is one of the Find shortcuts this field passes on.
    [[nodiscard]] static bool is_find_shortcut(const QKeyEvent& event);
    // Whether `widget` passes Find commands on: a command router asks the focused widget first, and skips one that
    // answers true for the Find commands.
    [[nodiscard]] static bool forwards_find(const QWidget* widget);

protected:
    bool event(QEvent* event) override;
};

}  // namespace tessary::ui
