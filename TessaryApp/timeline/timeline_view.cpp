/*
 * Keeps the timeline widget's state and turns each change into a geometry update, a resize or a
 * repaint. Setters write into one shared geometry, which painting, hit testing and item lookup
 * then read through synced(), so that they see the current viewport. A new snapshot also rebuilds
 * the badges and may end a rename or a drag. The scroll view at the end hosts the widget and has
 * it recompute its frame on resize.
 */
#include "TessaryApp/timeline/timeline_view.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include "QuorvelUI/hover_tracker.hpp"
#include "TessaryApp/timeline/models/timeline_scrolling.hpp"
#include "TessaryApp/timeline/timeline_painter.hpp"
#include "TessaryApp/timeline/timeline_view_accessibility.hpp"

namespace tessary::app {

// --- Construction and state ----------------------------------------------------------------------------------------

TimelineView::TimelineView(QWidget* parent) : FileDropView(parent) {
    install_timeline_accessibility();
    // Qt no longer erases the background before a paint, so painting has to cover the whole dirty
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setAccessibleName("Timeline");
    m_hoverTracker = new ui::HoverTracker(this, ui::HoverTracker::Moves::reported);
    m_hoverTracker->setParent(this);
    // The tracker's callbacks hold a guarded pointer, so one that fires after the view is gone
    // does nothing.
    const QPointer self(this);
    m_hoverTracker->on_change = [self](bool inside) {
        if (self && !inside) self->m_input.hoverExited();
    };
    m_hoverTracker->on_move = [self](QPoint point) {
        if (self) self->m_input.hoverMoved({double(point.x()), double(point.y())});
    };
    updateFrameSize();
}

TimelineView::~TimelineView() = default;

const TimelineGeometry& TimelineView::timelineGeometry() const { return synced(); }

// QScrollArea reparents its widget to its viewport, so the area is the grandparent. The widget()
// check rejects an area that merely contains this view deeper down; null means the view stands
// alone.
QScrollArea* TimelineView::scrollArea() const {
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->widget() == this ? area : nullptr;
}

// Scrolling and resizing do not write to the geometry, so the viewport is read anew on each call.
// The result is the shared member, not a copy, and stays current only until the next scroll or
// resize.
TimelineGeometry& TimelineView::synced() const {
    if (QScrollArea* area = scrollArea()) {
        m_geometry.viewport = TimelineViewport{double(area->viewport()->width()), double(area->viewport()->height()),
                                               double(area->horizontalScrollBar()->value())};
    } else {
        m_geometry.viewport.reset();
    }
    return m_geometry;
}

void TimelineView::scrollTo(double originX) {
    if (QScrollArea* area = scrollArea()) area->horizontalScrollBar()->setValue(int(std::lround(originX)));
}

// The member is assigned before the geometry takes the snapshot because applySnapshotChange()
// reads it to rebuild the badges.
void TimelineView::setSnapshot(editor::SnapshotPtr snapshot) {
    m_snapshot = snapshot;
    applySnapshotChange(m_geometry.setSnapshot(std::move(snapshot)));
}

void TimelineView::applySnapshotChange(const TimelineGeometry::SnapshotChange& change) {
    // A rename of another project's source must not land in this one.
    if (change.projectChanged) m_rename.projectChanged();
    if (change.transientReset) m_input.forgetDrag();
    if (m_snapshot)
        m_badges.rebuild(m_snapshot->project, m_snapshot->plan().clips);
    else
        m_badges.clear();
    updateFrameSize();
    update();
}

void TimelineView::setPlayhead(double seconds) {
    if (seconds == m_geometry.playhead) return;
    m_geometry.playhead = seconds;
    update();
}

// Selecting a clip clears the overlay and the reverse, so the two kinds are never left selected
// together here.
void TimelineView::selectItem(const std::optional<std::string>& id) {
    TimelineGeometry& g = m_geometry;
    // Copies of the old selection, compared at the end so that an unchanged one causes no repaint.
    const auto before = std::tuple(g.selectedClipIDs, g.selectedOverlayID);
    const bool isClip =
        id && m_snapshot &&
        std::ranges::find(m_snapshot->project.main, *id, &model::MainSegment::id) != m_snapshot->project.main.end();
    if (!id) {
        g.selectedClipIDs.clear();
        g.selectedOverlayID.reset();
    } else if (isClip) {
        // A clip already in a multiple selection leaves the set whole: with A and B selected,
        // choosing B keeps both, while choosing C leaves only C.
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

void TimelineView::setMissingAssetIDs(std::set<std::string> ids) {
    if (ids == m_missingAssetIDs) return;
    m_missingAssetIDs = std::move(ids);
    update();
}

void TimelineView::setZoom(double requested, double anchorX, bool keepPlayhead) {
    const auto scroll = TimelineScrolling::setZoom(synced(), requested, anchorX, keepPlayhead);
    // Resizing comes before scrolling because a scroll bar clamps to its present range. If the
    // frame grows from 1000 to 3000 points in an 800-point viewport, the limit rises from 200 to
    // 2200; an origin of 900 set too early would stop at 200.
    updateFrameSize();
    update();
    if (scroll) scrollTo(scroll->originX);
}

void TimelineView::scrollToReveal(double seconds) {
    if (const std::optional<double> origin = TimelineScrolling::scrollToReveal(synced(), seconds)) scrollTo(*origin);
}

void TimelineView::updateFrameSize() {
    const auto [width, height] = TimelineScrolling::frameSize(synced());
    // Rounded up so that a fractional size loses no edge: 1000.2 becomes 1001.
    const QSize size(int(std::ceil(width)), int(std::ceil(height)));
    if (size != this->size()) resize(size);
}

void TimelineView::editSettled() {
    // Counts every call, including those after which the geometry needs no repaint.
    ++m_settledCount;
    if (m_geometry.editSettled()) update();
}

// Clips are searched before overlays, and a clip without duration is passed over. An unknown id or
// an absent snapshot gives an empty rectangle.
QRectF TimelineView::itemRect(const std::string& id) const {
    const TimelineGeometry& g = synced();
    const auto qrect = [](const TimelineRect& r) { return QRectF(r.x, r.y, r.width, r.height); };
    if (!m_snapshot) return {};
    for (const model::RenderClip& clip : m_snapshot->plan().clips)
        if (clip.id == id && clip.timeline.durationSeconds() > 0) return qrect(g.clipRect(clip));
    for (const OverlayItem& item : g.layoutItems())
        if (item.id == id) return qrect(g.overlayRect(item));
    return {};
}

// --- Drawing -------------------------------------------------------------------------------------------------------

void TimelineView::paintEvent(QPaintEvent* event) {
    const TimelineGeometry& g = synced();
    // Stays empty when the hovering files have no destination; the marks still report the hover
    // itself through dropHovering.
    std::optional<TimelineDrop> drop;
    if (const std::optional<QPointF> location = dropLocation(); location && dropDestination && m_snapshot) {
        if (auto destination = dropDestination({location->x(), location->y()}))
            drop = TimelineDrop{*location, std::move(*destination)};
    }
    // The marks refer to the two id sets instead of copying them, so they serve this paint only.
    const TimelineMarks marks{m_agentMarkedIDs, m_missingAssetIDs, m_input.hoverRect(), dropLocation().has_value(),
                              std::move(drop)};
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    TimelinePainter(*this, g, m_badges, marks).paint(painter, event->rect() & rect());
}

// --- Scroll view ---------------------------------------------------------------------------------------------------

TimelineScrollView::TimelineScrollView(QWidget* parent) : QScrollArea(parent), m_timeline(new TimelineView) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    // The timeline is created without a parent; setWidget() makes the scroll area its owner.
    setWidget(m_timeline);
    setAccessibleName("Timeline");
}

void TimelineScrollView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The frame is computed from the viewport's size, so it must be worked out again whenever that
    // changes.
    m_timeline->updateFrameSize();
}

}  // namespace tessary::app
