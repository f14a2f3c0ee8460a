#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace tessary::ui::detail {

// Fills `rect` as a rounded rectangle of `radius`.
void fill_rounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& colour);

// The keyboard-focus ring of the kit's controls: a 2 px accent outline just inside `rect`.
void draw_focus_ring(QPainter& painter, const QWidget& widget, const QRectF& rect, qreal radius);

// min(floor(height / 2), 7): the corner radius of the kit's chips.
[[nodiscard]] qreal chip_radius(qreal height);

}  // namespace tessary::ui::detail
