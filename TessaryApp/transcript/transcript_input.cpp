/*
 * Turns keys, input-method events and pointer events over the transcript into calls on the editing
 * model, the pause edges, the heading renamer and the popovers. A gesture starts in press, which
 * records an anchor and perhaps a whole unit to extend by; mouseMove reads them to stretch the
 * selection, and mouseRelease clears them and may open a popover. Escape can drop the gesture
 * midway. Moves without the left button drive the cursor, tips and hover popover instead. Items,
 * layout rectangles and document runs are addressed by the same index, so they must stay in step.
 */
#include "TessaryApp/transcript/transcript_input.hpp"

#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

#include "QuorvelUI/calm_tip.hpp"
#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/transcript_heading_renamer.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_pause_edges.hpp"
#include "TessaryApp/transcript/transcript_popover.hpp"
#include "TessaryApp/transcript/transcript_popover_content.hpp"

namespace tessary::app {
namespace {

// Whether any character lies outside the private-use block that function keys report.
bool isTypedText(const QString& text) {
    // Both tests must pass: a control character such as 0x01 lies outside the block but does not
    // print, so it is not typed text.
    return std::ranges::any_of(text, [](QChar c) { return c.unicode() < 0xF700 || c.unicode() > 0xF8FF; }) &&
           std::ranges::any_of(text, [](QChar c) { return c.isPrint() || c == u' '; });
}

bool is_editing_key(int key) {
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Escape:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: return true;
    default: return false;
    }
}

// Keys that move the caret also with Ctrl held (by word, to the document's edges): a menu shortcut never
// takes them from the transcript.
bool is_caret_key(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down ||
           key == Qt::Key_Home || key == Qt::Key_End;
}

}  // namespace

TranscriptInput::TranscriptInput(QWidget& view, TranscriptEditing& model, TranscriptEditingHost& host,
                                 const TranscriptCallbacks& callbacks, const TranscriptLayout& layout,
                                 TranscriptPauseEdges& pauseEdges, TranscriptHeadingRenamer& headingRenamer,
                                 TranscriptPopover& popover, TranscriptPopoverContent& popoverContent)
    : m_view(view),
      m_model(model),
      m_host(host),
      m_callbacks(callbacks),
      m_layout(layout),
      m_pauseEdges(pauseEdges),
      m_headingRenamer(headingRenamer),
      m_popover(popover),
      m_popoverContent(popoverContent) {}

bool TranscriptInput::overridesShortcut(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    const bool command = modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    // Ctrl+Left is claimed here, while Ctrl+Backspace is left to the shortcuts.
    if ((is_editing_key(key.key()) && !command) || is_caret_key(key.key())) return true;
    return !command && isTypedText(key.text());
}

// Without the anchor, mouseMove stops extending the selection and mouseRelease opens no popover,
// even though the button is still down.
void TranscriptInput::forgetGesture() {
    m_selectionAnchorID.reset();
    m_pendingDeletedClick.reset();
}

// True means the key was used up here; false leaves it to the caller, as with Tab and the Ctrl
// combinations that are not editing keys.
bool TranscriptInput::handleEditingKey(QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool composing = m_model.input().isComposing();
    if (is_editing_key(key)) {
        // While the input method composes, these keys belong to it.
        if (composing) return true;
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: m_model.keys().returnKey(); return true;
        case Qt::Key_Backspace: m_model.keys().deleteKey(false); return true;
        case Qt::Key_Delete: m_model.keys().deleteKey(true); return true;
        case Qt::Key_Escape:
            // Escape undoes one layer at a time: only when cancelEditing returns false does it
            // drop a pointer gesture and close the popover.
            if (!m_model.keys().cancelEditing()) {
                m_pauseEdges.cancelDrag();
                forgetGesture();
                m_popover.close();
            }
            return true;
        default: moveCaret(key, modifiers); return true;
        }
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return false;
    if (modifiers & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty() || !isTypedText(text)) return false;
    const TextRange selection = m_model.editing.selection();
    // Alt+Space types a space even with no draft open. Plain Space toggles playback unless a draft
    // is open or the input method composes; then it falls through and is typed like other
    // characters.
    if (key == Qt::Key_Space) {
        if (modifiers & Qt::AltModifier) {
            m_model.typing().replaceText(selection, u" ", {0, 0}, true, {0, 0}, true);
            return true;
        }
        if (!m_model.editing.draft && !composing) {
            if (m_callbacks.onTogglePlayback) m_callbacks.onTogglePlayback();
            return true;
        }
    }
    m_model.typing().replaceText(selection, utf16(text), {0, 0}, true, {0, 0}, true);
    return true;
}

