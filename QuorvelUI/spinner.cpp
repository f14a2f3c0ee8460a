/*
 * Turns a ring of spokes by one timer, whose active state is also the answer to whether the
 * spinner runs. Each tick moves the phase and asks for a repaint, and painting works out the
 * opacities from that phase.
 */
#include "QuorvelUI/spinner.hpp"

#include <algorithm>

#include <QPainter>
#include <QTimer>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {
namespace {

constexpr int kSpokes = 12;

}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(83);  // one turn a second
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % kSpokes;
        update();
    });
    hide();
}

void Spinner::start() {
    // Starting a running QTimer again would restart its 83 ms wait, so repeated calls could hold
    // back the next tick.
    if (!m_timer->isActive()) m_timer->start();
    show();
}

void Spinner::stop() {
    m_timer->stop();
    hide();
}

bool Spinner::is_spinning() const { return m_timer->isActive(); }

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    QColor color = TextColors::secondary(this);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The brightest spoke leads; those behind it fade.
        const int behind = (m_phase - spoke + kSpokes) % kSpokes;
        // With phase 3, spoke 3 is 0 behind and fully opaque; spoke 4 is 11 behind and drops to
        // 0.25.
        color.setAlphaF(static_cast<float>(1.0 - 0.75 * behind / (kSpokes - 1)));
        painter.setPen(QPen(color, std::max(side / 9, 1.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + 1));
        painter.rotate(360.0 / kSpokes);
    }
}

}  // namespace tessary::ui
