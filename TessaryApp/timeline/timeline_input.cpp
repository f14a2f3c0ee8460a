/*
 * Turns pointer and key events into selections, seeks and the view's edit callbacks. A press tests
 * what lies under it in a fixed order (name label on a double click, cue, word, overlay, clip,
 * empty space) and stores one drag. Moves go through dragTo, which updates the previews and
 * markers in the view's geometry for the painter to show. The release computes the result again
 * from its own point, reports it and clears the gesture. While the pointer is held past the
 * visible edge, a timer scrolls and replays dragTo with the last known position.
 */
#include "TessaryApp/timeline/timeline_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"
#include "TessaryApp/timeline/models/timeline_drag_results.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

namespace {

TimelinePoint point_of(const QPointF& p) { return {p.x(), p.y()}; }

// Drag thresholds: a trim or an overlay edge follows the pointer at once; moves wait for 4 points.
constexpr double kMoveThreshold = 4;
// For items at most 14 points wide, cursorAt starts the trim zones this far above the middle;
// press gives the same offsets to dragMode. Change them for both, or the cursor will promise a
// different drag from the one that starts.
constexpr double kClipGripOffset = 8;
constexpr double kOverlayGripOffset = 5;
// Autoscroll moves at most this far per step, in proportion to how far past the edge the pointer is.
constexpr double kAutoscrollMaxStep = 40;

}  // namespace

TimelineInput::TimelineInput(TimelineView& view) : m_view(view) {
    m_autoscroll.setInterval(kAutoscrollIntervalMilliseconds);
    // The timer is also the connection's context object. As a member it dies with this object, so
    // the captured `this` cannot be used afterwards.
    QObject::connect(&m_autoscroll, &QTimer::timeout, &m_autoscroll, [this] { autoscrollStep(); });
}

// Leaves m_mouseDown set: while the button stays down, moves and the release still seek, but with
// no drag they edit nothing.
void TimelineInput::forgetDrag() {
    m_drag.reset();
    m_autoscroll.stop();
}

// `exact` is false for presses and drag steps; only the release passes true.
void TimelineInput::seek(double seconds, bool exact) {
    if (m_view.onSeek) m_view.onSeek(seconds, exact);
}

// The ids are moved into the geometry, so the callback must be given the stored set, not the
// parameter.
void TimelineInput::setWordSelection(std::set<std::string> ids) {
    m_view.m_geometry.selectedWordIDs = std::move(ids);
    m_view.update();
    if (m_view.onWordSelection) m_view.onWordSelection(m_view.m_geometry.selectedWordIDs);
}

// --- Mouse ---------------------------------------------------------------------------------------------------------

void TimelineInput::mousePress(QMouseEvent* event, int clickCount) {
    m_mouseDown = true;
    press(point_of(event->position()), clickCount, event->modifiers());
}

void TimelineInput::mouseMove(QMouseEvent* event) {
    const TimelinePoint p = point_of(event->position());
    if (m_mouseDown) {
        // Kept in viewport coordinates because the content slides under a still pointer during
        // autoscroll; a position in the content would be stale after the first step.
        if (QScrollArea* area = m_view.scrollArea())
            m_lastDragPosition = m_view.mapTo(area->viewport(), event->position());
        dragTo(p);
        autoscrollStep();
        return;
    }
    m_view.setCursor(cursorAt(p));
}

bool TimelineInput::mouseRelease(QMouseEvent* event) {
    if (!m_mouseDown) return false;
    m_mouseDown = false;
    release(point_of(event->position()));
    return true;
}