// The keys of a text field on the desktop: Ctrl+Left/Right step by word (so does Alt), Home/End go to the
// line's edges, Ctrl+Home/End and Ctrl+Up/Down to the document's; Shift extends the selection with any of them.
void TranscriptInput::moveCaret(int key, Qt::KeyboardModifiers modifiers) {
    TranscriptEditingState& editing = m_model.editing;
    const TranscriptDocument& document = editing.document;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool byWord = (modifiers & Qt::AltModifier) || control;
    const int c = editing.caret;
    std::optional<int> target;
    std::optional<double> keptGoal;
    // Deleted runs at the end are skipped, so the caret goes behind the last word still in place.
    // With no such run there is no target, and the key beeps.
    const auto lastEnd = [&]() -> std::optional<int> {
        for (auto run = document.runs().rbegin(); run != document.runs().rend(); ++run)
            if (run->kind != TranscriptDocument::Kind::deleted) return run->range.end();
        return std::nullopt;
    };
    if ((key == Qt::Key_Home || key == Qt::Key_End) && control) {
        // A sideways or edge move gives up the remembered column, so the next Up or Down measures
        // it afresh from the caret.
        editing.goalX.reset();
        target = key == Qt::Key_Home ? std::optional<int>(document.validCaret(0)) : lastEnd();
    } else if (key == Qt::Key_Home || key == Qt::Key_End) {
        editing.goalX.reset();
        // The first and last run on the caret's line give its edges; an empty list leaves the
        // target unset.
        const std::vector<int> runs = m_layout.lineRuns(document, m_model.items, c);
        if (!runs.empty()) {
            const auto& all = document.runs();
            target = key == Qt::Key_End ? all[static_cast<std::size_t>(runs.back())].range.end()
                                        : all[static_cast<std::size_t>(runs.front())].range.location;
        }
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const bool forward = key == Qt::Key_Right;
        editing.goalX.reset();
        const TextRange selection = editing.selection();
        // A plain arrow collapses a selection to the edge on its side without stepping further:
        // with {4, 3} selected, Left goes to 4 and Right to 7.
        if (!shift && !byWord && selection.length > 0) {
            const int to = forward ? selection.end() : selection.location;
            m_model.select(to, to, true, true, true);
            return;
        }
        if (byWord) {
            target = document.wordBoundary(c, forward, shift);
        } else if (shift) {
            target = document.caretStep(c, forward);
        } else {
            target = document.nextCaret(c, forward, false);
        }
    } else {
        const bool up = key == Qt::Key_Up;
        if (control) {
            target = up ? std::optional<int>(document.validCaret(0)) : lastEnd();
        } else {
            // The goal column outlasts a short line: moving down through it and on to a longer one
            // returns the caret to the x where the run of Up and Down presses began.
            std::optional<double> x = editing.goalX;
            if (!x)
                if (const auto cx = m_layout.caretX(document, c)) x = cx->first;
            // Measured even when a goal is remembered, because its second value names the
            // rectangle whose top tells the caret's present line.
            const auto cx = m_layout.caretX(document, c);
            if (x && cx) {
                const std::vector<qreal> tops = m_layout.lineTops(m_model.items);
                const qreal y = m_layout.rects()[static_cast<std::size_t>(cx->second)].top();
                // Tops are compared with a tolerance of 0.5, since they are floating-point values.
                const auto line = std::ranges::find_if(tops, [&](qreal top) { return std::abs(top - y) <= 0.5; });
                if (line != tops.end()) {
                    const std::ptrdiff_t at = line - tops.begin();
                    const std::ptrdiff_t next = up ? at - 1 : at + 1;
                    if (next >= 0 && next < static_cast<std::ptrdiff_t>(tops.size())) {
                        // The probe point lies 15 below the next line's top. With tops at 0, 30
                        // and 60 and the caret on the middle line, Down looks at y 75 and Up at y
                        // 15.
                        target = document.validCaret(
                            m_layout.characterIndex(document, QPointF(*x, tops[static_cast<std::size_t>(next)] + 15)));
                    } else {
                        // Up on the first line goes to the document's start and Down on the last
                        // to its end, still keeping the goal column.
                        target = up ? std::optional<int>(document.validCaret(0)) : lastEnd();
                    }
                    keptGoal = x;
                }
            }
        }
    }
    if (!target) {
        m_host.beep();
        return;
    }
    // Shift keeps the old anchor and moves only the caret; otherwise both ends meet at the target.
    m_model.select(shift ? editing.anchor : *target, *target, true, true, true);
    // Set after select, so the column survives whatever the selection change does to goalX.
    if (keptGoal) editing.goalX = keptGoal;
}

