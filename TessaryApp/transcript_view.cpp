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
#include "TessaryApp/transcript_view_accessibility.hpp"
#include "TessaryApp/view-models/agent_change_marks.hpp"
#include "TessaryApp/view-models/clip_colors.hpp"
#include "TessaryApp/view-models/transcript_text.hpp"

namespace tessary::app {
namespace {

constexpr qreal kMargin = 24;

const QFont& deletedFont() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSizeF(13);
        return f;
    }();
    return font;
}

const QFont& headingFont() {
    static const QFont font = [] {
        QFont f = QApplication::font();
        f.setPointSizeF(11);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

QFont sized_font(qreal size, QFont::Weight weight = QFont::Normal) {
    QFont f = QApplication::font();
    f.setPointSizeF(size);
    f.setWeight(weight);
    return f;
}

// A cut passage's chip: its words, "…" when none, cut short past 40 characters.
QString chipLabel(const model::TranscriptElement& element) {
    const std::u16string text = to_utf16(element.text);
    if (text.empty()) return QStringLiteral("…");
    if (grapheme_count(text) <= 40) return qt(text);
    int end = 0;
    for (int n = 0; n < 38; ++n) end = composed_character(text, end).end();
    return qt(std::u16string_view(text).substr(0, static_cast<std::size_t>(end))).trimmed() + QStringLiteral("…");
}

QColor with_alpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// How far past the dirty rectangle a highlight's rounded rectangle may reach.
QRectF highlight_reach(const QRectF& dirty) { return dirty.adjusted(-4, -2, 4, 2); }

void fill_highlights(QPainter& painter, const std::vector<QRectF>& rects, const QRectF& dirty, const QColor& fill) {
    const QRectF reach = highlight_reach(dirty);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (const QRectF& r : rects)
        if (r.intersects(reach)) painter.drawRoundedRect(r.adjusted(-1.5, 1, 1.5, -1), 4, 4);
}

}  // namespace

const QFont& TranscriptView::wordFont() {
    static const QFont font = sized_font(19);
    return font;
}

TranscriptView::TranscriptView(QWidget* parent) : FileDropView(parent), m_blink(new QTimer(this)) {
    install_transcript_accessibility();  // before anything asks for this view's interface
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setAccessibleName(QStringLiteral("Transcript"));
    setAccessibleDescription(QStringLiteral(
        "Edit like a document. Typing changes only the captions. Select whole words and press Delete to cut them "
        "from the video. Return starts a new caption. Select across deleted words and press Return to restore "
        "them. Shift-Command-H hides words from captions only."));
    m_blink->setInterval(530);
    connect(m_blink, &QTimer::timeout, this, [this] {
        m_caretShown = !m_caretShown;
        if (!m_caretDrawn.isEmpty()) update(m_caretDrawn.toAlignedRect().adjusted(-1, -1, 1, 1));
    });
    setMinimumHeight(89);
}

TranscriptView::~TranscriptView() {
    clearCorrection();
    closePopover();
    dropAccessibleElements();
}

void TranscriptView::setSnapshot(editor::SnapshotPtr snapshot) {
    const editor::SnapshotPtr previous = std::exchange(m_snapshot, snapshot);
    if ((previous == nullptr) != (snapshot == nullptr) || (previous && previous->project.id != snapshot->project.id)) {
        // Another project: its clips are not the ones a pending reveal or a heading rename meant.
        m_pendingReveal.reset();
        if (m_renamer) m_renamer->cancel();
    }
    const bool sameRevision =
        (!previous && !snapshot) || (previous && snapshot && previous->project.id == snapshot->project.id &&
                                     previous->project.revision == snapshot->project.revision);
    if (!sameRevision) {
        m_pauseDrag.reset();
        m_selectionAnchorID.reset();
        m_pendingDeletedClick.reset();
    }
    m_model.setSnapshot(std::move(snapshot));
    settlePendingPauseSeek();
}

TranscriptView::Preparation TranscriptView::prepare(editor::SnapshotPtr snapshot, const QFont& font) {
    std::vector<std::pair<std::u16string, qreal>> widths;
    if (snapshot) {
        // Each distinct text once: a long transcript repeats a few thousand words tens of thousands of times.
        std::unordered_set<std::string_view> texts;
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
    Preparation prepared = prepareEdit(std::move(snapshot));
    prepared.widths = std::move(widths);
    return prepared;
}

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
    prepared.rects.resize(prepared.transcript.ordered.size());
    return prepared;
}

void TranscriptView::adopt(Preparation prepared) {
    for (auto& [text, width] : prepared.widths) m_widthCache.emplace(std::move(text), width);
    m_preparedRects = std::move(prepared.rects);
    m_model.adopt(std::move(prepared.transcript));
}

void TranscriptView::relayout() {
    m_measuredContent = -1;  // measures every item again
    m_model.relayout();
}

void TranscriptView::setSelectedIDs(std::set<std::string> ids) {
    m_model.selectedIDs = std::move(ids);
    if (!m_model.isSelecting) m_model.selectSelectedItems();
    update();
}

void TranscriptView::setPlayhead(double seconds) {
    if (seconds == m_model.playhead) return;
    m_model.setPlayhead(seconds);
}

void TranscriptView::setHighlightedAtoms(std::set<std::string> atoms) {
    m_highlightedAtoms = std::move(atoms);
    update();
}

void TranscriptView::setAgentMarkedWords(std::set<std::string> keys) {
    if (keys == m_agentMarkedWords) return;
    m_agentMarkedWords = std::move(keys);
    update();
    rebuildAccessibility();  // marked words are described as changed by the agent
}

void TranscriptView::showPendingCut(const std::vector<std::string>& ids) {
    m_pendingCuts.insert(ids.begin(), ids.end());
    updateItems(ids);
}

void TranscriptView::endPendingCut(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
        if (const auto found = m_pendingCuts.find(id); found != m_pendingCuts.end()) m_pendingCuts.erase(found);
    updateItems(ids);
}

void TranscriptView::updateItems(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    // One pass over the items, not the lookup by id: that index is made anew after every layout, so each cut
    // (struck at once, then answered after a new snapshot) would hash every item of a long transcript twice on
    // the way to its repaint. A few ids are compared as they are; a long selection's go in a set first.
    constexpr std::size_t kCompared = 8;
    std::unordered_set<std::string_view> wanted;
    if (ids.size() > kCompared) wanted.insert(ids.begin(), ids.end());
    const std::size_t laidOut = std::min(m_rects.size(), m_model.items.size());
    for (std::size_t i = 0; i < laidOut; ++i) {
        const std::string& id = m_model.items[i].id;
        if (ids.size() > kCompared ? wanted.contains(id) : std::ranges::find(ids, id) != ids.end())
            update(m_rects[i].toAlignedRect());
    }
}

std::size_t TranscriptView::TextHash::operator()(std::u16string_view text) const noexcept {
    return std::hash<std::u16string_view>{}(text);
}

qreal TranscriptView::wordWidth(std::u16string_view text) const {
    // Looked up without making a QString: a long transcript repeats a few thousand words tens of thousands of times.
    if (const auto found = m_widthCache.find(text); found != m_widthCache.end()) return found->second;
    static const QFontMetricsF metrics(wordFont());
    const qreal width = metrics.horizontalAdvance(qt(text));
    m_widthCache.emplace(text, width);
    return width;
}

// Places headings, items and messages clip by clip; the model has already ordered the items by clip.
void TranscriptView::itemsLaidOut() {
    const TranscriptItems& items = m_model.items;
    std::vector<QRectF> room = std::exchange(m_preparedRects, {});
    if (room.size() != items.size()) room = std::vector<QRectF>(items.size());
    const std::vector<QRectF> previous = std::exchange(m_rects, std::move(room));
    m_headings.clear();
    m_headingAssetIDs.clear();
    m_headingClipIDs.clear();
    m_messages.clear();
    m_model.editing.bands.clear();
    const qreal width = layoutWidth();
    const qreal content = contentWidth();
    // An item that kept its room keeps its measured size: placing is arithmetic, measuring is what costs.
    const TranscriptEditing::LayoutReuse& reuse = m_model.layoutReuse();
    const bool keepSizes =
        m_measuredContent == content && reuse.sameAs.size() == items.size() && reuse.previousCount == previous.size();
    const auto sizeOf = [&](std::size_t i) {
        const int same = keepSizes ? reuse.sameAs[i] : -1;
        return same >= 0 ? previous[static_cast<std::size_t>(same)].size() : itemSize(items[i], content);
    };
    m_measuredContent = content;
    // Each item's kind and clip are read from the document's runs when it has one for each item: a long
    // transcript's elements lie far apart in memory, its runs side by side.
    const std::vector<TranscriptDocument::Run>& runs = m_model.editing.document.runs();
    const bool byRuns = runs.size() == items.size();
    qreal y = kMargin;
    qreal lineHeight = 33;
    if (m_snapshot && !m_snapshot->renderPlan.transcriptParts().clips.empty()) {
        const std::vector<model::RenderClip>& clips = m_snapshot->renderPlan.transcriptParts().clips;
        const std::map<std::string, std::int64_t> colors = clipColorIndices(clips);
        const qreal spacing = wordSpacing();
        qreal x = kMargin;
        qreal bandTop = 0;
        std::int64_t tone = 0;
        std::size_t next = 0;
        const auto bandBottom = [&] { return x > kMargin ? y + lineHeight - 4 : y - 8; };
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const model::RenderClip& clip = clips[c];
            if (c > 0) m_model.editing.bands.push_back({tone, bandTop, bandBottom()});
            qreal headingTop = x > kMargin ? y + lineHeight : y;
            if (!m_headings.empty()) headingTop += 25;
            x = kMargin;
            const auto asset = std::ranges::find_if(m_snapshot->project.assets,
                                                    [&](const model::Asset& a) { return a.id == clip.assetId; });
            const QString title = asset != m_snapshot->project.assets.end()
                                      ? qt(m_snapshot->project.displayTitle(*asset))
                                      : QStringLiteral("Clip");
            m_headings.push_back({title, QRectF(kMargin, headingTop, content, 18)});
            m_headingAssetIDs.push_back(asset != m_snapshot->project.assets.end() ? asset->id : std::string());
            m_headingClipIDs.push_back(clip.id);
            const auto color = colors.find(clip.id);
            tone = color != colors.end() ? color->second : 0;
            y = headingTop + 31;
            lineHeight = 33;
            const std::size_t first = next;
            const auto place = [&](const QSizeF& size, bool word) {
                if (x > kMargin && x + size.width() > width - kMargin) {
                    y += lineHeight;
                    x = kMargin;
                    lineHeight = 33;
                }
                m_rects[next] = QRectF(QPointF(x, y), size);
                x += size.width() + (word ? spacing : 7);
                lineHeight = std::max(lineHeight, size.height() + 3);
            };
            if (byRuns) {
                for (; next < items.size() && runs[next].segmentId == clip.id; ++next)
                    place(sizeOf(next), runs[next].kind == TranscriptDocument::Kind::word);
            } else {
                for (; next < items.size() && items[next].segmentId == clip.id; ++next)
                    place(sizeOf(next), items[next].kind == "word");
            }
            if (next == first) {
                QString message;
                if (asset != m_snapshot->project.assets.end() && asset->kind == "image") {
                    message = QStringLiteral("Photo clip");
                } else if (const auto status = statuses.find(clip.assetId); status != statuses.end()) {
                    message = qt(status->second);
                } else if (asset != m_snapshot->project.assets.end() && asset->hasAudio) {
                    message = QStringLiteral("Preparing captions…");
                } else {
                    message = QStringLiteral("No audio in this clip");
                }
                const qreal inset = message.endsWith(QStringLiteral("…")) ? 22 : 0;
                m_messages.push_back({message, QRectF(kMargin + inset, y, content - inset, 24)});
                y += 35;
            }
            bandTop = headingTop + 2;
        }
        m_model.editing.bands.push_back({tone, bandTop, bandBottom()});
    }
    m_contentBottom = y + lineHeight;
    fitHeight();
    updateSpinners();
    m_hoverRect.reset();
    update();
    rebuildAccessibility();
    revealPendingHeading();
}

