/*
 * Builds a frame in the view's window around the given content, places it, and watches the window
 * and its widgets for presses outside it. Opening runs close, then onOpening, then builds the new
 * frame, so at most one is current.
 */
#include "TessaryApp/transcript/transcript_popover.hpp"

#include <algorithm>

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>
#include <QWidget>

#include "QuorvelUI/editor_colors.hpp"

namespace tessary::app {

TranscriptPopover::TranscriptPopover(QWidget& view) : m_view(view) {}

void TranscriptPopover::show(QWidget* content, const QRectF& anchor, bool pinned, QMargins margins) {
    close();
    if (onOpening) onOpening();
    QWidget* host = m_view.window();
    auto* frame = new QFrame(host);
    frame->setObjectName(QStringLiteral("transcriptPopover"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, ui::EditorColors::surfaceBackground().resolve(&m_view));
    frame->setPalette(palette);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(margins);
    layout->addWidget(content);
    frame->adjustSize();
    const QPoint below = m_view.mapTo(host, anchor.bottomLeft().toPoint()) + QPoint(0, 6);
    const QPoint above = m_view.mapTo(host, anchor.topLeft().toPoint()) - QPoint(0, frame->height() + 6);
    QPoint at = below.y() + frame->height() <= host->height() ? below : above;
    // The inner max keeps the upper limit from falling below 4, which clamp requires: a 260 wide
    // frame in a 200 wide window lands at 4.
    at.setX(std::clamp(at.x(), 4, std::max(4, host->width() - frame->width() - 4)));
    at.setY(std::clamp(at.y(), 4, std::max(4, host->height() - frame->height() - 4)));
    frame->move(at);
    frame->show();
    frame->raise();
    m_frame = frame;
    m_pinned = pinned;
    host->installEventFilter(this);
    for (QWidget* child : host->findChildren<QWidget*>()) child->installEventFilter(this);
}

// onClosed runs even when nothing was open, as on the first show.
void TranscriptPopover::close() {
    if (m_frame && m_frame == m_kept) {
        m_frame->hide();
    } else if (m_frame) {
        // Deletion is deferred because a button inside the frame may be the one closing it.
        m_frame->deleteLater();
    }
    m_frame = nullptr;
    m_pinned = false;
    if (onClosed) onClosed();
}

bool TranscriptPopover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && m_frame) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Presses on the view itself are let through without closing.
        if (widget && widget != m_frame && !m_frame->isAncestorOf(widget) && widget != &m_view) close();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tessary::app
