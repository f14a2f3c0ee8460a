/*
 * Joins the parts of the transcript pane in one widget: events go to the input, commands to the
 * command helper, and the model holds the document and the selection. New content enters through
 * setSnapshot or adopt, and itemsLaidOut or itemsReplaced then brings the layout, the height, the
 * spinners and the accessibility up to date. One item index serves the model's items, the
 * document's runs and the layout's rects, so these must stay in step. Captions are changed by
 * typing a draft in the text or through the correction editor, and finishTextEditing settles both.
 */
#include "TessaryApp/transcript/transcript_view.hpp"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QPaintEvent>
#include <QPainter>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/models/transcript_accessibility.hpp"
#include "TessaryApp/transcript/models/transcript_correction.hpp"
#include "TessaryApp/transcript/transcript_heading_renamer.hpp"
#include "TessaryApp/transcript/transcript_painter.hpp"
#include "TessaryApp/transcript/transcript_text_style.hpp"
#include "TessaryApp/transcript/transcript_view_accessibility.hpp"

namespace tessary::app {
const QFont& TranscriptView::wordFont() { return transcript_word_font(); }

TranscriptView::TranscriptView(QWidget* parent) : FileDropView(parent) {
    install_transcript_accessibility();  // before anything asks for this view's interface
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Transcript"));
    setAccessibleDescription(QStringLiteral(
        "Edit like a document. Typing changes only the captions. Select whole words and press Delete to cut them "
        "from the video. Return starts a new caption. Select across deleted words and press Return to restore "
        "them. Shift-Command-H hides words from captions only."));
    setMinimumHeight(89);
    m_popover.onOpening = [this] { m_correctionEditor.clear(); };
}

TranscriptView::~TranscriptView() {
    // Done in the body because the members are still alive here, so the editor and the popover can
    // reach each other and the view while they shut.
    m_correctionEditor.clear();
    m_popover.close();
}

void TranscriptView::setSnapshot(editor::SnapshotPtr snapshot) {
    // The member is replaced before the model is told, because itemsLaidOut reads it and has to
    // see the new snapshot. The old one is kept for the comparisons below.
    const editor::SnapshotPtr previous = std::exchange(m_snapshot, snapshot);
    // Going from no snapshot to one, or back, counts as another project. Once the first test
    // fails, both are null or neither is, so checking the previous one is enough before reading
    // the ids.
    if ((previous == nullptr) != (snapshot == nullptr) || (previous && previous->project.id != snapshot->project.id)) {
        // Another project: its clips are not the ones a pending reveal or a heading rename meant.
        m_scrolling.forgetPendingHeading();
        m_headingRenamer.cancel();
    }
    const bool sameRevision =
        (!previous && !snapshot) || (previous && snapshot && previous->project.id == snapshot->project.id &&
                                     previous->project.revision == snapshot->project.revision);
    // A drag or a gesture under way refers to the items of the old revision. Setting the same
    // revision again leaves it running.
    if (!sameRevision) {
        m_pauseEdges.cancelDrag();
        m_input.forgetGesture();
    }
    m_model.setSnapshot(std::move(snapshot));
    m_pauseEdges.settle();
}

void TranscriptView::adopt(Preparation prepared) {
    // The layout gets its measurements before the model gets the items they belong to, so they are
    // in place for any layout that adopting the items brings on.
    m_layout.adopt(std::move(prepared.widths), std::move(prepared.rects));
    m_model.adopt(std::move(prepared.transcript));
}

void TranscriptView::relayout() {
    m_layout.forgetSizes();
    m_model.relayout();
}

void TranscriptView::setSelectedIDs(std::set<std::string> ids) {
    m_model.selectedIDs = std::move(ids);
    // While a selection is being made in the text, the ids are stored but the text selection is
    // left alone, so the two do not pull against each other.
    if (!m_model.isSelecting) m_model.selectSelectedItems();
    update();
}

void TranscriptView::setPlayhead(double seconds) {
    if (seconds == m_model.playhead) return;
    m_model.setPlayhead(seconds);
}

// Brings everything up to date after a full layout. The height needs the new content bottom, and
// the waiting heading comes last because it needs both its rect and a view tall enough to scroll.
void TranscriptView::itemsLaidOut() {
    m_layout.layOut(m_model, m_snapshot, statuses, width());
    m_scrolling.fitHeight();
    updateSpinners();
    m_input.forgetHover();
    update();
    m_accessibility.rebuild();
    m_scrolling.revealPendingHeading();
}

void TranscriptView::itemsReplaced(int first, int count) {
    // No value means the items could not be replaced in place, and the full layout takes over.
    // True means that other things moved, so the height and the spinners follow; false leaves
    // those as they are. A waiting heading is tried only after a full layout.
    const std::optional<bool> moved = m_layout.replace(first, count, m_model, width());
    if (!moved) return itemsLaidOut();
    if (*moved) {
        m_scrolling.fitHeight();
        updateSpinners();
    }
    m_input.forgetHover();
    update();
    m_accessibility.rebuild();
}

// A message ending in an ellipsis is taken as work under way and gets a spinner at its left.
// Spinners are reused and never deleted here: with three made and one such message, the first is
// placed and started and the other two are stopped.
void TranscriptView::updateSpinners() {
    std::size_t busy = 0;
    for (const auto& [text, r] : m_layout.messages()) {
        if (!text.endsWith(QStringLiteral("…"))) continue;
        if (busy == m_spinners.size()) m_spinners.push_back(new ui::Spinner(this));
        ui::Spinner* spinner = m_spinners[busy++];
        spinner->setGeometry(QRectF(r.left() - 22, r.top() + 3, 14, 14).toRect());
        spinner->start();
    }
    for (std::size_t k = busy; k < m_spinners.size(); ++k) m_spinners[k]->stop();
}

std::optional<ui::CalmTipContent> TranscriptView::calm_tip_content(QPoint point) const {
    const std::optional<int> heading = m_headingRenamer.headingAt(point);
    if (!heading) return std::nullopt;
    return ui::CalmTipContent{QStringLiteral("Click to rename"), m_layout.headingTitleRect(*heading).toAlignedRect()};
}

std::optional<QRectF> TranscriptView::caretRect(int index) const {
    return m_layout.caretRect(m_model.editing.document, index);
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a change of width calls for a new layout. Reacting to height as well would let
    // fitHeight, which changes the height after a layout, set off the next one.
    if (std::abs(event->size().width() - event->oldSize().width()) > 0) relayout();
}

void TranscriptView::scrollCaretIntoView(double dx, double dy) {
    // Nothing scrolls when the layout has no rect for the caret.
    if (const auto rect = caretRect(m_model.editing.caret))
        m_scrolling.scrollRectIntoView(rect->adjusted(-dx, -dy, dx, dy));
}

void TranscriptView::selectionChanged() {
    // The caret is wanted only with the focus and nothing selected, which is why both focus
    // handlers call this too.
    m_caret.restart(hasFocus() && m_model.editing.anchor == m_model.editing.caret);
    update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, m_model.editing.caret);
        QAccessible::updateAccessibility(&event);
    }
    m_accessibility.selectionChanged();
}