void TranscriptInput::inputMethod(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    const QString preedit = event->preeditString();
    std::optional<TextRange> replacement;
    if (event->replacementLength() > 0) {
        // The replacement start is relative to the marked text, or to the selection when nothing
        // is marked: a base at 10 with start -2 and length 2 replaces {8, 2}.
        const TextRange base = m_model.input().markedRange().value_or(m_model.editing.selection());
        replacement = TextRange{base.location + event->replacementStart(), event->replacementLength()};
    }
    // The commit goes in before the new preedit is marked, because one event may carry both. When
    // both are empty, an empty insert is passed on only while composing, so a stray event does not
    // touch the selection.
    if (!commit.isEmpty() || preedit.isEmpty()) {
        if (!commit.isEmpty() || m_model.input().isComposing()) m_model.input().insertText(utf16(commit), replacement);
    }
    if (!preedit.isEmpty()) {
        // With no Cursor attribute the caret stands at the preedit's end: 3 for "abc".
        int cursor = static_cast<int>(preedit.size());
        for (const QInputMethodEvent::Attribute& a : event->attributes())
            if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
        m_model.input().setMarkedText(utf16(preedit), {cursor, 0});
    }
    event->accept();
}

// --- Pointer -------------------------------------------------------------------------------------------------------

bool TranscriptInput::pauseHasEdges(int item) const {
    // Without an onPause callback the edges neither catch a press nor change the cursor, since a
    // drag would have nobody to report to.
    const model::TranscriptElement& e = m_model.items[static_cast<std::size_t>(item)];
    return e.kind == "pause" && e.pauseBounds && m_callbacks.onPause;
}

void TranscriptInput::mousePress(QMouseEvent* event) {
    // Our own click count, by the events' own times: a press close in time and place to the last one counts on.
    const qint64 now = static_cast<qint64>(event->timestamp());
    // The distance is across plus down: 2 and 2 still counts as the same place, 3 and 2 starts
    // again at one.
    const bool near = (event->position() - m_lastClickPoint).manhattanLength() <= 4;
    const int count = near && now - m_lastClickTime <= QGuiApplication::styleHints()->mouseDoubleClickInterval()
                          ? m_clickCount + 1
                          : 1;
    press(event, count);
}