void TimelineInput::press(TimelinePoint p, int clickCount, Qt::KeyboardModifiers modifiers) {
    m_view.setFocus(Qt::MouseFocusReason);
    TimelineGeometry& g = m_view.synced();
    // dragTo measures its threshold from this origin. `dragged` stays true once set, until the
    // next press clears it here.
    g.dragOrigin = p;
    g.dragged = false;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool command = modifiers & Qt::ControlModifier;

    if (clickCount == 2 && !shift && !command) {
        // When beginRename declines, the double click goes on as an ordinary press. When it
        // accepts, the drag is cleared so that the rest of the gesture edits nothing.
        if (const auto label = m_view.nameLabelAtPoint(p); label && m_view.beginRename(label->assetID, label->rect)) {
            m_drag.reset();
            g.dragInProgress = false;
            return;
        }
    }
    const auto setDrag = [&](Drag drag) {
        m_drag = std::move(drag);
        g.dragInProgress = true;
    };
    const model::RenderClip* clip = g.clipAtPoint(p);
    // Looked up for a single click only, so the second press of a double click does not reveal the
    // adjustment again.
    const std::optional<TimelineBadge> badge = clickCount == 1 ? m_view.badgeAtPoint(p) : std::nullopt;
    const model::RenderPlan* plan = m_view.snapshot() ? &m_view.snapshot()->plan() : nullptr;

    // A cue press selects all the cue's words. If the cue yields no words, the press falls through
    // to the tests below.
    if (const model::CaptionCue* cue = TimelineCaptionCues::cueAtPoint(g, p)) {
        if (const auto first = TimelineCaptionCues::selectWordsInCue(g, *cue)) {
            m_view.update();
            if (m_view.onWordSelection) m_view.onWordSelection(g.selectedWordIDs);
            const std::vector<model::TranscriptElement> words = TimelineCaptionCues::wordsInCue(g, *cue);
            // The drag extends from the word nearest the pointer, not from the cue's first word,
            // which is just the fallback.
            const auto anchor = TimelineGeometry::nearestElementIndex(words, g.clampedPointerTime(p.x));
            setDrag(WordsDrag{anchor ? words[*anchor].id : *first});
            // Pressing a cue that starts at 3 s at the 3.6 s mark seeks to 3 s, not 3.6 s. The
            // release repeats 3 s unless the pointer was dragged.
            m_pendingSeek = cue->timeline.start.seconds();
            return seek(*m_pendingSeek, false);
        }
    }
    // Any other hit drops a cue's promised seek, so that this gesture's release goes to the
    // pointer.
    m_pendingSeek.reset();

    // The unclamped time, so a press in the margin before 0 or past the end fails the test below;
    // the clamped one would always pass it.
    const double pointerTime = g.pointerTime(p.x);
    if (clip && p.y >= TimelineGeometry::kStripTop && p.y <= TimelineGeometry::kStripBottom && pointerTime >= 0 &&
        pointerTime <= g.duration()) {
        std::vector<model::TranscriptElement> candidates;
        // Limited to the pressed clip's own elements of positive length. When none is nearest, the
        // press goes on to the overlay and clip tests.
        for (const model::TranscriptElement& element : plan->elements)
            if (element.timeline.start < element.timeline.end && element.segmentId == clip->id)
                candidates.push_back(element);
        if (const auto nearest = TimelineGeometry::nearestElementIndex(candidates, g.clampedPointerTime(p.x))) {
            setDrag(WordsDrag{candidates[*nearest].id});
            g.selectedClipIDs.clear();
            g.selectedOverlayID.reset();
            setWordSelection({candidates[*nearest].id});
            return seek(g.clampedPointerTime(p.x), false);
        }
    }

    if (const std::optional<OverlayItem> item = g.overlayItemAtPoint(p)) {
        // An item whose edit is still pending is painted at its preview rectangle, so its edges
        // are tested there too.
        const TimelineRect rect =
            g.dragPreview && g.dragPreview->id == item->id ? g.dragPreview->rect : g.overlayRect(*item);
        const std::string mode = TimelineGeometry::dragMode(p.x, p.y, rect, kOverlayGripOffset);
        g.selectedWordIDs.clear();
        setDrag(OverlayDrag{item->id, mode});
        g.selectedOverlayID = item->id;
        g.selectedClipIDs.clear();
        m_view.update();
        if (m_view.onSelection) m_view.onSelection("overlay", item->id);
        // Needs a press on the item's body: one that starts an edge drag reveals nothing, even
        // over a badge. Only the badge's first adjustment is revealed.
        if (mode == "move" && badge && badge->ownerID == item->id && !badge->adjustments.empty() &&
            m_view.onRevealAdjustment)
            m_view.onRevealAdjustment(badge->adjustments.front().kind);
        return seek(g.clampedPointerTime(p.x), false);
    }

    // Empty space scrubs the playhead and leaves the selections as they were.
    if (!clip) {
        setDrag(ScrubDrag{});
        return seek(g.clampedPointerTime(p.x), false);
    }

    const std::string id = clip->id;
    g.selectedWordIDs.clear();
    // Shift only adds: a second Shift-click on a selected clip leaves it selected. A plain click
    // replaces the whole selection.
    if (shift)
        g.selectedClipIDs.insert(id);
    else
        g.selectedClipIDs = {id};
    g.selectedOverlayID.reset();
    m_view.update();
    if (m_view.onSelection) m_view.onSelection("clip", id);
    // Anything but "move" is the name of an edge and is stored as such in the TrimDrag.
    const std::string mode = TimelineGeometry::dragMode(p.x, p.y, g.clipRect(*clip), kClipGripOffset);
    if (mode == "move")
        setDrag(ClipDrag{id});
    else
        setDrag(TrimDrag{id, mode});
    if (mode == "move" && !shift && badge && badge->ownerID == id && !badge->adjustments.empty() &&
        m_view.onRevealAdjustment)
        m_view.onRevealAdjustment(badge->adjustments.front().kind);
    seek(g.clampedPointerTime(p.x), false);
}

