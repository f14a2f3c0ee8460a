/*
 * Gathers narrow items into per-column transparency with add(), then paints the merged columns
 * with draw(), which changes no counts.
 */
#include "TessaryApp/timeline/timeline_thin_items.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

namespace tessary::app {

TimelineThinItems::TimelineThinItems(double minX, double maxX)
    : m_first(std::floor(minX)), m_through(std::size_t(std::max(std::ceil(maxX) - std::floor(minX), 0.0)), 1.0) {}

bool TimelineThinItems::add(const QRectF& rect, double alpha) {
    if (rect.width() > 2) return false;
    // Clamping to the counted columns keeps the index below in range; an item wholly outside ends
    // up with `to` at or before `from`.
    const double from = std::max(rect.left(), m_first);
    const double to = std::min(rect.right(), m_first + double(m_through.size()));
    for (double column = std::floor(from); column < to; column += 1) {
        const double covered = std::min(to, column + 1) - std::max(from, column);
        if (covered > 0) m_through[std::size_t(column - m_first)] *= 1 - alpha * covered;
    }
    return true;
}

void TimelineThinItems::draw(QPainter& painter, const QColor& color, double top, double height) const {
    std::size_t start = 0;
    // Runs one step past the last column so that the final run is painted too. Comparing with the
    // run's first column stops slow drift from stretching a run.
    for (std::size_t i = 1; i <= m_through.size(); ++i) {
        if (i < m_through.size() && std::abs(m_through[i] - m_through[start]) < 1.0 / 512) continue;
        if (m_through[start] < 1) {
            QColor shown = color;
            shown.setAlphaF(float(color.alphaF() * (1 - m_through[start])));
            painter.fillRect(QRectF(m_first + double(start), top, double(i - start), height), shown);
        }
        start = i;
    }
}

}  // namespace tessary::app