void TranscriptView::beep() { QApplication::beep(); }

// --- Keys, input method, pointer and focus --------------------------------------------------------------------------
// The events go to the input's class; what falls through goes on to the widget.

bool TranscriptView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride &&
        TranscriptInput::overridesShortcut(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TranscriptView::keyPressEvent(QKeyEvent* event) {
    if (m_input.handleEditingKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TranscriptView::inputMethodEvent(QInputMethodEvent* event) { m_input.inputMethod(event); }

QVariant TranscriptView::inputMethodQuery(Qt::InputMethodQuery query) const {
    const TranscriptEditingState& editing = m_model.editing;
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImCursorRectangle: return caretRect(editing.caret).value_or(QRectF()).toRect();
    case Qt::ImFont: return wordFont();
    case Qt::ImCursorPosition: return editing.caret;
    case Qt::ImAnchorPosition: return editing.anchor;
    // The surrounding text is the whole document, so the caret and the anchor above can be given
    // as plain document offsets. Sending only a part of it would mean shifting both.
    case Qt::ImSurroundingText: return qt(editing.document.string());
    case Qt::ImCurrentSelection: return qt(editing.document.text(editing.selection()));
    case Qt::ImHints: return static_cast<int>(Qt::ImhMultiLine);
    default: return QWidget::inputMethodQuery(query);
    }
}

void TranscriptView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    selectionChanged();
}

void TranscriptView::focusOutEvent(QFocusEvent* event) {
    // A popup (menu, input method window) borrows the focus without ending the edit.
    // A refused caption is dropped rather than noticed: the window may be closing under us.
    if (event->reason() != Qt::PopupFocusReason && m_model.hasOpenDraft()) {
        // Silences showCaptionNotice for as long as the commit runs, so a refusal opens no
        // popover. The flag must be cleared again, or later notices would be lost.
        m_losingFocus = true;
        if (!m_model.typing().commitDraft()) m_model.typing().discardDraft();
        m_losingFocus = false;
    }
    QWidget::focusOutEvent(event);
    selectionChanged();
}

void TranscriptView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_input.mousePress(event);
}

void TranscriptView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    m_input.mouseDoubleClick(event);
}

void TranscriptView::mouseMoveEvent(QMouseEvent* event) { m_input.mouseMove(event); }

void TranscriptView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_input.mouseRelease(event);
}

void TranscriptView::leaveEvent(QEvent* event) {
    m_input.leave();
    QWidget::leaveEvent(event);
}

// --- Commands -------------------------------------------------------------------------------------------------------

bool TranscriptView::respondsTo(Action action) const { return TranscriptCommands::respondsTo(action); }

bool TranscriptView::validate(const Command& command, CommandState& state) {
    return m_commands.validate(command, state);
}

void TranscriptView::perform(const Command& command) { m_commands.perform(command); }

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    m_commands.showContextMenu(event->pos(), event->globalPos());
}