void TimelineInput::dragTo(TimelinePoint p) {
    TimelineGeometry& g = m_view.synced();
    // Only horizontal travel counts, and the comparison is strict: a clip pressed at x 100 is not
    // yet dragged at 104 but is at 104.5, and remains so if the pointer returns to 101. For an
    // edge, any horizontal travel is enough.
    const bool edgeDrag =
        m_drag && (std::holds_alternative<TrimDrag>(*m_drag) ||
                   (std::holds_alternative<OverlayDrag>(*m_drag) && std::get<OverlayDrag>(*m_drag).mode != "move"));
    const double threshold = edgeDrag ? 0 : kMoveThreshold;
    g.dragged = g.dragged || std::abs(p.x - g.dragOrigin.x) > threshold;

    if (m_drag && m_view.snapshot()) {
        const model::RenderPlan& plan = m_view.snapshot()->plan();
        if (const auto* words = std::get_if<WordsDrag>(&*m_drag); words && g.dragged) {
            // Takes the whole plan, not just the pressed clip, so a word selection can run across
            // clips.
            std::vector<model::TranscriptElement> list;
            for (const model::TranscriptElement& element : plan.elements)
                if (element.timeline.start < element.timeline.end) list.push_back(element);
            const auto anchor = std::ranges::find(list, words->anchor, &model::TranscriptElement::id);
            const auto nearest = TimelineGeometry::nearestElementIndex(list, g.clampedPointerTime(p.x));
            if (anchor != list.end() && nearest) {
                const std::size_t i = std::size_t(anchor - list.begin());
                std::set<std::string> ids;
                // Rebuilt from the anchor at each step, both ends included: anchor 5 and nearest 3
                // select 3, 4 and 5, and moving back to 4 drops 3 again.
                for (std::size_t k = std::min(i, *nearest); k <= std::max(i, *nearest); ++k) ids.insert(list[k].id);
                setWordSelection(std::move(ids));
            }
        } else if (const auto* clip = std::get_if<ClipDrag>(&*m_drag); clip && g.dragged) {
            // The index counts positions among the other clips, as if the dragged one had already
            // been taken out.
            std::vector<const model::RenderClip*> others;
            for (const model::RenderClip& other : plan.clips)
                if (other.id != clip->id) others.push_back(&other);
            std::size_t index = others.size();
            for (std::size_t k = 0; k < others.size(); ++k) {
                // The clip lands before the first other clip whose middle lies right of the
                // pointer. Dragging A out of A 0–2 s, B 2–4 s, C 4–8 s leaves middles at 3 and 6
                // s: a pointer at 5 s gives index 1 with the marker at 4 s, and one at 7 s gives
                // index 2 with the marker at C's end, 8 s.
                const double middle = (others[k]->timeline.start.seconds() + others[k]->timeline.end.seconds()) / 2;
                if (g.timelineX(middle) > p.x) {
                    index = k;
                    break;
                }
            }
            g.insertIndex = index;
            if (index < others.size())
                g.insertionTime = others[index]->timeline.start.seconds();
            else if (!others.empty())
                g.insertionTime = others.back()->timeline.end.seconds();
            else
                g.insertionTime.reset();
            m_view.update();
        } else if (const auto* trim = std::get_if<TrimDrag>(&*m_drag)) {
            if (TimelineDragResults::updateTrimPreview(g, trim->id, trim->edge, p.x)) m_view.update();
        } else if (const auto* overlay = std::get_if<OverlayDrag>(&*m_drag)) {
            if (TimelineDragResults::updateOverlayPreview(g, overlay->id, overlay->mode, p.x)) m_view.update();
        }
    }
    // Every kind of drag moves the playhead along with the pointer, even before the threshold is
    // passed.
    seek(g.clampedPointerTime(p.x), false);
}

