// The editor window's root layout and pane switching, in the real window with the real editor controller.
#include "TessaryApp/window/editor_root_view.hpp"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_slider.hpp"
#include "TessaryApp/kit/pane_divider.hpp"
#include "TessaryApp/kit/pane_switcher.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryApp/window/project_views.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

class EditorRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        delegate = launch_editor_window(editor);
        root = editor->views().root;
    }

    void TearDown() override { EXPECT_TRUE(close_editor_window(delegate, editor)); }

    // Sizes the window so that the root gets `width` × `height`.
    void resizeRoot(int width, int height) {
        QWidget* window = delegate->window();
        window->resize(window->width() + width - root->width(), window->height() + height - root->height());
        ASSERT_TRUE(wait_until([&] { return root->width() == width && root->height() == height; }));
    }

    EditorWindow* editor = nullptr;
    EditorRootView* root = nullptr;
    std::unique_ptr<TessaryDelegate> delegate;
};

// Frames as the window draws them (y down from the root's top), from frames counted up from the bottom edge.
QRect drawn(double x, double y, double width, double height, double rootHeight) {
    return QRect(int(x), int(rootHeight - y - height), int(width), int(height));
}

TEST_F(EditorRootTest, ViewsTakeTheirFramesOverWindowSizesAndPaneFractions) {
    struct Case {
        const char* name;
        int width, height;
        double fraction;
        int pane;
    };
    // The window is at least 980 wide; narrower and shorter roots are covered by the layout's own tests.
    const Case cases[] = {
        {"half of 980", 980, 700, 0.5, 490},
        {"0.9 of 980 leaves the preview 340", 980, 700, 0.9, 640},
        {"a small fraction keeps the pane 340", 1200, 700, 0.1, 340},
        {"a large fraction keeps the preview 340", 1400, 900, 0.95, 1060},
        {"wide and tall", 1600, 1000, 0.3, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resizeRoot(c.width, c.height);
        root->setPaneFraction(c.fraction);
        const double W = c.width;
        const double H = c.height;
        const double A = std::max(H - 190, 100.0);
        EXPECT_EQ(root->transcriptPane()->geometry(), drawn(0, 190, c.pane, std::max(A - 36, 60.0), H));
        EXPECT_EQ(root->preview()->geometry(), drawn(c.pane + 1, 190, W - c.pane - 1, std::max(A - 40, 60.0), H));
        EXPECT_EQ(root->divider()->geometry(), drawn(c.pane - 4, 190, 9, A, H));
        EXPECT_EQ(root->band()->geometry(), drawn(0, 0, W, 190, H));
        EXPECT_EQ(root->timelineView()->geometry(), drawn(0, 0, W, 150, H));
        EXPECT_EQ(root->paneSwitcher()->geometry(), drawn(12, H - 32, 204, 28, H));
        EXPECT_EQ(root->playButton()->geometry().topLeft(), drawn(10, 154, 34, 32, H).topLeft());
        EXPECT_EQ(root->clockLabel()->x(), root->playButton()->geometry().right() + 1 + 6);
        const QRect volumeValue = editor->panes().inspector->controls()->volumeValue()->geometry();
        EXPECT_EQ(volumeValue, drawn(W - 14 - 38, 162, 38, 16, H));
        EXPECT_EQ(editor->panes().edits->textButton()->geometry().topLeft(),
                  drawn(c.pane + 12, H - 35, 76, 30, H).topLeft());
        EXPECT_EQ(editor->panes().inspector->controls()->zoomInButton()->geometry().right() + 1, W - 10);
        // The controls sit on the root itself, above the band.
        EXPECT_EQ(editor->panes().inspector->controls()->volume()->parentWidget(), root);
    }
    test_support::keep_screenshot(*delegate->window(), "editor-root-layout");
}

TEST_F(EditorRootTest, FocusFollowsThePaneSwitch) {
    // A stand-in for the library view: a grid that takes the keyboard.
    auto* library = new QWidget;
    auto* grid = new QListWidget(library);
    grid->addItem("talk.mov");
    auto* add = new QToolButton;
    root->setLibraryView(library, grid, add);
    int changes = 0;
    root->onPaneChange = [&] { ++changes; };

    // Focus in the transcript moves to the library grid, and back.
    editor->views().transcript->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return editor->views().transcript->hasFocus(); }));
    root->paneSwitcher()->choose(1);
    EXPECT_TRUE(root->transcriptPane()->isHidden());
    EXPECT_FALSE(library->isHidden());
    EXPECT_FALSE(add->isHidden());
    EXPECT_TRUE(wait_until([&] { return grid->hasFocus(); }));
    root->showTranscriptPane();
    EXPECT_TRUE(add->isHidden());
    EXPECT_TRUE(wait_until([&] { return editor->views().transcript->hasFocus(); }));
    EXPECT_EQ(changes, 2);

    // Choosing the selected pane sends nothing.
    root->showTranscriptPane();
    root->paneSwitcher()->choose(0);
    EXPECT_EQ(changes, 2);

    // Focus elsewhere in the window (a field outside both panes, as the chat's) stays there.
    auto* field = new QLineEdit(root);
    field->setGeometry(400, 10, 100, 20);
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return field->hasFocus(); }));
    root->showLibraryPane();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(root->pane(), EditorRestorationState::Pane::library);
    EXPECT_TRUE(field->hasFocus());

    // Focus on the editor itself counts as nowhere in particular: it moves into the incoming pane.
    root->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(wait_until([&] { return root->hasFocus(); }));
    root->showTranscriptPane();
    EXPECT_TRUE(wait_until([&] { return editor->views().transcript->hasFocus(); }));
    // Hiding the chat puts the focus back in the visible pane.
    field->setFocus(Qt::OtherFocusReason);
    root->focusCurrentPane();
    EXPECT_TRUE(wait_until([&] { return editor->views().transcript->hasFocus(); }));
}

}  // namespace
}  // namespace tessary::app
