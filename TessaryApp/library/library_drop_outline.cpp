/*
 * Draws an accent-coloured frame over its parent, shown and hidden by `cover`.
 */
#include "TessaryApp/library/library_drop_outline.hpp"

#include <QPainter>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::app {

LibraryDropOutline::LibraryDropOutline(QWidget* pane) : QWidget(pane) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void LibraryDropOutline::cover(bool dropping) {
    // Taken afresh at each call, since a child widget does not follow its parent's size.
    setGeometry(parentWidget()->rect());
    raise();
    setVisible(dropping);
}

void LibraryDropOutline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(ui::EditorColors::accent().resolve(this), 2));
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the line, so it paints from 1 to 3 pixels inside the edge.
    painter.drawRect(QRectF(rect()).adjusted(2, 2, -2, -2));
}

}  // namespace tessary::app