qreal TranscriptView::layoutWidth() const { return std::max<qreal>(width(), 240); }

qreal TranscriptView::contentWidth() const { return std::max<qreal>(layoutWidth() - 48, 180); }

qreal TranscriptView::wordSpacing() {
    static const qreal spacing = std::ceil(QFontMetricsF(wordFont()).horizontalAdvance(QStringLiteral(" ")));
    return spacing;
}

QSizeF TranscriptView::itemSize(const model::TranscriptElement& e, qreal content) const {
    if (e.kind == "word") {
        const std::u16string text = e.text.empty() ? m_model.displayText(e) : to_utf16(e.text);
        const qreal measured = wordWidth(text);
        if (content >= measured + 1) return {std::max(std::ceil(measured + 1), qreal(4)), 30};
        // A word wider than the column wraps inside its own rectangle.
        const QRectF bound =
            QFontMetricsF(wordFont())
                .boundingRect(QRectF(0, 0, content, 300), Qt::TextWordWrap | Qt::TextWrapAnywhere, qt(text));
        return {content, std::ceil(bound.height()) + 8};
    }
    if (e.kind == "deleted")
        return {std::min(std::ceil(QFontMetricsF(deletedFont()).horizontalAdvance(chipLabel(e))) + 12, content), 30};
    if (e.kind == "pause") return {e.source.end > e.source.start ? qreal(64) : qreal(26), 30};
    return {26, 30};
}

