/*
 * Paints the timeline from back to front: background, ruler, empty-state box, clips, the word or
 * cue strip, overlays, hover, selection band, drop and insertion markers, and the playhead last.
 * The order of calls in paint is the stacking order. The drawing methods read the snapshot,
 * geometry, badges and marks without changing them, and those that draw items skip whatever misses
 * the dirty rectangle. An item being dragged, or awaiting its edit's answer, is drawn at the
 * geometry's preview rectangle instead of its laid-out one. Looked-up symbols are the one thing
 * kept from one paint to the next.
 */
#include "TessaryApp/timeline/timeline_painter.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/models/agent_change_marks.hpp"
#include "TessaryApp/kit/models/clip_colors.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"
#include "TessaryApp/timeline/timeline_thin_items.hpp"

namespace tessary::app {

namespace {

QRectF qrect(const TimelineRect& r) { return {r.x, r.y, r.width, r.height}; }

// Multiplies the colour's own alpha instead of replacing it: a colour at 0.5 scaled by 0.35 comes
// out at 0.175.
QColor scaled_alpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}
QColor grey(double white, double alpha) {
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}
QColor from_clip(const ClipColor& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue)); }

// Symbols are read and checked from the icon bundle once per name, not on every paint.
const std::optional<ui::SymbolImage>& symbol_named(const QString& name) {
    // A failed lookup is stored as well, so an unknown name is not tried on every paint. Map
    // entries do not move when others are added, which keeps the returned references valid. There
    // is no lock, so calls must stay on one thread.
    static std::map<QString, std::optional<ui::SymbolImage>> cache;
    auto found = cache.find(name);
    if (found == cache.end()) found = cache.emplace(name, ui::symbol_image(name, std::nullopt)).first;
    return found->second;
}

void fill_rounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    // At two points or less across, rounded corners leave nothing to see; a plain fill is many times cheaper,
    // which matters when a fitted long project draws tens of thousands of word chips and cues.
    if (rect.width() <= 2 || rect.height() <= 2) return painter.fillRect(rect, color);
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

