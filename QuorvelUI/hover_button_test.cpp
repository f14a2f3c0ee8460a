/*
 * Drives the hover controls with synthetic enter, leave and move events and checks the state,
 * colours, sizes and tips they report. Events go through QApplication::sendEvent, which returns
 * only after the receiver has handled them, so a test can check the result on its next line
 * without running an event loop. Expected colours are resolved against the widget under test and
 * text widths are measured with its own font, so neither is tied to fixed values. The widgets need
 * a QApplication to exist before a test starts.
 */
#include "QuorvelUI/hover_button.hpp"

#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_pop_up_button.hpp"
#include "QuorvelUI/hover_toggle.hpp"

namespace tessary::ui {
namespace {

// The HoverTracker test counts on the local position (2, 2): an entry reports it through on_move.
void enter(QWidget& widget) {
    QEnterEvent event(QPointF(2, 2), QPointF(2, 2), widget.mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(&widget, &event);
}
void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(&widget, &event);
}

// The pointer stays inside through the press and the disabling, so the checks show which state
// wins: pressed over hover, then disabled over hover.
TEST(HoverButton, FillFollowsHoverPressAndEnablement) {
    HoverButton button;
    button.setText("Export");
    button.set_look(HoverButton::Look::text);
    button.set_action([] {});
    const QColor subtle = EditorColors::subtleFill().resolve(&button);
    EXPECT_EQ(button.fill_color(), subtle);
    enter(button);
    EXPECT_TRUE(button.is_hovered());
    EXPECT_EQ(button.fill_color(), EditorColors::hoverFill().resolve(&button));
    button.setDown(true);
    EXPECT_EQ(button.fill_color(), EditorColors::pressedFill().resolve(&button));
    button.setDown(false);
    button.setEnabled(false);
    EXPECT_EQ(button.fill_color(), subtle) << "a disabled button never shows hover";
    EXPECT_EQ(button.base_tint(), TextColors::tertiary(&button));
    leave(button);
    EXPECT_FALSE(button.is_hovered());

    HoverButton inert;  // icon look, no action, no menu
    enter(inert);
    // The pointer is inside, yet there is no fill: a button that has nothing to run or open does
    // not light up.
    EXPECT_EQ(inert.fill_color(), std::nullopt);
    HoverButton connected;
    QObject::connect(&connected, &QAbstractButton::clicked, [] {});
    enter(connected);
    EXPECT_EQ(connected.fill_color(), EditorColors::hoverFill().resolve(&connected)) << "a clicked connection counts";
    HoverButton with_menu;
    QMenu menu;
    with_menu.set_menu(&menu);
    enter(with_menu);
    EXPECT_TRUE(with_menu.fill_color().has_value());
    HoverButton bordered;
    bordered.set_action([] {});
    // This button has an action, so the missing fill checked below comes from the border alone.
    bordered.set_bordered(true);
    enter(bordered);
    EXPECT_EQ(bordered.fill_color(), std::nullopt);
}

TEST(HoverButton, SizesAndRadius) {
    HoverButton icon;
    icon.set_image(native_icon_image(NativeIcon::zoomIn, std::nullopt));
    icon.set_image_position(ImagePosition::imageOnly);
    EXPECT_EQ(icon.sizeHint(), QSize(24, 24)) << "a 14 px symbol gets the 24 px minimum";
    HoverButton text;
    text.setText("Export");
    text.set_look(HoverButton::Look::text);
    const QFontMetricsF metrics(text.font());
    // The advance plus 2 px is rounded up before the 16 px are added: an advance of 40.3 gives 43
    // + 16 = 59.
    EXPECT_EQ(text.sizeHint().width(), int(std::ceil(std::ceil(metrics.horizontalAdvance("Export") + 2) + 16)));
    EXPECT_EQ(text.sizeHint().height(), 24);
    text.set_look(HoverButton::Look::link);
    // The link look is not held to the 24 px minimum: a font height of 15.2 gives 16 + 2 = 18.
    EXPECT_EQ(text.sizeHint().height(), int(std::ceil(metrics.height())) + 2);
    // The expected radii are half the height, rounded down and capped at 7: height 20 gives 10,
    // capped to 7, and height 11 gives 5.5, so 5.
    for (auto [height, radius] : {std::pair{20, 7.0}, {10, 5.0}, {11, 5.0}}) {
        text.resize(60, height);
        EXPECT_EQ(text.corner_radius(), radius);
    }
}

// A copied button gets the icon look when it has an image shown alone, and the text look
// otherwise. The title does not decide: imageOnly gives the icon look with "Split" and with an
// empty title.
TEST(HoverButton, CopyingChoosesTheLook) {
    struct Case {
        const char* name;
        QString title;
        bool image;
        ImagePosition position;
        HoverButton::Look want;
    };
    const Case cases[] = {
        {"image, title, leading", "Split", true, ImagePosition::imageLeading, HoverButton::Look::text},
        {"image, title, image only", "Split", true, ImagePosition::imageOnly, HoverButton::Look::icon},
        {"no image", "Split", false, ImagePosition::noImage, HoverButton::Look::text},
        {"image, empty title", "", true, ImagePosition::imageOnly, HoverButton::Look::icon},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeButton source(c.title);
        if (c.image) source.set_image(native_icon_image(NativeIcon::split, std::nullopt));
        source.set_image_position(c.position);
        source.setToolTip("Split at playhead (S)");
        // Starts at zero for each case and is declared before the button whose action refers to
        // it. The source is never clicked, so a count of one shows that the copy carries the
        // action and runs it once.
        int runs = 0;
        source.set_action([&runs] { ++runs; });
        HoverButton button(source);
        EXPECT_EQ(button.look(), c.want);
        EXPECT_EQ(button.tip(), "Split at playhead (S)");
        EXPECT_TRUE(button.toolTip().isEmpty()) << "the desktop tool tip stays empty";
        button.click();
        EXPECT_EQ(runs, 1);
    }
}

TEST(HoverButton, ToolTipBecomesACalmTipAndHidingClearsHover) {
    HoverButton button;
    button.setToolTip("Undo (Ctrl+Z)");
    EXPECT_EQ(button.tip(), "Undo (Ctrl+Z)");
    EXPECT_TRUE(button.toolTip().isEmpty());
    EXPECT_EQ(button.accessibleDescription(), "Undo (Ctrl+Z)");
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(button.calm_tip_content({}));
    EXPECT_EQ(button.calm_tip_content({})->rect, button.rect());
    button.set_tip(QString());
    EXPECT_FALSE(button.calm_tip_content({}));

    QWidget window;
    // Created before show(), because Qt shows existing children together with their window but
    // leaves later ones hidden. The child has to be visible for hide() to put it through a real
    // hide.
    auto* child = new HoverButton(&window);
    window.show();
    enter(*child);
    ASSERT_TRUE(child->is_hovered());
    child->hide();
    EXPECT_FALSE(child->is_hovered());
}

TEST(HoverButton, LinkCursorOnlyWhileEnabled) {
    HoverButton link;
    link.set_look(HoverButton::Look::link);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    link.setEnabled(false);
    EXPECT_EQ(link.cursor().shape(), Qt::ArrowCursor);
}

TEST(HoverToggle, FlipsBeforeTheActionAndTints) {
    HoverToggle toggle("eye", "eye.slash");
    ASSERT_TRUE(toggle.image());
    EXPECT_EQ(toggle.image()->icon(), NativeIcon::eyeSlash);
    EXPECT_EQ(toggle.tint(), TextColors::label(&toggle));
    bool seen_on = false;
    std::optional<NativeIcon> seen_icon;
    // The action records what it sees while it runs. Checks made after click() could not tell
    // whether the flip came before or after the action.
    toggle.set_action([&] {
        seen_on = toggle.is_on();
        seen_icon = toggle.image()->icon();
    });
    toggle.click();
    EXPECT_TRUE(seen_on);
    EXPECT_EQ(seen_icon, NativeIcon::eye);
    EXPECT_EQ(toggle.tint(), EditorColors::accent().resolve(&toggle));
    EXPECT_EQ(toggle.base_tint(), TextColors::label(&toggle)) << "the title stays label-coloured";
    // The toggle is still on here, so tertiary is shown to win over the accent colour.
    toggle.setEnabled(false);
    EXPECT_EQ(toggle.tint(), TextColors::tertiary(&toggle));
    // Disabling blocks clicks, not set_on(): the state still changes and the symbol follows it.
    toggle.set_on(false);
    EXPECT_EQ(toggle.image()->icon(), NativeIcon::eyeSlash);
}

// The tracker outlives its view here, which works because it holds the view in a QPointer that
// turns null when the widget is destroyed.
TEST(HoverTracker, ReportsMovesAndSurvivesItsView) {
    auto view = std::make_unique<QWidget>();
    HoverTracker tracker(view.get(), HoverTracker::Moves::reported);
    EXPECT_TRUE(view->hasMouseTracking());
    std::vector<bool> changes;
    std::vector<QPoint> moves;
    tracker.on_change = [&changes](bool inside) { changes.push_back(inside); };
    tracker.on_move = [&moves](QPoint at) { moves.push_back(at); };
    enter(*view);
    // Qt does not deliver a move with no button held to a widget without mouse tracking, so this
    // event reaches the tracker thanks to Moves::reported.
    QMouseEvent move(QEvent::MouseMove, QPointF(7, 9), view->mapToGlobal(QPointF(7, 9)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.get(), &move);
    // The entry reports its position as a move too, hence two moves but only one change.
    EXPECT_EQ(moves, (std::vector<QPoint>{{2, 2}, {7, 9}}));
    EXPECT_EQ(changes, (std::vector<bool>{true})) << "a move inside changes nothing";
    view.reset();
    tracker.mouse_exited();  // the view is gone: ignored
    EXPECT_EQ(changes.size(), 1u);
    tracker.mouse_did_exit();  // a forced exit still clears the state
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(tracker.is_inside());
}

TEST(HoverPopUpButton, ChipAndSize) {
    HoverPopUpButton popup;
    popup.addItems({"Portrait 9:16", "Square 1:1"});
    EXPECT_GE(popup.sizeHint().height(), 24);
    const QFontMetricsF metrics(popup.font());
    // The hint adds 33 px to the widest text, for the chevron, its gap and the padding, so the
    // margin of 12 is passed with room to spare.
    EXPECT_GT(popup.sizeHint().width(), metrics.horizontalAdvance("Portrait 9:16") + 12);
    popup.setToolTip("Output format");
    EXPECT_EQ(popup.tip(), "Output format");
    enter(popup);
    EXPECT_TRUE(popup.is_hovered());
    // With pulls_down set, the items count neither for the shown text nor for the width; both come
    // from the title.
    HoverPopUpButton pull(true);
    pull.set_title("Add");
    pull.addItems({"Media…", "Text"});
    EXPECT_EQ(pull.title(), "Add");
}

}  // namespace
}  // namespace tessary::ui