void TranscriptView::fitHeight() {
    const auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    const qreal visible = scroll ? scroll->viewport()->height() : 200;
    const int target = static_cast<int>(std::ceil(std::max(visible, m_contentBottom + 32)));
    if (minimumHeight() != target) setMinimumHeight(target);
}

// Places the changed item's clip again from the line before it (a shorter first word may now fit there) until a
// line starts with the same item at the same place as before: every later line is then unchanged. A clip that
// ends higher or lower moves everything below it by the difference.
void TranscriptView::itemsReplaced(int first, int count) {
    const TranscriptItems& items = m_model.items;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    if (first < 0 || count < 1 || first + count > static_cast<int>(m_rects.size()) ||
        m_rects.size() - at(count - 1) != items.size()) {
        itemsLaidOut();
        return;
    }
    const std::string& clip = items[at(first)].segmentId;
    const int oldSize = static_cast<int>(m_rects.size());
    int clipEnd = first + count;  // in the old numbering
    while (clipEnd < oldSize && items[at(clipEnd - count + 1)].segmentId == clip) ++clipEnd;
    const qreal lastTop = m_rects[at(clipEnd - 1)].top();
    qreal oldBottom = lastTop + 33;
    for (int i = clipEnd - 1; i >= 0 && std::abs(m_rects[at(i)].top() - lastTop) <= 0.5; --i)
        oldBottom = std::max(oldBottom, m_rects[at(i)].bottom() + 3);
    const auto sameLine = [&](int a, int b) { return std::abs(m_rects[at(a)].top() - m_rects[at(b)].top()) <= 0.5; };
    int start = first;
    while (start > 0 && items[at(start - 1)].segmentId == clip && sameLine(start - 1, first)) --start;
    if (start > 0 && items[at(start - 1)].segmentId == clip) {
        const int previous = start - 1;
        while (start > 0 && items[at(start - 1)].segmentId == clip && sameLine(start - 1, previous)) --start;
    }
    m_rects.erase(m_rects.begin() + first + 1, m_rects.begin() + first + count);
    clipEnd -= count - 1;

    const qreal width = layoutWidth();
    const qreal content = contentWidth();
    const qreal spacing = wordSpacing();
    qreal x = kMargin;
    qreal y = m_rects[at(start)].top();
    qreal lineHeight = 33;
    for (int i = start; i < clipEnd; ++i) {
        const model::TranscriptElement& e = items[at(i)];
        const QSizeF size = itemSize(e, content);
        if (x > kMargin && x + size.width() > width - kMargin) {
            y += lineHeight;
            x = kMargin;
            lineHeight = 33;
            const QRectF& before = m_rects[at(i)];
            if (i > first && std::abs(before.top() - y) <= 0.01 && std::abs(before.left() - x) <= 0.01) {
                m_hoverRect.reset();
                update();
                rebuildAccessibility();
                return;
            }
        }
        m_rects[at(i)] = QRectF(QPointF(x, y), size);
        x += size.width() + (e.kind == "word" ? spacing : 7);
        lineHeight = std::max(lineHeight, size.height() + 3);
    }
    const qreal dy = y + lineHeight - oldBottom;
    if (std::abs(dy) > 0.001) {
        // Everything from the clip's old bottom edge down (its band's end, later clips) moves by the difference.
        const qreal edge = oldBottom - 4.5;
        for (std::size_t i = at(clipEnd); i < m_rects.size(); ++i) m_rects[i].translate(0, dy);
        for (auto& [text, r] : m_headings)
            if (r.top() >= edge) r.translate(0, dy);
        for (auto& [text, r] : m_messages)
            if (r.top() >= edge) r.translate(0, dy);
        for (TranscriptBand& band : m_model.editing.bands) {
            if (band.top >= edge) band.top += dy;
            if (band.bottom >= edge) band.bottom += dy;
        }
        m_contentBottom += dy;
        fitHeight();
        updateSpinners();
    }
    m_hoverRect.reset();
    update();
    rebuildAccessibility();
}

