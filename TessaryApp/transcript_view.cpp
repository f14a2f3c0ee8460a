/*
 * Draws the transcript pane and keeps its widgets in step with the editing model and the layout. A
 * snapshot or a resize goes to the model; the host callbacks itemsLaidOut and itemsReplaced then
 * have the layout place the items and refit height, spinners and accessibility. Painting and hit
 * testing read those places, and a rectangle and a model item belong together by sharing an index,
 * so the two lists have to stay in step. Measuring and memory for a long transcript can be
 * prepared beforehand and handed over through adopt. Highlights, agent marks and pending cuts are
 * kept beside the text and change just how it is painted or described.
 */
#include "TessaryApp/transcript_view.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/inline_title_editor.hpp"
#include "QuorvelUI/spinner.hpp"
#include "TessaryApp/editor/render_plan_time.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/transcript_text_style.hpp"
#include "TessaryApp/transcript_view_accessibility.hpp"
#include "TessaryApp/view-models/agent_change_marks.hpp"
#include "TessaryApp/view-models/clip_colors.hpp"
#include "TessaryApp/view-models/transcript_text.hpp"

namespace tessary::app {
namespace {

// The colour comes in by value, so the caller's keeps its own alpha.
QColor with_alpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// How far past the dirty rectangle a highlight's rounded rectangle may reach.
QRectF highlight_reach(const QRectF& dirty) { return dirty.adjusted(-4, -2, 4, 2); }

// Highlights are drawn 1.5 wider than their item on both sides, so items slightly outside the
// dirty area count too. With the area starting at x 100, an item ending at 99 has a highlight up
// to 100.5; skipping it would leave its edge wiped by the background.
void fill_highlights(QPainter& painter, const std::vector<QRectF>& rects, const QRectF& dirty, const QColor& fill) {
    const QRectF reach = highlight_reach(dirty);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (const QRectF& r : rects)
        if (r.intersects(reach)) painter.drawRoundedRect(r.adjusted(-1.5, 1, 1.5, -1), 4, 4);
}

}  // namespace

const QFont& TranscriptView::wordFont() { return transcript_word_font(); }

TranscriptView::TranscriptView(QWidget* parent) : FileDropView(parent), m_blink(new QTimer(this)) {
    install_transcript_accessibility();  // before anything asks for this view's interface
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    // Without tracking, Qt reports pointer moves just while a button is held, which is no use for
    // hovering.
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Transcript"));
    setAccessibleDescription(QStringLiteral(
        "Edit like a document. Typing changes only the captions. Select whole words and press Delete to cut them "
        "from the video. Return starts a new caption. Select across deleted words and press Return to restore "
        "them. Shift-Command-H hides words from captions only."));
    // The timer is set up but not started: selectionChanged runs it while the view has focus and
    // the selection is a bare caret. One full blink takes two ticks, 1060 ms.
    m_blink->setInterval(530);
    connect(m_blink, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        // Repaints the caret's last painted place and nothing else. An empty rectangle means the
        // last paint had no caret to show.
        if (!m_caretDrawn.isEmpty()) update(m_caretDrawn.toAlignedRect().adjusted(-1, -1, 1, 1));
    });
    setMinimumHeight(89);
}

// These are dropped here, while the view's members still exist. QWidget deletes remaining children
// after those members are gone, too late for anything that refers back to them.
TranscriptView::~TranscriptView() {
    clearCorrection();
    closePopover();
    dropAccessibleElements();
}

// Compares old and new in two steps. Another project drops the pending reveal and the heading
// rename; a new revision of the same project keeps those but drops the pause drag, the selection
// anchor and the pending click, which refer to the older items. The same revision again keeps them
// all.
void TranscriptView::setSnapshot(editor::SnapshotPtr snapshot) {
    const editor::SnapshotPtr previous = std::exchange(m_snapshot, snapshot);
    // The first test settles the case where just one of the two is null, so the second can read
    // both projects once `previous` is known to be set.
    if ((previous == nullptr) != (snapshot == nullptr) || (previous && previous->project.id != snapshot->project.id)) {
        // Another project: its clips are not the ones a pending reveal or a heading rename meant.
        m_pendingReveal.reset();
        if (m_renamer) m_renamer->cancel();
    }
    // Two null snapshots count as the same revision, so clearing an empty view disturbs nothing.
    const bool sameRevision =
        (!previous && !snapshot) || (previous && snapshot && previous->project.id == snapshot->project.id &&
                                     previous->project.revision == snapshot->project.revision);
    if (!sameRevision) {
        m_pauseDrag.reset();
        m_selectionAnchorID.reset();
        m_pendingDeletedClick.reset();
    }
    // The parameter is given away here, after its last comparison. m_snapshot was replaced at the
    // top, so a layout started by the model already reads the new one.
    m_model.setSnapshot(std::move(snapshot));
    settlePendingPauseSeek();
}

