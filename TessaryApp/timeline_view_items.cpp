// What the timeline publishes besides pixels: adjustment badges, calm tips and the inline rename of a source's
// title.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <QApplication>

#include "QuorvelUI/inline_title_editor.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/qt_text.hpp"
#include "TessaryApp/timeline_view.hpp"
#include "TessaryApp/view-models/timeline_caption_cues.hpp"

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

// Without a snapshot there is no plan to read clips from, so the list is empty and badge hit tests
// find nothing.
std::vector<TimelineView::Badge> TimelineView::allBadges() const {
    if (!m_snapshot) return {};
    return m_badges.allBadges(m_snapshot->plan().clips, synced());
}

std::optional<TimelineView::Badge> TimelineView::badgeAtPoint(TimelinePoint point) const {
    // The first match in list order wins. The list is a temporary that lives until the loop ends,
    // so the badge can be moved out instead of copied.
    for (Badge& badge : allBadges())
        if (badge.rect.grown(1.5, 1.5).contains(point)) return std::move(badge);
    return std::nullopt;
}

std::optional<TimelineView::NameLabel> TimelineView::nameLabelAtPoint(TimelinePoint point) const {
    // Without a rename handler there is no label, and so no tip offering a rename. A badge under
    // the point takes precedence over the name.
    if (!onRenameAsset || !m_snapshot || badgeAtPoint(point)) return std::nullopt;
    const TimelineGeometry& g = synced();
    const model::Project& project = m_snapshot->project;
    // For an overlay item the whole rect counts as the label. Once the point is inside it, text
    // overlays and those without an asset end the search here; a clip at the same point is not
    // tried.
    if (const auto item = g.overlayItemAtPoint(point); item && g.overlayRect(*item).contains(point)) {
        const auto overlay = std::ranges::find(project.overlays, item->id, &model::Overlay::id);
        if (overlay == project.overlays.end() || overlay->content.text || !overlay->content.assetId)
            return std::nullopt;
        return NameLabel{*overlay->content.assetId, g.overlayRect(*item)};
    }
    const model::RenderClip* clip = g.clipAtPoint(point);
    if (!clip) return std::nullopt;
    const TimelineRect rect = g.clipRect(*clip);
    if (rect.width <= 26) return std::nullopt;
    // A clip at x 100 with width 80 gets a label from 105 to 175, 22 high, in its top left corner.
    const TimelineRect label{rect.minX() + 5, rect.minY() + 5, std::max(rect.width - 10, 0.0), 22};
    if (!label.contains(point)) return std::nullopt;
    return NameLabel{clip->assetId, label};
}

// --- Tips ----------------------------------------------------------------------------------------------------------

std::optional<ui::CalmTipContent> TimelineView::calm_tip_content(QPoint qpoint) const {
    const TimelinePoint point{double(qpoint.x()), double(qpoint.y())};
    if (const auto badge = badgeAtPoint(point)) {
        QStringList lines;
        for (const ClipAdjustment& adjustment : badge->adjustments) lines << qt(adjustment.summary);
        return ui::CalmTipContent{lines.join('\n'), aligned(badge->rect.grown(2, 2))};
    }
    if (const model::CaptionCue* cue = TimelineCaptionCues::cueAtPoint(synced(), point))
        return ui::CalmTipContent{qt(cue->text), aligned(m_geometry.cueRect(*cue))};
    if (const auto label = nameLabelAtPoint(point)) {
        // The snapshot needs no check here, because a label is returned only when there is one.
        if (const auto title = m_snapshot->project.displayTitle(std::string_view(label->assetID)))
            return ui::CalmTipContent{qt(*title) + "\nDouble-click the name to rename", aligned(label->rect)};
    }
    return std::nullopt;
}

// --- Rename --------------------------------------------------------------------------------------------------------

bool TimelineView::beginRename(const std::string& assetID, const TimelineRect& rect) {
    if (!onRenameAsset || !m_snapshot) return false;
    const auto& assets = m_snapshot->project.assets;
    const auto asset = std::ranges::find(assets, assetID, &model::Asset::id);
    if (asset == assets.end()) return false;
    // The visible region is empty while the widget is hidden or fully covered; the full widget
    // rect then serves as the bounds.
    QRect visible = visibleRegion().boundingRect();
    if (visible.isEmpty()) visible = this->rect();
    // The field stays on screen and is never narrower than 160 points.
    const double width = std::max(rect.width, 160.0);
    // The right edge is limited first and the left edge last, so the left wins when the field is
    // wider than the visible area. With 0 to 500 visible and a label at 450 that is 40 wide, the
    // field is 160 wide and starts at 338.
    const double x =
        std::max(visible.left() + 2.0, std::min(rect.minX(), visible.left() + visible.width() - width - 2));
    const double y = rect.minY() + (rect.height - 22) / 2;
    const QPointer self(this);
    // The guarded pointer makes a commit after the view is destroyed do nothing. The handler is
    // tested again because it may have been cleared since the field opened.
    m_titleEditor->on_commit = [self](const QString& id, const QString& title) {
        if (self && self->onRenameAsset) self->onRenameAsset(id.toStdString(), title.toStdString());
    };
    m_titleEditor->begin(qt(assetID), qt(m_snapshot->project.displayTitle(*asset)), qt(asset->fileDisplayName()),
                         ui::NativeStyle::font(11, QFont::Medium), QRectF(x, y, width, 22).toAlignedRect(), this);
    return true;
}

}  // namespace tessary::app