void TranscriptView::updateSpinners() {
    std::size_t busy = 0;
    for (const auto& [text, r] : m_messages) {
        if (!text.endsWith(QStringLiteral("…"))) continue;
        if (busy == m_spinners.size()) m_spinners.push_back(new ui::Spinner(this));
        ui::Spinner* spinner = m_spinners[busy++];
        spinner->setGeometry(QRectF(r.left() - 22, r.top() + 3, 14, 14).toRect());
        spinner->start();
    }
    for (std::size_t k = busy; k < m_spinners.size(); ++k) m_spinners[k]->stop();
}

QRectF TranscriptView::headingTitleRect(int heading) const {
    const auto& [title, r] = m_headings[static_cast<std::size_t>(heading)];
    static const QFontMetricsF metrics(headingFont());
    const qreal width = std::min(std::max(std::ceil(metrics.horizontalAdvance(title)) + 8, qreal(40)), r.width() + 4);
    return QRectF(r.left() - 4, r.top() - 2, width, r.height() + 4);
}

std::optional<int> TranscriptView::headingIndex(QPointF point) const {
    if (!onRenameAsset) return std::nullopt;
    for (int i = 0; i < static_cast<int>(m_headings.size()); ++i)
        if (canRenameHeading(i) && headingTitleRect(i).contains(point)) return i;
    return std::nullopt;
}

