/*
 * Shared drawing helpers for rounded fills, focus rings and chip corners.
 */
#include "QuorvelUI/detail/painting.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::ui::detail {

void fill_rounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

void draw_focus_ring(QPainter& painter, const QWidget& widget, const QRectF& rect, qreal radius) {
    painter.save();
    QPen ring(EditorColors::accent().resolve(&widget));
    ring.setWidthF(2);
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on its path, so insetting by 1 keeps the stroke within the
    // rectangle; the radius shrinks equally but never below zero.
    const qreal inner = std::max<qreal>(radius - 1, 0);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), inner, inner);
    painter.restore();
}

// Height 11 gives 5; height 24 gives 7.
qreal chip_radius(qreal height) { return std::min<qreal>(std::floor(height / 2.0), 7); }

}  // namespace tessary::ui::detail