// Measures the words without touching any view: the font is passed in and the widths are returned
// with their UTF-16 text. A null snapshot gives no widths.
TranscriptView::Preparation TranscriptView::prepare(editor::SnapshotPtr snapshot, const QFont& font) {
    std::vector<std::pair<std::u16string, qreal>> widths;
    if (snapshot) {
        // Each distinct text once: a long transcript repeats a few thousand words tens of thousands of times.
        std::unordered_set<std::string_view> texts;
        // The set holds views into the snapshot's own strings, so the snapshot must stay alive and
        // in place until the widths are measured. Words with empty text have nothing to measure.
        for (const model::TranscriptElement& e : snapshot->plan().elements)
            if (e.kind == "word" && !e.text.empty()) texts.insert(e.text);
        const QFontMetricsF metrics(font);
        widths.reserve(texts.size());
        for (const std::string_view text : texts) {
            std::u16string utf16 = to_utf16(text);
            const qreal width = metrics.horizontalAdvance(qt(utf16));
            widths.emplace_back(std::move(utf16), width);
        }
    }
    // Moving the snapshot any earlier would leave the loops above without the elements they read.
    Preparation prepared = prepareEdit(std::move(snapshot));
    prepared.widths = std::move(widths);
    return prepared;
}

// Allocates and writes the places in two goes. With 1000 items shown, room for 1256 is reserved
// and 1000 are written; an edit that ends with 1010 writes ten more in the same memory, and one
// past 1256 has to allocate again. Without `shown`, the last resize does all the work.
TranscriptView::Preparation TranscriptView::prepareEdit(editor::SnapshotPtr snapshot, const TranscriptItems* shown) {
    Preparation prepared;
    // A long transcript's places take megabytes: new memory costs the thread that first writes it, so it is
    // written here rather than by the layout on the main thread; and as many as show are written before the
    // edit's elements are asked for, which may mean waiting for them to be read.
    constexpr std::size_t kSpare = 256;  // items an edit may add
    if (shown) {
        prepared.rects.reserve(shown->size() + kSpare);
        prepared.rects.resize(shown->size());
    }
    prepared.transcript = TranscriptPreparation::make(std::move(snapshot), shown);
    // This sets the true count, one rectangle per ordered element, and cuts the list down when the
    // edit removed items.
    prepared.rects.resize(prepared.transcript.ordered.size());
    return prepared;
}

// Consumes the preparation. One that came straight from prepareEdit has no widths, since measuring
// is done in prepare alone.
void TranscriptView::adopt(Preparation prepared) {
    m_layout.adopt(std::move(prepared.widths), std::move(prepared.rects));
    m_model.adopt(std::move(prepared.transcript));
}

// The sizes are forgotten before the model asks for a new layout; the other way round, that layout
// would still work from the old ones.
void TranscriptView::relayout() {
    m_layout.forgetSizes();
    m_model.relayout();
}

void TranscriptView::setSelectedIDs(std::set<std::string> ids) {
    m_model.selectedIDs = std::move(ids);
    // While the model is in the middle of selecting, its text selection is left alone, as moving
    // it onto the items would replace the one being made.
    if (!m_model.isSelecting) m_model.selectSelectedItems();
    update();
}

void TranscriptView::setPlayhead(double seconds) {
    // A repeat of the same position does no work; the comparison is exact, so the smallest move
    // still passes.
    if (seconds == m_model.playhead) return;
    m_model.setPlayhead(seconds);
}

void TranscriptView::setHighlightedAtoms(std::set<std::string> atoms) {
    m_highlightedAtoms = std::move(atoms);
    update();
}