void TimelineInput::release(TimelinePoint p) {
    m_autoscroll.stop();
    TimelineGeometry& g = m_view.synced();
    bool reported = false;
    // A reported trim or overlay edit keeps its rectangle until the editor answers it.
    const auto report = [&](auto&& call) {
        // Counted before the call because the receiver may settle the edit before it returns, as
        // TimelineEdits does when there is nothing to submit. The drag is cleared first as well,
        // so the callback finds the gesture already over.
        ++g.unsettledEdits;
        m_drag.reset();
        g.dragInProgress = false;
        reported = true;
        call();
    };
    if (g.dragged && m_view.snapshot() && m_drag) {
        if (const auto* overlay = std::get_if<OverlayDrag>(&*m_drag)) {
            // A copy, because report resets m_drag and would leave `overlay` pointing at destroyed
            // strings.
            const OverlayDrag drag = *overlay;
            const std::optional<model::Overlay> result =
                TimelineDragResults::draggedOverlay(g, drag.id, drag.mode, p.x);
            // A result without positive length is not reported; the overlay goes back to its
            // place.
            if (result && result->anchor.end.seconds() > result->anchor.start.seconds()) {
                const auto& overlays = m_view.snapshot()->project.overlays;
                const auto current = std::ranges::find(overlays, drag.id, &model::Overlay::id);
                const double start = result->anchor.start.seconds();
                const double end = result->anchor.end.seconds();
                // The same parent means a change of time on its clip; a different parent means a
                // move to another clip.
                if (current != overlays.end() && current->parentId == result->parentId) {
                    if (m_view.onOverlayTime) {
                        // The release may come at a point no move reported, so the preview is
                        // brought up to it before it is kept on show.
                        TimelineDragResults::updateOverlayPreview(g, drag.id, drag.mode, p.x);
                        report([&] { m_view.onOverlayTime(drag.id, start, end, drag.mode == "move"); });
                    }
                } else if (m_view.onOverlayMoveToClip) {
                    TimelineDragResults::updateOverlayPreview(g, drag.id, drag.mode, p.x);
                    report([&] { m_view.onOverlayMoveToClip(drag.id, result->parentId, start, end); });
                }
            }
        } else if (const auto* trim = std::get_if<TrimDrag>(&*m_drag)) {
            const TrimDrag drag = *trim;
            if (const auto range = TimelineDragResults::trimmedSource(g, drag.id, drag.edge, p.x);
                range && m_view.onTrim) {
                TimelineDragResults::updateTrimPreview(g, drag.id, drag.edge, p.x);
                report([&] { m_view.onTrim(drag.id, range->start.seconds(), range->end.seconds()); });
            }
        } else if (const auto* clip = std::get_if<ClipDrag>(&*m_drag)) {
            // A reorder is not counted as unsettled and keeps no preview. The index exists only if
            // dragTo passed the threshold, so a plain click never reorders.
            if (g.insertIndex && m_view.onReorder) m_view.onReorder(clip->id, std::int64_t(*g.insertIndex));
        }
    }
    m_drag.reset();
    g.dragInProgress = false;
    g.insertIndex.reset();
    g.insertionTime.reset();
    // The preview outlives the release only while a reported edit awaits its answer. If the
    // callback settled it on the spot, the count is already 0 and the preview goes now.
    if (!reported || g.unsettledEdits == 0) g.dragPreview.reset();
    // A drag, or a click on anything but a cue, ends at the pointer; an unmoved cue click ends at
    // the cue's start.
    const double seekTime = g.dragged || !m_pendingSeek ? g.clampedPointerTime(p.x) : *m_pendingSeek;
    m_pendingSeek.reset();
    m_view.update();
    seek(seekTime, true);
}

