/*
 * Paints one dirty rectangle of the transcript from back to front, so the order of the steps
 * decides what covers what: background and invitation, drop outline, hover, the highlight layers,
 * clip bands, headings, cue marks, messages, then items and the caret. Geometry comes from the
 * layout, text and editing state from the model, and passing states such as hover or blink from
 * the marks. Nothing is kept between calls. The item loops use one index for both the layout's
 * rectangles and the model's items, so the layout must have been built from the current item list.
 */
#include "TessaryApp/transcript/transcript_painter.hpp"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>

#include "QuorvelUI/editor_colors.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/kit/models/clip_colors.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/transcript/transcript_text_style.hpp"

namespace tessary::app {

namespace {

QColor with_alpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

// How far past the dirty rectangle a highlight's rounded rectangle may reach.
QRectF highlight_reach(const QRectF& dirty) { return dirty.adjusted(-4, -2, 4, 2); }

// The sides stretch 1.5 past the rectangle, so one ending 1 short of the dirty area still paints
// into it; testing against the widened area keeps that sliver from being lost.
void fill_highlights(QPainter& painter, const std::vector<QRectF>& rects, const QRectF& dirty, const QColor& fill) {
    const QRectF reach = highlight_reach(dirty);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (const QRectF& r : rects)
        if (r.intersects(reach)) painter.drawRoundedRect(r.adjusted(-1.5, 1, 1.5, -1), 4, 4);
}

}  // namespace

QRectF TranscriptPainter::paint(QPainter& painter, const QRectF& dirty, const TranscriptMarks& marks) const {
    const std::vector<QRectF>& rects = m_layout.rects();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor background = ui::EditorColors::background().resolve(&m_view);
    const QColor accent = ui::EditorColors::accent().resolve(&m_view);
    const QColor secondary = ui::TextColors::secondary(&m_view);
    const QColor tertiary = ui::TextColors::tertiary(&m_view);
    const bool dark = ui::is_dark_appearance(&m_view);
    painter.fillRect(dirty.intersected(m_view.rect()), background);
    if (marks.emptyProject) {
        painter.setPen(ui::TextColors::label(&m_view));
        painter.setFont(transcript_sized_font(19, QFont::Medium));
        painter.drawText(QRectF(28, 38, m_view.width() - 56, 28), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Drop or paste a video to start."));
        painter.setPen(secondary);
        painter.setFont(transcript_sized_font(14));
        painter.drawText(QRectF(28, 73, m_view.width() - 56, 25), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("Your words become the edit."));
    }
    if (marks.dropMarked) {
        QPen dashed(accent, 1.5, Qt::CustomDashLine);
        // Qt counts dash lengths in pen widths, so dividing by the 1.5 pen gives dashes of 5 and
        // gaps of 4.
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        painter.setPen(dashed);
        painter.setBrush(with_alpha(accent, 0.06));
        const QRect visible = m_view.visibleRegion().boundingRect();
        painter.drawRoundedRect(QRectF(visible).adjusted(10, 10, -10, -10), 8, 8);
    }
    if (marks.hover && marks.hover->intersects(dirty)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::EditorColors::hoverFill().resolve(&m_view));
        painter.drawRoundedRect(*marks.hover, 4, 4);
    }
    if (marks.agentMarked) {
        // Only items the repaint reaches are looked up: blinks and playhead moves repaint often.
        const QRectF reach = highlight_reach(dirty);
        std::vector<QRectF> marked;
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i].intersects(reach)) continue;
            if (marks.agentMarked(m_model.items[i])) marked.push_back(rects[i]);
        }
        // Linux offers no Increase Contrast setting to follow.
        fill_highlights(painter, marked, dirty, with_alpha(accent, AgentChangeMarks::wordFill(dark, false).fraction));
    }
    // Focus inside a window that is not active counts as unfocused; the selection then takes the
    // palette's inactive highlight instead of the accent.
    const bool focused = m_view.hasFocus() && m_view.window()->isActiveWindow();
    fill_highlights(
        painter, m_layout.characterRangeRects(m_model.editing.document, m_model.editing.selection()), dirty,
        focused ? with_alpha(accent, 0.18) : m_view.palette().color(QPalette::Inactive, QPalette::Highlight));
    if (!marks.highlightedAtoms.empty()) {
        const QRectF reach = highlight_reach(dirty);
        std::vector<QRectF> lit;
        for (std::size_t i = 0; i < rects.size(); ++i)
            if (rects[i].intersects(reach) && std::ranges::any_of(m_model.items[i].atomIds, [&](const std::string& a) {
                    return marks.highlightedAtoms.contains(a);
                }))
                lit.push_back(rects[i]);
        fill_highlights(painter, lit, dirty, with_alpha(accent, 0.28));
    }
    for (const TranscriptBand& band : m_model.editing.bands) {
        const QRectF r(11, band.top, 3, band.bottom - band.top);
        if (band.top >= band.bottom || !r.intersects(dirty)) continue;
        // The mask keeps the colour index within 0 to 7, so a tone of 9 gets the colour of tone 1.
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
        // A mark stands left of its item, by up to 6.75, so an item just right of the dirty area
        // can still own a mark inside it; the 8 covers that.
        const QRectF reach = dirty.adjusted(-8, 0, 8, 0);
        painter.setPen(Qt::NoPen);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            if (!rects[i].intersects(reach)) continue;
            // The lookup has three outcomes: nothing means no cue starts here, true draws the tall
            // accent bar, false the short tertiary line.
            const std::optional<bool> byBreak = m_model.editing.cueStarts.find(m_model.items[i].id);
            if (!byBreak) continue;
            const QRectF& r = rects[i];
            // Items at the left margin get a wider gap: a left of 24 puts the mark at 18, a left
            // of 100 at 96.5.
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
        if (r.intersects(dirty)) painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    paintItems(painter, dirty, marks);
    const auto caret = m_layout.caretRect(m_model.editing.document, m_model.editing.caret);
    if (!caret || !m_view.hasFocus() || m_model.editing.anchor != m_model.editing.caret || marks.emptyProject)
        return QRectF();
    if (marks.caretShown && caret->intersects(dirty)) painter.fillRect(*caret, accent);
    return *caret;
}

