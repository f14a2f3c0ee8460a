#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tessary::app {

// Where a window goes on a screen: its content size and place, decorations (the title bar and borders a window
// manager adds, `frame`) included in what must fit.
struct WindowPlacement {
    QRect content;  // the window's own area, without decorations
    QSize minimum;  // the smallest content size the window allows on that screen
};

// The first frame of a window that would like `preferred` content (at least `minimum`) on a screen whose free
// area is `available`: as large as it likes where it fits, else as large as fits with its decorations, centred.
// The minimum yields too where the screen is smaller still.
[[nodiscard]] WindowPlacement first_window_placement(QSize preferred, QSize minimum, QRect available, QMargins frame);

// The decorations a window manager is expected to add before it has placed the window (a title bar and thin
// borders), from the style's title bar height.
[[nodiscard]] QMargins expected_window_frame(const QWidget& window);

// Moves and shrinks a shown window whose frame reaches past the free area of its screen so that all of it shows;
// nothing for a window that fits.
void keep_window_on_screen(QWidget& window);

}  // namespace tessary::app