std::optional<ui::CalmTipContent> TranscriptView::calm_tip_content(QPoint point) const {
    const std::optional<int> heading = headingIndex(point);
    if (!heading) return std::nullopt;
    return ui::CalmTipContent{QStringLiteral("Click to rename"), headingTitleRect(*heading).toAlignedRect()};
}

void TranscriptView::revealHeading(std::string clipId) {
    m_pendingReveal = std::move(clipId);
    revealPendingHeading();
}

void TranscriptView::revealPendingHeading() {
    if (!m_pendingReveal) return;
    const auto found = std::ranges::find(m_headingClipIDs, *m_pendingReveal);
    if (found == m_headingClipIDs.end()) return;  // not laid out yet: a later layout reveals it
    m_pendingReveal.reset();
    const QRectF& r = m_headings[static_cast<std::size_t>(found - m_headingClipIDs.begin())].second;
    const qreal visible = visibleRegion().isEmpty() ? 160 : visibleRegion().boundingRect().height();
    scrollRectIntoView(QRectF(0, std::max(r.top() - 12, qreal(0)), 1, std::min(visible, qreal(160))));
}

void TranscriptView::scrollToHighlight() {
    std::optional<QRectF> first;
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if ((!first || m_rects[i].top() < first->top()) &&
            std::ranges::any_of(m_model.items[i].atomIds,
                                [&](const std::string& a) { return m_highlightedAtoms.contains(a); }))
            first = m_rects[i];
    if (first) scrollRectIntoView(first->adjusted(0, -40, 0, 40));
}

