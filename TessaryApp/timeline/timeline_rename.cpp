/*
 * Maps a point on the timeline to a renamable label, then opens one reused inline field over it. A
 * label carries the asset id and rectangle that begin() takes, so the two calls chain directly.
 * Both read the view's current snapshot afresh. The typed title leaves only through the view's
 * callback; nothing here edits the project.
 */
#include "TessaryApp/timeline/timeline_rename.hpp"

#include <algorithm>

#include <QPointer>

#include "QuorvelUI/inline_title_editor.hpp"
#include "QuorvelUI/native_style.hpp"
#include "TessaryApp/kit/qt_text.hpp"
#include "TessaryApp/timeline/timeline_view.hpp"

namespace tessary::app {

TimelineRename::TimelineRename(TimelineView& view)
    : m_view(view), m_editor(std::make_unique<ui::InlineTitleEditor>()) {}

// Defined here because the header only forward-declares the editor, and unique_ptr needs the
// complete type to delete it.
TimelineRename::~TimelineRename() = default;

void TimelineRename::projectChanged() {
    if (m_editor->is_editing()) m_editor->cancel();
}

std::optional<TimelineRename::NameLabel> TimelineRename::labelAtPoint(TimelinePoint point) const {
    const editor::SnapshotPtr& snapshot = m_view.snapshot();
    if (!m_view.onRenameAsset || !snapshot || m_view.badgeAtPoint(point)) return std::nullopt;
    const TimelineGeometry& g = m_view.timelineGeometry();
    const model::Project& project = snapshot->project;
    // Overlays are tested before clips, and a hit on one that cannot be renamed ends the search
    // instead of falling through to a clip at the same point.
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
    const TimelineRect label{rect.minX() + 5, rect.minY() + 5, std::max(rect.width - 10, 0.0), 22};
    if (!label.contains(point)) return std::nullopt;
    return NameLabel{clip->assetId, label};
}

bool TimelineRename::begin(const std::string& assetID, const TimelineRect& rect) {
    const editor::SnapshotPtr& snapshot = m_view.snapshot();
    if (!m_view.onRenameAsset || !snapshot) return false;
    const auto& assets = snapshot->project.assets;
    const auto asset = std::ranges::find(assets, assetID, &model::Asset::id);
    if (asset == assets.end()) return false;
    QRect visible = m_view.visibleRegion().boundingRect();
    if (visible.isEmpty()) visible = m_view.rect();
    // The field stays on screen and is never narrower than 160 points.
    const double width = std::max(rect.width, 160.0);
    // The left bound is applied last, so it wins when the visible part is narrower than the field.
    // With 0 to 800 visible, a label at 780 gets its 160-point field at 638.
    const double x =
        std::max(visible.left() + 2.0, std::min(rect.minX(), visible.left() + visible.width() - width - 2));
    const double y = rect.minY() + (rect.height - 22) / 2;
    // The guarded pointer makes a commit that arrives after the view is gone do nothing.
    const QPointer<TimelineView> self(&m_view);
    m_editor->on_commit = [self](const QString& id, const QString& title) {
        if (self && self->onRenameAsset) self->onRenameAsset(id.toStdString(), title.toStdString());
    };
    m_editor->begin(qt(assetID), qt(snapshot->project.displayTitle(*asset)), qt(asset->fileDisplayName()),
                    ui::NativeStyle::font(11, QFont::Medium), QRectF(x, y, width, 22).toAlignedRect(), &m_view);
    return true;
}

}  // namespace tessary::app
