#pragma once

#include <functional>

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QRectF>

class QFrame;
class QWidget;

namespace tessary::app {

// The transcript's one popover: a frameless panel inside the window beside its anchor, kept inside the window,
// that never grabs the pointer; a press elsewhere in the window closes it. Opening one closes the one before.
class TranscriptPopover : public QObject {
public:
    // Anchors are given in `view`'s coordinates; the panel lives in its window.
    explicit TranscriptPopover(QWidget& view);

    // Shows `content` (taking it) below the anchor, or above it when the window has no room below.
    void show(QWidget* content, const QRectF& anchor, bool pinned, QMargins margins = {10, 8, 10, 8});
    // Closes the popover: a kept panel is only hidden, any other goes.
    void close();
    [[nodiscard]] QFrame* frame() const { return m_frame.data(); }
    // A pinned popover stays while the pointer moves; an unpinned one is a hover's and follows it.
    [[nodiscard]] bool pinned() const { return m_pinned; }
    // The panel closing keeps its widgets (hidden) instead of deleting them; null keeps none.
    void keep(QFrame* frame) { m_kept = frame; }

    // Called when a popover closed, and when a new one opens, after the one before closed.
    std::function<void()> onClosed;
    std::function<void()> onOpening;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_view;
    QPointer<QFrame> m_frame;
    QPointer<QFrame> m_kept;
    bool m_pinned = false;
};

}  // namespace tessary::app