std::optional<int> TranscriptView::itemIndex(QPointF point) const {
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].adjusted(-3, -2, 3, 2).contains(point)) return static_cast<int>(i);
    if (m_rects.empty()) return std::nullopt;
    std::optional<int> best;
    qreal bestScore = 0;
    for (std::size_t i = 0; i < m_rects.size(); ++i) {
        const QPointF middle = m_rects[i].center();
        const qreal score = std::abs(middle.y() - point.y()) * 10 + std::abs(middle.x() - point.x());
        if (!best || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

std::optional<std::pair<qreal, int>> TranscriptView::caretX(int index) const {
    const TranscriptDocument& document = m_model.editing.document;
    std::optional<int> r = document.runIndex(index);
    if (!r) r = document.runIndex(document.validCaret(index));
    if (!r || *r >= static_cast<int>(m_rects.size())) return std::nullopt;
    const TranscriptDocument::Run& run = document.runs()[static_cast<std::size_t>(*r)];
    const QRectF& rect = m_rects[static_cast<std::size_t>(*r)];
    if (run.kind != TranscriptDocument::Kind::word)
        return std::pair{index > run.range.location ? rect.right() : rect.left(), *r};
    const int length = std::clamp(index - run.range.location, 0, run.range.length);
    return std::pair{rect.left() + std::ceil(wordWidth(document.text({run.range.location, length}))), *r};
}

std::optional<QRectF> TranscriptView::caretRect(int index) const {
    const auto x = caretX(index);
    if (!x) return std::nullopt;
    const QRectF& rect = m_rects[static_cast<std::size_t>(x->second)];
    return QRectF(x->first - 1, rect.top() + 4, 2, std::min(rect.height() - 6, qreal(25)));
}

int TranscriptView::characterIndex(QPointF point) const {
    const std::optional<int> i = itemIndex(point);
    const TranscriptDocument& document = m_model.editing.document;
    if (!i || *i >= static_cast<int>(document.runs().size())) return 0;
    const TranscriptDocument::Run& run = document.runs()[static_cast<std::size_t>(*i)];
    const QRectF& rect = m_rects[static_cast<std::size_t>(*i)];
    if (run.kind != TranscriptDocument::Kind::word)
        return point.x() < rect.center().x() ? run.range.location : run.range.end();
    int best = run.range.location;
    qreal bestDistance = -1;
    for (int p = run.range.location;;) {
        if (const auto x = caretX(p)) {
            const qreal distance = std::abs(x->first - point.x());
            if (bestDistance < 0 || distance < bestDistance) {
                best = p;
                bestDistance = distance;
            }
        }
        if (p >= run.range.end()) break;
        p = document.composedEnd(p);
    }
    return best;
}

std::vector<QRectF> TranscriptView::characterRangeRects(TextRange range) const {
    std::vector<QRectF> result;
    const TranscriptDocument& document = m_model.editing.document;
    if (range.length <= 0 || document.runs().empty()) return result;
    const auto& runs = document.runs();
    auto run = std::ranges::lower_bound(runs, range.location, {},
                                        [](const TranscriptDocument::Run& r) { return r.range.end(); });
    for (; run != runs.end() && run->range.location <= range.end(); ++run) {
        const bool touches =
            intersection(run->range, range).length > 0 ||
            (run->range.length == 0 && run->range.location >= range.location && run->range.location < range.end());
        if (!touches || run->item >= static_cast<int>(m_rects.size())) continue;
        QRectF rect = m_rects[static_cast<std::size_t>(run->item)];
        if (run->kind == TranscriptDocument::Kind::word) {
            const auto from = caretX(std::max(range.location, run->range.location));
            const auto to = caretX(std::min(run->range.end(), range.end()));
            if (from && to)
                rect = QRectF(from->first, rect.top(), std::max(to->first - from->first, qreal(2)), rect.height());
        }
        if (!result.empty() && std::abs(result.back().top() - rect.top()) <= 0.5) {
            result.back() = result.back().united(rect);
        } else {
            result.push_back(rect);
        }
    }
    return result;
}

std::vector<qreal> TranscriptView::lineTops() const {
    std::vector<qreal> tops;
    for (std::size_t i = 0; i < m_rects.size(); ++i) {
        if (m_model.items[i].kind == "deleted") continue;
        const qreal top = m_rects[i].top();
        if (tops.empty() || std::abs(tops.back() - top) > 0.5) tops.push_back(top);
    }
    return tops;
}

std::vector<int> TranscriptView::lineRuns(int index) const {
    const TranscriptDocument& document = m_model.editing.document;
    std::optional<int> r = document.runIndex(index);
    if (!r) r = document.runIndex(document.validCaret(index));
    if (!r || *r >= static_cast<int>(m_rects.size())) return {};
    const qreal top = m_rects[static_cast<std::size_t>(*r)].top();
    std::vector<int> runs;
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (m_model.items[i].kind != "deleted" && std::abs(m_rects[i].top() - top) <= 0.5)
            runs.push_back(static_cast<int>(i));
    return runs;
}

void TranscriptView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (std::abs(event->size().width() - event->oldSize().width()) > 0) relayout();
}

void TranscriptView::scrollRectIntoView(const QRectF& rect) {
    auto* scroll = qobject_cast<QScrollArea*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (!scroll) return;
    const QRect r = rect.toAlignedRect();
    scroll->ensureVisible(r.center().x(), r.center().y(), r.width() / 2 + 1, r.height() / 2 + 1);
}

void TranscriptView::scrollCaretIntoView(double dx, double dy) {
    if (const auto rect = caretRect(m_model.editing.caret)) scrollRectIntoView(rect->adjusted(-dx, -dy, dx, dy));
}

void TranscriptView::selectionChanged() {
    m_caretShown = true;
    const bool collapsed = m_model.editing.anchor == m_model.editing.caret;
    if (hasFocus() && collapsed) {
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

void TranscriptView::paintEvent(QPaintEvent* event) {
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
        painter.setFont(sized_font(19, QFont::Medium));
        painter.drawText(QRectF(28, 38, width() - 56, 28), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Drop or paste a video to start."));
        painter.setPen(secondary);
        painter.setFont(sized_font(14));
        painter.drawText(QRectF(28, 73, width() - 56, 25), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Your words become the edit."));
    }
    if (m_dropMarked) {
        QPen dashed(accent, 1.5, Qt::CustomDashLine);
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        painter.setPen(dashed);
        painter.setBrush(with_alpha(accent, 0.06));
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
        for (std::size_t i = 0; i < m_rects.size(); ++i) {
            if (!m_rects[i].intersects(reach)) continue;
            if (isAgentMarked(m_model.items[i])) marked.push_back(m_rects[i]);
        }
        // Linux offers no Increase Contrast setting to follow.
        fill_highlights(painter, marked, dirty, with_alpha(accent, AgentChangeMarks::wordFill(dark, false).fraction));
    }
    const bool focused = hasFocus() && window()->isActiveWindow();
    fill_highlights(painter, characterRangeRects(m_model.editing.selection()), dirty,
                    focused ? with_alpha(accent, 0.18) : palette().color(QPalette::Inactive, QPalette::Highlight));
    if (!m_highlightedAtoms.empty()) {
        const QRectF reach = highlight_reach(dirty);
        std::vector<QRectF> lit;
        for (std::size_t i = 0; i < m_rects.size(); ++i)
            if (m_rects[i].intersects(reach) &&
                std::ranges::any_of(m_model.items[i].atomIds,
                                    [&](const std::string& a) { return m_highlightedAtoms.contains(a); }))
                lit.push_back(m_rects[i]);
        fill_highlights(painter, lit, dirty, with_alpha(accent, 0.28));
    }
    for (const TranscriptBand& band : m_model.editing.bands) {
        const QRectF r(11, band.top, 3, band.bottom - band.top);
        if (band.top >= band.bottom || !r.intersects(dirty)) continue;
        const ClipColor c = clip_stroke_color(band.tone & 7, dark);
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue)));
        painter.drawRoundedRect(r, 1.5, 1.5);
    }
    painter.setFont(headingFont());
    painter.setPen(secondary);
    for (const auto& [title, r] : m_headings)
        if (r.intersects(dirty)) painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, title);
    if (!m_model.editing.cueStarts.empty()) {
        const QRectF reach = dirty.adjusted(-8, 0, 8, 0);
        painter.setPen(Qt::NoPen);
        for (std::size_t i = 0; i < m_rects.size(); ++i) {
            if (!m_rects[i].intersects(reach)) continue;
            const std::optional<bool> byBreak = m_model.editing.cueStarts.find(m_model.items[i].id);
            if (!byBreak) continue;
            const QRectF& r = m_rects[i];
            const qreal x = r.left() <= 24.5 ? r.left() - 6 : r.left() - 3.5;
            if (*byBreak) {
                painter.setBrush(with_alpha(accent, 0.85));
                painter.drawRoundedRect(QRectF(x - 0.75, r.top() + 5, 1.5, 20), 0.75, 0.75);
            } else {
                painter.fillRect(QRectF(x - 0.5, r.top() + 9, 1, 12), tertiary);
            }
        }
    }
    painter.setFont(sized_font(14));
    painter.setPen(secondary);
    for (const auto& [text, r] : m_messages)
        if (r.intersects(dirty)) painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, text);
    paintItems(painter, dirty);
    m_caretDrawn = QRectF();
    if (const auto caret = caretRect(m_model.editing.caret); caret && hasFocus() &&
                                                             m_model.editing.anchor == m_model.editing.caret &&
                                                             m_snapshot && !m_snapshot->project.main.empty()) {
        m_caretDrawn = *caret;
        if (m_caretShown && caret->intersects(dirty)) painter.fillRect(*caret, accent);
    }
}