void TranscriptView::setAgentMarkedWords(std::set<std::string> keys) {
    // Equal keys stop here, which spares a full repaint and a rebuild of the accessible elements.
    if (keys == m_agentMarkedWords) return;
    m_agentMarkedWords = std::move(keys);
    update();
    rebuildAccessibility();  // marked words are described as changed by the agent
}

// Adds one entry per id even if it is there already: a word in two cuts is counted twice and stays
// struck until both have ended.
void TranscriptView::showPendingCut(const std::vector<std::string>& ids) {
    m_pendingCuts.insert(ids.begin(), ids.end());
    updateItems(ids);
}

void TranscriptView::endPendingCut(const std::vector<std::string>& ids) {
    // Erasing by iterator takes out one entry. Erasing by value would remove every equal one and
    // unstrike a word that a second cut still holds. An id that is not there is passed over.
    for (const std::string& id : ids)
        if (const auto found = m_pendingCuts.find(id); found != m_pendingCuts.end()) m_pendingCuts.erase(found);
    updateItems(ids);
}

void TranscriptView::updateItems(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    const std::vector<QRectF>& rects = m_layout.rects();
    // One pass over the items, not the lookup by id: that index is made anew after every layout, so each cut
    // (struck at once, then answered after a new snapshot) would hash every item of a long transcript twice on
    // the way to its repaint. A few ids are compared as they are; a long selection's go in a set first.
    constexpr std::size_t kCompared = 8;
    std::unordered_set<std::string_view> wanted;
    // Up to 8 ids are searched directly; from 9 on the set is used. It holds views into `ids`,
    // which outlives the loop.
    if (ids.size() > kCompared) wanted.insert(ids.begin(), ids.end());
    // Items and places can differ in number between a change of the model and its layout, so the
    // walk stays within the shorter list.
    const std::size_t laidOut = std::min(rects.size(), m_model.items.size());
    for (std::size_t i = 0; i < laidOut; ++i) {
        const std::string& id = m_model.items[i].id;
        if (ids.size() > kCompared ? wanted.contains(id) : std::ranges::find(ids, id) != ids.end())
            update(rects[i].toAlignedRect());
    }
}

// The layout has to come first: the height reads its bottom, the spinners its messages and the
// reveal its headings. The hover rectangle is dropped because it was taken from the old places.
void TranscriptView::itemsLaidOut() {
    m_layout.layOut(m_model, m_snapshot, statuses, width());
    fitHeight();
    updateSpinners();
    m_hoverRect.reset();
    update();
    rebuildAccessibility();
    revealPendingHeading();
}

void TranscriptView::fitHeight() {
    // QScrollArea puts its widget inside a viewport, so the scroll area is the grandparent.
    // Without one, 200 stands in for the visible height.
    const auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    const qreal visible = scroll ? scroll->viewport()->height() : 200;
    // The view fills the viewport at least. With 600 visible, content ending at 900 gives 932,
    // while content ending at 300 gives 600 and leaves the empty space below clickable.
    const int target = static_cast<int>(std::ceil(std::max(visible, m_layout.contentBottom() + 32)));
    if (minimumHeight() != target) setMinimumHeight(target);
}

// Tries to patch the layout for `count` items from `first`. No value means it could not, and
// everything is laid out anew; false means height and spinners still fit; true means they must be
// set again. A pending reveal is retried on the full path, not on the patched one.
void TranscriptView::itemsReplaced(int first, int count) {
    const std::optional<bool> moved = m_layout.replace(first, count, m_model, width());
    if (!moved) return itemsLaidOut();
    if (*moved) {
        fitHeight();
        updateSpinners();
    }
    m_hoverRect.reset();
    update();
    rebuildAccessibility();
}

// A message ending in an ellipsis gets a spinner. Spinners are reused in order and the pool never
// shrinks: going from three busy messages to one moves the first spinner and stops the other two.
// The view is their parent and deletes them.
void TranscriptView::updateSpinners() {
    std::size_t busy = 0;
    for (const auto& [text, r] : m_layout.messages()) {
        if (!text.endsWith(QStringLiteral("…"))) continue;
        if (busy == m_spinners.size()) m_spinners.push_back(new ui::Spinner(this));
        ui::Spinner* spinner = m_spinners[busy++];
        // A 14 pixel square starting 22 to the left of the text, which leaves a gap of 8.
        spinner->setGeometry(QRectF(r.left() - 22, r.top() + 3, 14, 14).toRect());
        spinner->start();
    }
    for (std::size_t k = busy; k < m_spinners.size(); ++k) m_spinners[k]->stop();
}

