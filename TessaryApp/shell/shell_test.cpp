// The application delegate with the empty editor: launch, hand-ins, menus, recent projects and quitting.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include "QuorvelUI/calm_text_field.hpp"
#include "TessaryApp/kit/app_settings.hpp"
#include "TessaryApp/kit/models/recent_projects.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/kit/window_placement.hpp"
#include "TessaryApp/shell/editor_toolbar.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "test-support/temporary_folder.hpp"

namespace tessary::app {
namespace {

namespace fs = std::filesystem;

// Compares the whole action text, so a title holding a mnemonic ampersand would not match. Null
// means that no action has this title or that the matching one carries no submenu.
QMenu* top_menu(QMenuBar& bar, const QString& title) {
    for (QAction* action : bar.actions())
        if (action->text() == title) return action->menu();
    return nullptr;
}

// Ignores blanks around an entry's text and returns the first match, or null. The "…" in the
// titles is one character, not three dots, and the argument has to use the same one.
QAction* item(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text().trimmed() == title) return action;
    return nullptr;
}

TEST(TessaryDelegate, LaunchBuildsOneWindowWithMenusAndToolbar) {
    TessaryDelegate delegate;
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    MainWindow* window = delegate.window();
    // Ends the test on null, as the lines below dereference the window.
    ASSERT_NE(window, nullptr);
    // Its minimum yields only where the screen is smaller than it; the window fits, decorations included.
    EXPECT_EQ(window->minimumSize(), QSize(980, 650).boundedTo(window->size()));
    // The geometry covers the content alone, so the expected frame is added around it before the
    // comparison with the free area.
    EXPECT_TRUE(window->screen()->availableGeometry().contains(
        window->geometry().marginsAdded(expected_window_frame(*window))));
    EXPECT_EQ(window->windowTitle(), "Tessary");

    // The actions come in the order of the bar, so the comparison checks the order of the menus as
    // well as their names.
    QStringList titles;
    for (QAction* action : window->menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Tessary", "File", "Edit", "View", "Playback", "Window", "Help"}));

    QMenu* file = top_menu(*window->menuBar(), "File");
    ASSERT_NE(file, nullptr);
    // Stands in for the user opening the menu, which is when its entries are validated. Qt ignores
    // the shortcut of a disabled action, so without the aboutToHide below, Ctrl+E would stay dead
    // after the menu had been looked at.
    emit file->aboutToShow();
    EXPECT_TRUE(item(*file, "Close")->isEnabled());
    EXPECT_FALSE(item(*file, "Export…")->isEnabled());  // no project open
    EXPECT_EQ(item(*file, "Export…")->shortcut(), QKeySequence("Ctrl+E"));
    emit file->aboutToHide();
    EXPECT_TRUE(item(*file, "Export…")->isEnabled());  // shortcuts reach the router, which validates again

    QMenu* tessary = top_menu(*window->menuBar(), "Tessary");
    emit tessary->aboutToShow();
    EXPECT_FALSE(item(*tessary, "Check for Updates…")->isEnabled());  // no updater on Linux, in any build

    QMenu* view = top_menu(*window->menuBar(), "View");
    // Brings the check marks up to date too: Transcript is the pane shown after launch, and
    // triggering Library switches away from it.
    emit view->aboutToShow();
    EXPECT_TRUE(item(*view, "Library")->isEnabled());
    EXPECT_TRUE(item(*view, "Transcript")->isChecked());
    item(*view, "Library")->trigger();
    EXPECT_EQ(delegate.editor().restorationState().pane, EditorRestorationState::Pane::library);

    std::vector<std::string> identifiers = EditorToolbar::itemIdentifiers();
    EXPECT_EQ(identifiers.size(), 9u);
    // A name the toolbar does not have gives null, while "undo" exists and is merely disabled.
    EXPECT_EQ(delegate.toolbar()->item("zoom"), nullptr);
    EXPECT_FALSE(delegate.toolbar()->item("undo")->isEnabled());
}

// The first window fits the screen it opens on, its decorations included: as large as it likes on a large screen,
// as large as fits on a small one (the minimum yielding where the screen is smaller still), centred, and never
// with its title bar above the free area.
TEST(WindowPlacement, TheFirstWindowFitsTheScreenItOpensOn) {
    const QSize preferred(1240, 810);
    const QSize minimum(980, 650);
    // Left, top, right, bottom: the frame takes 4 + 4 = 8 pixels of width and 28 + 4 = 32 of
    // height, so the preferred content needs 1248 by 842 in all.
    const QMargins frame(4, 28, 4, 4);
    struct Case {
        const char* name;
        QRect available;
        QSize size;
    };
    // Width and height are cut separately to the free area less the frame. At 1280x770 the width
    // of 1248 fits and the height becomes 770 - 32 = 738. At 1024x576 both are cut, to 1016 and
    // 544, so the minimum height of 650 must yield while 980 still fits the width. The last case
    // starts at x = 1920 and fails for a placement that assumes an origin of zero.
    const Case cases[] = {
        {"a large screen", QRect(0, 0, 1920, 1050), QSize(1240, 810)},
        {"a laptop of 1280x800 under a panel", QRect(0, 0, 1280, 770), QSize(1240, 738)},
        {"a small screen", QRect(0, 24, 1024, 576), QSize(1016, 544)},
        {"a second screen beside the first", QRect(1920, 0, 1280, 800), QSize(1240, 768)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowPlacement placed = first_window_placement(preferred, minimum, c.available, frame);
        EXPECT_EQ(placed.content.size(), c.size);
        const QRect outer = placed.content.marginsAdded(frame);
        EXPECT_TRUE(c.available.contains(outer))
            << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        // A minimum larger than the content would make Qt enlarge the window beyond the size
        // chosen for it.
        EXPECT_LE(placed.minimum.width(), placed.content.width());
        EXPECT_LE(placed.minimum.height(), placed.content.height());
        // QRect::center() rounds to whole pixels, so an odd remainder may put the centres one
        // pixel apart.
        EXPECT_LE(std::abs(outer.center().x() - c.available.center().x()), 1);
    }
}

TEST(TessaryDelegate, HandInsBeforeLaunchKeepTheLatest) {
    const test_support::TemporaryFolder folder("tessary-handin");
    const fs::path& root = folder.path();
    // A project is a folder, so it is made as one; a.mov and notes.pdf are only paths here.
    fs::create_directories(root / "Talk.tessary");
    TessaryDelegate delegate;
    delegate.openFiles({(root / "a.mov").string()});
    // The project displaces the a.mov of the call before, which leaves items empty, and notes.pdf
    // is dropped from the same call without spoiling it.
    delegate.openFiles({(root / "Talk.tessary").string(), (root / "notes.pdf").string()});
    delegate.openFiles({(root / "notes.pdf").string()});  // nothing usable: changes nothing
    ASSERT_TRUE(delegate.pending());
    EXPECT_TRUE(delegate.pending()->items.empty());
    EXPECT_EQ(delegate.pending()->projects, std::vector<std::string>{(root / "Talk.tessary").string()});
}

TEST(TessaryDelegate, RecentMenuHidesMissingProjectsAndTellsEqualTitlesApart) {
    const test_support::TemporaryFolder folder("tessary-recent-menu");
    const fs::path& root = folder.path();
    // The loop variable hides the temporary folder of the same name; root still refers to that
    // folder's path.
    for (const char* folder : {"Work/Interview.tessary", "Old/Interview.tessary"}) {
        fs::create_directories(root / folder);
        std::ofstream(root / folder / "project.json") << "{}";
    }
    DefaultsStore& store = AppDefaults::current();
    // The delegate below is given no store, so the entries go into the current application
    // defaults. Clearing them first keeps earlier entries out of the count.
    clear_recent_projects(store);
    // Gone.tessary is never created on disk, so its entry must not appear. Old is noted before
    // Work, and the menu lists the latest first: Work, then Old.
    noteRecentProject((root / "Gone.tessary").string(), "Gone", store);
    noteRecentProject((root / "Old/Interview.tessary").string(), "Interview", store);
    noteRecentProject((root / "Work/Interview.tessary").string(), "Interview", store);

    TessaryDelegate delegate;
    // The menu is filled when it is about to show, so the signal has to precede each reading of
    // its entries.
    emit delegate.recentMenu()->aboutToShow();
    const QList<QAction*> actions = delegate.recentMenu()->actions();
    ASSERT_EQ(actions.size(), 4);  // two projects, a separator, Clear Menu
    // Title and file name are equal for both projects, so only the parent folder after the dash
    // tells them apart.
    EXPECT_EQ(actions[0]->text(), "Interview\tInterview.tessary — Work");
    EXPECT_EQ(actions[1]->text(), "Interview\tInterview.tessary — Old");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_TRUE(actions[3]->isEnabled());

    actions[3]->trigger();
    // Shows the menu afresh after the clearing: with no project left the separator goes too, and
    // Clear Menu remains but is disabled.
    emit delegate.recentMenu()->aboutToShow();
    ASSERT_EQ(delegate.recentMenu()->actions().size(), 1);
    EXPECT_EQ(delegate.recentMenu()->actions()[0]->text(), "Clear Menu");
    EXPECT_FALSE(delegate.recentMenu()->actions()[0]->isEnabled());
}

TEST(TessaryDelegate, ReopeningAMissingProjectIsReported) {
    TessaryDelegate delegate;
    delegate.willFinishLaunching();
    // The editor is available after the first launch step alone. The message takes its title from
    // the file name without the extension, and the label is read with no wait, so the report must
    // be made before this call returns.
    delegate.editor().reopenProject("/nowhere/Interview.tessary", std::nullopt);
    EXPECT_EQ(delegate.editor().header()->statusLabel()->text(),
              "“Interview” couldn’t be found, so it wasn’t reopened");
}

TEST(TessaryDelegate, QuitRunsTheFlowOnceAndDisablesClose) {
    TessaryDelegate delegate;
    int replies = 0;
    // Counts only replies that agree to quit, and is set before the launch so that no reply can be
    // missed.
    delegate.replyToTermination = [&](bool yes) { replies += yes ? 1 : 0; };
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    delegate.window()->close();  // closing the window is a quit
    // No events are run after close(), so the whole flow, reply included, has to finish inside
    // that call.
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(delegate.isTerminating());
    EXPECT_TRUE(delegate.requestQuit(false));  // a further request changes nothing
    EXPECT_EQ(replies, 1);
    // Once the quit is under way the router refuses the close command, so it cannot be given again
    // from a menu or shortcut.
    EXPECT_FALSE(delegate.router().validate(CommandTarget::application, Command{Action::closeWindow}).enabled);
}

}  // namespace
}  // namespace tessary::app
