/*
 * Fits a window's content and its decorations into the free area of a screen.
 * `first_window_placement` does the arithmetic on plain sizes, so it serves a window not yet
 * shown, with a guessed frame, as well as `keep_window_on_screen`, which measures the real frame
 * of a shown one. Content rectangles exclude the frame; the fit and the centring include it.
 */
#include "TessaryApp/kit/window_placement.hpp"

#include <algorithm>

#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace tessary::app {

WindowPlacement first_window_placement(QSize preferred, QSize minimum, QRect available, QMargins frame) {
    const QSize room(std::max(0, available.width() - frame.left() - frame.right()),
                     std::max(0, available.height() - frame.top() - frame.bottom()));
    // With room for 992 × 668, a minimum of 1100 × 600 becomes 992 × 600.
    const QSize allowed = minimum.boundedTo(room);
    const QSize size = preferred.boundedTo(room).expandedTo(allowed);
    // Centred with its decorations, never with its title bar above the free area.
    const QSize outer(size.width() + frame.left() + frame.right(), size.height() + frame.top() + frame.bottom());
    const int x = available.left() + std::max(0, (available.width() - outer.width()) / 2) + frame.left();
    const int y = available.top() + std::max(0, (available.height() - outer.height()) / 2) + frame.top();
    return {QRect(QPoint(x, y), size), allowed};
}

QMargins expected_window_frame(const QWidget& window) {
    const int title = std::max(window.style()->pixelMetric(QStyle::PM_TitleBarHeight), 24);
    constexpr int kBorder = 4;
    return QMargins(kBorder, title + kBorder, kBorder, kBorder);
}

void keep_window_on_screen(QWidget& window) {
    QScreen* screen = window.screen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    const QRect outer = window.frameGeometry();
    if (available.contains(outer)) return;
    const QRect inner = window.geometry();
    // `right()` and `bottom()` name the last pixel inside a rectangle; subtracting like from like
    // cancels that offset.
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const WindowPlacement placed = first_window_placement(inner.size(), window.minimumSize(), available, frame);
    // The minimum goes first: the old, larger one would otherwise keep `setGeometry` from
    // shrinking the window.
    window.setMinimumSize(placed.minimum);
    window.setGeometry(placed.content);
}

}  // namespace tessary::app
