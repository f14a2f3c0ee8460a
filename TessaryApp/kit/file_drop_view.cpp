/*
 * Routes drags to onDrop or onLibraryDrop and keeps the point where an accepted one hovers. Entry
 * stores the verdict of accepts in m_acceptsDrag and moves reuse it, while the drop reads the data
 * in full, since the entry check does not decode pictures. Changes to the point go through
 * setDropLocation, which filters out repeats before calling dropTargetDidChange.
 */
#include "TessaryApp/kit/file_drop_view.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

#include "TessaryApp/kit/dropped_media.hpp"

namespace tessary::app {

FileDropView::FileDropView(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

bool FileDropView::accepts(const QMimeData* data) const {
    // Returning here keeps a refused library drag from being tried as media: a movie file beside
    // an unreadable record is still refused.
    if (is_library_drag(data)) return accepted_library_drag(data, bool(onLibraryDrop), acceptsLibraryDrop).has_value();
    return onDrop && can_read_dropped_media(data);
}

void FileDropView::dragEnterEvent(QDragEnterEvent* event) {
    // Decided once per drag: the data does not change while it hovers.
    m_acceptsDrag = accepts(event->mimeData());
    if (!m_acceptsDrag) {
        setDropLocation(std::nullopt);
        return event->ignore();
    }
    event->acceptProposedAction();
    setDropLocation(event->position());
}

void FileDropView::dragMoveEvent(QDragMoveEvent* event) {
    if (!m_acceptsDrag) {
        setDropLocation(std::nullopt);
        return event->ignore();
    }
    event->acceptProposedAction();
    setDropLocation(event->position());
}

void FileDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropLocation(std::nullopt);
    QWidget::dragLeaveEvent(event);
}

void FileDropView::dropEvent(QDropEvent* event) {
    const QPointF point = event->position();
    // Cleared before the refusals and callbacks below, so dropLocation is already empty when a
    // callback runs; the point it receives was copied first.
    setDropLocation(std::nullopt);
    // The data is read again here rather than trusting the entry's answer.
    const QMimeData* data = event->mimeData();
    if (is_library_drag(data)) {
        const std::optional<LibraryAssetDrag> drag =
            accepted_library_drag(data, bool(onLibraryDrop), acceptsLibraryDrop);
        if (!drag) return event->ignore();
        event->acceptProposedAction();
        return onLibraryDrop(*drag, point);
    }
    if (!onDrop) return event->ignore();
    const editor::IncomingMedia incoming = dropped_media(data);
    if (incoming.empty()) return event->ignore();
    event->acceptProposedAction();
    onDrop(incoming, point);
}

void FileDropView::dropTargetDidChange() { update(); }

void FileDropView::setDropLocation(std::optional<QPointF> point) {
    // Two empty values are equal, so leaving a view that showed no hover triggers no redraw.
    if (m_dropLocation == point) return;
    m_dropLocation = point;
    dropTargetDidChange();
}

}  // namespace tessary::app
