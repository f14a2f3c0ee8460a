// The timeline's Qt event functions: pointer and keys go to TimelineInput, zoom gestures to setZoom.
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

// --- Mouse and keys ------------------------------------------------------------------------------------------------

void TimelineView::mousePressEvent(QMouseEvent* event) {
    // QWidget's handler ignores the event, which lets it travel on to the parent widget.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_input.mousePress(event, 1);
}

void TimelineView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    // Qt sends a double click in place of the second press, so the input has already seen the
    // first press with count 1 and now gets count 2.
    m_input.mousePress(event, 2);
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) { m_input.mouseMove(event); }

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    // Releases of other buttons never reach the input, and a left release it does not take goes to
    // the base class.
    if (event->button() != Qt::LeftButton || !m_input.mouseRelease(event)) QWidget::mouseReleaseEvent(event);
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
    if (!m_input.key(event)) QWidget::keyPressEvent(event);
}

void TimelineView::leaveEvent(QEvent* event) {
    unsetCursor();
    QWidget::leaveEvent(event);
}

// --- Zoom gestures -------------------------------------------------------------------------------------------------

void TimelineView::wheelEvent(QWheelEvent* event) {
    // A wheel turn without Control is left to the base class, which ignores it so that the
    // enclosing scroll view can scroll.
    if (!(event->modifiers() & Qt::ControlModifier)) return QWidget::wheelEvent(event);
    // Touchpads give pixels; a wheel notch (120 eighths of a degree) counts as eight.
    const double delta = !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0 * 8;
    // The exponential makes equal turns multiply the zoom equally, so a turn and its reverse
    // cancel out: one notch gives 8, a factor of exp(0.04), about 1.04.
    setZoom(zoom() * std::exp(delta / 200), event->position().x(), false);
    event->accept();
}

bool TimelineView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a relative change: 0.1 at zoom 2 asks for 2.2, with the time
            // under the pointer held in place.
            setZoom(zoom() * (1 + gesture->value()), gesture->position().x(), false);
            return true;
        }
    }
    return QWidget::event(event);
}

}  // namespace tessary::app
