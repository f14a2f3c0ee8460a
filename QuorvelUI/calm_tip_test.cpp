/*
 * Drives the shared controller with synthetic enter, leave and press events and checks the host,
 * queue and panel that result; a last test covers key cap sizes. No test waits for real time:
 * show_pending_now() replaces the delay, and m_now is advanced by hand to test the half-second
 * window. The controller is one object for all the tests, so the fixture has to reset its tip,
 * clock and delay each time.
 */
#include "QuorvelUI/calm_tip.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QScreen>

#include <gtest/gtest.h>

#include "QuorvelUI/calm_tip_view.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/keycap_view.hpp"

namespace tessary::ui {
namespace {

// A host whose tip belongs to a settable rect.
class StripHost : public QWidget, public CalmTipHost {
public:
    QString text = "Clip";
    std::optional<QRect> tip_rect;
    std::optional<CalmTipContent> calm_tip_content(QPoint) const override {
        return CalmTipContent{text, tip_rect.value_or(rect())};
    }
};

// Each test starts with no tip and a clock far from any earlier hide.
class CalmTipTest : public ::testing::Test {
protected:
    void SetUp() override {
        CalmTip& tip = CalmTip::shared();
        tip.hide();
        // Advanced after hide(), which may itself have just stamped a closing time with the old
        // value.
        m_now += std::chrono::hours(1);  // far from every hide of earlier tests
        // Captures nothing and reads a static, so the clock stays valid in the controller after
        // this fixture object is gone.
        tip.set_clock([] { return m_now; });
        tip.set_initial_delay_milliseconds(std::nullopt);
        m_window.resize(600, 300);
        m_window.move(100, 100);
    }
    void TearDown() override { CalmTip::shared().hide(); }

    HoverButton& add_button(const QString& tip, QPoint at) {
        // Owned by m_window, its parent, which deletes it.
        auto* button = new HoverButton(&m_window);
        button->setText("B");
        button->set_tip(tip);
        button->setGeometry(QRect(at, QSize(40, 24)));
        return *button;
    }
    static void enter(QWidget& widget, QPoint at = {2, 2}) {
        // Sent straight to the widget, so the position of the real mouse pointer plays no part.
        QEnterEvent event(at, at, widget.mapToGlobal(QPointF(at)));
        QApplication::sendEvent(&widget, &event);
    }
    static void leave(QWidget& widget) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(&widget, &event);
    }

    // Static so that it keeps rising from test to test; starting over in each fixture could place
    // a new request close to, or before, an earlier hide.
    static inline CalmTip::Clock::time_point m_now{};
    QWidget m_window;
};

TEST_F(CalmTipTest, ShowsAfterTheDelayWithTitleAndKeyCaps) {
    HoverButton& split = add_button("Split at playhead (S)\nKeeps both halves.", {10, 10});
    m_window.show();
    enter(split);
    CalmTip& tip = CalmTip::shared();
    EXPECT_TRUE(tip.is_pending());
    EXPECT_FALSE(tip.is_shown());
    tip.show_pending_now();
    ASSERT_TRUE(tip.is_shown());
    CalmTipView& view = tip.panel()->tip_view();
    EXPECT_EQ(view.title_label().text(), "Split at playhead");
    EXPECT_EQ(view.keycap().text(), "S");
    EXPECT_FALSE(view.keycap().isHidden());
    EXPECT_EQ(view.detail_label().text(), "Keeps both halves.");
    // 6 px below the button, centred on it.
    const QRect anchor(split.mapToGlobal(QPoint(0, 0)), split.size());
    const QRect frame = tip.panel()->tip_frame();
    // Uses top plus height because QRect::bottom() is one pixel less. An anchor with top 110 and
    // height 24 puts the tip at 140.
    EXPECT_EQ(frame.top(), anchor.top() + anchor.height() + 6);
    // One pixel of slack, as integer centres of odd and even widths can differ by rounding.
    EXPECT_LE(std::abs(frame.center().x() - anchor.center().x()), 1);

    leave(split);
    EXPECT_FALSE(tip.is_shown());
    EXPECT_EQ(tip.host(), nullptr);
}

TEST_F(CalmTipTest, NextTipWithinHalfASecondShowsAtOnce) {
    HoverButton& first = add_button("Undo (Ctrl+Z)", {10, 10});
    HoverButton& second = add_button("Redo (Ctrl+Shift+Z)", {60, 10});
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    enter(first);
    tip.show_pending_now();
    ASSERT_TRUE(tip.is_shown());
    enter(second);  // moving over while a tip is up: at once
    EXPECT_TRUE(tip.is_shown());
    EXPECT_EQ(tip.host(), &second);
    EXPECT_EQ(tip.panel()->tip_view().keycap().text(), "Ctrl+Shift+Z");

    leave(second);
    // 300 ms after the leave is still under the 500 ms limit, so no delay is expected.
    m_now += std::chrono::milliseconds(300);
    enter(first);
    EXPECT_TRUE(tip.is_shown()) << "within half a second of a visible tip closing";
    leave(first);
    // Counted from the leave just above, which closed a visible tip and so started the half second
    // anew.
    m_now += std::chrono::milliseconds(600);
    enter(second);
    EXPECT_FALSE(tip.is_shown());
    EXPECT_TRUE(tip.is_pending()) << "after half a second the full delay applies again";
}

TEST_F(CalmTipTest, AClickSuppressesUntilThePointerLeaves) {
    HoverButton& button = add_button("Play (Space)", {10, 10});
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    enter(button);
    tip.show_pending_now();
    ASSERT_TRUE(tip.is_shown());
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), button.mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The application-wide filter sees this press before the button does. It was installed when
    // show_pending_now() put the tip up, so the tip has to be shown first.
    QApplication::sendEvent(&button, &press);
    EXPECT_FALSE(tip.is_shown());
    EXPECT_EQ(tip.suppressed_host(), &button);
    // Same host and same text as at the press, so the request is dropped before anything is
    // queued.
    tip.schedule(&button, {8, 8});  // moving on the same button
    EXPECT_FALSE(tip.is_pending());
    EXPECT_FALSE(tip.is_shown());
    leave(button);
    EXPECT_EQ(tip.suppressed_host(), nullptr);
    // Moves past the half-second window; otherwise the next enter would show the tip at once and
    // nothing would be pending.
    m_now += std::chrono::seconds(2);
    enter(button);
    EXPECT_TRUE(tip.is_pending());
}

