/*
 * Pins a scroll area to its bottom while its content grows, and floats a button over it once the
 * user scrolls away. The scroll bar drives this: a changed range goes to follow(), a changed value
 * to clipScrolled(), which decides whether following goes on. Two flags, m_scrollingItself and
 * m_jumping, mark the moves made here, so that they are not taken for the user's. Pressing the
 * button turns following back on and scrolls down, animated when motion is allowed and the panel
 * is visible.
 */
#include "TessaryApp/chat/chat_scroll_follower.hpp"

#include <algorithm>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include "QuorvelUI/floating_surface_view.hpp"
#include "QuorvelUI/hover_button.hpp"
#include "QuorvelUI/icon_image.hpp"

namespace tessary::app {

ChatJumpButton::ChatJumpButton(QWidget* parent) : QWidget(parent) {
    setFixedSize(kSize, kSize);
    // Made before the button, so it lies beneath it: Qt stacks siblings in the order they are
    // created.
    new ui::FloatingSurfaceView(kSize / 2.0, this);
    auto* button = new ui::HoverButton(this);
    button->set_look(ui::HoverButton::Look::icon);
    if (auto image = ui::native_icon_image(ui::NativeIcon::arrowDown, QString("Show the latest message"))) {
        button->set_image(std::move(*image));
        button->set_image_position(ui::ImagePosition::imageOnly);
    } else {
        button->setText("\u2193");
    }
    button->setToolTip("Show the latest message");
    button->setAccessibleName("Show the latest message");
    button->setGeometry(0, 0, kSize, kSize);
    // onPress is looked up at each press, so it can be set after construction, as the follower
    // does.
    button->set_action([this] {
        if (onPress) onPress();
    });
    m_button = button;
}

ChatScrollFollower::ChatScrollFollower(QWidget& panel, QWidget& conversation, QScrollArea& scroll, QWidget& transcript,
                                       ChatJumpButton& jump, std::function<bool()> reduceMotion)
    : QObject(&panel),
      m_panel(panel),
      m_conversation(conversation),
      m_scroll(scroll),
      m_transcript(transcript),
      m_reduceMotion(std::move(reduceMotion)),
      m_jump(&jump),
      m_jumpOpacity(new QGraphicsOpacityEffect(m_jump)) {
    // The transcript follows until the user scrolls away; the jump button brings it back.
    QScrollBar* bar = m_scroll.verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this] { clipScrolled(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { follow(); });
    m_scroll.installEventFilter(this);
    m_jumpOpacity->setEnabled(false);
    m_jump->setGraphicsEffect(m_jumpOpacity);
    m_jump->hide();
    m_jump->onPress = [this] { jumpToBottom(); };
}

void ChatScrollFollower::scrollToBottom() {
    // The transcript takes its new height now, so the bottom is reached in this pass (one paint per frame). It is
    // measured at the width it is shown at: its size hint's width would lay every row out at another width first.
    const int width = m_scroll.viewport()->width();
    // A transcript shorter than the viewport is stretched to fill it.
    const int height = std::max(m_transcript.heightForWidth(width), m_scroll.viewport()->height());
    if (m_transcript.size() != QSize(width, height)) m_transcript.resize(width, height);
    QScrollBar* bar = m_scroll.verticalScrollBar();
    if (bar->value() == bar->maximum()) return;
    m_scrollingItself = true;
    bar->setValue(bar->maximum());
    m_scrollingItself = false;
}

// During a jump the animation owns the scroll bar; its finished handler catches up with whatever
// arrived meanwhile.
void ChatScrollFollower::follow() {
    if (m_following && !m_jumping) scrollToBottom();
    updateJump();
}

int ChatScrollFollower::distanceFromBottom() const {
    const QScrollBar* bar = m_scroll.verticalScrollBar();
    return std::max(bar->maximum() - bar->value(), 0);
}

void ChatScrollFollower::clipScrolled() {
    if (m_scrollingItself || m_jumping) return;
    // Scrolling back by hand resumes following too: with a maximum of 1000, a value of 976 follows
    // and 975 does not.
    m_following = distanceFromBottom() <= 24;
    updateJump();
}

void ChatScrollFollower::updateJump() {
    const bool wanted = !m_conversation.isHidden() && !m_following && distanceFromBottom() > 24;
    // m_jumpShown is the state aimed at, not the visible one, so repeated calls during a fade
    // leave it running.
    if (wanted == m_jumpShown) return;
    m_jumpShown = wanted;
    // Stopping early emits no finished signal, so an interrupted fade-out cannot hide a button
    // that is wanted again.
    if (m_fade) m_fade->stop();
    placeJump();
    m_jump->raise();
    if (m_reduceMotion() || !m_panel.isVisible()) {
        m_jumpOpacity->setEnabled(false);
        m_jump->setVisible(wanted);
        return;
    }
    // The fading effect is on only while the fade runs: a shown button draws as it is.
    m_jumpOpacity->setOpacity(m_jump->isVisible() && !m_jumpOpacity->isEnabled() ? 1.0 : m_jumpOpacity->opacity());
    if (!m_jump->isVisible()) m_jumpOpacity->setOpacity(0);
    m_jumpOpacity->setEnabled(true);
    m_jump->show();
    // Without a start value the fade begins at the current opacity: one reversed at 0.4 goes on
    // from 0.4.
    m_fade = new QPropertyAnimation(m_jumpOpacity, "opacity", this);
    m_fade->setDuration(150);
    m_fade->setEndValue(wanted ? 1.0 : 0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (m_jumpShown)
            m_jumpOpacity->setEnabled(false);
        else
            m_jump->hide();
    });
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void ChatScrollFollower::jumpToBottom() {
    m_following = true;
    QScrollBar* bar = m_scroll.verticalScrollBar();
    if (m_reduceMotion() || !m_panel.isVisible()) {
        scrollToBottom();
        // clipScrolled() ignores the scroll just made, so the button is updated here.
        return updateJump();
    }
    m_jumping = true;
    if (m_jumpScroll) m_jumpScroll->stop();
    m_jumpScroll = new QPropertyAnimation(bar, "value", this);
    m_jumpScroll->setDuration(200);
    // The target is fixed at the press: if the maximum grows from 1000 to 1040 meanwhile, the
    // finished handler covers the last 40.
    m_jumpScroll->setEndValue(bar->maximum());
    connect(m_jumpScroll, &QPropertyAnimation::finished, this, [this] {
        m_jumping = false;
        if (m_following) scrollToBottom();
        updateJump();
    });
    m_jumpScroll->start(QAbstractAnimation::DeleteWhenStopped);
    updateJump();
}

void ChatScrollFollower::placeJump() {
    const QPoint scrollTop = m_scroll.mapTo(&m_panel, QPoint(0, 0));
    // In a panel 320 wide, x is (320 - 28) / 2 = 146; the button's lower edge stays 8 above the
    // scroll area's.
    m_jump->move((m_panel.width() - ChatJumpButton::kSize) / 2,
                 scrollTop.y() + m_scroll.height() - ChatJumpButton::kSize - 8);
}

bool ChatScrollFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) placeJump();
    return QObject::eventFilter(watched, event);
}

}  // namespace tessary::app
