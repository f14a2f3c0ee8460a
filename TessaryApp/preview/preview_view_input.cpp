// The preview's input: selecting by clicking, moving by dragging, resizing by a corner, nudging with the arrow
// keys, deleting an overlay, Space, the pinch, and a double click that opens a text overlay's wording in place.
#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "TessaryApp/preview/preview_view.hpp"
#include "TessaryMedia/playback/preview_player.hpp"

namespace tessary::app {

namespace {

// Widget coordinates, checked on each axis separately and strictly: 0.4 off on both axes is still
// a click, 0.5 on either one is a drag.
constexpr double kClickTolerance = 0.5;  // a release closer than this to the press is a click

}  // namespace

// Text overlays come before pictures, and within each kind the last in the project comes first:
// texts t and t2 with picture p give t2, t, p.
std::vector<const model::Overlay*> PreviewView::overlayHitOrder() const { return geometry().overlayHitOrder(); }

// The limits depend on the kind of selection. A clip stays within 0.05 to 16, while captions with
// a 100 point font on a 1080 x 1080 output stop at 1080 / 100 = 10.8.
double PreviewView::clampScale(double scale, const Selection& selection) const {
    return clamp_preview_scale(scale, selection, m_snapshot ? &m_snapshot->project : nullptr);
}

// Works from the state stored at the press, which moves never change, so steps don't add up
// rounding errors. With a 540 point wide video, dragging 54 points left takes x from 0.75 to 0.65.
model::Transform PreviewView::proposedTransform(QPointF point) const {
    if (!m_drag) return {};
    return proposed_preview_transform(*m_drag, point, videoRect(), m_snapshot ? &m_snapshot->project : nullptr);
}

// Ends the drag without a final transform. The live value and the overrides are dropped only if
// they differ from the transform at the press, so a plain click leaves them as they are.
void PreviewView::cancelDrag() {
    if (m_drag) {
        if (const auto shown = liveTransform(m_drag->selection); shown && *shown != m_drag->transform) {
            m_drag.reset();
            live.reset();
            clearPreviewOverrides();
            return updateOutline();
        }
    }
    m_drag.reset();
    updateOutline();
}

void PreviewView::mousePressEvent(QMouseEvent* event) { press(event->position(), 1); }

// Qt delivers an ordinary press and release first, so a double click runs press() twice and
// reports the selection twice.
void PreviewView::mouseDoubleClickEvent(QMouseEvent* event) { press(event->position(), 2); }

void PreviewView::press(QPointF point, int clickCount) {
    setFocus(Qt::MouseFocusReason);
    if (onPause) onPause();
    setPlaying(false);
    m_drag.reset();
    if (selection) {
        const auto rect = selectionRect(*selection);
        const auto t = currentTransform(*selection);
        // Corners of the current selection are tried before the hit test, so a handle lying over
        // another overlay still resizes the selected one. The selection doesn't change here, hence
        // no onSelect.
        if (rect && t && grabs_preview_corner(*rect, point)) {
            m_drag = Drag{*selection, point, *t, *rect, true};
            return;
        }
    }
    selection = geometry().hit(point, live);
    updateOutline();
    // Called for an empty hit too, so the listener learns that the selection was cleared.
    if (onSelect) onSelect(selection);
    if (!selection) return;
    const auto rect = selectionRect(*selection);
    if (clickCount == 2 && selection->kind == Selection::Kind::overlay && rect && m_snapshot) {
        const auto& overlays = m_snapshot->project.overlays;
        const auto overlay = std::find_if(overlays.begin(), overlays.end(),
                                          [&](const model::Overlay& o) { return o.id == selection->id; });
        // An overlay without text falls through to an ordinary move. Opening the editor leaves no
        // drag behind, so the release that follows does nothing.
        if (overlay != overlays.end() && overlay->content.text)
            return beginTextEditing(overlay->id, QString::fromStdString(*overlay->content.text), *rect);
    }
    if (const auto t = currentTransform(*selection); rect && t) m_drag = Drag{*selection, point, *t, *rect, false};
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag) return;
    const model::Transform t = proposedTransform(event->position());
    live = Live{m_drag->selection, t};
    updateOutline();
    if (onTransform) onTransform(m_drag->selection, t, false);
}

void PreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_drag) return;
    const QPointF point = event->position();
    if (std::abs(point.x() - m_drag->point.x()) < kClickTolerance &&
        std::abs(point.y() - m_drag->point.y()) < kClickTolerance)
        return cancelDrag();
    // Both values are taken while m_drag still exists, because proposedTransform() returns a
    // default transform without it.
    const Selection dragged = m_drag->selection;
    const model::Transform t = proposedTransform(point);
    // The release may land where no move event was seen; this extra live step makes the preview
    // match the final value.
    if (liveTransform(dragged) != t) {
        live = Live{dragged, t};
        updateOutline();
        if (onTransform) onTransform(dragged, t, false);
    }
    m_drag.reset();
    // `live` stays until the composition of the committed edit arrives.
    if (onTransform) onTransform(dragged, t, true);
}

void PreviewView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape && m_drag) return cancelDrag();
    // With a clip or the captions selected, these keys go on to the base class.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && selection &&
        selection->kind == Selection::Kind::overlay) {
        if (onDelete) onDelete(selection->id);
        return;
    }
    if (key == Qt::Key_Space) {
        if (onTogglePlayback) onTogglePlayback();
        return;
    }
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    if (arrow && selection) {
        if (auto t = currentTransform(*selection)) {
            // Steps are in output pixels and transforms in fractions of the canvas: Shift+Left at
            // 1080 wide subtracts 10 / 1080 from x. y grows downwards.
            const double step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
            const QSizeF canvas = canvasSize();
            if (key == Qt::Key_Left) t->x -= step / canvas.width();
            if (key == Qt::Key_Right) t->x += step / canvas.width();
            if (key == Qt::Key_Down) t->y += step / canvas.height();
            if (key == Qt::Key_Up) t->y -= step / canvas.height();
            // A copy, so that both calls name the same target even if the first callback changes
            // the selection.
            const Selection nudged = *selection;
            // The caption block has no live preview: only its final value is sent.
            if (nudged.kind != Selection::Kind::captions) {
                live = Live{nudged, *t};
                updateOutline();
                if (onTransform) onTransform(nudged, *t, false);
            }
            if (onTransform) onTransform(nudged, *t, true);
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void PreviewView::wheelEvent(QWheelEvent* event) {
    // Ctrl with the wheel zooms everywhere; a pinch arrives as a native gesture where the desktop sends one.
    if (!event->modifiers().testFlag(Qt::ControlModifier)) return QWidget::wheelEvent(event);
    // A usual wheel notch is 120 units, giving 0.1. A delta of 600 gives 0.5, which takes a zoom
    // of 0.25 to 0.375.
    magnify(event->angleDelta().y() / 1200.0);
    event->accept();
}

bool PreviewView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        const auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            magnify(gesture->value());
            return true;
        }
    }
    // Escape reaches keyPressEvent even where a shortcut would take it first.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt send Escape as a normal key press. Without a drag it is
        // left to the shortcuts.
        if (key->key() == Qt::Key_Escape && m_drag) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// --- Inline text editing -----------------------------------------------------------------------------------------

void PreviewView::beginTextEditing(const std::string& id, const QString& text, const QRectF& rect) {
    m_text.begin(id, text, rect);
}

void PreviewView::finishText() { m_text.finish(); }

}  // namespace tessary::app