QRectF TranscriptView::headingTitleRect(int heading) const { return m_layout.headingTitleRect(heading); }

std::optional<int> TranscriptView::headingIndex(QPointF point) const {
    // Without a rename callback no heading answers, and so the tip that offers renaming, which
    // asks here, does not appear either.
    if (!onRenameAsset) return std::nullopt;
    for (int i = 0; i < static_cast<int>(m_layout.headings().size()); ++i)
        if (canRenameHeading(i) && headingTitleRect(i).contains(point)) return i;
    return std::nullopt;
}

std::optional<ui::CalmTipContent> TranscriptView::calm_tip_content(QPoint point) const {
    const std::optional<int> heading = headingIndex(point);
    if (!heading) return std::nullopt;
    return ui::CalmTipContent{QStringLiteral("Click to rename"), headingTitleRect(*heading).toAlignedRect()};
}

// Remembers the clip, then tries at once. A later request replaces one that is still waiting.
void TranscriptView::revealHeading(std::string clipId) {
    m_pendingReveal = std::move(clipId);
    revealPendingHeading();
}

void TranscriptView::revealPendingHeading() {
    if (!m_pendingReveal) return;
    const std::vector<std::string>& clips = m_layout.headingClipIDs();
    // The clip ids run parallel to the headings, so the position found here is also the heading's
    // index.
    const auto found = std::ranges::find(clips, *m_pendingReveal);
    if (found == clips.end()) return;  // not laid out yet: a later layout reveals it
    // Cleared before scrolling, so the request is served once; otherwise each later layout would
    // pull the view back to this heading.
    m_pendingReveal.reset();
    const QRectF& r = m_layout.headings()[static_cast<std::size_t>(found - clips.begin())].second;
    const qreal visible = visibleRegion().isEmpty() ? 160 : visibleRegion().boundingRect().height();
    // Asks for the heading with 12 pixels above it and up to 160 in all: a heading at 500 starts
    // the rectangle at 488, one at 5 starts it at 0.
    scrollRectIntoView(QRectF(0, std::max(r.top() - 12, qreal(0)), 1, std::min(visible, qreal(160))));
}

void TranscriptView::scrollToHighlight() {
    const std::vector<QRectF>& rects = m_layout.rects();
    std::optional<QRectF> first;
    // Looks for the topmost match, not the first in the list. The strict comparison keeps the
    // earlier item when two share a line.
    for (std::size_t i = 0; i < rects.size(); ++i)
        if ((!first || rects[i].top() < first->top()) &&
            std::ranges::any_of(m_model.items[i].atomIds,
                                [&](const std::string& a) { return m_highlightedAtoms.contains(a); }))
            first = rects[i];
    if (first) scrollRectIntoView(first->adjusted(0, -40, 0, 40));
}

std::optional<int> TranscriptView::itemIndex(QPointF point) const { return m_layout.itemIndex(point); }

std::optional<std::pair<qreal, int>> TranscriptView::caretX(int index) const {
    return m_layout.caretX(m_model.editing.document, index);
}

std::optional<QRectF> TranscriptView::caretRect(int index) const {
    return m_layout.caretRect(m_model.editing.document, index);
}

int TranscriptView::characterIndex(QPointF point) const {
    return m_layout.characterIndex(m_model.editing.document, point);
}

std::vector<QRectF> TranscriptView::characterRangeRects(TextRange range) const {
    return m_layout.characterRangeRects(m_model.editing.document, range);
}

std::vector<qreal> TranscriptView::lineTops() const { return m_layout.lineTops(m_model.items); }

std::vector<int> TranscriptView::lineRuns(int index) const {
    return m_layout.lineRuns(m_model.editing.document, m_model.items, index);
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Height changes are ignored: they do not move a line break, and fitHeight causes them itself,
    // so answering them would start a new layout from within the last one.
    if (std::abs(event->size().width() - event->oldSize().width()) > 0) relayout();
}

