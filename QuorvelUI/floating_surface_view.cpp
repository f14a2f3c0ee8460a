/*
 * Paints a rounded, bordered plate that fills its parent and tracks the parent's size through an
 * event filter.
 */
#include "QuorvelUI/floating_surface_view.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui {

FloatingSurfaceView::FloatingSurfaceView(qreal corner_radius, QWidget* parent)
    : QWidget(parent), m_corner_radius(corner_radius) {
    assert(parent && "a floating surface is always the plate of an owner");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The corners outside the rounded path are left unpainted, so what lies behind shows there.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(parent->rect());
    // Stacking is set once; siblings created later are placed above anyway.
    lower();
    parent->installEventFilter(this);
}

bool FloatingSurfaceView::eventFilter(QObject* watched, QEvent* event) {
    // The parent already has its new size when this event arrives, so rect() is current. The event
    // is passed on, not consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void FloatingSurfaceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset keeps the hairline on whole device pixels.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(plate, m_corner_radius, m_corner_radius);
    painter.fillPath(path, EditorColors::surfaceBackground().resolve(this));
    QPen pen(EditorColors::separator().resolve(this));
    pen.setWidthF(1.0);
    painter.strokePath(path, pen);
}

}  // namespace tessary::ui