// Words are laid out and drawn as text; every other kind becomes a chip, with bars and a length
// for a pause and a struck label for the rest.
void TranscriptPainter::paintItems(QPainter& painter, const QRectF& dirty, const TranscriptMarks& marks) const {
    const std::vector<QRectF>& rects = m_layout.rects();
    if (rects.empty()) return;
    const QColor accent = ui::EditorColors::accent().resolve(&m_view);
    const QColor label = ui::TextColors::label(&m_view);
    const QColor secondary = ui::TextColors::secondary(&m_view);
    const QColor tertiary = ui::TextColors::tertiary(&m_view);
    const QColor chip = ui::EditorColors::pauseFill().resolve(&m_view);
    const std::optional<CaptionDraft>& draft = m_model.editing.draft;
    // Item tops rise along the text: the first item that can reach the dirty area is found by halving, and the
    // walk stops at the first item below it.
    const auto first = std::ranges::lower_bound(rects, dirty.top() - 320, {}, [](const QRectF& r) { return r.top(); });
    // With a dirty top of 1000 the walk starts at the first item whose top is at least 680, so it
    // relies on no item being taller than 320. The test inside is still needed, as items on the
    // dirty lines may lie left or right of the area.
    for (auto it = first; it != rects.end() && it->top() <= dirty.bottom(); ++it) {
        const QRectF& r = *it;
        if (!r.intersects(dirty)) continue;
        const std::size_t i = static_cast<std::size_t>(it - rects.begin());
        const model::TranscriptElement& e = m_model.items[i];
        if (e.kind == "word") {
            // The end is excluded, so where one word ends at 2.0 and the next starts there, a
            // playhead at 2.0 lights just the next.
            const bool playing =
                m_model.playhead >= e.timeline.start.seconds() && m_model.playhead < e.timeline.end.seconds();
            const bool isDraft = draft && draft->ids.front() == e.id;
            // A word with its text emptied still takes its place, struck and dimmed, unless a
            // draft is being typed into it.
            const bool hidden = e.text.empty() && !isDraft;
            const bool cutting = marks.pendingCuts.contains(e.id);
            const QString text = qt(m_model.displayText(e));
            QFont font = transcript_word_font();
            font.setStrikeOut(hidden || cutting);
            QTextLayout layout(text, font);
            QList<QTextLayout::FormatRange> formats;
            if (isDraft) {
                QTextCharFormat dotted;
                dotted.setUnderlineStyle(QTextCharFormat::DotLine);
                dotted.setUnderlineColor(accent);
                formats.append({0, static_cast<int>(text.size()), dotted});
                // The range is checked against the text on show, as a range that outlasts a
                // shorter text would point past its end.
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
            // Lines have to be created between beginLayout and endLayout, and each needs its width
            // before its height means anything. The running height stacks them: after a first line
            // of 20, the second is placed at 20.
            layout.beginLayout();
            qreal height = 0;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(r.width());
                line.setPosition(QPointF(0, height));
                height += line.height();
            }
            layout.endLayout();
            // The order settles overlaps: a pending cut stays dim even under the playhead, while a
            // hidden word under it turns accent.
            painter.setPen(cutting ? tertiary : playing ? accent : hidden ? tertiary : label);
            layout.draw(&painter, QPointF(r.left(), r.top() + 3));
            // A partial word gets a short rule near its bottom, 12 long or the word's width if
            // that is less: 8 for a word 8 wide.
            if (e.partial)
                painter.fillRect(QRectF(r.left(), r.bottom() - 2, std::min(r.width(), qreal(12)), 1), tertiary);
            continue;
        }
        const QRectF c(r.left(), r.top() + 6, r.width(), 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(chip);
        painter.drawRoundedRect(c, 4, 4);
        // A second translucent coat tints the chip without hiding its fill. A pause can be
        // selected through either set, a cut passage just through the deleted one.
        if (m_model.selectedDeletedIDs.contains(e.id) || (e.kind == "pause" && m_model.selectedIDs.contains(e.id))) {
            painter.setBrush(with_alpha(accent, 0.25));
            painter.drawRoundedRect(c, 4, 4);
        }
        if (e.kind == "pause") {
            painter.fillRect(QRectF(c.left() + 4, c.top() + 5, 2, 10), secondary);
            painter.fillRect(QRectF(c.right() - 6, c.top() + 5, 2, 10), secondary);
            double length = e.source.end.seconds() - e.source.start.seconds();
            if (length > 0) {
                // While this pause is dragged the label follows the pointer: for a source of 2 to
                // 3 s, a left edge at 2.5 shows 0.5s and a right edge at 3.5 shows 1.5s.
                if (marks.pauseDrag && marks.pauseDrag->id == e.id)
                    length = marks.pauseDrag->edge == "left" ? e.source.end.seconds() - marks.pauseDrag->value
                                                             : marks.pauseDrag->value - e.source.start.seconds();
                painter.setPen(secondary);
                painter.setFont(transcript_sized_font(10));
                painter.drawText(c.adjusted(10, 3, -10, -3), Qt::AlignCenter, QString::asprintf("%.1fs", length));
            }
            continue;
        }
        QFont font = transcript_deleted_font();
        font.setStrikeOut(true);
        painter.setFont(font);
        painter.setPen(tertiary);
        const QRectF inner = c.adjusted(6, 2, -6, -2);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(font).elidedText(transcript_chip_label(e), Qt::ElideRight, inner.width()));
    }
}

}  // namespace tessary::app
