// Renders the window and its parts as a person sees them, keeps the pictures, and checks they are drawn.
#include <gtest/gtest.h>
#include <QApplication>
#include <QPalette>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/kit/pane_switcher.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/editor_toolbar.hpp"
#include "TessaryApp/shell/tessary_delegate.hpp"
#include "TessaryApp/shell/test_support.hpp"
#include "test-support/qt/screenshots.hpp"

namespace tessary::app {
namespace {

TEST(Screenshots, EditorWindow) {
    TessaryDelegate delegate;
    delegate.willFinishLaunching();
    delegate.didFinishLaunching();
    MainWindow& window = *delegate.window();
    window.resize(1240, 810);
    QApplication::processEvents();
    const QImage image = test_support::keep_screenshot(window, "tessary-window");
    EXPECT_EQ(image.size(), QSize(1240, 810));
    EXPECT_GT(test_support::distinct_colours(image), 40);
    // The editor's own colours, not the desktop's default grey, fill the content and the toolbar.
    EXPECT_EQ(image.pixel(image.width() / 4, image.height() / 2 - 100),
              ui::EditorColors::background().resolve(&window).rgb());
    const QImage toolbar = test_support::keep_screenshot(*delegate.toolbar(), "tessary-toolbar");
    EXPECT_GT(test_support::distinct_colours(toolbar), 12);
    EXPECT_EQ(toolbar.pixel(toolbar.width() / 2, 2),
              ui::EditorColors::chromeBackground().resolve(delegate.toolbar()).rgb());
}

// The same window in a dark desktop: every hand-drawn part takes its dark colours from the desktop's palette.
TEST(Screenshots, EditorWindowInTheDark) {
    const QPalette light = QApplication::palette();
    QApplication::setPalette(dark_desktop_palette());
    {
        TessaryDelegate delegate;
        delegate.willFinishLaunching();
        delegate.didFinishLaunching();
        delegate.editor().header()->showStatus("Preparing export…", false, std::nullopt, std::nullopt,
                                               Activity::working());
        MainWindow& window = *delegate.window();
        window.resize(1240, 810);
        QApplication::processEvents();
        const QImage image = test_support::keep_screenshot(window, "tessary-window-dark");
        EXPECT_EQ(image.pixel(image.width() / 4, image.height() / 2 - 100), ui::EditorColors::background().dark.rgb());
        EXPECT_EQ(image.pixel(image.width() / 2, image.height() - 4), ui::EditorColors::chromeBackground().dark.rgb());
    }
    QApplication::setPalette(light);
}

TEST(Screenshots, StatusBadgeInEachState) {
    TessaryDelegate delegate;
    delegate.willFinishLaunching();
    TitleHeader& header = *delegate.editor().header();
    StatusBadgeView& badge = *header.statusBadge();
    // The badge sits in the bottom right corner of the editor, which takes its size from the shown window.
    delegate.window()->resize(1240, 810);
    delegate.window()->show();
    QApplication::processEvents();
    struct State {
        const char* name;
        std::function<void()> show;
    };
    const State states[] = {
        {"badge-notice", [&] { header.showStatus("Saved a copy of the project.", false, 10.0); }},
        {"badge-working",
         [&] { header.showStatus("Preparing export…", false, std::nullopt, std::nullopt, Activity::working()); }},
        {"badge-progress",
         [&] { header.showStatus("Exporting…", false, std::nullopt, std::nullopt, Activity::fraction(0.42)); }},
        {"badge-error",
         [&] {
             header.showStatus("The export stopped before it finished", true, std::nullopt,
                               QString("The disk was removed."));
             header.setAction(QString("Try Again"), [] {});
         }},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        state.show();
        QApplication::processEvents();
        ASSERT_FALSE(badge.isHidden());
        // The button sits beside the badge in the editor's view, so the picture is taken from there.
        QWidget& view = *delegate.editor().view();
        const QImage image = view.grab(badge.geometry().adjusted(-6, -6, 6, 6)).toImage();
        test_support::keep_picture(image, QString("tessary-") + state.name);
        EXPECT_GT(image.width(), 60);
        EXPECT_GE(image.height(), 20);
        EXPECT_GT(test_support::distinct_colours(image), 6);
    }
    header.setAction(std::nullopt, nullptr);
    header.showStatus(QString());
    EXPECT_TRUE(badge.isHidden());
}

TEST(Screenshots, PaneSwitcher) {
    PaneSwitcher switcher({{"Transcript", "text.quote", "Edit the spoken words (Ctrl+1)"},
                           {"Library", "square.grid.2x2", "Browse this project’s videos and photos (Ctrl+2)"}},
                          nullptr);
    switcher.resize(220, 28);
    const QImage transcript = test_support::keep_screenshot(switcher, "tessary-pane-switcher-transcript");
    switcher.setSelectedSegment(1);
    const QImage library = test_support::keep_screenshot(switcher, "tessary-pane-switcher-library");
    EXPECT_NE(transcript, library);
    // The knob (the lightest colour) sits under the selected tab's left end, before its icon.
    const QRgb knob = ui::EditorColors::knobFill().resolve(&switcher).rgb();
    EXPECT_EQ(transcript.pixel(7, 14), knob);
    EXPECT_NE(library.pixel(7, 14), knob);
    EXPECT_EQ(library.pixel(117, 14), knob);
}

}  // namespace
}  // namespace tessary::app