void TimelineInput::autoscrollStep() {
    QScrollArea* area = m_view.scrollArea();
    if (!area || !m_drag || !m_mouseDown) {
        m_autoscroll.stop();
        return;
    }
    const double x = m_lastDragPosition.x();
    const double width = area->viewport()->width();
    // Signed distance past the edge, 0 inside. In a 600-point viewport, x -12 scrolls by -12,
    // while x 675 is 75 past and is limited to 40.
    const double past = x < 0 ? x : x > width ? x - width : 0;
    QScrollBar* bar = area->horizontalScrollBar();
    const int step = int(std::lround(std::clamp(past, -kAutoscrollMaxStep, kAutoscrollMaxStep)));
    const int before = bar->value();
    if (step != 0) bar->setValue(before + step);
    // The bar limits its own range, so an unchanged value means the end is reached. The timer then
    // stops, and a later move of the mouse can start it again.
    if (step == 0 || bar->value() == before) {
        m_autoscroll.stop();
        return;
    }
    // Started only when idle: starting a running timer again would put off its next tick with each
    // mouse move. The dragTo below does not call back into this step, so each call scrolls once.
    if (!m_autoscroll.isActive()) m_autoscroll.start();
    // The content moved under a still pointer: the drag follows as if the pointer had moved.
    dragTo(point_of(m_view.mapFrom(area->viewport(), m_lastDragPosition)));
}

// --- Keys ----------------------------------------------------------------------------------------------------------

bool TimelineInput::key(QKeyEvent* event) {
    TimelineGeometry& g = m_view.m_geometry;
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // One kind of selection per key press: words first, then the overlay, then the clips. The
        // key counts as handled even when nothing is selected or no callback is set.
        if (!g.selectedWordIDs.empty()) {
            if (m_view.onCut)
                m_view.onCut(std::vector<std::string>(g.selectedWordIDs.begin(), g.selectedWordIDs.end()));
        } else if (g.selectedOverlayID) {
            if (m_view.onDelete) m_view.onDelete({*g.selectedOverlayID});
        } else if (!g.selectedClipIDs.empty()) {
            if (m_view.onDelete)
                m_view.onDelete(std::vector<std::string>(g.selectedClipIDs.begin(), g.selectedClipIDs.end()));
        }
        return true;
    case Qt::Key_Escape:
        // With words selected, Escape clears just those. Otherwise it reports "none" and leaves
        // the geometry's selection to the callback's owner.
        if (!g.selectedWordIDs.empty()) {
            setWordSelection({});
        } else if (g.selectedOverlayID || !g.selectedClipIDs.empty()) {
            if (m_view.onSelection) m_view.onSelection("none", "");
        }
        return true;
    default: return false;
    }
}

