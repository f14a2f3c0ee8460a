// The preview's in-place wording field: what leaves it, and when nothing does.
#include "TessaryApp/preview/preview_text_editor.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

namespace tessary::app {
namespace {

using Sent = std::vector<std::pair<std::string, std::string>>;

// Runs each way of ending an edit in a fresh window and compares the whole list of sends, so a
// second send fails the test just as a missing one does.
TEST(PreviewTextEditor, SendsTheTrimmedWordingOnceOrDropsIt) {
    // `act` ends the editing, `sent` holds what must have left by then, in order, and
    // `viewFocused` tells whether the view itself must hold the focus afterwards.
    struct Case {
        const char* name;
        std::function<void(PreviewTextEditor&, QLineEdit& elsewhere)> act;
        Sent sent;
        bool viewFocused;
    };
    // The key goes to the field as a real event, so Escape passes through the editor's event
    // filter as it would for a user.
    const auto type = [](PreviewTextEditor& editor, const QString& text, Qt::Key key) {
        editor.field()->setText(text);
        QTest::keyClick(editor.field(), key);
    };
    const Case cases[] = {
        {"Return sends the trimmed wording",
         [&](PreviewTextEditor& editor, QLineEdit&) { type(editor, "  Good  morning \n", Qt::Key_Return); },
         {{"a", "Good  morning"}},
         false},
        {"leaving the field sends it",
         [](PreviewTextEditor& editor, QLineEdit& elsewhere) {
             // No key is pressed: losing the focus alone has to end the editing and send.
             editor.field()->setText("Hi");
             elsewhere.setFocus(Qt::OtherFocusReason);
         },
         {{"a", "Hi"}},
         false},
        {"only spaces send nothing",
         [&](PreviewTextEditor& editor, QLineEdit&) { type(editor, "   ", Qt::Key_Return); },
         {},
         false},
        {"Escape drops the wording and the view takes the focus",
         [&](PreviewTextEditor& editor, QLineEdit&) { type(editor, "Changed", Qt::Key_Escape); },
         {},
         true},
        {"a field opened over another drops the first unsent",
         [&](PreviewTextEditor& editor, QLineEdit&) {
             // "First" must vanish with its field. An entry for "a" in the result would mean that
             // the old field's end of editing still reached the editor.
             editor.field()->setText("First");
             editor.begin("b", "Second", QRectF(10, 60, 200, 40));
             type(editor, "Second!", Qt::Key_Return);
         },
         {{"b", "Second!"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The field closing alone hands the focus on along the chain, which leads elsewhere first, not to the view.
        QWidget window;
        auto* elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(0, 210, 300, 30);
        auto* view = new QWidget(&window);
        view->setFocusPolicy(Qt::StrongFocus);
        view->setGeometry(0, 0, 300, 200);
        window.show();
        window.activateWindow();
        // Widgets in an inactive window do not get the focus, so the focus checks below need this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        Sent sent;
        int changes = 0;
        // Declared after the window, `sent` and `changes`, so it is destroyed before the view it
        // points to and the variables its callbacks capture.
        PreviewTextEditor editor(
            view, [&](const std::string& id, const std::string& text) { sent.emplace_back(id, text); },
            [&] { ++changes; });

        editor.begin("a", "Hello", QRectF(10, 10, 200, 40));
        ASSERT_NE(editor.field(), nullptr);
        EXPECT_TRUE(editor.field()->hasFocus());
        EXPECT_EQ(editor.field()->selectedText(), "Hello");
        c.act(editor, *elsewhere);
        // Runs what the closing left queued, so that a late second send would be counted too.
        QApplication::processEvents();
        EXPECT_EQ(editor.field(), nullptr);
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(view->hasFocus(), c.viewFocused);
        // Not an exact count: the case that replaces a field reports three changes, two openings
        // and one closing.
        EXPECT_GE(changes, 2);  // opened, then closed: the outline repaints both times
    }
}

}  // namespace
}  // namespace tessary::app
