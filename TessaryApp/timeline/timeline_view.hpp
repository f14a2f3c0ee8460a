#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>

#include "QuorvelUI/calm_tip.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/kit/file_drop_view.hpp"
#include "TessaryApp/kit/models/clip_adjustment.hpp"
#include "TessaryApp/timeline/models/timeline_badges.hpp"
#include "TessaryApp/timeline/models/timeline_geometry.hpp"
#include "TessaryApp/timeline/timeline_input.hpp"
#include "TessaryApp/timeline/timeline_rename.hpp"
#include "TessaryApp/timeline/timeline_view_accessibility.hpp"
#include "TessaryProject/import/import_records.hpp"

class QAccessibleInterface;

namespace tessary::ui {
class HoverTracker;
class InlineTitleEditor;
}  // namespace tessary::ui

namespace tessary::app {

// The editor's timeline strip: the ruler, the main clips with their element or caption-cue strip, the media and
// text overlay lanes, badges, marks and the playhead, drawn from the current snapshot with the rules of
// TimelineGeometry. It holds no edit logic: presses, drags and keys become seeks, selections and edit requests
// through the callbacks below, which the editor turns into commands. A trim or overlay drag keeps its rectangle on
// screen until the editor calls editSettled for it; a snapshot with another revision clears all drag state.
// Coordinates are flipped (y grows downward), in points. Drops (media and library sources) come as to every drop
// target, with the point in these coordinates; while one hovers the strip shows where it would land. Main thread
// only.
class TimelineView : public FileDropView, public ui::CalmTipHost {
    Q_OBJECT
public:
    // One badge drawn on a clip or overlay (laid out by TimelineBadges).
    using Badge = TimelineBadge;

    // The drag in progress, by kind (kept by TimelineInput).
    using Drag = TimelineInput::Drag;

    // A name label a double click renames: the asset and the label's rectangle.
    using NameLabel = TimelineRename::NameLabel;

    explicit TimelineView(QWidget* parent = nullptr);
    ~TimelineView() override;

    // The snapshot shown. A new revision or project clears drag state and drops selected ids that are gone.
    void setSnapshot(editor::SnapshotPtr snapshot);
    [[nodiscard]] const editor::SnapshotPtr& snapshot() const { return m_snapshot; }
    void setPlayhead(double seconds);
    [[nodiscard]] double playhead() const { return m_geometry.playhead; }

    // The selection. The editor replaces the clip or overlay selection with `selectItem` (none clears it): a main
    // segment's id selects that clip (an id already among several selected clips keeps them all), any other id
    // selects an overlay.
    void selectItem(const std::optional<std::string>& id);
    void setSelectedWordIDs(std::set<std::string> ids);
    [[nodiscard]] const std::set<std::string>& selectedClipIDs() const { return m_geometry.selectedClipIDs; }
    [[nodiscard]] const std::optional<std::string>& selectedOverlayID() const { return m_geometry.selectedOverlayID; }
    [[nodiscard]] const std::set<std::string>& selectedWordIDs() const { return m_geometry.selectedWordIDs; }
    // The highlighted time range; redraws only when it changes.
    void setSelectionRange(std::optional<std::pair<double, double>> range);
    // Clip and overlay ids the last agent edit changed, and assets whose source file is missing.
    void setAgentMarkedIDs(std::set<std::string> ids);
    void setMissingAssetIDs(std::set<std::string> ids);
    [[nodiscard]] const std::set<std::string>& agentMarkedIDs() const { return m_agentMarkedIDs; }

    // Zoom over the fit scale, bounded to [1, 2400 points per second / fit]; the time under `anchorX` (or the
    // playhead) keeps its place on screen.
    void setZoom(double requested, double anchorX, bool keepPlayhead);
    [[nodiscard]] double zoom() const { return m_geometry.zoom; }
    // Scrolls so that a time is visible; nothing when it already is or there is no scroll view.
    void scrollToReveal(double seconds);
    // Recomputes the frame size from the plan, the zoom and the scroll view.
    void updateFrameSize();
    // One trim or overlay edit was answered; the last one takes its drag rectangle away.
    void editSettled();
    [[nodiscard]] int unsettledEdits() const { return m_geometry.unsettledEdits; }
    [[nodiscard]] int settledEdits() const { return m_settledCount; }

    // The rules and state behind the drawing (read-only): rectangles, hit tests, the drag preview.
    [[nodiscard]] const TimelineGeometry& timelineGeometry() const;
    [[nodiscard]] const std::optional<Drag>& drag() const { return m_input.drag(); }
    [[nodiscard]] const std::optional<TimelineRect>& hoverRect() const { return m_input.hoverRect(); }
    // The rectangle of a clip or overlay item by id, in this view's coordinates; empty when it is not laid out.
    [[nodiscard]] QRectF itemRect(const std::string& id) const;