void stroke_rounded(QPainter& painter, const QRectF& rect, double radius, const QPen& pen) {
    // Saved and restored so that this pen and the empty brush do not leak into whatever is drawn
    // next.
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// At width 1.5, a dash of 4 and a gap of 3 points become about 2.67 and 2 pen widths.
QPen dashed(const QColor& color, double width, double on, double off) {
    QPen pen(color, width);
    // Qt measures dashes in pen widths; the pattern is given in points.
    pen.setDashPattern({on / width, off / width});
    pen.setDashOffset(0);
    return pen;
}

// The outline of an item the last agent edit changed. Linux offers no Increase Contrast setting to follow.
QPen agent_outline(bool dark) {
    const AgentChangeMarks::Style style = AgentChangeMarks::outline(dark, false);
    return QPen(scaled_alpha(ui::EditorColors::accent().resolve(dark), style.fraction), style.width);
}

// An overlay title on one line: every run of line breaks becomes one space.
QString one_line(const std::string& text) {
    QString result;
    // The space is written only once another character follows, and never at the start, so breaks
    // at either end vanish: "\nA\r\n\nB\n" becomes "A B". Ordinary spaces are kept.
    bool pendingSpace = false;
    for (const QChar c : qt(text)) {
        const char16_t u = c.unicode();
        if (u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029) {
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace) result += ' ';
        pendingSpace = false;
        result += c;
    }
    return result;
}

// "%d:%02d" of whole seconds, halves rounded upward; negative and non-finite values count as 0.
QString ruler_label(double seconds) {
    // Non-finite values must be caught before the cast below, where they would be undefined. 59.5
    // gives "1:00", and 3725 gives "62:05", since minutes do not roll over into hours.
    const double rounded = std::isfinite(seconds) ? std::floor(seconds + 0.5) : 0;
    const long long s = rounded > 0 ? static_cast<long long>(rounded) : 0;
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

}  // namespace

void TimelinePainter::paint(QPainter& painter, const QRect& dirtyRect) const {
    const TimelineGeometry& g = m_geometry;
    const TimelineRect dirty{double(dirtyRect.x()), double(dirtyRect.y()), double(dirtyRect.width()),
                             double(dirtyRect.height())};
    const bool dark = ui::is_dark_appearance(&m_view);
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    const QColor label = ui::TextColors::label(&m_view);
    painter.fillRect(dirtyRect, ui::EditorColors::chromeBackground().resolve(dark));

    const double duration = g.duration();
    if (m_snapshot && duration > 0) {
        const QColor secondary = ui::TextColors::secondary(&m_view);
        const QColor tick = ui::EditorColors::separator().resolve(dark);
        // Ticks are requested for the dirty span only, so the work follows the repainted width and
        // not the project's length.
        for (const TimelineRulerGeometry::Tick& t : TimelineRulerGeometry::ticks(
                 duration, g.pointsPerSecond(), TimelineGeometry::kInset, dirty.minX(), dirty.maxX())) {
            ui::NativeStyle::text(painter, ruler_label(t.seconds), QRectF(t.position + 3, 7, 58, 15), 10, QFont::Normal,
                                  secondary, Qt::AlignLeft | Qt::AlignVCenter);
            painter.fillRect(QRectF(t.position, 24, 1, 5), tick);
        }
    }

    if (!m_snapshot || m_snapshot->project.main.empty()) {
        // The box keeps 22 points free on each side until the view gets narrow: 600 wide gives
        // 556, while 200 gives the minimum of 180.
        const double width = std::max(double(m_view.width()) - 44, 180.0);
        const QRectF box(22, 33, width, 57);
        const bool hovering = m_marks.dropHovering;
        if (hovering) fill_rounded(painter, box, 4, scaled_alpha(accent, 0.08));
        stroke_rounded(painter, box, 4,
                       dashed(hovering ? accent : ui::EditorColors::separator().resolve(dark), 1, 4, 4));
        ui::NativeStyle::text(painter, "Drop clips here", QRectF(36, 52, width - 28, 19), 14, QFont::Normal,
                              hovering ? accent : ui::TextColors::secondary(&m_view), Qt::AlignCenter);
    }

    // The three methods below dereference the snapshot without a check of their own; this is their
    // guard.
    if (m_snapshot) {
        drawClips(painter, dirty, dark);
        drawLowerStrip(painter, dirty, dark);
        drawOverlayItems(painter, dirty, dark);
    }

    if (const auto& hover = m_marks.hover; hover && hover->intersects(dirty))
        fill_rounded(painter, qrect(*hover), 4, ui::EditorColors::hoverFill().resolve(dark));

    // The tint is clipped to the band and then to the items' shapes, so the gaps between items
    // stay clear. Without the restore, the markers and the playhead drawn next would be clipped as
    // well.
    if (const auto band = selectionHighlight()) {
        painter.save();
        painter.setClipRect(qrect(band->first));
        painter.setClipPath(band->second, Qt::IntersectClip);
        painter.fillRect(qrect(band->first), scaled_alpha(accent, 0.14));
        painter.fillRect(QRectF(band->first.x, band->first.y, band->first.width, 2), scaled_alpha(accent, 0.6));
        painter.restore();
    }

    drawDropIndicator(painter);

    // Centred on its time: at x 422 the bar covers 420 to 424. TimelineInput sets the time while a
    // clip is being dragged and clears it on release.
    if (g.insertionTime) painter.fillRect(QRectF(g.timelineX(*g.insertionTime) - 2, 30, 4, 61), accent);

    const double x = g.timelineX(g.playhead);
    painter.fillRect(QRectF(x, 24, 1, 120), label);
    // The line covers x to x + 1, so the triangle spans x - 4 to x + 5 to put its tip on the
    // line's centre, x + 0.5.
    QPainterPath head;
    head.moveTo(x - 4, 22);
    head.lineTo(x + 5, 22);
    head.lineTo(x + 0.5, 28);
    head.closeSubpath();
    painter.fillPath(head, label);
}

void TimelinePainter::drawClips(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::Project& project = m_snapshot->project;
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    const QColor label = ui::TextColors::label(&m_view);
    for (const model::RenderClip& clip : m_snapshot->plan().clips) {
        if (clip.timeline.durationSeconds() <= 0) continue;
        // While this clip is dragged or its edit is pending, the preview takes the place of the
        // layout; the badges, title and grips below all follow the same rectangle.
        const TimelineRect rect =
            g.dragPreview && g.dragPreview->id == clip.id ? g.dragPreview->rect : g.clipRect(clip);
        if (!rect.intersects(dirty)) continue;
        const std::int64_t index = m_badges.colorIndex(clip.id);
        const QColor fill = from_clip(clip_fill_color(index, dark));
        const QRectF r = qrect(rect);
        fill_rounded(painter, r, 4, fill);
        // Half a point in, a 1-point line lies wholly inside the fill; the radius shrinks from 4
        // to 3.5 to stay parallel to it.
        stroke_rounded(painter, r.adjusted(0.5, 0.5, -0.5, -0.5), 3.5,
                       QPen(from_clip(clip_stroke_color(index, dark)), 1));
        if (const auto gain = m_badges.gains().find(clip.id); gain != m_badges.gains().end() && rect.width > 18) {
            // The level line sinks as the gain falls: 29 points below the clip's top at gain 1, 35
            // at 0.5 and 41 at 0. With 9 points kept free on each side, a clip of 18 points or
            // less has no room for it.
            const double y = rect.minY() + 29 + (1 - gain->second) * 12;
            QPen pen(scaled_alpha(accent, 0.85), 1.5);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(QPointF(rect.minX() + 9, y), QPointF(rect.maxX() - 9, y));
        }
        const bool selected = g.selectedClipIDs.contains(clip.id);
        // One point in, so the 2-point selection outline stays inside the clip, where neighbours
        // do not cover it.
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        // Selection takes the place of the agent's outline. The missing-asset outline is drawn
        // after both and stays visible on a selected clip.
        if (m_marks.agentMarked.contains(clip.id) && !selected) stroke_rounded(painter, inner, 4, agent_outline(dark));
        if (selected) stroke_rounded(painter, inner, 4, QPen(accent, 2));
        const bool missing = m_marks.missingAssets.contains(clip.assetId);
        if (missing) stroke_rounded(painter, inner, 4, dashed(ui::EditorColors::errorColor().resolve(dark), 1.5, 4, 3));
        if (rect.width > 26) {
            std::string title = project.displayTitle(std::string_view(clip.assetId)).value_or("Clip");
            if (missing) title = "Missing · " + title;
            ui::NativeStyle::text(painter, qt(title), QRectF(rect.minX() + 9, rect.minY() + 10, rect.width - 18, 18),
                                  11, QFont::Medium, label, Qt::AlignLeft | Qt::AlignVCenter);
        }
        // Drawn after the title, so a badge and its halo cover any text that runs beneath them.
        // The halo takes the clip's own fill colour.
        drawBadges(painter, m_badges.clipBadges(clip.id, rect), fill);
        // Brings the grip bars closer to the edges on slivers: 4 points in from a width of 18 up,
        // 2 at a width of 10, and 0 at 2 or less, so the insets never cross.
        const double inset = std::clamp((rect.width - 2) / 4, 0.0, 4.0);
        const QColor grip = scaled_alpha(accent, 0.65);
        painter.fillRect(QRectF(rect.minX() + inset, rect.midY() - 8, 1, 16), grip);
        painter.fillRect(QRectF(rect.maxX() - inset - 1, rect.midY() - 8, 1, 16), grip);
    }
}

void TimelinePainter::drawLowerStrip(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::RenderPlan& plan = m_snapshot->plan();
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    // The strip shows either words or cues: one caption in the plan is enough to hide all the word
    // chips.
    if (plan.captions.empty()) {
        TimelineThinItems thin(dirty.minX(), dirty.maxX());
        for (const model::TranscriptElement& element : plan.elements) {
            if (element.timeline.durationSeconds() <= 0) continue;
            const TimelineRect rect = g.elementRect(element);
            if (!rect.intersects(dirty)) continue;
            // Selected words are solid, pauses faint at 0.1 and other elements at 0.35. Selection
            // is tested first, so a selected pause is solid too.
            const double alpha = g.selectedWordIDs.contains(element.id) ? 1 : element.kind == "pause" ? 0.1 : 0.35;
            // When add returns false the item is drawn here by itself; those it takes are drawn
            // together after the loop.
            if (!thin.add(qrect(rect), alpha)) fill_rounded(painter, qrect(rect), 1, scaled_alpha(accent, alpha));
        }
        thin.draw(painter, accent, TimelineGeometry::kStripTop, 12);
        return;
    }
    const std::optional<std::string> current = TimelineCaptionCues::currentCueID(g);
    const QColor cueFill = dark ? grey(0, 0.28) : grey(1, 0.5);
    const QColor currentFill = dark ? grey(1, 0.88) : grey(1, 0.92);
    const QColor cueTint = scaled_alpha(accent, dark ? 0.25 : 0.35);
    const QColor currentTint = scaled_alpha(accent, 0.35);
    const QColor currentText = grey(0, 0.85);
    const QColor label = ui::TextColors::label(&m_view);
    // Plain cues (not current, not selected) are one colour: the thin ones are counted per pixel column and drawn
    // first, under the others.
    const auto thinPlain = [&](const model::CaptionCue& cue, const TimelineRect& rect) {
        // Both passes below use this one test, so a visible cue is drawn in exactly one of them.
        // Without a current cue the comparison holds for every id, and only width and selection
        // decide.
        return rect.width <= 2 && current != cue.id && !TimelineCaptionCues::isCueSelected(g, cue);
    };
    TimelineThinItems thin(dirty.minX(), dirty.maxX());
    for (const model::CaptionCue& cue : plan.captions) {
        if (!(cue.timeline.start < cue.timeline.end)) continue;
        const TimelineRect rect = g.cueRect(cue);
        if (rect.intersects(dirty) && thinPlain(cue, rect)) thin.add(qrect(rect), cueFill.alphaF());
    }
    // Each cue was added with the fill's alpha, so the colour given here is the opaque one;
    // otherwise the alpha would count twice.
    thin.draw(painter, QColor(cueFill.rgb()), TimelineGeometry::kStripTop, 13);
    for (const model::CaptionCue& cue : plan.captions) {
        if (!(cue.timeline.start < cue.timeline.end)) continue;
        const TimelineRect rect = g.cueRect(cue);
        if (!rect.intersects(dirty) || thinPlain(cue, rect)) continue;
        const bool isCurrent = current == cue.id;
        const bool selected = TimelineCaptionCues::isCueSelected(g, cue);
        fill_rounded(painter, qrect(rect), 4, isCurrent ? currentFill : cueFill);
        // The tint goes over the base fill, so a cue that is both current and selected shows both
        // states.
        if (selected) fill_rounded(painter, qrect(rect), 4, isCurrent ? currentTint : cueTint);
        // With 4 points of inset on each side, this leaves the text at least 20 points.
        if (rect.width >= 28)
            ui::NativeStyle::text(painter, qt(cue.text), qrect(rect).adjusted(4, 0.5, -4, -0.5), 10, QFont::Normal,
                                  isCurrent ? currentText : label, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void TimelinePainter::drawOverlayItems(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::Project& project = m_snapshot->project;
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    for (const OverlayItem& item : g.layoutItems()) {
        // The same substitution as for clips, so a moved overlay takes its label, badges and grips
        // along.
        const TimelineRect rect =
            g.dragPreview && g.dragPreview->id == item.id ? g.dragPreview->rect : g.overlayRect(item);
        if (!rect.intersects(dirty)) continue;
        const QColor fill =
            (item.isText ? ui::EditorColors::textOverlayFill() : ui::EditorColors::mediaOverlayFill()).resolve(dark);
        const QRectF r = qrect(rect);
        fill_rounded(painter, r, 4, fill);
        const bool selected = g.selectedOverlayID == item.id;
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        if (m_marks.agentMarked.contains(item.id) && !selected) stroke_rounded(painter, inner, 4, agent_outline(dark));
        if (selected) stroke_rounded(painter, inner, 4, QPen(accent, 2));
        std::string title = item.title;
        const auto overlay = std::ranges::find(project.overlays, item.id, &model::Overlay::id);
        // An overlay without an asset id is never marked missing.
        if (overlay != project.overlays.end() && overlay->content.assetId &&
            m_marks.missingAssets.contains(*overlay->content.assetId)) {
            stroke_rounded(painter, inner, 4, dashed(ui::EditorColors::errorColor().resolve(dark), 1.5, 4, 3));
            title = "Missing · " + title;
        }
        const std::vector<TimelineBadge> shown = m_badges.overlayBadges(item.id, rect);
        // Room the badges take from the title, measured from the first one's left edge to the last
        // one's right edge plus a gap: badges at 60–74 and 76–90 reserve 34 points. This relies on
        // the badges being listed from left to right.
        const double reserved = shown.empty() ? 0 : shown.back().rect.maxX() - shown.front().rect.minX() + 4;
        drawOverlayLabel(painter, one_line(title), overlaySymbol(item.id, item.isText), rect, reserved);
        drawBadges(painter, shown, fill);
        // The same inset rule as for clips, with bars of 10 points instead of 16.
        const double inset = std::clamp((rect.width - 2) / 4, 0.0, 4.0);
        const QColor grip = scaled_alpha(accent, 0.65);
        painter.fillRect(QRectF(rect.minX() + inset, rect.midY() - 5, 1, 10), grip);
        painter.fillRect(QRectF(rect.maxX() - inset - 1, rect.midY() - 5, 1, 10), grip);
    }
}

void TimelinePainter::drawBadges(QPainter& painter, const std::vector<TimelineBadge>& shown, const QColor& halo) const {
    const bool dark = ui::is_dark_appearance(&m_view);
    const QColor label = ui::TextColors::label(&m_view);
    for (const TimelineBadge& badge : shown) {
        // The halo cuts the badge out of the clip's outline and level line.
        fill_rounded(painter, qrect(badge.rect.grown(1.5, 1)), 4, halo);
        // A badge without a symbol is a plain dot and is finished here, without the backing box
        // the symbols get.
        if (!badge.symbol) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(label);
            painter.drawEllipse(qrect(badge.rect));
            painter.restore();
            continue;
        }
        fill_rounded(painter, qrect(badge.rect), 4, scaled_alpha(ui::EditorColors::background().resolve(dark), 0.7));
        // If the symbol cannot be found, the backing box is still drawn and marks the badge's
        // place.
        if (const auto& image = symbol_named(qt(*badge.symbol))) {
            // A 9.5-point semibold symbol is about ten points square; never drawn larger than its badge.
            const double side = std::min({10.0, badge.rect.width, badge.rect.height});
            image->paint(painter, QRectF(badge.rect.midX() - side / 2, badge.rect.midY() - side / 2, side, side),
                         label);
        }
    }
}

void TimelinePainter::drawOverlayLabel(QPainter& painter, const QString& title, const QString& symbol,
                                       const TimelineRect& rect, double reserved) const {
    // The label shrinks in steps: nothing up to 22 points, the symbol alone up to 36, then symbol
    // and title. The symbol takes 7 to 18 points from the left edge and the title starts at 21. A
    // 100-point item with 34 reserved leaves the title 38 points; the lower limit of 0 keeps the
    // width from going negative under many badges.
    if (rect.width <= 22) return;
    if (const auto& image = symbol_named(symbol)) {
        constexpr double kSide = 11;  // a 9-point medium symbol at its natural size
        image->paint(painter, QRectF(rect.minX() + 7, rect.midY() - kSide / 2, kSide, kSide),
                     ui::TextColors::secondary(&m_view));
    }
    if (rect.width > 36)
        ui::NativeStyle::text(painter, title,
                              QRectF(rect.minX() + 21, rect.midY() - 7, std::max(rect.width - 28 - reserved, 0.0), 14),
                              10, QFont::Normal, ui::TextColors::label(&m_view), Qt::AlignLeft | Qt::AlignVCenter);
}

// Falls back to "photo" whenever the overlay, its asset id or the asset cannot be found; "film"
// needs an asset whose kind is "video".
QString TimelinePainter::overlaySymbol(const std::string& id, bool isText) const {
    if (isText) return "textformat";
    if (!m_snapshot) return "photo";
    const model::Project& project = m_snapshot->project;
    const auto overlay = std::ranges::find(project.overlays, id, &model::Overlay::id);
    if (overlay == project.overlays.end() || !overlay->content.assetId) return "photo";
    const auto asset = std::ranges::find(project.assets, *overlay->content.assetId, &model::Asset::id);
    return asset != project.assets.end() && asset->kind == "video" ? "film" : "photo";
}

void TimelinePainter::drawDropIndicator(QPainter& painter) const {
    if (!m_marks.drop || !m_snapshot) return;
    const auto& [location, destination] = *m_marks.drop;
    const TimelineGeometry& g = m_geometry;
    const QColor accent = ui::EditorColors::accent().resolve(&m_view);
    const auto& clips = m_snapshot->plan().clips;
    if (const auto* main = std::get_if<project::ImportDestination::Main>(&destination.value)) {
        if (clips.empty()) return;
        // A valid index puts the bar at that clip's start: with three clips, index 1 marks the
        // start of the second. No index, a negative one or one past the last clip, such as 3,
        // marks the end of the timeline. The sign is checked before the cast, which would turn -1
        // into a huge number.
        const double x = main->index && *main->index >= 0 && std::size_t(*main->index) < clips.size()
                             ? g.timelineX(clips[std::size_t(*main->index)].timeline.start.seconds())
                             : g.timelineX(g.duration());
        fill_rounded(painter, QRectF(x - 1.5, 28, 3, 66), 1.5, accent);
    } else if (std::holds_alternative<project::ImportDestination::Overlay>(destination.value)) {
        const double dx = location.x();
        // The box follows the pointer's x with a fixed width of 64 points, so it marks where the
        // overlay starts and not how long it will be.
        fill_rounded(painter, QRectF(dx, 94, 64, 20), 4, scaled_alpha(accent, 0.12));
        painter.fillRect(QRectF(dx - 1, 91, 2, 26), accent);
    }
}

// Returns the band's rectangle and the items' outlines separately; paint intersects the two.
// Nothing is returned for an empty or reversed range, or when there is no item to tint.
std::optional<std::pair<TimelineRect, QPainterPath>> TimelinePainter::selectionHighlight() const {
    const TimelineGeometry& g = m_geometry;
    if (!m_snapshot || !g.selectionRange || !(g.selectionRange->first < g.selectionRange->second)) return std::nullopt;
    std::vector<TimelineRect> items;
    // Uses the preview for a dragged item, so the tint lies where the item is painted.
    const auto placed = [&](const std::string& id, const TimelineRect& laidOut) {
        return g.dragPreview && g.dragPreview->id == id ? g.dragPreview->rect : laidOut;
    };
    for (const model::RenderClip& clip : m_snapshot->plan().clips)
        if (clip.timeline.durationSeconds() > 0) items.push_back(placed(clip.id, g.clipRect(clip)));
    for (const OverlayItem& item : g.layoutItems()) items.push_back(placed(item.id, g.overlayRect(item)));
    if (items.empty()) return std::nullopt;
    double top = items.front().minY();
    double bottom = items.front().maxY();
    QPainterPath path;
    // With the default odd-even rule, the places where two items overlap would become holes in the
    // tint.
    path.setFillRule(Qt::WindingFill);
    for (const TimelineRect& item : items) {
        // The band is as tall as all items together, including those outside the selected range,
        // so its height does not jump as the selection changes.
        top = std::min(top, item.minY());
        bottom = std::max(bottom, item.maxY());
        path.addRoundedRect(qrect(item), 4, 4);
    }
    const double x0 = g.timelineX(g.selectionRange->first);
    const double x1 = g.timelineX(g.selectionRange->second);
    // At least one point wide, so a very short range still shows: 0.002 s at 100 points per second
    // would be 0.2 points.
    return std::pair{TimelineRect{x0, top, std::max(x1 - x0, 1.0), bottom - top}, path};
}

}  // namespace tessary::app
