/*
 * Keeps the transcript view's height and scroll position in step with its layout. The scroll area
 * is looked up through the view's parents at each use, so nothing here goes stale when the view is
 * put into another one. A heading asked for too early is held as a clip id and tried again on each
 * call of revealPendingHeading, until it is found, replaced by another or forgotten.
 */
#include "TessaryApp/transcript/transcript_scrolling.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QScrollArea>
#include <QWidget>

#include "TessaryApp/transcript/models/transcript_editing.hpp"
#include "TessaryApp/transcript/transcript_layout.hpp"
#include "TessaryApp/transcript/transcript_word_marks.hpp"

namespace tessary::app {

TranscriptScrolling::TranscriptScrolling(QWidget& view, const TranscriptLayout& layout, const TranscriptEditing& model,
                                         const TranscriptWordMarks& marks)
    : m_view(view), m_layout(layout), m_model(model), m_marks(marks) {}

QScrollArea* TranscriptScrolling::scrollArea() const {
    // The view is the scroll area's widget, inside its viewport.
    QWidget* viewport = m_view.parentWidget();
    return qobject_cast<QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
}

void TranscriptScrolling::fitHeight() {
    const QScrollArea* scroll = scrollArea();
    const qreal visible = scroll ? scroll->viewport()->height() : 200;
    // Text ending at 410.2 in a viewport 300 high gives ceil(442.2) = 443; a short text gets the
    // viewport's height.
    const int target = static_cast<int>(std::ceil(std::max(visible, m_layout.contentBottom() + 32)));
    if (m_view.minimumHeight() != target) m_view.setMinimumHeight(target);
}

void TranscriptScrolling::revealHeading(std::string clipId) {
    m_pendingReveal = std::move(clipId);
    revealPendingHeading();
}

void TranscriptScrolling::revealPendingHeading() {
    if (!m_pendingReveal) return;
    const std::vector<std::string>& clips = m_layout.headingClipIDs();
    const auto found = std::ranges::find(clips, *m_pendingReveal);
    if (found == clips.end()) return;  // not laid out yet: a later layout reveals it
    // Cleared once found, so that later layouts do not pull the reader back to this heading.
    m_pendingReveal.reset();
    const QRectF& r = m_layout.headings()[static_cast<std::size_t>(found - clips.begin())].second;
    const qreal visible = m_view.visibleRegion().isEmpty() ? 160 : m_view.visibleRegion().boundingRect().height();
    // Starts 12 above the heading, though never above the view's top, and asks for up to 160 of
    // height so that some text below the heading shows too.
    scrollRectIntoView(QRectF(0, std::max(r.top() - 12, qreal(0)), 1, std::min(visible, qreal(160))));
}

void TranscriptScrolling::scrollToHighlight() {
    const std::vector<QRectF>& rects = m_layout.rects();
    std::optional<QRectF> first;
    // The rects and the model's items share their index. The test is strict, so of two marked
    // words on one line the earlier item wins.
    for (std::size_t i = 0; i < rects.size(); ++i)
        if ((!first || rects[i].top() < first->top()) &&
            std::ranges::any_of(m_model.items[i].atomIds,
                                [&](const std::string& a) { return m_marks.highlightedAtoms().contains(a); }))
            first = rects[i];
    if (first) scrollRectIntoView(first->adjusted(0, -40, 0, 40));
}

void TranscriptScrolling::scrollRectIntoView(const QRectF& rect) {
    QScrollArea* scroll = scrollArea();
    if (!scroll) return;
    const QRect r = rect.toAlignedRect();
    // ensureVisible takes a point and the margins around it, so half the size goes to each side,
    // plus 1 for what the integer division drops.
    scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
}

}  // namespace tessary::app