TEST_F(CalmTipTest, NestedHostsWithOneTextKeepTheTip) {
    auto* outer = new StripHost;
    outer->setParent(&m_window);
    outer->setGeometry(10, 10, 100, 40);
    outer->text = "Same tip";
    auto* inner = new StripHost;
    inner->setParent(outer);
    inner->setGeometry(5, 5, 20, 20);
    inner->text = "Same tip";
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    tip.schedule(outer, {2, 2});
    tip.show_pending_now();
    ASSERT_EQ(tip.host(), outer);
    // The two rects differ, but for nested hosts only the texts are compared, so the outer host
    // stays.
    tip.schedule(inner, {2, 2});
    EXPECT_EQ(tip.host(), outer);
}

TEST_F(CalmTipTest, WideHostsAnchorAtThePointerAndTipsStayOnScreen) {
    auto* clip = new StripHost;
    clip->setParent(&m_window);
    clip->setGeometry(0, 0, 600, 40);
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    tip.schedule(clip, {300, 10});
    tip.show_pending_now();
    ASSERT_TRUE(tip.is_shown());
    // The pointer at 300 gives a 24 px anchor starting at 288; adding 12 gives its middle, under
    // the pointer and independent of the clip's 600 px width.
    const int strip_centre = clip->mapToGlobal(QPoint(288, 0)).x() + 12;
    EXPECT_LE(std::abs(tip.panel()->tip_frame().center().x() - strip_centre), 1);

    // Near the bottom of the screen the tip goes above its host.
    const QRect visible = clip->screen()->availableGeometry();
    // The 40 px high clip then starts 45 px above the last usable row. At most 6 rows remain below
    // it, which the 6 px gap alone uses up.
    m_window.move(visible.left() + 50, visible.bottom() - 45);
    // Needed because host, text and rect are unchanged: with the tip still up, schedule() would
    // return early and leave the panel at its old place.
    tip.hide();
    tip.schedule(clip, {300, 10});
    tip.show_pending_now();
    ASSERT_TRUE(tip.is_shown());
    // bottom() + 1 is the first row below the tip, so this checks for the same 6 px gap, now above
    // the clip.
    EXPECT_EQ(tip.panel()->tip_frame().bottom() + 1, clip->mapToGlobal(QPoint(0, 0)).y() - 6);
}

TEST_F(CalmTipTest, HiddenOrEmptyHostsShowNothing) {
    HoverButton& button = add_button("", {10, 10});
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    enter(button);
    EXPECT_FALSE(tip.is_pending());
    button.set_tip("Now a tip");
    // A second enter is needed: the button was not the current host when its text arrived, so
    // setting the text queued nothing.
    enter(button);
    ASSERT_TRUE(tip.is_pending());
    // Hidden while its tip is still queued; forcing the queue must not bring up a tip for a widget
    // that cannot be seen.
    button.hide();
    tip.show_pending_now();
    EXPECT_FALSE(tip.is_shown());
}

TEST_F(CalmTipTest, ChangingTheTextRefreshesTheShownTip) {
    HoverButton& button = add_button("Show Chat (Ctrl+K)", {10, 10});
    m_window.show();
    CalmTip& tip = CalmTip::shared();
    enter(button);
    tip.show_pending_now();
    // No new enter is sent, so the panel can only change through the refresh that setting a text
    // triggers.
    button.set_tip("Hide Chat (Ctrl+K)");
    EXPECT_EQ(tip.panel()->tip_view().title_label().text(), "Hide Chat");
    // Removing the text of the current host has to close the tip, not leave an empty panel.
    button.set_tip(std::nullopt);
    EXPECT_FALSE(tip.is_shown());
}

TEST(KeycapView, OneCapPerKey) {
    KeycapView one;
    one.set_text("S");
    KeycapView three;
    three.set_text("Ctrl+Shift+S");
    EXPECT_EQ(one.sizeHint().width(), 18) << "a narrow key gets the 18 px minimum";
    // Three caps of the minimum width already take 54 px, and the longer key names have to push
    // the total beyond that.
    EXPECT_GT(three.sizeHint().width(), 3 * 18);
    EXPECT_EQ(one.sizeHint().height(), three.sizeHint().height());
    KeycapView none;
    // Without a text the view asks for no room at all, not even the minimum cap.
    EXPECT_EQ(none.sizeHint(), QSize(0, 0));
}

}  // namespace
}  // namespace tessary::ui
