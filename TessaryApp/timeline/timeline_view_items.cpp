// What the timeline publishes besides pixels: adjustment badges and calm tips.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <QApplication>

#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/timeline/models/timeline_caption_cues.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

namespace {

QRect aligned(const TimelineRect& r) { return QRectF(r.x, r.y, r.width, r.height).toAlignedRect(); }

}  // namespace

// --- Badges --------------------------------------------------------------------------------------------------------

std::vector<TimelineView::Badge> TimelineView::badges(const std::string& owner, const TimelineRect& rect) const {
    return m_badges.clipBadges(owner, rect);
}

std::vector<TimelineView::Badge> TimelineView::overlayBadges(const std::string& owner, const TimelineRect& rect) const {
    return m_badges.overlayBadges(owner, rect);
}

std::vector<TimelineView::Badge> TimelineView::allBadges() const {
    // The plan is read through the snapshot, so without one there are no badges to lay out.
    if (!m_snapshot) return {};
    return m_badges.allBadges(m_snapshot->plan().clips, synced());
}

std::optional<TimelineView::Badge> TimelineView::badgeAtPoint(TimelinePoint point) const {
    // The first badge whose slightly enlarged rectangle holds the point wins. It can be moved out
    // because the list is a temporary that is dropped on return.
    for (Badge& badge : allBadges())
        if (badge.rect.grown(1.5, 1.5).contains(point)) return std::move(badge);
    return std::nullopt;
}

// --- Tips ----------------------------------------------------------------------------------------------------------

std::optional<ui::CalmTipContent> TimelineView::calm_tip_content(QPoint qpoint) const {
    const TimelinePoint point{double(qpoint.x()), double(qpoint.y())};
    // Badges are tried first, then caption cues, then name labels, so a badge drawn over a cue or
    // a name shows its own tip.
    if (const auto badge = badgeAtPoint(point)) {
        QStringList lines;
        for (const ClipAdjustment& adjustment : badge->adjustments) lines << qt(adjustment.summary);
        // One line per adjustment. The tip's rectangle grows by 2, more than the 1.5 used for the
        // hit test, so a point that hit the badge also lies inside the tip's rectangle.
        return ui::CalmTipContent{lines.join('\n'), aligned(badge->rect.grown(2, 2))};
    }
    if (const model::CaptionCue* cue = TimelineCaptionCues::cueAtPoint(synced(), point))
        return ui::CalmTipContent{qt(cue->text), aligned(m_geometry.cueRect(*cue))};
    if (const auto label = nameLabelAtPoint(point)) {
        // An asset without a display title gets no tip, and the function falls through to the
        // empty result.
        if (const auto title = m_snapshot->project.displayTitle(std::string_view(label->assetID)))
            return ui::CalmTipContent{qt(*title) + "\nDouble-click the name to rename", aligned(label->rect)};
    }
    return std::nullopt;
}

}  // namespace tessary::app
