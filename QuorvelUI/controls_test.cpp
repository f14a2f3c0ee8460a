/*
 * Drives real widgets with synthetic key and mouse events and checks what reaches their callbacks,
 * tips and neighbours. Each test builds its own widgets on the stack, with child widgets owned by
 * their parent. The focus and click-through tests first wait for the window system, because their
 * events depend on an active or exposed window.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_slider.hpp"
#include "QuorvelUI/calm_text_field.hpp"
#include "QuorvelUI/floating_surface_view.hpp"
#include "QuorvelUI/split_action_button.hpp"

namespace tessary::ui {
namespace {

// The find shortcut belongs to an action on the window, so the count rises only if the focused
// field lets the key pass.
TEST(FindForwardingTextField, FindReachesTheWindowWhileTyping) {
    QWidget window;
    auto* field = new CalmTextField(&window);
    auto* find = new QAction(&window);
    find->setShortcut(QKeySequence::Find);
    window.addAction(find);
    int finds = 0;
    QObject::connect(find, &QAction::triggered, [&finds] { ++finds; });
    window.show();
    window.activateWindow();
    // Without an active window the field can't take keyboard focus and the shortcut would not
    // fire.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    QTest::keyClicks(field, "speech");
    // A partial selection shows whether the find key disturbs the field: text and selection must
    // both survive it.
    field->setSelection(0, 3);
    QTest::keySequence(field, QKeySequence(QKeySequence::Find));
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(field->text(), "speech");
    EXPECT_EQ(field->selectedText(), "spe");
    QTest::keySequence(field, QKeySequence(QKeySequence::SelectAll));
    EXPECT_EQ(field->selectedText(), "speech") << "other editing keys stay with the field";
    EXPECT_TRUE(FindForwardingTextField::forwards_find(field));
    EXPECT_FALSE(FindForwardingTextField::forwards_find(&window));
}

// An empty tip and no tip differ in the setter, yet both yield no content; the tracker, once made,
// outlives the tip.
TEST(CalmTextField, EmptyTipMakesTheTrackerButNoTip) {
    CalmTextField field;
    field.set_tip(QString());
    EXPECT_NE(field.tip_storage().tracker(), nullptr);
    EXPECT_FALSE(field.calm_tip_content({}));
    // The text given to setToolTip lands in tip() while Qt's own tooltip stays empty, so Qt has
    // nothing of its own to show.
    field.setToolTip("Project title");
    EXPECT_EQ(field.tip(), "Project title");
    EXPECT_TRUE(field.toolTip().isEmpty());
    field.set_tip(std::nullopt);
    EXPECT_NE(field.tip_storage().tracker(), nullptr) << "the tracker stays";
    EXPECT_FALSE(field.calm_tip_content({}));
}

TEST(CalmSlider, ReportsEveryDragStep) {
    std::vector<int> tracked;
    std::vector<int> finished;
    CalmSlider slider(0, 0, 100, [&finished](int value) { finished.push_back(value); });
    slider.on_track = [&tracked](int value) { tracked.push_back(value); };
    // Half a knob, 7 px, is left free at each end: 114 - 14 = 100 px for the values 0 to 100, so
    // one pixel is one step and x = 7 + 30 means 30.
    slider.resize(114, 22);  // 100 px of track between the knob's halves
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(7 + 10, 11));
    for (int x : {30, 50, 70}) QTest::mouseMove(&slider, QPoint(7 + x, 11));
    // Released where the last move ended, so no further step is tracked and only the final action
    // runs.
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(7 + 70, 11));
    EXPECT_EQ(tracked, (std::vector<int>{10, 30, 50, 70}));
    EXPECT_EQ(finished, (std::vector<int>{70})) << "the action runs once, on release";
    slider.setValue(20);
    EXPECT_EQ(finished.back(), 20) << "changes without a drag run the action at once";
}

TEST(SplitActionButton, TitleTipAndMenuLabel) {
    QMenu menu;
    menu.addAction("Link and prepare");
    int runs = 0;
    SplitActionButton button("Link", native_icon_image(NativeIcon::link, std::nullopt), &menu, [&runs] { ++runs; });
    button.setToolTip("Link the prepared video");
    EXPECT_EQ(button.tip(), "Link the prepared video");
    EXPECT_TRUE(button.toolTip().isEmpty());
    // The tip is anchored to the whole button, not to one of its parts.
    EXPECT_EQ(button.calm_tip_content({})->rect, button.rect());
    button.set_tip(QString());
    EXPECT_FALSE(button.calm_tip_content({}));

    button.set_menu_label("More link options");
    EXPECT_EQ(menu.accessibleName(), "More link options");
    // A new title must not overwrite a menu label that was set explicitly.
    button.set_title("Link video");
    EXPECT_EQ(menu.accessibleName(), "More link options");
    EXPECT_EQ(button.title(), "Link video");
    // A null title is turned into an empty one, which QString tells apart.
    SplitActionButton untitled(QString(), std::nullopt, nullptr, nullptr);
    EXPECT_TRUE(untitled.title().isEmpty());
    EXPECT_FALSE(untitled.title().isNull()) << "the title is never absent";

    button.resize(button.sizeHint());
    // A press near the left edge runs the action and does not open the menu.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button.height() / 2));
    EXPECT_EQ(runs, 1);
}

TEST(FloatingSurfaceView, FollowsItsOwnerAndLetsClicksThrough) {
    QWidget owner;
    owner.resize(120, 40);
    auto* button = new QPushButton("Action", &owner);
    button->setGeometry(10, 5, 80, 30);
    auto* surface = new FloatingSurfaceView(10, &owner);
    EXPECT_EQ(owner.children().indexOf(surface) >= 0, true);
    EXPECT_EQ(surface->geometry(), owner.rect());
    owner.show();
    // The surface has to track later size changes too, not just the size at construction.
    owner.resize(200, 50);
    EXPECT_EQ(surface->geometry(), owner.rect());
    EXPECT_EQ(surface->corner_radius(), 10);
    EXPECT_TRUE(surface->testAttribute(Qt::WA_TransparentForMouseEvents));
    int surface_presses = 0;
    struct Counter : QObject {
        int& presses;
        explicit Counter(int& p) : presses(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress) ++presses;
            // Returning false only counts the event and lets it travel on, so the filter doesn't
            // alter the outcome.
            return false;
        }
    } counter(surface_presses);
    surface->installEventFilter(&counter);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    // Sent to the native window, so Qt itself picks the widget under the point. (20, 20) lies in
    // the button, which spans x 10 to 90; (150, 20) lies on bare surface.
    QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseClick(owner.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 20));
    EXPECT_EQ(clicks, 1) << "the surface lies behind the button";
    EXPECT_EQ(surface_presses, 0) << "and takes no clicks itself";
}

}  // namespace
}  // namespace tessary::ui
