/*
 * Turns the model's items into rectangles and answers geometric questions from them. A full layout
 * walks the render plan's clips and flows each clip's items into lines, while a partial one
 * patches the same rectangles after several items merged into one. The rectangles are indexed like
 * the model's items, and the caret and range queries match them to the document's runs, so items,
 * runs and places must belong to the same state when a query is made. Word widths go through one
 * cache that layout and caret placing share.
 */
#include "TessaryApp/transcript/transcript_layout.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

#include "TessaryApp/kit/models/clip_colors.hpp"
#include "TessaryApp/kit/models/transcript_text.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/transcript_text_style.hpp"

namespace tessary::app {

namespace {

// A pane narrower than 240 is laid out as if it were 240 wide, so lines may then reach past its
// edge.
qreal layout_width(qreal viewWidth) { return std::max<qreal>(viewWidth, 240); }

// The 48 is kMargin on both sides: a view 600 wide leaves 552 for a line.
qreal content_width(qreal viewWidth) { return std::max<qreal>(layout_width(viewWidth) - 48, 180); }

}  // namespace

// A view hashes like the string with the same characters, which lets the cache be searched by view
// without building a key.
std::size_t TranscriptLayout::TextHash::operator()(std::u16string_view text) const noexcept {
    return std::hash<std::u16string_view>{}(text);
}

// A text that is already cached keeps its width, since emplace ignores duplicates. The room
// replaces any earlier one that no layout has taken yet.
void TranscriptLayout::adopt(std::vector<std::pair<std::u16string, qreal>> widths, std::vector<QRectF> room) {
    for (auto& [text, width] : widths) m_widthCache.emplace(std::move(text), width);
    m_preparedRects = std::move(room);
}

// Const for callers, yet a miss writes to the mutable cache, so two threads must not call it at
// once.
qreal TranscriptLayout::wordWidth(std::u16string_view text) const {
    // Looked up without making a QString: a long transcript repeats a few thousand words tens of thousands of times.
    if (const auto found = m_widthCache.find(text); found != m_widthCache.end()) return found->second;
    static const QFontMetricsF metrics(transcript_word_font());
    const qreal width = metrics.horizontalAdvance(qt(text));
    m_widthCache.emplace(text, width);
    return width;
}

qreal TranscriptLayout::wordSpacing() {
    static const qreal spacing =
        std::ceil(QFontMetricsF(transcript_word_font()).horizontalAdvance(QStringLiteral(" ")));
    return spacing;
}

// Gives an item's width and height without placing it. Apart from a wrapped word every item is 30
// high, and no chip or word is made wider than the column except by rounding.
QSizeF TranscriptLayout::itemSize(const TranscriptEditing& model, const model::TranscriptElement& e,
                                  qreal content) const {
    if (e.kind == "word") {
        const std::u16string text = e.text.empty() ? model.displayText(e) : to_utf16(e.text);
        const qreal measured = wordWidth(text);
        // One unit is added before rounding up: a word measured at 41.3 gets 43. The floor of 4
        // keeps a word with no measurable text from collapsing to almost nothing.
        if (content >= measured + 1) return {std::max(std::ceil(measured + 1), qreal(4)), 30};
        // A word wider than the column wraps inside its own rectangle.
        const QRectF bound =
            QFontMetricsF(transcript_word_font())
                .boundingRect(QRectF(0, 0, content, 300), Qt::TextWordWrap | Qt::TextWrapAnywhere, qt(text));
        return {content, std::ceil(bound.height()) + 8};
    }
    if (e.kind == "deleted")
        return {
            std::min(
                std::ceil(QFontMetricsF(transcript_deleted_font()).horizontalAdvance(transcript_chip_label(e))) + 12,
                content),
            30};
    // A pause that spans source time gets the wide chip; one whose end is not after its start gets
    // the narrow one.
    if (e.kind == "pause") return {e.source.end > e.source.start ? qreal(64) : qreal(26), 30};
    return {26, 30};
}

// Places headings, items and messages clip by clip; the model has already ordered the items by clip.
void TranscriptLayout::layOut(TranscriptEditing& model, const editor::SnapshotPtr& snapshot,
                              const std::map<std::string, std::string>& statuses, qreal viewWidth) {
    const TranscriptItems& items = model.items;
    // The prepared room is taken out here, so it serves one layout at most; if its size does not
    // fit the items, it is dropped for a fresh vector.
    std::vector<QRectF> room = std::exchange(m_preparedRects, {});
    if (room.size() != items.size()) room = std::vector<QRectF>(items.size());
    // The old places are kept until the end of the call because sizeOf reads the sizes of
    // unchanged items from them.
    const std::vector<QRectF> previous = std::exchange(m_rects, std::move(room));
    m_headings.clear();
    m_headingAssetIDs.clear();
    m_headingClipIDs.clear();
    m_messages.clear();
    model.editing.bands.clear();
    const qreal width = layout_width(viewWidth);
    const qreal content = content_width(viewWidth);
    // An item that kept its room keeps its measured size: placing is arithmetic, measuring is what costs.
    const TranscriptEditing::LayoutReuse& reuse = model.layoutReuse();
    // Old sizes hold only at the same content width, because wrapped words and capped chips depend
    // on it. The previous count must match too, as sameAs holds indexes into the old places.
    // forgetSizes stores -1, which no content width equals, so everything is measured again.
    const bool keepSizes =
        m_measuredContent == content && reuse.sameAs.size() == items.size() && reuse.previousCount == previous.size();
    const auto sizeOf = [&](std::size_t i) {
        const int same = keepSizes ? reuse.sameAs[i] : -1;
        return same >= 0 ? previous[static_cast<std::size_t>(same)].size() : itemSize(model, items[i], content);
    };
    m_measuredContent = content;
    // Each item's kind and clip are read from the document's runs when it has one for each item: a long
    // transcript's elements lie far apart in memory, its runs side by side.
    const std::vector<TranscriptDocument::Run>& runs = model.editing.document.runs();
    const bool byRuns = runs.size() == items.size();
    qreal y = kMargin;
    // 33 is the usual item height of 30 plus the 3 that place adds; a wrapped word raises it for
    // its own line.
    qreal lineHeight = 33;
    if (snapshot && !snapshot->renderPlan.transcriptParts().clips.empty()) {
        const std::vector<model::RenderClip>& clips = snapshot->renderPlan.transcriptParts().clips;
        const std::map<std::string, std::int64_t> colors = clipColorIndices(clips);
        const qreal spacing = wordSpacing();
        qreal x = kMargin;
        qreal bandTop = 0;
        std::int64_t tone = 0;
        std::size_t next = 0;
        // When x is past the margin, the clip ended in items and y is still the top of their last
        // line. Otherwise it ended in a message and y has already moved 11 below it, so the band
        // stops 3 under the message.
        const auto bandBottom = [&] { return x > kMargin ? y + lineHeight - 4 : y - 8; };
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const model::RenderClip& clip = clips[c];
            // A clip's band can be closed only once its items are placed, so it is written when
            // the next clip begins, and the last one after the loop.
            if (c > 0) model.editing.bands.push_back({tone, bandTop, bandBottom()});
            qreal headingTop = x > kMargin ? y + lineHeight : y;
            if (!m_headings.empty()) headingTop += 25;
            x = kMargin;
            const auto asset = std::ranges::find_if(snapshot->project.assets,
                                                    [&](const model::Asset& a) { return a.id == clip.assetId; });
            const QString title = asset != snapshot->project.assets.end() ? qt(snapshot->project.displayTitle(*asset))
                                                                          : QStringLiteral("Clip");
            m_headings.push_back({title, QRectF(kMargin, headingTop, content, 18)});
            // An empty ID is stored when the asset is not found, which keeps the heading, asset
            // and clip vectors in step by index.
            m_headingAssetIDs.push_back(asset != snapshot->project.assets.end() ? asset->id : std::string());
            m_headingClipIDs.push_back(clip.id);
            const auto color = colors.find(clip.id);
            tone = color != colors.end() ? color->second : 0;
            y = headingTop + 31;
            lineHeight = 33;
            const std::size_t first = next;
            const auto place = [&](const QSizeF& size, bool word) {
                // The test on x lets an item too wide for any line stay at a line's start instead
                // of leaving an empty line above it. In a view 600 wide the limit is 576: at x 540
                // an item 43 wide would end at 583, so it wraps.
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
                // The index next runs on across clips and does not go back, so items must follow
                // the clips' order; the walk stops at the first item of another clip.
                for (; next < items.size() && runs[next].segmentId == clip.id; ++next)
                    place(sizeOf(next), runs[next].kind == TranscriptDocument::Kind::word);
            } else {
                for (; next < items.size() && items[next].segmentId == clip.id; ++next)
                    place(sizeOf(next), items[next].kind == "word");
            }
            if (next == first) {
                QString message;
                // The order decides: a photo gets its label even if a status exists, and a given
                // status comes before the guess from whether the asset has audio.
                if (asset != snapshot->project.assets.end() && asset->kind == "image") {
                    message = QStringLiteral("Photo clip");
                } else if (const auto status = statuses.find(clip.assetId); status != statuses.end()) {
                    message = qt(status->second);
                } else if (asset != snapshot->project.assets.end() && asset->hasAudio) {
                    message = QStringLiteral("Preparing captions…");
                } else {
                    message = QStringLiteral("No audio in this clip");
                }
                const qreal inset = message.endsWith(QStringLiteral("…")) ? 22 : 0;
                // A long status (why captions are missing, what to install) wraps onto further lines rather
                // than running past the pane's edge.
                const qreal height = std::max<qreal>(
                    24, std::ceil(QFontMetricsF(transcript_sized_font(14))
                                      .boundingRect(QRectF(0, 0, content - inset, 10000), Qt::TextWordWrap, message)
                                      .height()));
                m_messages.push_back({message, QRectF(kMargin + inset, y, content - inset, height)});
                y += height + 11;
            }
            bandTop = headingTop + 2;
        }
        model.editing.bands.push_back({tone, bandTop, bandBottom()});
    }
    // Without clips nothing was placed, and this gives 24 + 33 = 57.
    m_contentBottom = y + lineHeight;
}