void TranscriptView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    std::optional<TranscriptMarks::PauseDrag> pauseDrag;
    if (const auto& drag = m_pauseEdges.drag())
        pauseDrag = TranscriptMarks::PauseDrag{drag->pause.id, drag->edge, drag->value};
    // Gathers the state of the moment for one paint. agentMarked stays an empty function while no
    // word is marked, so it has to be tested before it is called.
    const TranscriptMarks marks{
        .emptyProject = !m_snapshot || m_snapshot->project.main.empty(),
        .dropMarked = m_dropMarked,
        .hover = m_input.hoverRect(),
        .highlightedAtoms = m_marks.highlightedAtoms(),
        .pendingCuts = m_marks.pendingCutIDs(),
        .agentMarked = m_marks.agentMarkedWords().empty()
                           ? std::function<bool(const model::TranscriptElement&)>()
                           : [this](const model::TranscriptElement& element) { return m_marks.isAgentMarked(element); },
        .pauseDrag = pauseDrag,
        .caretShown = m_caret.shown(),
    };
    m_caret.drawnAt(TranscriptPainter(*this, m_layout, m_model).paint(painter, event->rect(), marks));
}

// Selects the item and seeks to it, as a click would.
bool TranscriptView::activateItem(const std::string& id) {
    const auto i = m_accessibility.itemIndex(id);
    if (!i) return false;
    // Drops a seek still waiting from before, so that it cannot follow the one made here and move
    // the playhead away again.
    m_pauseEdges.forgetPendingSeek();
    setFocus(Qt::OtherFocusReason);
    const auto& runs = m_model.editing.document.runs();
    // The index comes from the accessibility side, so it is checked against the runs before it is
    // used on them.
    if (*i >= static_cast<int>(runs.size())) return false;
    const TextRange r = runs[static_cast<std::size_t>(*i)].range;
    // Read before the selection changes, so the seek goes to the activated item whatever the
    // selection sets off.
    const double start = m_model.items[static_cast<std::size_t>(*i)].timeline.start.seconds();
    m_model.select(r.location, r.end(), false, true, true);
    if (onSeek) onSeek(start, true);
    return true;
}

// --- Dropped files ---------------------------------------------------------------------------------------------------

// The mark covers the visible part whatever the point, so only its coming and going needs a redraw: the view is
// the whole transcript, and a hover moves often.
void TranscriptView::dropTargetDidChange() {
    if (m_dropMarked == dropLocation().has_value()) return;
    m_dropMarked = !m_dropMarked;
    update();
}

// --- Popovers ------------------------------------------------------------------------------------------------------

QWidget* TranscriptView::popover() const { return m_popover.frame(); }

void TranscriptView::showCaptionNotice(const std::string& message, int item) {
    // Stays silent while focusOutEvent commits a draft, and while the window is not visible.
    if (m_losingFocus || !window()->isVisible()) return;
    m_popoverContent.showCaptionNotice(message, item);
}

// --- Caption correction -------------------------------------------------------------------------------------------

bool TranscriptView::beginCaptionEdit(std::optional<int> item) {
    // The result tells whether the request was dealt with, and a refusal shown as a notice counts
    // as that. False means there was no word to correct or no callback to send a correction to.
    const std::vector<int> words = m_model.captions().selectedWordItems(item);
    if (!onCorrect) return false;
    const std::optional<int> anchor = item ? item : words.empty() ? std::nullopt : std::optional<int>(words.front());
    if (!anchor || words.empty()) return false;
    // Scrolls before the editor or a notice opens, since both are placed at this item.
    m_scrolling.scrollRectIntoView(m_layout.rects()[static_cast<std::size_t>(*anchor)].adjusted(-6, -6, 6, 6));
    auto group = captionGroup(m_model.items, words);
    if (!group) {
        showCaptionNotice(group.error().message, *anchor);
        return true;
    }
    // Words may share an atom, and the correction should name each atom once.
    group->atomIds = distinct_ids(group->atomIds);
    m_correctionEditor.show(*group, m_layout.rects()[static_cast<std::size_t>(*anchor)]);
    return true;
}

void TranscriptView::revertSelectedCaptions() {
    // An editor left open would still hold the caption about to be reverted, so it is cancelled
    // first, but only when there is something to revert.
    if (onRevertCaption && m_correctionEditor.field() && !m_model.captions().originalCaptionTargets().empty())
        m_correctionEditor.cancel();
    m_model.captions().revertSelectedCaptions();
}

// Settles the typed draft first and then the correction editor. Without discard, a refused commit
// returns false and leaves the text open for the user; with it, the refused text is dropped and
// the result is always true.
bool TranscriptView::finishTextEditing(bool discard) {
    if (m_model.hasOpenDraft() && !m_model.typing().commitDraft()) {
        if (!discard) return false;
        m_model.typing().discardDraft();
    }
    if (m_correctionEditor.field()) {
        m_correctionEditor.commit();
        // A field still there after the commit means that the correction was not accepted.
        if (m_correctionEditor.field()) {
            if (!discard) return false;
            if (m_correctionEditor.group()) {
                m_correctionEditor.cancel();
            } else {
                m_popover.close();
            }
        }
    }
    return true;
}

}  // namespace tessary::app