void TranscriptView::paintItems(QPainter& painter, const QRectF& dirty) {
    if (m_rects.empty()) return;
    const QColor accent = ui::EditorColors::accent().resolve(this);
    const QColor label = ui::TextColors::label(this);
    const QColor secondary = ui::TextColors::secondary(this);
    const QColor tertiary = ui::TextColors::tertiary(this);
    const QColor chip = ui::EditorColors::pauseFill().resolve(this);
    const std::optional<CaptionDraft>& draft = m_model.editing.draft;
    // Item tops rise along the text: the first item that can reach the dirty area is found by halving, and the
    // walk stops at the first item below it.
    const auto first =
        std::ranges::lower_bound(m_rects, dirty.top() - 320, {}, [](const QRectF& r) { return r.top(); });
    for (auto it = first; it != m_rects.end() && it->top() <= dirty.bottom(); ++it) {
        const QRectF& r = *it;
        if (!r.intersects(dirty)) continue;
        const std::size_t i = static_cast<std::size_t>(it - m_rects.begin());
        const model::TranscriptElement& e = m_model.items[i];
        if (e.kind == "word") {
            const bool playing =
                m_model.playhead >= e.timeline.start.seconds() && m_model.playhead < e.timeline.end.seconds();
            const bool isDraft = draft && draft->ids.front() == e.id;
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
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            qreal height = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(r.width());
                line.setPosition(QPointF(0, height));
                height += line.height();
            }
            layout.endLayout();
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
        if (m_model.selectedDeletedIDs.contains(e.id) || (e.kind == "pause" && m_model.selectedIDs.contains(e.id))) {
            painter.setBrush(with_alpha(accent, 0.25));
            painter.drawRoundedRect(c, 4, 4);
        }
        if (e.kind == "pause") {
            painter.fillRect(QRectF(c.left() + 4, c.top() + 5, 2, 10), secondary);
            painter.fillRect(QRectF(c.right() - 6, c.top() + 5, 2, 10), secondary);
            double length = e.source.end.seconds() - e.source.start.seconds();
            if (length > 0) {
                if (m_pauseDrag && m_pauseDrag->element.id == e.id)
                    length = m_pauseDrag->edge == "left" ? e.source.end.seconds() - m_pauseDrag->value
                                                         : m_pauseDrag->value - e.source.start.seconds();
                painter.setPen(secondary);
                painter.setFont(sized_font(10));
                painter.drawText(c.adjusted(10, 3, -10, -3), Qt::AlignCenter, QString::asprintf("%.1fs", length));
            }
            continue;
        }
        QFont font = deletedFont();
        font.setStrikeOut(true);
        painter.setFont(font);
        painter.setPen(tertiary);
        const QRectF inner = c.adjusted(6, 2, -6, -2);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(chipLabel(e), Qt::ElideRight, inner.width()));
    }
}

}  // namespace tessary::app