// Qt sends the second press of a double click as this event, so the count goes on from the first
// press. A third press arrives through mousePress and makes it three.
void TranscriptInput::mouseDoubleClick(QMouseEvent* event) { press(event, std::max(m_clickCount + 1, 2)); }

void TranscriptInput::press(QMouseEvent* event, int count) {
    m_view.setFocus(Qt::MouseFocusReason);
    const QPointF point = event->position();
    m_clickCount = count;
    m_lastClickTime = static_cast<qint64>(event->timestamp());
    m_lastClickPoint = point;
    // A renamable title takes the press before any item does; the selection is left alone.
    if (const std::optional<int> heading = m_headingRenamer.headingAt(point)) {
        ui::CalmTip::shared().hide_for(&m_view);
        (void)m_headingRenamer.begin(*heading);
        return;
    }
    const std::optional<int> found = m_layout.itemIndex(point);
    if (!found) return;
    const int i = *found;
    // A copy, so the element stays usable if committing the draft below changes the items.
    const model::TranscriptElement e = m_model.items[static_cast<std::size_t>(i)];
    // An open draft on another item must be committed first. If that is refused, the press is
    // dropped and the draft stays open.
    if (m_model.hasOpenDraft() && m_model.draftItemIndex() != i && !m_model.typing().commitDraft()) return;
    TranscriptEditingState& editing = m_model.editing;
    const TranscriptDocument& document = editing.document;
    m_model.focusedID = e.id;
    // Whatever an earlier press left is cleared first, even if its release never came, so that it
    // cannot steer this gesture.
    m_selectionAnchorID.reset();
    m_pauseEdges.cancelDrag();
    m_pauseEdges.forgetPendingSeek();
    m_pendingDeletedClick.reset();
    m_popover.close();
    editing.dragUnit.reset();
    editing.dragAnchor.reset();
    m_model.pointerBusy = false;
    const bool hasRun = i < static_cast<int>(document.runs().size());
    if (e.kind == "deleted" && hasRun) {
        const TextRange r = document.runs()[static_cast<std::size_t>(i)].range;
        // The flag turns true once the pointer moves onto another item; while it is false, the
        // release still counts as a click on this deleted item.
        m_pendingDeletedClick = {e.id, false};
        m_selectionAnchorID = e.id;
        editing.dragAnchor = r.location;
        m_model.select(r.location, r.end(), true, false, true);
        return;
    }
    if (pauseHasEdges(i)) {
        const QRectF& r = m_layout.rects()[static_cast<std::size_t>(i)];
        // Each edge is 13 wide but at most half the pause: a pause 40 wide keeps 14 in the middle
        // for the caret, one 20 wide is split into two halves of 10.
        const qreal edge = std::min(r.width() * 0.5, qreal(13));
        std::optional<std::string> side;
        if (QRectF(r.left(), r.top(), edge, r.height()).contains(point)) {
            side = "left";
        } else if (QRectF(r.right() - edge, r.top(), edge, r.height()).contains(point)) {
            side = "right";
        }
        if (side) {
            // A pause with no length on the timeline selects nothing. The selection is set and
            // reported directly here, as this path does not go through select.
            m_model.selectedIDs =
                e.timeline.start < e.timeline.end ? std::set<std::string>{e.id} : std::set<std::string>{};
            if (m_callbacks.onSelect) m_callbacks.onSelect(m_model.selectedIDs);
            m_model.pointerBusy = true;
            m_pauseEdges.beginDrag(e, *side, point.x());
            m_view.update();
            return;
        }
    }
    m_selectionAnchorID = e.id;
    const int p = document.validCaret(m_layout.characterIndex(document, point));
    // The unit is kept so that a drag goes on by whole runs. Where no run lies at the caret, the
    // press falls through to placing a plain caret.
    if (m_clickCount == 2) {
        std::optional<int> r = document.runIndex(p);
        if (r) {
            const TextRange unit = document.runs()[static_cast<std::size_t>(*r)].range;
            editing.dragUnit = unit;
            editing.dragAnchor = unit.location;
            m_model.select(unit.location, unit.end(), true, false, true);
            return;
        }
    } else if (m_clickCount >= 3) {
        if (const std::optional<TextRange> sentence = document.sentenceRange(p)) {
            editing.dragUnit = *sentence;
            editing.dragAnchor = sentence->location;
            m_model.select(sentence->location, sentence->end(), true, false, true);
            return;
        }
    }
    // With Shift, the press extends from the anchor already there, and a following drag keeps
    // extending from it.
    const int anchor = event->modifiers() & Qt::ShiftModifier ? editing.anchor : p;
    editing.dragAnchor = anchor;
    m_model.select(anchor, p, true, false, true);
}

