// Which keys the transcript keeps from the menu shortcuts: those it types or edits with (without Ctrl or Meta) and
// those that move the caret (with them too), never a command chord or a function key.

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "TessaryApp/transcript/transcript_input.hpp"

namespace tessary::app {
namespace {

// Each row builds one key event and asks the static decision about it, so the test needs no
// widget, model or application window. Neither text nor modifiers settle the answer alone: plain A
// and Ctrl+A both carry "a" yet expect opposite results, and Left with Ctrl is kept while Return
// with Ctrl is not.
TEST(TranscriptInput, KeepsTypingAndCaretKeysFromShortcuts) {
    const struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        // The text the key event carries, which may be empty, as for the caret keys, or a control
        // character, as the 0x13 that comes with Ctrl+S.
        QString text;
        bool kept;
    } cases[] = {
        {"a letter", Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true},
        {"a capital", Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), true},
        {"an accented letter", Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é"), true},
        {"Space, which is also Play", Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true},
        {"Return", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true},
        {"the keypad's Enter", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), true},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b)), true},
        {"Backspace", Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), true},
        {"Ctrl+Left steps by word", Qt::Key_Left, Qt::ControlModifier, QString(), true},
        {"Ctrl+Shift+End selects to the end", Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, QString(), true},
        {"Meta+Up", Qt::Key_Up, Qt::MetaModifier, QString(), true},
        {"Ctrl+Return is a command", Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"), false},
        {"Ctrl+Delete is a command", Qt::Key_Delete, Qt::ControlModifier, QString(), false},
        {"Ctrl+S is a command", Qt::Key_S, Qt::ControlModifier, QString(QChar(0x13)), false},
        {"Ctrl with a printable text is still a command", Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"), false},
        {"Tab moves the focus", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), false},
        {"a function key's private-use text", Qt::Key_F5, Qt::NoModifier, QString(QChar(0xF708)), false},
        {"a key without text", Qt::Key_F5, Qt::NoModifier, QString(), false},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop run on after a mismatch, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.name);
        // Qt sends this event type before it matches shortcuts; a widget that accepts it gets the
        // key as an ordinary press instead.
        const QKeyEvent event(QEvent::ShortcutOverride, c.key, c.modifiers, c.text);
        EXPECT_EQ(TranscriptInput::overridesShortcut(event), c.kept);
    }
}

}  // namespace
}  // namespace tessary::app