std::optional<bool> TranscriptLayout::replace(int first, int count, TranscriptEditing& model, qreal viewWidth) {
    const TranscriptItems& items = model.items;
    const auto at = [](int i) { return static_cast<std::size_t>(i); };
    // The model already holds the merged items while the places are still the old ones: with 10
    // places and 2 items merged, the model must have 9. On a mismatch nothing has been changed
    // yet.
    if (first < 0 || count < 1 || first + count > static_cast<int>(m_rects.size()) ||
        m_rects.size() - at(count - 1) != items.size())
        return std::nullopt;
    const std::string& clip = items[at(first)].segmentId;
    const int oldSize = static_cast<int>(m_rects.size());
    int clipEnd = first + count;  // in the old numbering
    while (clipEnd < oldSize && items[at(clipEnd - count + 1)].segmentId == clip) ++clipEnd;
    const qreal lastTop = m_rects[at(clipEnd - 1)].top();
    // Rebuilds what layOut had as y plus line height for the clip's last line, including a taller
    // wrapped word on it.
    qreal oldBottom = lastTop + 33;
    for (int i = clipEnd - 1; i >= 0 && std::abs(m_rects[at(i)].top() - lastTop) <= 0.5; --i)
        oldBottom = std::max(oldBottom, m_rects[at(i)].bottom() + 3);
    const auto sameLine = [&](int a, int b) { return std::abs(m_rects[at(a)].top() - m_rects[at(b)].top()) <= 0.5; };
    // Steps back to the start of the line that holds first, then one line further if the clip has
    // one. These indexes lie before the merged items, so old and new numbering agree.
    int start = first;
    while (start > 0 && items[at(start - 1)].segmentId == clip && sameLine(start - 1, first)) --start;
    if (start > 0 && items[at(start - 1)].segmentId == clip) {
        const int previous = start - 1;
        while (start > 0 && items[at(start - 1)].segmentId == clip && sameLine(start - 1, previous)) --start;
    }
    // The place at first stays for the merged item and the other count - 1 go, so places and items
    // share one numbering from here on. The later entries still hold old positions, which the
    // early stop below compares with.
    m_rects.erase(m_rects.begin() + first + 1, m_rects.begin() + first + count);
    clipEnd -= count - 1;

    const qreal width = layout_width(viewWidth);
    const qreal content = content_width(viewWidth);
    const qreal spacing = wordSpacing();
    qreal x = kMargin;
    qreal y = m_rects[at(start)].top();
    qreal lineHeight = 33;
    for (int i = start; i < clipEnd; ++i) {
        const model::TranscriptElement& e = items[at(i)];
        const QSizeF size = itemSize(model, e, content);
        if (x > kMargin && x + size.width() > width - kMargin) {
            y += lineHeight;
            x = kMargin;
            lineHeight = 33;
            const QRectF& before = m_rects[at(i)];
            // Items after first kept their sizes, so once one of them starts a line where it did
            // before, the rest would flow the same and the clip's bottom stays put.
            if (i > first && std::abs(before.top() - y) <= 0.01 && std::abs(before.left() - x) <= 0.01) return false;
        }
        m_rects[at(i)] = QRectF(QPointF(x, y), size);
        x += size.width() + (e.kind == "word" ? spacing : 7);
        lineHeight = std::max(lineHeight, size.height() + 3);
    }
    // If the merge saves a whole ordinary line, this is -33.
    const qreal dy = y + lineHeight - oldBottom;
    if (std::abs(dy) <= 0.001) return false;
    // Everything from the clip's old bottom edge down (its band's end, later clips) moves by the difference.
    const qreal edge = oldBottom - 4.5;
    for (std::size_t i = at(clipEnd); i < m_rects.size(); ++i) m_rects[i].translate(0, dy);
    for (auto& [text, r] : m_headings)
        if (r.top() >= edge) r.translate(0, dy);
    for (auto& [text, r] : m_messages)
        if (r.top() >= edge) r.translate(0, dy);
    // The clip's own band ends 4 above the old bottom, just inside the 4.5 allowed by edge, so its
    // bottom moves while its top stays. Bands of later clips move at both ends.
    for (TranscriptBand& band : model.editing.bands) {
        if (band.top >= edge) band.top += dy;
        if (band.bottom >= edge) band.bottom += dy;
    }
    m_contentBottom += dy;
    return true;
}

