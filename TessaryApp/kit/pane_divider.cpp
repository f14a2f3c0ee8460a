/*
 * Paints a one-pixel line down the middle of a wider grab area and turns drags and the Left and
 * Right keys into a wanted x for onMove. The widget never moves itself.
 */
#include "TessaryApp/kit/pane_divider.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::app {

PaneDivider::PaneDivider(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::SplitHCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName("Transcript and preview divider");
}

void PaneDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRectF(width() / 2.0, 0, 1, height()), ui::EditorColors::separator().resolve(this));
}

void PaneDivider::mousePressEvent(QMouseEvent* event) { event->accept(); }  // keeps the drag that follows

void PaneDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!parentWidget() || !onMove) return;
    onMove(mapToParent(event->position()).x());
}

void PaneDivider::keyPressEvent(QKeyEvent* event) {
    const int direction = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    if (direction == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // At x 400 and 9 wide the centre is 404, so Right asks for 434 and Left for 374.
    if (onMove) onMove(geometry().center().x() + direction * kStep);
}

}  // namespace tessary::app
