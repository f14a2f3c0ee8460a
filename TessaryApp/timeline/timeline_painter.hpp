#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QString>

#include "TessaryApp/timeline/models/timeline_badges.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"
#include "TessaryProject/import/import_records.hpp"

class QColor;
class QPainter;
class QWidget;

namespace tessary::app {

// Files hovering over the strip and where they would land.
struct TimelineDrop {
    QPointF location;
    project::ImportDestination destination;
};

// What the timeline view marks over its items when it paints, beside what the geometry and the badges hold.
struct TimelineMarks {
    const std::set<std::string>& agentMarked;    // clip and overlay ids the last agent edit changed
    const std::set<std::string>& missingAssets;  // assets whose source file is missing
    std::optional<TimelineRect> hover;
    bool dropHovering = false;  // something hovers, landing or not: an empty strip's invitation lights
    std::optional<TimelineDrop> drop;
};

// Draws the timeline strip: the ruler, the clips with their gain lines, titles, badges and grips, the element or
// caption-cue strip, the overlay lanes, the hovered item, the selection band, the drop mark, the insertion mark
// and the playhead, or the invitation of an empty project, in the colours of `view`'s appearance. Items being
// dragged are drawn where their preview stands. Only what meets the dirty rectangle is drawn.
class TimelinePainter {
public:
    TimelinePainter(const QWidget& view, const TimelineGeometry& geometry, const TimelineBadges& badges,
                    const TimelineMarks& marks)
        : m_view(view), m_geometry(geometry), m_snapshot(geometry.snapshot), m_badges(badges), m_marks(marks) {}

    void paint(QPainter& painter, const QRect& dirtyRect) const;

private:
    void drawClips(QPainter& painter, const TimelineRect& dirty, bool dark) const;
    void drawLowerStrip(QPainter& painter, const TimelineRect& dirty, bool dark) const;
    void drawOverlayItems(QPainter& painter, const TimelineRect& dirty, bool dark) const;
    void drawBadges(QPainter& painter, const std::vector<TimelineBadge>& badges, const QColor& halo) const;
    void drawOverlayLabel(QPainter& painter, const QString& title, const QString& symbol, const TimelineRect& rect,
                          double reserved) const;
    void drawDropIndicator(QPainter& painter) const;
    [[nodiscard]] std::optional<std::pair<TimelineRect, QPainterPath>> selectionHighlight() const;
    [[nodiscard]] QString overlaySymbol(const std::string& id, bool isText) const;

    const QWidget& m_view;
    const TimelineGeometry& m_geometry;
    const std::shared_ptr<const model::Snapshot>& m_snapshot;  // the geometry's
    const TimelineBadges& m_badges;
    const TimelineMarks& m_marks;
};

}  // namespace tessary::app