std::optional<int> TranscriptLayout::itemIndex(QPointF point) const {
    // Each item is widened by 3 at the sides and 2 above and below, so a point in a narrow gap
    // still hits; where two overlap, the earlier item wins.
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].adjusted(-3, -2, 3, 2).contains(point)) return static_cast<int>(i);
    if (m_rects.empty()) return std::nullopt;
    std::optional<int> best;
    qreal bestScore = 0;
    for (std::size_t i = 0; i < m_rects.size(); ++i) {
        const QPointF middle = m_rects[i].center();
        // An item whose middle is 33 lower scores 330, so one on the point's own line wins until
        // it is more than 330 away sideways.
        const qreal score = std::abs(middle.y() - point.y()) * 10 + std::abs(middle.x() - point.x());
        if (!best || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

std::optional<std::pair<qreal, int>> TranscriptLayout::caretX(const TranscriptDocument& document, int index) const {
    std::optional<int> r = document.runIndex(index);
    // An index that belongs to no run is first moved to a valid caret position; without a run
    // there either, the caret has no place.
    if (!r) r = document.runIndex(document.validCaret(index));
    if (!r || *r >= static_cast<int>(m_rects.size())) return std::nullopt;
    const TranscriptDocument::Run& run = document.runs()[static_cast<std::size_t>(*r)];
    const QRectF& rect = m_rects[static_cast<std::size_t>(*r)];
    if (run.kind != TranscriptDocument::Kind::word)
        return std::pair{index > run.range.location ? rect.right() : rect.left(), *r};
    // An index outside the word is clamped, so it lands on the word's start or end. The x then
    // comes from measuring the text before the caret.
    const int length = std::clamp(index - run.range.location, 0, run.range.length);
    return std::pair{rect.left() + std::ceil(wordWidth(document.text({run.range.location, length}))), *r};
}

std::optional<QRectF> TranscriptLayout::caretRect(const TranscriptDocument& document, int index) const {
    const auto x = caretX(document, index);
    if (!x) return std::nullopt;
    const QRectF& rect = m_rects[static_cast<std::size_t>(x->second)];
    // The bar is 2 wide and centred on x. An item 30 high gives a bar of 24, and a tall wrapped
    // word is capped at 25.
    return QRectF(x->first - 1, rect.top() + 4, 2, std::min(rect.height() - 6, qreal(25)));
}

int TranscriptLayout::characterIndex(const TranscriptDocument& document, QPointF point) const {
    const std::optional<int> i = itemIndex(point);
    if (!i || *i >= static_cast<int>(document.runs().size())) return 0;
    const TranscriptDocument::Run& run = document.runs()[static_cast<std::size_t>(*i)];
    const QRectF& rect = m_rects[static_cast<std::size_t>(*i)];
    if (run.kind != TranscriptDocument::Kind::word)
        return point.x() < rect.center().x() ? run.range.location : run.range.end();
    int best = run.range.location;
    qreal bestDistance = -1;
    // Tries each boundary from the word's start to its end, both included. Stepping by composedEnd
    // keeps the caret from landing inside a composed character.
    for (int p = run.range.location;;) {
        if (const auto x = caretX(document, p)) {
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

std::vector<QRectF> TranscriptLayout::characterRangeRects(const TranscriptDocument& document, TextRange range) const {
    std::vector<QRectF> result;
    if (range.length <= 0 || document.runs().empty()) return result;
    const auto& runs = document.runs();
    // The binary search relies on runs being ordered by their ends; it skips those that end before
    // the range starts.
    auto run = std::ranges::lower_bound(runs, range.location, {},
                                        [](const TranscriptDocument::Run& r) { return r.range.end(); });
    for (; run != runs.end() && run->range.location <= range.end(); ++run) {
        // A run without text has no overlap to measure, so it counts when its position lies within
        // the range, the range's end excluded.
        const bool touches =
            intersection(run->range, range).length > 0 ||
            (run->range.length == 0 && run->range.location >= range.location && run->range.location < range.end());
        if (!touches || run->item >= static_cast<int>(m_rects.size())) continue;
        QRectF rect = m_rects[static_cast<std::size_t>(run->item)];
        if (run->kind == TranscriptDocument::Kind::word) {
            const auto from = caretX(document, std::max(range.location, run->range.location));
            const auto to = caretX(document, std::min(run->range.end(), range.end()));
            if (from && to)
                rect = QRectF(from->first, rect.top(), std::max(to->first - from->first, qreal(2)), rect.height());
        }
        // Pieces whose tops agree within 0.5 are joined into one rectangle, which also covers the
        // gaps between words.
        if (!result.empty() && std::abs(result.back().top() - rect.top()) <= 0.5) {
            result.back() = result.back().united(rect);
        } else {
            result.push_back(rect);
        }
    }
    return result;
}

std::vector<qreal> TranscriptLayout::lineTops(const TranscriptItems& items) const {
    std::vector<qreal> tops;
    for (std::size_t i = 0; i < m_rects.size(); ++i) {
        if (items[i].kind == "deleted") continue;
        const qreal top = m_rects[i].top();
        // Compares with the last top alone, which is enough because items run down the pane in
        // order. A line holding nothing but cut passages adds no top.
        if (tops.empty() || std::abs(tops.back() - top) > 0.5) tops.push_back(top);
    }
    return tops;
}

std::vector<int> TranscriptLayout::lineRuns(const TranscriptDocument& document, const TranscriptItems& items,
                                            int index) const {
    std::optional<int> r = document.runIndex(index);
    if (!r) r = document.runIndex(document.validCaret(index));
    // An empty result means the index has no placed run, even after moving it to a valid caret
    // position.
    if (!r || *r >= static_cast<int>(m_rects.size())) return {};
    const qreal top = m_rects[static_cast<std::size_t>(*r)].top();
    std::vector<int> runs;
    for (std::size_t i = 0; i < m_rects.size(); ++i)
        if (items[i].kind != "deleted" && std::abs(m_rects[i].top() - top) <= 0.5) runs.push_back(static_cast<int>(i));
    return runs;
}

QRectF TranscriptLayout::headingTitleRect(int heading) const {
    const auto& [title, r] = m_headings[static_cast<std::size_t>(heading)];
    static const QFontMetricsF metrics(transcript_heading_font());
    // A title 100.2 wide gives 101 + 8 = 109, which is 4 spare on each side of the text. The cap
    // keeps a long title within 4 of its heading's own place.
    const qreal width = std::min(std::max(std::ceil(metrics.horizontalAdvance(title)) + 8, qreal(40)), r.width() + 4);
    return QRectF(r.left() - 4, r.top() - 2, width, r.height() + 4);
}

}  // namespace tessary::app