void TranscriptInput::mouseMove(QMouseEvent* event) {
    const QPointF point = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        updateCursor(point);
        ui::CalmTip::shared().update_for(&m_view);
        const std::optional<QRectF> previous = m_hoverRect;
        m_hoverRect.reset();
        for (std::size_t i = 0; i < m_layout.rects().size(); ++i) {
            if (!m_layout.rects()[i].contains(point)) continue;
            const model::TranscriptElement& e = m_model.items[i];
            // Selected items get no hover rectangle.
            if (m_model.selectedIDs.contains(e.id) || m_model.selectedDeletedIDs.contains(e.id)) break;
            const QRectF& r = m_layout.rects()[i];
            m_hoverRect = e.kind == "word" ? r.adjusted(-3, 0, 3, 0) : QRectF(r.left(), r.top() + 6, r.width(), 20);
            break;
        }
        // Repaints only on a change, and both the old and new areas, so no trace of the old
        // highlight remains.
        if (previous != m_hoverRect) {
            if (previous) m_view.update(previous->adjusted(-4, -2, 4, 2).toAlignedRect());
            if (m_hoverRect) m_view.update(m_hoverRect->adjusted(-4, -2, 4, 2).toAlignedRect());
        }
        if (m_popover.pinned()) return;
        const auto over = std::ranges::find_if(m_layout.rects(), [&](const QRectF& r) { return r.contains(point); });
        const std::size_t i = static_cast<std::size_t>(over - m_layout.rects().begin());
        if (over != m_layout.rects().end() && m_model.items[i].kind == "deleted") {
            // The remembered id keeps the popover from being reopened at each small move over the
            // same item.
            if (m_hoverID != m_model.items[i].id) {
                m_hoverID = m_model.items[i].id;
                m_popoverContent.showDeletedWords(static_cast<int>(i), false);
            }
            return;
        }
        if (m_hoverID) {
            m_hoverID.reset();
            m_popover.close();
        }
        return;
    }
    if (m_pauseEdges.drag()) {
        if (m_pauseEdges.dragTo(point.x())) m_view.update();
        return;
    }
    TranscriptEditingState& editing = m_model.editing;
    // No anchor means the press was on a heading or blank space, or that Escape dropped the
    // gesture.
    if (!m_selectionAnchorID || !editing.dragAnchor) return;
    const std::optional<int> found = m_layout.itemIndex(point);
    if (!found) return;
    const model::TranscriptElement& over = m_model.items[static_cast<std::size_t>(*found)];
    // Once set, the flag stays set: coming back to the first item does not turn the drag into a
    // click again.
    if (m_pendingDeletedClick && over.id != m_pendingDeletedClick->first) m_pendingDeletedClick->second = true;
    const TranscriptDocument& document = editing.document;
    int c = m_layout.characterIndex(document, point);
    if (m_pendingDeletedClick && over.kind == "deleted" && *found < static_cast<int>(document.runs().size())) {
        const TextRange r = document.runs()[static_cast<std::size_t>(*found)].range;
        // For a drag begun on a deleted item, the half under the pointer decides: the left half
        // stops before the deleted run, the right half takes it in whole.
        c = point.x() < m_layout.rects()[static_cast<std::size_t>(*found)].center().x() ? r.location : r.end();
    }
    if (editing.dragUnit) {
        const TextRange unit = *editing.dragUnit;
        std::optional<int> r = document.runIndex(c);
        // A position that belongs to no run is tried again at its valid caret; failing that, an
        // empty range at the position stands in.
        if (!r) r = document.runIndex(document.validCaret(c));
        const TextRange under = r ? document.runs()[static_cast<std::size_t>(*r)].range : TextRange{c, 0};
        // The anchor changes ends so the first unit stays selected whole. With unit {4, 3},
        // dragging onto run {10, 5} selects from 4 to 15, and back onto {0, 3} from 7 to 0.
        if (c < unit.location) {
            m_model.select(unit.end(), under.location, true, false, true);
        } else {
            m_model.select(unit.location, std::max(unit.end(), under.end()), true, false, true);
        }
        return;
    }
    m_model.select(*editing.dragAnchor, c, true, false, true);
}

