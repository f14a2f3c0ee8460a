// The shell's views: title header and status badge, pane switcher, output format item, export destination.
#include <cmath>

#include <gtest/gtest.h>
#include <QFileDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/kit/output_format_item.hpp"
#include "TessaryApp/kit/pane_switcher.hpp"
#include "TessaryApp/kit/title_header.hpp"
#include "TessaryApp/shell/test_support.hpp"

namespace tessary::app {
namespace {

// One header goes through a result, an error, a clearing and a lone button, so each step also
// checks that nothing of the step before lingers.
TEST(TitleHeader, StatusLineRules) {
    TitleHeader header;
    int cleared = 0;
    header.onCleared = [&] { ++cleared; };

    // The closing full stop is dropped from the sentence, and the detail goes only into the tip,
    // after a blank line.
    header.showStatus("Export finished.", false, std::nullopt, QString("Saved in Videos"));
    EXPECT_EQ(header.statusLabel()->text(), "Export finished");
    EXPECT_EQ(header.statusBadge()->tipText(), "Export finished\n\nSaved in Videos");
    EXPECT_FALSE(header.statusBadge()->isHidden());

    const QUuid token = header.statusToken();
    // Passes an activity together with an error on purpose: the error must win.
    header.showStatus("Couldn’t export", true, std::nullopt, std::nullopt, Activity::working());
    EXPECT_NE(header.statusToken(), token);
    EXPECT_FALSE(header.statusBadge()->isSpinning());  // errors never spin

    // Blanks count as an empty message. The 4 second delay has no effect, since a clearing returns
    // before a timer is made.
    header.showStatus("   ", false, 4.0);
    EXPECT_EQ(cleared, 1);
    EXPECT_TRUE(header.statusBadge()->isHidden());
    // The status is still empty here, so the badge can only come back because of the button.
    header.setAction(QString("Try Again"), [] {});
    EXPECT_FALSE(header.statusBadge()->isHidden());  // a visible button alone keeps the badge
}

TEST(TitleHeader, OlderTimerNeverClearsANewerStatus) {
    TitleHeader header;
    // A zero delay fires at the next turn of the event loop: no waiting in the test.
    header.showStatus("First", false, 0.0);
    // Replaces the first status before the event loop has run. The old timer may still fire while
    // it waits for deletion, and the text comparison then turns it away.
    header.showStatus("Second", false, std::nullopt);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(header.statusLabel()->text(), "Second");
    // The counterpart: with no newer status in between, the same zero delay does clear the label.
    header.showStatus("Third", false, 0.0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(header.statusLabel()->text(), QString());
}

// Checks how a fraction becomes a percentage and a bar position, and that the badge's width
// respects the limit it is given.
TEST(StatusBadge, Activity) {
    TitleHeader header;
    StatusBadgeView& badge = *header.statusBadge();
    struct Case {
        double value;
        const char* percent;
        int bar;
    };
    // The bar counts thousandths and the percentage is cut, not rounded: 0.999 gives 999 and
    // "99%", so "100%" never shows early. Values above 1 are held at 1000, and values that are not
    // finite, infinity included, count as 0.
    const Case cases[] = {{NAN, "0%", 0}, {INFINITY, "0%", 0}, {0.999, "99%", 999}, {1.5, "100%", 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        // Starts each case from the spinning state, so the fraction has to stop the spinner
        // itself.
        badge.setActivity(Activity::working());
        badge.setActivity(Activity::fraction(c.value));
        EXPECT_FALSE(badge.isSpinning());
        EXPECT_EQ(badge.percent()->text(), c.percent);
        EXPECT_EQ(badge.bar()->value(), c.bar);
    }
    // No status has been shown yet, so the width may be as small as zero but not negative.
    EXPECT_GE(badge.fittingSize(400).width(), 0);
    header.showStatus("Exporting…", false, std::nullopt, std::nullopt, Activity::fraction(0.5));
    const QSize size = badge.fittingSize(640);
    EXPECT_GT(size.width(), 100);
    EXPECT_LE(size.width(), 640);
}

// Lays the badge over a push button that fills the window and counts the clicks each of them
// receives.
TEST(StatusBadge, ClicksOutsideTheButtonReachTheViewBelow) {
    QWidget window;
    window.resize(400, 200);
    auto* below = new QPushButton("Below", &window);
    below->setGeometry(0, 0, 400, 200);
    int clicks = 0;
    QObject::connect(below, &QPushButton::clicked, [&] { ++clicks; });
    TitleHeader header;
    int actions = 0;
    header.showStatus("Export stopped", true);
    header.setAction(QString("Try Again"), [&] { ++actions; });
    StatusBadgeView& badge = *header.statusBadge();
    // The badge leaves its header to lie over the push button. Changing the parent hides a widget,
    // so this comes before `window.show()`.
    badge.setParent(&window);
    badge.setGeometry(50, 50, badge.fittingSize(300).width(), 30);
    window.show();
    badge.raise();

    // A point near the badge's left edge, away from its button: the click must land on the push
    // button underneath.
    QTest::mouseClick(&badge, Qt::LeftButton, {}, QPoint(12, 15));
    EXPECT_EQ(clicks, 1);
    // The badge's own button keeps its click: `actions` rises while `clicks` stays at 1.
    QTest::mouseClick(badge.button(), Qt::LeftButton, {}, badge.button()->rect().center());
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(clicks, 1);
}

// The callback counts changes of the selection made by the user, so repeated choices and changes
// from code must leave the count alone.
TEST(PaneSwitcher, KeysAndClicks) {
    int changes = 0;
    PaneSwitcher switcher({{"Transcript", "text.quote", "Edit the spoken words (Ctrl+1)"},
                           {"Library", "square.grid.2x2", "Browse this project’s videos and photos (Ctrl+2)"}},
                          [&] { ++changes; });
    switcher.resize(200, 28);
    switcher.show();
    ASSERT_EQ(switcher.tabs().size(), 2u);
    // A margin of 2 on each side leaves 196 of the 200 pixels, 98 for each tab; the second starts
    // at 2 + 98 = 100.
    EXPECT_EQ(switcher.tabs()[0]->geometry(), QRect(2, 2, 98, 24));
    EXPECT_EQ(switcher.tabs()[1]->geometry(), QRect(100, 2, 98, 24));

    // The first segment is selected already, so Left has nowhere to go and reports nothing.
    QTest::keyClick(&switcher, Qt::Key_Left);
    EXPECT_EQ(changes, 0);
    QTest::keyClick(&switcher, Qt::Key_2);
    EXPECT_EQ(switcher.selectedSegment(), 1);
    // Neither key moves the selection: segment 1 is already chosen, and Right does not wrap round
    // from the last segment.
    QTest::keyClick(&switcher, Qt::Key_2);
    QTest::keyClick(&switcher, Qt::Key_Right);
    EXPECT_EQ(changes, 1);
    QTest::keyClick(&switcher, Qt::Key_1, Qt::ControlModifier);  // the menu's shortcut, not the switcher's
    EXPECT_EQ(switcher.selectedSegment(), 1);

    // A click on the selected tab is no change; the click on the other one is.
    QTest::mouseClick(switcher.tabs()[1], Qt::LeftButton);
    EXPECT_EQ(changes, 1);
    QTest::mouseClick(switcher.tabs()[0], Qt::LeftButton);
    EXPECT_EQ(changes, 2);

    switcher.setSelectedSegment(1);  // from code: no report
    EXPECT_EQ(changes, 2);
    // A disabled switcher ignores the mouse, so segment 1 stays selected.
    switcher.setEnabled(false);
    QTest::mouseClick(switcher.tabs()[0], Qt::LeftButton);
    EXPECT_EQ(switcher.selectedSegment(), 1);
}

TEST(OutputFormatItem, ShowsTheEditorsChoiceAndRoutesChoices) {
    FakeEditor editor;
    OutputFormatToolbarItem item(&editor);
    ASSERT_EQ(item.count(), 4);
    EXPECT_EQ(item.itemText(0), "Portrait 9:16");
    EXPECT_EQ(item.itemText(3), "Landscape 16:9");
    EXPECT_EQ(item.itemData(2).toString(), "square");

    // The item does not follow the editor by itself; `validate` fetches the current preset.
    editor.currentPreset = "landscape";
    item.validate();
    EXPECT_EQ(item.currentText(), "Landscape 16:9");
    EXPECT_EQ(item.toolTip(), "Output format: Landscape 16:9, 1920 × 1080");

    editor.currentPreset.reset();  // no project: the selection stays as it was
    item.validate();
    EXPECT_EQ(item.currentText(), "Landscape 16:9");

    // Emits the combo box's signal directly, as a user's pick would, so no popup has to open.
    // Index 2 is the square format checked above.
    item.activated(2);
    ASSERT_EQ(editor.performed.size(), 1u);
    EXPECT_EQ(editor.performed[0].action, Action::chooseOutputFormat);
    EXPECT_EQ(OutputFormatToolbarItem::preset(editor.performed[0]), model::OutputPreset::square);

    // As with the preset, a change of the editor's enabled state shows after `validate`.
    editor.enabled = false;
    item.validate();
    EXPECT_FALSE(item.isEnabled());
    // Without an editor the item is disabled from the start, before any `validate`.
    OutputFormatToolbarItem orphan(nullptr);
    EXPECT_FALSE(orphan.isEnabled());
}

// Each `choose` must give exactly one answer, whether the dialog is cancelled before it, during it
// or after a file was picked. The four calls to `choose` below therefore leave four answers.
TEST(ExportDestinationPicker, AnswersOnceWhateverTheOrder) {
    std::vector<std::optional<QString>> answers;
    auto record = [&](std::optional<QString> answer) { answers.push_back(std::move(answer)); };

    ExportDestinationPicker cancelled_first(new QFileDialog);
    // Cancelling before `choose` is remembered: the later call answers with nothing and the dialog
    // never opens.
    cancelled_first.cancel();
    cancelled_first.choose(record);
    EXPECT_FALSE(cancelled_first.dialog()->isVisible());

    ExportDestinationPicker shown(new QFileDialog);
    shown.choose(record);
    EXPECT_TRUE(shown.isResponsePending());
    shown.choose(record);  // a second call answers nothing at once
    // Answers the first `choose`, still pending after the second was turned away.
    shown.cancel();
    EXPECT_FALSE(shown.dialog()->isVisible());

    ExportDestinationPicker picked(new QFileDialog);
    picked.dialog()->selectFile("/tmp/Talk.mp4");
    picked.choose(record);
    // Called by name because `QFileDialog` declares `accept` protected.
    QMetaObject::invokeMethod(picked.dialog(), "accept");
    picked.cancel();  // after the answer: no effect

    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_EQ(answers[2], std::nullopt);
    ASSERT_TRUE(answers[3]);
    EXPECT_TRUE(answers[3]->endsWith("Talk.mp4"));
}

}  // namespace
}  // namespace tessary::app