void TranscriptView::scrollRectIntoView(const QRectF& rect) {
    auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!scroll) return;
    const QRect r = rect.toAlignedRect();
    // ensureVisible takes a centre and margins, so half the size goes to each side: a width of 100
    // asks for 51 left and right, with one pixel to cover the halving.
    scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
}

void TranscriptView::scrollCaretIntoView(double dx, double dy) {
    if (const auto rect = caretRect(m_model.editing.caret)) scrollRectIntoView(rect->adjusted(-dx, -dy, dx, dy));
}

void TranscriptView::selectionChanged() {
    m_caretShown = true;
    const bool collapsed = m_model.editing.anchor == m_model.editing.caret;
    if (hasFocus() && collapsed) {
        // Starting a running timer restarts its interval. With the caret just set to shown, it
        // stays solid for a full 530 ms after each move instead of vanishing while it travels.
        m_blink->start();
    } else {
        m_blink->stop();
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent event(this, m_model.editing.caret);
        QAccessible::updateAccessibility(&event);
    }
    updateAccessibilitySelection();
}

void TranscriptView::beep() { QApplication::beep(); }

// Paints from back to front: background, fills, marks, text, and the caret last. The fills have to
// come before the words, or they would tint the letters.
void TranscriptView::paintEvent(QPaintEvent* event) {
    const std::vector<QRectF>& rects = m_layout.rects();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dirty = event->rect();
    const QColor background = ui::EditorColors::background().resolve(this);
    const QColor accent = ui::EditorColors::accent().resolve(this);
    const QColor secondary = ui::TextColors::secondary(this);
    const QColor tertiary = ui::TextColors::tertiary(this);
    const bool dark = ui::is_dark_appearance(this);
    painter.fillRect(dirty.intersected(rect()), background);
    if (!m_snapshot || m_snapshot->project.main.empty()) {
        painter.setPen(ui::TextColors::label(this));
        painter.setFont(transcript_sized_font(19, QFont::Medium));
        painter.drawText(QRectF(28, 38, width() - 56, 28), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Drop or paste a video to start."));
        painter.setPen(secondary);
        painter.setFont(transcript_sized_font(14));
        painter.drawText(QRectF(28, 73, width() - 56, 25), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Your words become the edit."));
    }
    if (m_dropMarked) {
        QPen dashed(accent, 1.5, Qt::CustomDashLine);
        // Qt counts dashes in pen widths, so dividing by 1.5 gives dashes of 5 pixels and gaps of
        // 4.
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        painter.setPen(dashed);
        painter.setBrush(with_alpha(accent, 0.06));
        // The frame follows the part on screen; around the whole view its edges would mostly be
        // scrolled out of sight.
        const QRect visible = visibleRegion().boundingRect();
        painter.drawRoundedRect(QRectF(visible).adjusted(10, 10, -10, -10), 8, 8);
    }
    if (m_hoverRect && m_hoverRect->intersects(dirty)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::EditorColors::hoverFill().resolve(this));
        painter.drawRoundedRect(*m_hoverRect, 4, 4);
    }
    if (!m_agentMarkedWords.empty()) {
        // Only items the repaint reaches are looked up: blinks and playhead moves repaint often.
        const QRectF reach = highlight_reach(dirty);
        std::vector<QRectF> marked;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i].intersects(reach)) continue;
            if (isAgentMarked(m_model.items[i])) marked.push_back(rects[i]);
        }
        // Linux offers no Increase Contrast setting to follow.
        fill_highlights(painter, marked, dirty, with_alpha(accent, AgentChangeMarks::wordFill(dark, false).fraction));
    }
    // Focus alone is not enough, since a widget may keep it in a window that is not active; the
    // selection is then drawn in the palette's inactive colour.
    const bool focused = hasFocus() && window()->isActiveWindow();
    fill_highlights(painter, characterRangeRects(m_model.editing.selection()), dirty,
                    focused ? with_alpha(accent, 0.18) : palette().color(QPalette::Inactive, QPalette::Highlight));
    if (!m_highlightedAtoms.empty()) {
        const QRectF reach = highlight_reach(dirty);
        std::vector<QRectF> lit;
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (rects[i].intersects(reach) && std::ranges::any_of(m_model.items[i].atomIds, [&](const std::string& a) {
                    return m_highlightedAtoms.contains(a);
                }))
                lit.push_back(rects[i]);
        // The tint is translucent, so a highlighted word inside the selection still shows the
        // selection beneath.
        fill_highlights(painter, lit, dirty, with_alpha(accent, 0.28));
    }
    for (const TranscriptBand& band : m_model.editing.bands) {
        const QRectF r(11, band.top, 3, band.bottom - band.top);
        if (band.top >= band.bottom || !r.intersects(dirty)) continue;
        // The mask keeps the tone between 0 and 7, so tone 9 is drawn as 1.
        const ClipColor c = clip_stroke_color(band.tone & 7, dark);
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)));
        painter.drawRoundedRect(r, 1.5, 1.5);
    }
    painter.setFont(transcript_heading_font());
    painter.setPen(secondary);
    for (const auto& [title, r] : m_layout.headings())
        if (r.intersects(dirty)) painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!m_model.editing.cueStarts.empty()) {
        // A mark stands up to 6.75 pixels left of its word, so a word just right of the dirty area
        // may still have its mark inside it.
        const QRectF reach = dirty.adjusted(-8, 0, 8, 0);
        painter.setPen(Qt::NoPen);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i].intersects(reach)) continue;
            // Three answers: no value means no cue starts here, true draws the thick accent bar,
            // false the thin line.
            const std::optional<bool> byBreak = m_model.editing.cueStarts.find(m_model.items[i].id);
            if (!byBreak) continue;
            const QRectF& r = rects[i];
            // At the start of a line the mark can stand 6 away in the margin, from 24 to 18;
            // within a line it moves just 3.5, from 100 to 96.5, to stay close to its own word.
            const qreal x = r.left() <= 24.5 ? r.left() - 6 : r.left() - 3.5;
            if (*byBreak) {
                painter.setBrush(with_alpha(accent, 0.85));
                painter.drawRoundedRect(QRectF(x - 0.75, r.top() + 5, 1.5, 20), 0.75, 0.75);
            } else {
                painter.fillRect(QRectF(x - 0.5, r.top() + 9, 1, 12), tertiary);
            }
        }
    }
    painter.setFont(transcript_sized_font(14));
    painter.setPen(secondary);
    for (const auto& [text, r] : m_layout.messages())
        if (r.intersects(dirty)) painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
    paintItems(painter, dirty);
    m_caretDrawn = QRectF();
    if (const auto caret = caretRect(m_model.editing.caret); caret && hasFocus() &&
                                                             m_model.editing.anchor == m_model.editing.caret &&
                                                             m_snapshot && !m_snapshot->project.main.empty()) {
        // Kept even when the blink hides the caret or the repaint misses it, since the next tick
        // needs the place to bring it back.
        m_caretDrawn = *caret;
        if (m_caretShown && caret->intersects(dirty)) painter.fillRect(*caret, accent);
    }
}