// --- Hover and cursors ---------------------------------------------------------------------------------------------

void TimelineInput::hoverMoved(TimelinePoint p) {
    std::optional<TimelineRect> next;
    const TimelineGeometry& g = m_view.synced();
    // During a drag `next` stays empty, so an item that was lit goes dark.
    if (!m_drag) {
        // Same priority as what lies on top: badge, then overlay, then clip.
        if (const auto badge = m_view.badgeAtPoint(p))
            next = badge->rect.grown(2, 2);
        else if (const auto item = g.overlayItemAtPoint(p))
            next = g.overlayRect(*item);
        else if (const model::RenderClip* clip = g.clipAtPoint(p))
            next = g.clipRect(*clip);
    }
    // Moving about within one item changes nothing and costs no repaint.
    if (next == m_hoverRect) return;
    const auto repaint = [this](const std::optional<TimelineRect>& r) {
        // The 3-point margin and the outward rounding of toAlignedRect take in the soft edges of
        // the old and new highlights.
        if (r) m_view.update(QRectF(r->x - 3, r->y - 3, r->width + 6, r->height + 6).toAlignedRect());
    };
    repaint(m_hoverRect);
    repaint(next);
    m_hoverRect = next;
}

void TimelineInput::hoverExited() {
    if (!m_hoverRect) return;
    const TimelineRect old = *m_hoverRect;
    m_hoverRect.reset();
    m_view.update(QRectF(old.x - 3, old.y - 3, old.width + 6, old.height + 6).toAlignedRect());
}

Qt::CursorShape TimelineInput::cursorAt(TimelinePoint p) const {
    const TimelineGeometry& g = m_view.synced();
    // Narrow items are moved by their upper part and trimmed by their lower part; clip zones stop above the strip.
    const auto zones = [&](const TimelineRect& r, double gripOffset, double bottom) -> std::optional<Qt::CursorShape> {
        const double w = r.width;
        // Handle width inside the item: 5 for a 10-point item, 6 for 18, and 7 from 21 points up.
        // Both zones also reach 5 points outside the item.
        const double handle = w <= 14 ? w / 2 : std::min(w / 3, 7.0);
        // At 14 points or less the two handles cover the whole width, so the part above this line
        // is left free for moving; wider items have room between the handles.
        const double top = w <= 14 ? r.midY() - gripOffset : r.minY();
        const TimelineRect left{r.minX() - 5, top, handle + 5, bottom - top};
        const TimelineRect right{r.maxX() - handle, top, handle + 5, bottom - top};
        if (left.contains(p) || right.contains(p)) return Qt::SizeHorCursor;
        if (w <= 14 && TimelineRect{r.minX(), r.minY(), w, top - r.minY()}.contains(p)) return Qt::OpenHandCursor;
        return std::nullopt;
    };
    if (!m_view.snapshot()) return Qt::ArrowCursor;
    // Overlays come before clips, as in press.
    for (const OverlayItem& item : g.layoutItems()) {
        const TimelineRect r = g.overlayRect(item);
        if (const auto shape = zones(r, kOverlayGripOffset, r.maxY())) return *shape;
    }
    for (const model::RenderClip& clip : m_view.snapshot()->plan().clips) {
        if (clip.timeline.durationSeconds() <= 0) continue;
        if (const auto shape = zones(g.clipRect(clip), kClipGripOffset, TimelineGeometry::kStripTop)) return *shape;
    }
    return Qt::ArrowCursor;
}

}  // namespace tessary::app
