/*
 * Draws the editing timeline as one widget that resizes itself to the zoomed plan, inside an area
 * that scrolls it sideways. A snapshot enters through setSnapshot(), which passes it to the
 * geometry, rebuilds the badges, adjusts the widget's size and asks for a repaint. The geometry is
 * the shared state: it holds layout, zoom, selection, playhead and the drag preview. synced()
 * copies the scroll position and viewport size into it, and the draw methods read it directly, so
 * paintEvent() calls synced() before them. Painting runs from back to front, ending with the
 * playhead.
 */
#include "TessaryApp/timeline_view.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>

#include "QuorvelUI/editor_colors.hpp"
#include "QuorvelUI/hover_tracker.hpp"
#include "QuorvelUI/icon_image.hpp"
#include "QuorvelUI/inline_title_editor.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/timeline_thin_items.hpp"
#include "TessaryApp/timeline_view_accessibility.hpp"
#include "TessaryApp/view-models/agent_change_marks.hpp"
#include "TessaryApp/view-models/clip_colors.hpp"
#include "TessaryApp/view-models/timeline_caption_cues.hpp"
#include "TessaryApp/view-models/timeline_scrolling.hpp"

namespace tessary::app {

namespace {

QRectF qrect(const TimelineRect& r) { return {r.x, r.y, r.width, r.height}; }

// Multiplies the colour's own alpha instead of replacing it: a colour at 0.5 scaled by 0.4 ends at
// 0.2.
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
    // A name without a symbol is cached as an empty result and not looked up again. Insertions
    // leave references into a std::map valid, so the returned reference outlives later calls. The
    // map has no lock, so call this from the GUI thread, where painting runs.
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
    painter.save();
    painter.setPen(pen);
    // drawRoundedRect() also fills with the current brush, which would cover what the outline
    // surrounds.
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// on and off are in points and width must not be zero. A 1.5-point pen with 4 on and 3 off gets
// the pattern 2.67 and 2, which Qt multiplies by the width back to 4 and 3.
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
    bool pendingSpace = false;
    for (const QChar c : qt(text)) {
        const char16_t u = c.unicode();
        if (u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029) {
            // The space is written only when another character follows, and not while the result
            // is still empty, so breaks at either end vanish: "\nHello\r\nworld\n" becomes "Hello
            // world".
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
    // Non-finite values are replaced before the cast below, since converting them to an integer is
    // undefined. Minutes do not roll over into hours: 59.5 gives "1:00" and 3600 gives "60:00".
    const double rounded = std::isfinite(seconds) ? std::floor(seconds + 0.5) : 0;
    const long long s = rounded > 0 ? static_cast<long long>(rounded) : 0;
    return QString::asprintf("%lld:%02lld", s / 60, s % 60);
}

}  // namespace

// --- Construction and state ----------------------------------------------------------------------------------------

TimelineView::TimelineView(QWidget* parent)
    : FileDropView(parent), m_titleEditor(std::make_unique<ui::InlineTitleEditor>()) {
    install_timeline_accessibility();
    // Qt no longer clears the background, so paintEvent() must cover the whole dirty area itself;
    // its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // Without tracking, Qt sends moves only while a button is held, and hover effects and cursors
    // need the others too.
    setMouseTracking(true);
    setAccessibleName("Timeline");
    m_hoverTracker = new ui::HoverTracker(this, ui::HoverTracker::Moves::reported);
    m_hoverTracker->setParent(this);
    // The tracker's callbacks hold a guarded pointer that turns null when the view is destroyed,
    // so a late call does nothing.
    const QPointer self(this);
    m_hoverTracker->on_change = [self](bool inside) {
        if (self && !inside) self->m_input.hoverExited();
    };
    m_hoverTracker->on_move = [self](QPoint point) {
        if (self) self->m_input.hoverMoved({double(point.x()), double(point.y())});
    };
    updateFrameSize();
}

// Defined here, where the title editor's header is included: deleting m_titleEditor needs the
// complete type.
TimelineView::~TimelineView() = default;

const TimelineGeometry& TimelineView::timelineGeometry() const { return synced(); }

// QScrollArea puts its widget inside a viewport, so the area is the grandparent. The last check
// rejects a view that sits in the viewport without being the area's own widget. Null when the view
// stands alone.
QScrollArea* TimelineView::scrollArea() const {
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == this ? area : nullptr;
}

// Fetches the scroll state on demand, so nothing has to announce a scroll or a resize to the
// geometry. Code that depends on the visible part must come through here first. Without a scroll
// area the viewport is reset, which keeps old values from being used.
TimelineGeometry& TimelineView::synced() const {
    if (QScrollArea* area = scrollArea()) {
        m_geometry.viewport = TimelineViewport{double(area->viewport()->width()), double(area->viewport()->height()),
                                               double(area->horizontalScrollBar()->value())};
    } else {
        m_geometry.viewport.reset();
    }
    return m_geometry;
}

// The bar takes whole points, so 120.6 becomes 121, and it limits the value to its present range.
// A caller that also changes the view's width must do that first.
void TimelineView::scrollTo(double originX) {
    if (QScrollArea* area = scrollArea()) area->horizontalScrollBar()->setValue(int(std::lround(originX)));
}

// m_snapshot is set before applySnapshotChange(), which reads it. A null snapshot is accepted: the
// badges are cleared and the empty drop box is drawn.
void TimelineView::setSnapshot(editor::SnapshotPtr snapshot) {
    m_snapshot = snapshot;
    applySnapshotChange(m_geometry.setSnapshot(std::move(snapshot)));
}

void TimelineView::applySnapshotChange(const TimelineGeometry::SnapshotChange& change) {
    // A rename of another project's source must not land in this one.
    if (change.projectChanged && m_titleEditor->is_editing()) m_titleEditor->cancel();
    // The geometry has dropped its drag preview and the like, so the input side must forget its
    // half of the drag as well.
    if (change.transientReset) m_input.forgetDrag();
    if (m_snapshot)
        m_badges.rebuild(m_snapshot->project, m_snapshot->plan().clips);
    else
        m_badges.clear();
    // A new plan may have another length, and with it another width.
    updateFrameSize();
    update();
}

void TimelineView::setPlayhead(double seconds) {
    if (seconds == m_geometry.playhead) return;
    m_geometry.playhead = seconds;
    update();
}

// Sets the selection from outside and does not report it through onSelection. Clips and an overlay
// are never left selected together, since each branch clears the other kind. An id that is not a
// main segment is taken as an overlay.
void TimelineView::selectItem(const std::optional<std::string>& id) {
    TimelineGeometry& g = m_geometry;
    const auto before = std::tuple(g.selectedClipIDs, g.selectedOverlayID);
    const bool isClip =
        id && m_snapshot &&
        std::ranges::find(m_snapshot->project.main, *id, &model::MainSegment::id) != m_snapshot->project.main.end();
    if (!id) {
        g.selectedClipIDs.clear();
        g.selectedOverlayID.reset();
    } else if (isClip) {
        // A clip that is already selected keeps its companions: with clip-0 and clip-2 selected,
        // asking for clip-0 leaves both. Another clip replaces the whole set.
        if (!g.selectedClipIDs.contains(*id)) g.selectedClipIDs = {*id};
        g.selectedOverlayID.reset();
    } else {
        // An overlay, possibly one whose snapshot has not arrived yet: kept once it exists.
        g.selectedClipIDs.clear();
        g.selectedOverlayID = id;
    }
    if (before != std::tuple(g.selectedClipIDs, g.selectedOverlayID)) update();
}

void TimelineView::setSelectedWordIDs(std::set<std::string> ids) {
    if (ids == m_geometry.selectedWordIDs) return;
    m_geometry.selectedWordIDs = std::move(ids);
    update();
}

// A range whose start is not before its end is stored, but selectionHighlight() draws nothing for
// it.
void TimelineView::setSelectionRange(std::optional<std::pair<double, double>> range) {
    if (range == m_geometry.selectionRange) return;
    m_geometry.selectionRange = range;
    update();
}

void TimelineView::setAgentMarkedIDs(std::set<std::string> ids) {
    if (ids == m_agentMarkedIDs) return;
    m_agentMarkedIDs = std::move(ids);
    update();
}

// These are asset ids, not clip ids, so one entry marks each clip and media overlay that uses that
// asset.
void TimelineView::setMissingAssetIDs(std::set<std::string> ids) {
    if (ids == m_missingAssetIDs) return;
    m_missingAssetIDs = std::move(ids);
    update();
}

// The order matters. The new scroll position is worked out from the old view, then the widget
// takes its new width, which sets the bar's range, and the scroll comes last. Scrolling before the
// resize would cut the position off at the old range. No result means the position stays.
void TimelineView::setZoom(double requested, double anchorX, bool keepPlayhead) {
    const auto scroll = TimelineScrolling::setZoom(synced(), requested, anchorX, keepPlayhead);
    updateFrameSize();
    update();
    if (scroll) scrollTo(scroll->originX);
}

void TimelineView::scrollToReveal(double seconds) {
    if (const std::optional<double> origin = TimelineScrolling::scrollToReveal(synced(), seconds)) scrollTo(*origin);
}

// Rounds up so that a fraction of a point is not cut off: 1200.2 becomes 1201. The size check
// makes repeated calls cheap, as this runs on each resize of the scroll view, each zoom and each
// snapshot.
void TimelineView::updateFrameSize() {
    const auto [width, height] = TimelineScrolling::frameSize(synced());
    const QSize size(int(std::ceil(width)), int(std::ceil(height)));
    if (size != this->size()) resize(size);
}

// Each answer from the editor is counted, but the view repaints only if the geometry says that
// something visible changed.
void TimelineView::editSettled() {
    ++m_settledCount;
    if (m_geometry.editSettled()) update();
}

// Gives the place laid out from the snapshot, not that of a drag preview. The result is an empty
// rectangle for an unknown id, for a clip without length, or without a snapshot. Clips are
// searched before overlays.
QRectF TimelineView::itemRect(const std::string& id) const {
    const TimelineGeometry& g = synced();
    if (!m_snapshot) return {};
    for (const model::RenderClip& clip : m_snapshot->plan().clips)
        if (clip.id == id && clip.timeline.durationSeconds() > 0) return qrect(g.clipRect(clip));
    for (const OverlayItem& item : g.layoutItems())
        if (item.id == id) return qrect(g.overlayRect(item));
    return {};
}

// --- Drawing -------------------------------------------------------------------------------------------------------

void TimelineView::paintEvent(QPaintEvent* event) {
    // The draw methods called below read m_geometry without syncing it again, so this must come
    // first.
    const TimelineGeometry& g = synced();
    const QRect dirtyRect = event->rect() & rect();
    const TimelineRect dirty{double(dirtyRect.x()), double(dirtyRect.y()), double(dirtyRect.width()),
                             double(dirtyRect.height())};
    const bool dark = ui::is_dark_appearance(this);
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    const QColor label = ui::TextColors::label(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Covers the dirty area in full, which the opaque paint attribute requires.
    painter.fillRect(dirtyRect, ui::EditorColors::chromeBackground().resolve(dark));

    const double duration = g.duration();
    if (m_snapshot && duration > 0) {
        const QColor secondary = ui::TextColors::secondary(this);
        const QColor tick = ui::EditorColors::separator().resolve(dark);
        for (const TimelineRulerGeometry::Tick& t : TimelineRulerGeometry::ticks(
                 duration, g.pointsPerSecond(), TimelineGeometry::kInset, dirty.minX(), dirty.maxX())) {
            ui::NativeStyle::text(painter, ruler_label(t.seconds), QRectF(t.position + 3, 7, 58, 15), 10, QFont::Normal,
                                  secondary, Qt::AlignLeft | Qt::AlignVCenter);
            painter.fillRect(QRectF(t.position, 24, 1, 5), tick);
        }
    }

    if (!m_snapshot || m_snapshot->project.main.empty()) {
        // The box keeps 22 points free on both sides, 856 wide in a 900-point view, but does not
        // shrink below 180.
        const double width = std::max(double(this->width()) - 44, 180.0);
        const QRectF box(22, 33, width, 57);
        const bool hovering = dropLocation().has_value();
        if (hovering) fill_rounded(painter, box, 4, scaled_alpha(accent, 0.08));
        stroke_rounded(painter, box, 4,
                       dashed(hovering ? accent : ui::EditorColors::separator().resolve(dark), 1, 4, 4));
        ui::NativeStyle::text(painter, "Drop clips here", QRectF(36, 52, width - 28, 19), 14, QFont::Normal,
                              hovering ? accent : ui::TextColors::secondary(this), Qt::AlignCenter);
    }

    // The strip lies inside the clips' rectangles and has to be drawn after them, or the clip fill
    // would hide it.
    if (m_snapshot) {
        drawClips(painter, dirty, dark);
        drawLowerStrip(painter, dirty, dark);
        drawOverlayItems(painter, dirty, dark);
    }

    if (const auto& hover = m_input.hoverRect(); hover && hover->intersects(dirty))
        fill_rounded(painter, qrect(*hover), 4, ui::EditorColors::hoverFill().resolve(dark));

    if (const auto band = selectionHighlight()) {
        painter.save();
        // Two clips are combined here, the time range and the outlines of the items, so the tint
        // and its two-point top line show on clips and overlays but not in the gaps between them.
        painter.setClipRect(qrect(band->first));
        painter.setClipPath(band->second, Qt::IntersectClip);
        painter.fillRect(qrect(band->first), scaled_alpha(accent, 0.14));
        painter.fillRect(QRectF(band->first.x, band->first.y, band->first.width, 2), scaled_alpha(accent, 0.6));
        painter.restore();
    }

    drawDropIndicator(painter);

    // Four points wide and centred on the insertion time; it overlaps the clip row by a point or
    // two above and below.
    if (g.insertionTime) painter.fillRect(QRectF(g.timelineX(*g.insertionTime) - 2, 30, 4, 61), accent);

    const double x = g.timelineX(g.playhead);
    // The line is one point wide, so its middle is at x + 0.5. The triangle from x − 4 to x + 5
    // has its tip there, which keeps the head centred.
    painter.fillRect(QRectF(x, 24, 1, 120), label);
    QPainterPath head;
    head.moveTo(x - 4, 22);
    head.lineTo(x + 5, 22);
    head.lineTo(x + 0.5, 28);
    head.closeSubpath();
    painter.fillPath(head, label);
}

void TimelineView::drawClips(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::Project& project = m_snapshot->project;
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    const QColor label = ui::TextColors::label(this);
    for (const model::RenderClip& clip : m_snapshot->plan().clips) {
        if (clip.timeline.durationSeconds() <= 0) continue;
        // An item being dragged is drawn at its preview. The same rectangle goes on to the title,
        // badges and grips, so they move along with it.
        const TimelineRect rect =
            g.dragPreview && g.dragPreview->id == clip.id ? g.dragPreview->rect : g.clipRect(clip);
        if (!rect.intersects(dirty)) continue;
        const std::int64_t index = m_badges.colorIndex(clip.id);
        const QColor fill = from_clip(clip_fill_color(index, dark));
        const QRectF r = qrect(rect);
        fill_rounded(painter, r, 4, fill);
        // A stroke is centred on its path. Moving the one-point outline in by half a point keeps
        // it within the fill, with the radius reduced to match.
        stroke_rounded(painter, r.adjusted(0.5, 0.5, -0.5, -0.5), 3.5,
                       QPen(from_clip(clip_stroke_color(index, dark)), 1));
        if (const auto gain = m_badges.gains().find(clip.id); gain != m_badges.gains().end() && rect.width > 18) {
            // Maps the gain to a height: 1 lies 29 points below the clip's top, 0.5 at 35 and 0 at
            // 41. The line is set in 9 points from both ends, so a clip must be wider than 18 to
            // have one.
            const double y = rect.minY() + 29 + (1 - gain->second) * 12;
            QPen pen(scaled_alpha(accent, 0.85), 1.5);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            painter.drawLine(QPointF(rect.minX() + 9, y), QPointF(rect.maxX() - 9, y));
        }
        const bool selected = g.selectedClipIDs.contains(clip.id);
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        // The selection outline uses the same path, so a selected clip shows that one instead of
        // the agent mark.
        if (m_agentMarkedIDs.contains(clip.id) && !selected) stroke_rounded(painter, inner, 4, agent_outline(dark));
        if (selected) stroke_rounded(painter, inner, 4, QPen(accent, 2));
        const bool missing = m_missingAssetIDs.contains(clip.assetId);
        if (missing) stroke_rounded(painter, inner, 4, dashed(ui::EditorColors::errorColor().resolve(dark), 1.5, 4, 3));
        // With 9 points taken off each side, the limit leaves more than 8 points for text.
        if (rect.width > 26) {
            std::string title = project.displayTitle(std::string_view(clip.assetId)).value_or("Clip");
            if (missing) title = "Missing · " + title;
            ui::NativeStyle::text(painter, qt(title), QRectF(rect.minX() + 9, rect.minY() + 10, rect.width - 18, 18),
                                  11, QFont::Medium, label, Qt::AlignLeft | Qt::AlignVCenter);
        }
        drawBadges(painter, badges(clip.id, rect), fill);
        // The grips move towards the edges as the clip narrows: 4 points in from a width of 18 up,
        // 2 at a width of 10, and 0 at 2 or less.
        const double inset = std::clamp((rect.width - 2) / 4, 0.0, 4.0);
        const QColor grip = scaled_alpha(accent, 0.65);
        painter.fillRect(QRectF(rect.minX() + inset, rect.midY() - 8, 1, 16), grip);
        painter.fillRect(QRectF(rect.maxX() - inset - 1, rect.midY() - 8, 1, 16), grip);
    }
}

// Shows one of two things in the same strip: the transcript's words and pauses when the plan has
// no captions, otherwise the caption cues.
void TimelineView::drawLowerStrip(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::RenderPlan& plan = m_snapshot->plan();
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    if (plan.captions.empty()) {
        TimelineThinItems thin(dirty.minX(), dirty.maxX());
        for (const model::TranscriptElement& element : plan.elements) {
            if (element.timeline.durationSeconds() <= 0) continue;
            const TimelineRect rect = g.elementRect(element);
            if (!rect.intersects(dirty)) continue;
            // Selection is tested first, so a selected pause is as strong as a selected word.
            const double alpha = g.selectedWordIDs.contains(element.id) ? 1 : element.kind == "pause" ? 0.1 : 0.35;
            // add() returns false for an item it does not take, which is then drawn on its own at
            // once. Those it takes are drawn together after the loop.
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
    const QColor label = ui::TextColors::label(this);
    // Plain cues (not current, not selected) are one colour: the thin ones are counted per pixel column and drawn
    // first, under the others.
    const auto thinPlain = [&](const model::CaptionCue& cue, const TimelineRect& rect) {
        // Both passes below rely on this one test: the first takes the cues it accepts, the second
        // skips them. Two differing tests would draw a cue twice or not at all. Without a current
        // cue, the comparison with an id is true.
        return rect.width <= 2 && current != cue.id && !TimelineCaptionCues::isCueSelected(g, cue);
    };
    TimelineThinItems thin(dirty.minX(), dirty.maxX());
    for (const model::CaptionCue& cue : plan.captions) {
        if (!(cue.timeline.start < cue.timeline.end)) continue;
        const TimelineRect rect = g.cueRect(cue);
        if (rect.intersects(dirty) && thinPlain(cue, rect)) thin.add(qrect(rect), cueFill.alphaF());
    }
    // The colour is passed without its alpha, because the alpha already went in with each cue
    // through add().
    thin.draw(painter, QColor(cueFill.rgb()), TimelineGeometry::kStripTop, 13);
    for (const model::CaptionCue& cue : plan.captions) {
        if (!(cue.timeline.start < cue.timeline.end)) continue;
        const TimelineRect rect = g.cueRect(cue);
        if (!rect.intersects(dirty) || thinPlain(cue, rect)) continue;
        const bool isCurrent = current == cue.id;
        const bool selected = TimelineCaptionCues::isCueSelected(g, cue);
        fill_rounded(painter, qrect(rect), 4, isCurrent ? currentFill : cueFill);
        // The tint goes over the fill, so a cue that is both current and selected shows both.
        if (selected) fill_rounded(painter, qrect(rect), 4, isCurrent ? currentTint : cueTint);
        if (rect.width >= 28)
            ui::NativeStyle::text(painter, qt(cue.text), qrect(rect).adjusted(4, 0.5, -4, -0.5), 10, QFont::Normal,
                                  isCurrent ? currentText : label, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void TimelineView::drawOverlayItems(QPainter& painter, const TimelineRect& dirty, bool dark) const {
    const TimelineGeometry& g = m_geometry;
    const model::Project& project = m_snapshot->project;
    const QColor accent = ui::EditorColors::accent().resolve(dark);
    for (const OverlayItem& item : g.layoutItems()) {
        const TimelineRect rect =
            g.dragPreview && g.dragPreview->id == item.id ? g.dragPreview->rect : g.overlayRect(item);
        if (!rect.intersects(dirty)) continue;
        const QColor fill =
            (item.isText ? ui::EditorColors::textOverlayFill() : ui::EditorColors::mediaOverlayFill()).resolve(dark);
        const QRectF r = qrect(rect);
        fill_rounded(painter, r, 4, fill);
        const bool selected = g.selectedOverlayID == item.id;
        const QRectF inner = r.adjusted(1, 1, -1, -1);
        if (m_agentMarkedIDs.contains(item.id) && !selected) stroke_rounded(painter, inner, 4, agent_outline(dark));
        if (selected) stroke_rounded(painter, inner, 4, QPen(accent, 2));
        std::string title = item.title;
        // Only overlays that carry an asset can be marked here; a text overlay has none.
        const auto overlay = std::ranges::find(project.overlays, item.id, &model::Overlay::id);
        if (overlay != project.overlays.end() && overlay->content.assetId &&
            m_missingAssetIDs.contains(*overlay->content.assetId)) {
            stroke_rounded(painter, inner, 4, dashed(ui::EditorColors::errorColor().resolve(dark), 1.5, 4, 3));
            title = "Missing · " + title;
        }
        const std::vector<Badge> shown = overlayBadges(item.id, rect);
        // The badges run from left to right, so this is their full span plus a gap of 4. Badges
        // from x 200 to 236 keep 40 points free of the title.
        const double reserved = shown.empty() ? 0 : shown.back().rect.maxX() - shown.front().rect.minX() + 4;
        drawOverlayLabel(painter, one_line(title), overlaySymbol(item.id, item.isText), rect, reserved);
        drawBadges(painter, shown, fill);
        const double inset = std::clamp((rect.width - 2) / 4, 0.0, 4.0);
        const QColor grip = scaled_alpha(accent, 0.65);
        painter.fillRect(QRectF(rect.minX() + inset, rect.midY() - 5, 1, 10), grip);
        painter.fillRect(QRectF(rect.maxX() - inset - 1, rect.midY() - 5, 1, 10), grip);
    }
}

void TimelineView::drawBadges(QPainter& painter, const std::vector<Badge>& shown, const QColor& halo) const {
    const bool dark = ui::is_dark_appearance(this);
    const QColor label = ui::TextColors::label(this);
    for (const Badge& badge : shown) {
        // The halo cuts the badge out of the clip's outline and level line.
        fill_rounded(painter, qrect(badge.rect.grown(1.5, 1)), 4, halo);
        // A badge without a symbol is drawn as a plain dot that fills its rectangle.
        if (!badge.symbol) {
            painter.save();
            painter.setPen(Qt::NoPen);
            painter.setBrush(label);
            painter.drawEllipse(qrect(badge.rect));
            painter.restore();
            continue;
        }
        fill_rounded(painter, qrect(badge.rect), 4, scaled_alpha(ui::EditorColors::background().resolve(dark), 0.7));
        // If the symbol cannot be found, the badge still shows its background plate.
        if (const auto& image = symbol_named(qt(*badge.symbol))) {
            // A 9.5-point semibold symbol is about ten points square; never drawn larger than its badge.
            const double side = std::min({10.0, badge.rect.width, badge.rect.height});
            image->paint(painter, QRectF(badge.rect.midX() - side / 2, badge.rect.midY() - side / 2, side, side),
                         label);
        }
    }
}

// What fits depends on the width: nothing up to 22 points, the symbol alone up to 36, and the
// title beyond that. An overlay 100 wide with 40 reserved gives the title 100 − 28 − 40 = 32
// points; a negative result is raised to 0.
void TimelineView::drawOverlayLabel(QPainter& painter, const QString& title, const QString& symbol,
                                    const TimelineRect& rect, double reserved) const {
    if (rect.width <= 22) return;
    if (const auto& image = symbol_named(symbol)) {
        constexpr double kSide = 11;  // a 9-point medium symbol at its natural size
        image->paint(painter, QRectF(rect.minX() + 7, rect.midY() - kSide / 2, kSide, kSide),
                     ui::TextColors::secondary(this));
    }
    if (rect.width > 36)
        ui::NativeStyle::text(painter, title,
                              QRectF(rect.minX() + 21, rect.midY() - 7, std::max(rect.width - 28 - reserved, 0.0), 14),
                              10, QFont::Normal, ui::TextColors::label(this), Qt::AlignLeft | Qt::AlignVCenter);
}

// Picks the film symbol only when the overlay's asset is found and is a video. A broken link on
// the way there ends in "photo".
QString TimelineView::overlaySymbol(const std::string& id, bool isText) const {
    if (isText) return "textformat";
    if (!m_snapshot) return "photo";
    const model::Project& project = m_snapshot->project;
    const auto overlay = std::ranges::find(project.overlays, id, &model::Overlay::id);
    if (overlay == project.overlays.end() || !overlay->content.assetId) return "photo";
    const auto asset = std::ranges::find(project.assets, *overlay->content.assetId, &model::Asset::id);
    return asset != project.assets.end() && asset->kind == "video" ? "film" : "photo";
}

// Runs on each paint, so dropDestination is asked again for the pointer's present place as long as
// files hover.
void TimelineView::drawDropIndicator(QPainter& painter) const {
    const std::optional<QPointF> location = dropLocation();
    if (!location || !dropDestination || !m_snapshot) return;
    const std::optional<project::ImportDestination> destination = dropDestination({location->x(), location->y()});
    if (!destination) return;
    const TimelineGeometry& g = m_geometry;
    const QColor accent = ui::EditorColors::accent().resolve(this);
    const auto& clips = m_snapshot->plan().clips;
    if (const auto* main = std::get_if<project::ImportDestination::Main>(&destination->value)) {
        if (clips.empty()) return;
        // An index that is absent, negative or past the last clip means the end of the plan.
        // Otherwise the mark stands at the start of the clip with that index, in front of which
        // the files would go.
        const double x = main->index && *main->index >= 0 && std::size_t(*main->index) < clips.size()
                             ? g.timelineX(clips[std::size_t(*main->index)].timeline.start.seconds())
                             : g.timelineX(g.duration());
        fill_rounded(painter, QRectF(x - 1.5, 28, 3, 66), 1.5, accent);
    } else if (std::holds_alternative<project::ImportDestination::Overlay>(destination->value)) {
        // The ghost starts at the pointer and has a fixed width of 64 in the media overlay row; it
        // does not show the length of the file.
        const double dx = location->x();
        fill_rounded(painter, QRectF(dx, 94, 64, 20), 4, scaled_alpha(accent, 0.12));
        painter.fillRect(QRectF(dx - 1, 91, 2, 26), accent);
    }
}

// Returns the time range as a rectangle, as tall as the clips and overlays together, along with
// the outline of those items for clipping. Empty without a snapshot, without a range that runs
// forward, or when nothing is laid out.
std::optional<std::pair<TimelineRect, QPainterPath>> TimelineView::selectionHighlight() const {
    const TimelineGeometry& g = m_geometry;
    if (!m_snapshot || !g.selectionRange || !(g.selectionRange->first < g.selectionRange->second)) return std::nullopt;
    std::vector<TimelineRect> items;
    // Uses the preview's rectangle for a dragged item, so the band stays on the item as it is
    // drawn.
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
    // While dragged, an item can lie over another. With Qt's default odd-even rule the overlap
    // would count as outside and leave a hole in the band.
    path.setFillRule(Qt::WindingFill);
    for (const TimelineRect& item : items) {
        top = std::min(top, item.minY());
        bottom = std::max(bottom, item.maxY());
        path.addRoundedRect(qrect(item), 4, 4);
    }
    const double x0 = g.timelineX(g.selectionRange->first);
    const double x1 = g.timelineX(g.selectionRange->second);
    // A very short range at a low zoom still gets a band of one point.
    return std::pair{TimelineRect{x0, top, std::max(x1 - x0, 1.0), bottom - top}, path};
}

// --- Scroll view ---------------------------------------------------------------------------------------------------

TimelineScrollView::TimelineScrollView(QWidget* parent) : QScrollArea(parent), m_timeline(new TimelineView) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view sets its own size in updateFrameSize(); a resizable widget would be stretched to
    // the viewport by the area.
    setWidgetResizable(false);
    // Passes ownership to the area and puts the view inside the viewport, which is the arrangement
    // that scrollArea() looks for.
    setWidget(m_timeline);
    setAccessibleName("Timeline");
}

void TimelineScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Comes after the base class has handled the event, because the frame size is worked out from
    // the viewport's new size.
    m_timeline->updateFrameSize();
}

}  // namespace tessary::app