    // Badges, tips, rename.
    [[nodiscard]] std::vector<Badge> badges(const std::string& owner, const TimelineRect& rect) const;
    [[nodiscard]] std::vector<Badge> overlayBadges(const std::string& owner, const TimelineRect& rect) const;
    [[nodiscard]] std::vector<Badge> allBadges() const;
    [[nodiscard]] std::optional<Badge> badgeAtPoint(TimelinePoint point) const;
    [[nodiscard]] std::optional<NameLabel> nameLabelAtPoint(TimelinePoint point) const {
        return m_rename.labelAtPoint(point);
    }
    [[nodiscard]] std::optional<ui::CalmTipContent> calm_tip_content(QPoint point) const override;
    // Opens the inline rename field over a name label; false without a rename callback, snapshot or asset.
    bool beginRename(const std::string& assetID, const TimelineRect& rect) { return m_rename.begin(assetID, rect); }
    [[nodiscard]] ui::InlineTitleEditor& titleEditor() { return m_rename.editor(); }
    // The cursor for a pointer position: resize over trim zones, open hand over the grip of a narrow item.
    [[nodiscard]] Qt::CursorShape cursorAt(TimelinePoint point) const { return m_input.cursorAt(point); }
    // Badge, colour and gain maps rebuilt from the snapshot.
    [[nodiscard]] const std::map<std::string, std::vector<ClipAdjustment>>& adjustments() const {
        return m_badges.adjustments();
    }
    [[nodiscard]] const std::map<std::string, double>& gains() const { return m_badges.gains(); }

    // Accessibility: one button per clip, overlay item and caption cue, kept by key between queries.
    [[nodiscard]] std::vector<QAccessibleInterface*> accessibilityChildren() { return m_accessibility.children(); }
    // Counts the listings above: elements left out of a listing are released by it.
    [[nodiscard]] std::uint64_t accessibilityListing() const { return m_accessibility.listing(); }

    // What the user did, reported to the editor; an absent callback is skipped.
    std::function<void(double seconds, bool exact)> onSeek;
    std::function<void(const std::string& kind, const std::string& id)> onSelection;
    std::function<void(const std::set<std::string>& ids)> onWordSelection;
    std::function<void(const std::vector<std::string>& ids)> onCut;
    std::function<void(const std::vector<std::string>& ids)> onDelete;
    std::function<void(const std::string& clipId, double start, double end)> onTrim;
    std::function<void(const std::string& clipId, std::int64_t index)> onReorder;
    std::function<void(const std::string& overlayId, double start, double end, bool isMove)> onOverlayTime;
    std::function<void(const std::string& overlayId, const std::string& parentId, double start, double end)>
        onOverlayMoveToClip;
    std::function<void(const std::string& assetId, const std::string& title)> onRenameAsset;
    std::function<void(ClipAdjustment::Kind kind)> onRevealAdjustment;
    // Where files dropped at a point would go; draws the drop indicator while files hover.
    std::function<std::optional<project::ImportDestination>(TimelinePoint point)> dropDestination;

    // How often a drag held past the visible edge scrolls.
    static constexpr int kAutoscrollIntervalMilliseconds = TimelineInput::kAutoscrollIntervalMilliseconds;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class TimelineAccessibility;
    friend class TimelineInput;

    // The geometry with the enclosing scroll view's present size and position.
    TimelineGeometry& synced() const;
    [[nodiscard]] QScrollArea* scrollArea() const;
    void scrollTo(double originX);
    void applySnapshotChange(const TimelineGeometry::SnapshotChange& change);

    editor::SnapshotPtr m_snapshot;
    mutable TimelineGeometry m_geometry;
    std::set<std::string> m_agentMarkedIDs;
    std::set<std::string> m_missingAssetIDs;
    TimelineBadges m_badges;
    ui::HoverTracker* m_hoverTracker = nullptr;
    int m_settledCount = 0;
    TimelineInput m_input{*this};
    TimelineAccessibility m_accessibility{*this};
    TimelineRename m_rename{*this};
};

// The scroll view around the timeline: scrolls horizontally only and keeps the strip as high as its visible area.
class TimelineScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit TimelineScrollView(QWidget* parent = nullptr);

    [[nodiscard]] TimelineView* timeline() const { return m_timeline; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TimelineView* m_timeline;
};

}  // namespace tessary::app