void TranscriptInput::mouseRelease(QMouseEvent* event) {
    if (!m_pauseEdges.drag()) {
        if (m_callbacks.onSeek) m_callbacks.onSeek(m_model.playhead, true);
    } else {
        m_model.pointerBusy = false;
        (void)m_pauseEdges.endDrag(event->position().x());
        m_view.update();
    }
    // The gesture state is taken out and cleared before any popover opens, so the early return
    // below leaves nothing behind.
    const std::optional<std::string> anchorID = std::exchange(m_selectionAnchorID, std::nullopt);
    const auto deletedClick = std::exchange(m_pendingDeletedClick, std::nullopt);
    m_model.editing.dragAnchor.reset();
    m_model.editing.dragUnit.reset();
    if (deletedClick && !deletedClick->second) {
        // Looked up by id rather than by the index from the press, as the items may have changed
        // in between.
        const auto found =
            std::ranges::find_if(m_model.items, [&](const auto& e) { return e.id == deletedClick->first; });
        if (found != m_model.items.end()) {
            m_popoverContent.showDeletedWords(static_cast<int>(found - m_model.items.begin()), true);
            return;
        }
    }
    // A gesture that ends with deleted items selected offers to restore them together. A pause
    // edge drag has no anchor, so it never gets here.
    if (anchorID && !m_model.selectedDeletedIDs.empty()) m_popoverContent.showRestoreMany();
}

// A pointing hand over a renamable heading's title; a left-right arrow over the draggable edges of a pause.
void TranscriptInput::updateCursor(QPointF point) {
    std::optional<Qt::CursorShape> shape;
    if (m_headingRenamer.headingAt(point)) {
        shape = Qt::PointingHandCursor;
    } else {
        for (std::size_t i = 0; i < m_layout.rects().size() && !shape; ++i) {
            if (!m_layout.rects()[i].contains(point) || !pauseHasEdges(static_cast<int>(i))) continue;
            const QRectF& r = m_layout.rects()[i];
            // Must match the edge width in press, or the arrow would show where a press does not
            // start a drag.
            const qreal edge = std::min(r.width() * 0.5, qreal(13));
            if (point.x() < r.left() + edge || point.x() >= r.right() - edge) shape = Qt::SizeHorCursor;
        }
    }
    if (shape) {
        m_view.setCursor(*shape);
    } else {
        m_view.unsetCursor();
    }
}

void TranscriptInput::leave() {
    ui::CalmTip::shared().hide_for(&m_view);
    m_view.unsetCursor();
    if (m_hoverRect) m_view.update(m_hoverRect->adjusted(-4, -2, 4, 2).toAlignedRect());
    m_hoverRect.reset();
    // Only a popover opened by hovering closes when the pointer leaves; a pinned one stays.
    if (!m_popover.pinned() && m_hoverID) {
        m_popover.close();
        m_hoverID.reset();
    }
}

}  // namespace tessary::app
