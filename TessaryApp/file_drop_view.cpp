/*
 * Takes drags whose mime data yields media and tracks their point over the view until they leave
 * or drop. Entry builds the media just to see whether there is any; after that a set m_hover is
 * what lets moves through, and the drop builds the media again for onDrop. Changes to the point
 * pass through setHover, which calls dropHoverChanged only when the value differs.
 */
#include "TessaryApp/file_drop_view.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

#include "TessaryApp/dropped_media.hpp"

namespace tessary::app {

FileDropView::FileDropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void FileDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (!onDrop || dropped_media(event->mimeData()).empty()) return event->ignore();
    event->acceptProposedAction();
    setHover(event->position());
}

void FileDropView::dragMoveEvent(QDragMoveEvent* event) {
    // Only a drag whose entry was taken moves here; its data stays the same while it moves.
    if (!m_hover) return event->ignore();
    event->acceptProposedAction();
    if (*m_hover != event->position()) setHover(event->position());
}

void FileDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    setHover(std::nullopt);
    QWidget::dragLeaveEvent(event);
}

void FileDropView::dropEvent(QDropEvent* event) {
    // Cleared before the checks below, so the hover ends even when the drop is then ignored.
    setHover(std::nullopt);
    const editor::IncomingMedia incoming = dropped_media(event->mimeData());
    if (!onDrop || incoming.empty()) return event->ignore();
    event->acceptProposedAction();
    onDrop(incoming, event->position());
}

void FileDropView::dropHoverChanged(std::optional<QPointF>) {}

void FileDropView::setHover(std::optional<QPointF> point) {
    if (m_hover == point) return;
    m_hover = point;
    dropHoverChanged(point);
}

}  // namespace tessary::app