void TranscriptView::paintItems(QPainter& painter, const QRectF& dirty) {
    const std::vector<QRectF>& rects = m_layout.rects();
    if (rects.empty()) return;
    const QColor accent = ui::EditorColors::accent().resolve(this);
    const QColor label = ui::TextColors::label(this);
    const QColor secondary = ui::TextColors::secondary(this);
    const QColor tertiary = ui::TextColors::tertiary(this);
    const QColor chip = ui::EditorColors::pauseFill().resolve(this);
    const std::optional<CaptionDraft>& draft = m_model.editing.draft;
    // Item tops rise along the text: the first item that can reach the dirty area is found by halving, and the
    // walk stops at the first item below it.
    const auto first = std::ranges::lower_bound(rects, dirty.top() - 320, {}, [](const QRectF& r) { return r.top(); });
    // The walk starts 320 above the dirty area because a tall wrapped item may begin above it and
    // still reach in: with the area at 1000, the first top of 680 or more is where it starts.
    for (auto it = first; it != rects.end() && it->top() <= dirty.bottom(); ++it) {
        const QRectF& r = *it;
        if (!r.intersects(dirty)) continue;
        const std::size_t i = static_cast<std::size_t>(it - rects.begin());
        const model::TranscriptElement& e = m_model.items[i];
        if (e.kind == "word") {
            // The end is exclusive: when one word ends at 2.0 and the next begins there, a
            // playhead at 2.0 lights the second alone.
            const bool playing =
                m_model.playhead >= e.timeline.start.seconds() && m_model.playhead < e.timeline.end.seconds();
            // A draft may cover several words, and the one with its first id carries its
            // underlines. The draft must have at least one id.
            const bool isDraft = draft && draft->ids.front() == e.id;
            // Empty text marks a word hidden from the captions. During a draft it may be empty for
            // a moment, and it is not struck then.
            const bool hidden = e.text.empty() && !isDraft;
            const bool cutting = m_pendingCuts.contains(e.id);
            const QString text = qt(m_model.displayText(e));
            QFont font = wordFont();
            font.setStrikeOut(hidden || cutting);
            QTextLayout layout(text, font);
            QList<QTextLayout::FormatRange> formats;
            if (isDraft) {
                QTextCharFormat dotted;
                dotted.setUnderlineStyle(QTextCharFormat::DotLine);
                dotted.setUnderlineColor(accent);
                formats.append({0, static_cast<int>(text.size()), dotted});
                // A marked range that reaches past the displayed text is left out rather than cut
                // short.
                if (draft->marked && draft->marked->end() <= text.size()) {
                    QTextCharFormat thick;
                    thick.setUnderlineStyle(QTextCharFormat::SingleUnderline);
                    thick.setUnderlineColor(label);
                    thick.setFontWeight(QFont::DemiBold);
                    formats.append({draft->marked->location, draft->marked->length, thick});
                }
            }
            layout.setFormats(formats);
            QTextOption option;
            // Lets a word wider than its rectangle break between any two letters instead of
            // running out of it.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal height = 0;
            // createLine returns an invalid line once the text is used up, which ends the loop;
            // each line is put below the last by adding up the heights.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(r.width());
                line.setPosition(QPointF(0, height));
                height += line.height();
            }
            layout.endLayout();
            // A pending cut outranks playback, and playback outranks hiding, so a hidden word
            // being spoken is drawn in the accent colour but still struck.
            painter.setPen(cutting ? tertiary : playing ? accent : hidden ? tertiary : label);
            layout.draw(&painter, QPointF(r.left(), r.top() + 3));
            if (e.partial)
                painter.fillRect(QRectF(r.left(), r.bottom() - 2, std::min(r.width(), qreal(12)), 1), tertiary);
            continue;
        }
        const QRectF c(r.left(), r.top() + 6, r.width(), 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(chip);
        painter.drawRoundedRect(c, 4, 4);
        // Selected cut passages and selected pauses are kept in different sets, so the two are
        // asked separately.
        if (m_model.selectedDeletedIDs.contains(e.id) || (e.kind == "pause" && m_model.selectedIDs.contains(e.id))) {
            painter.setBrush(with_alpha(accent, 0.25));
            painter.drawRoundedRect(c, 4, 4);
        }
        if (e.kind == "pause") {
            painter.fillRect(QRectF(c.left() + 4, c.top() + 5, 2, 10), secondary);
            painter.fillRect(QRectF(c.right() - 6, c.top() + 5, 2, 10), secondary);
            double length = e.source.end.seconds() - e.source.start.seconds();
            if (length > 0) {
                // During a drag the label follows the dragged edge while the item keeps its old
                // times. For a pause from 3.0 to 5.0, the left edge at 3.5 shows 1.5s and the
                // right edge at 4.2 shows 1.2s.
                if (m_pauseDrag && m_pauseDrag->element.id == e.id)
                    length = m_pauseDrag->edge == "left" ? e.source.end.seconds() - m_pauseDrag->value
                                                         : m_pauseDrag->value - e.source.start.seconds();
                painter.setPen(secondary);
                painter.setFont(transcript_sized_font(10));
                painter.drawText(c.adjusted(10, 3, -10, -3), Qt::AlignCenter, QString::asprintf("%.1fs", length));
            }
            continue;
        }
        // Words and pauses have left the loop by now; what remains is drawn as a struck label on
        // its chip.
        QFont font = transcript_deleted_font();
        font.setStrikeOut(true);
        painter.setFont(font);
        painter.setPen(tertiary);
        const QRectF inner = c.adjusted(6, 2, -6, -2);
        // The label is shortened with an ellipsis to the chip's inner width, as drawText would not
        // shorten it by itself.
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(transcript_chip_label(e), Qt::ElideRight, inner.width()));
    }
}

}  // namespace tessary::app
