#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "project-model/snapshot.hpp"

// The timeline strip's model without its drawing: which snapshot it shows, its zoom, selections and drag state, the
// one time-to-x mapping every row uses, the fixed vertical layout, the overlay lanes, the hit tests and the ruler's
// ticks. The caption-cue strip's rules (TimelineCaptionCues), what a drag would give (TimelineDragResults) and the
// frame and scrolling a zoom asks for (TimelineScrolling) read it. All of it is plain arithmetic on the snapshot,
// so the view only draws and forwards input, and every rule is tested headless.
// Coordinates are flipped (y grows downward from the top edge), in points; times are seconds.
namespace tessary::app {

struct TimelinePoint {
    double x = 0;
    double y = 0;
};

// A rectangle with half-open containment: its left and top edges belong to it, its right and bottom edges not.
struct TimelineRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] double minX() const { return x; }
    [[nodiscard]] double maxX() const { return x + width; }
    [[nodiscard]] double midX() const { return x + width / 2; }
    [[nodiscard]] double minY() const { return y; }
    [[nodiscard]] double maxY() const { return y + height; }
    [[nodiscard]] double midY() const { return y + height / 2; }
    [[nodiscard]] bool contains(TimelinePoint p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    [[nodiscard]] bool intersects(const TimelineRect& other) const {
        return x < other.maxX() && other.x < maxX() && y < other.maxY() && other.y < maxY();
    }
    // Grown by dx on the left and right and dy on the top and bottom (shrunk for negative values).
    [[nodiscard]] TimelineRect grown(double dx, double dy) const {
        return {x - dx, y - dy, width + 2 * dx, height + 2 * dy};
    }
    friend bool operator==(const TimelineRect&, const TimelineRect&) = default;
};

// The ruler's round times with their labels at least 70 points apart.
namespace TimelineRulerGeometry {

struct Tick {
    double seconds = 0;
    double position = 0;  // the tick's x
    friend bool operator==(const Tick&, const Tick&) = default;
};

// The ticks whose label rectangle {position + 3, 7, 58, 15} reaches into [visibleMinX, visibleMaxX), in
// increasing time, up to one second past the end of the plan. Empty for a negative or non-finite duration, a
// scale that is not positive and finite, or a visible range that is not finite or has no width.
[[nodiscard]] std::vector<Tick> ticks(double duration, double scale, double origin, double visibleMinX,
                                      double visibleMaxX);

}  // namespace TimelineRulerGeometry

// The time range a word selection highlights on the timeline: from the earliest start to the latest end of the
// plan's elements with these ids; none when no selected element lasts on the timeline.
[[nodiscard]] std::optional<std::pair<double, double>> selected_time_range(const model::RenderPlan& plan,
                                                                           const std::set<std::string>& ids);

// One row of an overlay lane: the overlay's whole span on the timeline.
struct OverlayItem {
    std::string id;
    model::TimeRange range;
    std::string title;
    bool isText = false;
    friend bool operator==(const OverlayItem&, const OverlayItem&) = default;
};

// The live rectangle of the item being dragged, drawn in place of its laid-out one.
struct DragPreview {
    std::string id;
    TimelineRect rect;
    friend bool operator==(const DragPreview&, const DragPreview&) = default;
};

// The enclosing scroll view as the geometry sees it: its content size and the visible part of the strip.
struct TimelineViewport {
    double contentWidth = 0;
    double contentHeight = 0;
    double visibleMinX = 0;  // the clip view's visible bounds, in the strip's coordinates
};

class TimelineGeometry {
public:
    // Left margin (x of time 0) and right margin after the end; never changed.
    static constexpr double kInset = 22;
    static constexpr double kTail = 56;
    static constexpr double kMaxPointsPerSecond = 2400;
    // The clip row, the element or cue strip below it and the two overlay lanes.
    static constexpr double kClipTop = 32;
    static constexpr double kClipHeight = 58;
    static constexpr double kStripTop = 74;
    // The strip's last row a press or a hover still finds it on: the clip row's last.
    static constexpr double kStripBottom = kClipTop + kClipHeight - 1;
    static constexpr double kMediaLaneTop = 94;
    static constexpr double kTextLaneTop = 117;
    static constexpr double kLaneHeight = 20;

    // Snapshot, selections and drag state. Assigning a snapshot goes through setSnapshot.
    std::shared_ptr<const model::Snapshot> snapshot;
    double playhead = 0;
    std::set<std::string> selectedClipIDs;
    std::optional<std::string> selectedOverlayID;
    std::set<std::string> selectedWordIDs;
    std::optional<std::pair<double, double>> selectionRange;
    double zoom = 1;
    bool dragInProgress = false;  // the view's drag is present
    bool dragged = false;
    std::optional<std::size_t> insertIndex;
    std::optional<double> insertionTime;
    std::optional<DragPreview> dragPreview;
    int unsettledEdits = 0;
    TimelinePoint dragOrigin;
    // The enclosing scroll view; none gives the fixed defaults (822 points of room, a 900 x 150 frame).
    std::optional<TimelineViewport> viewport;

    // What a new snapshot changed, for the view to act on.
    struct SnapshotChange {
        bool projectChanged = false;    // another project (or one side absent): end an open rename
        bool transientReset = false;    // a new revision: drag state cleared, selections kept as far as they exist
        bool selectionChanged = false;  // a selection lost ids
    };
    SnapshotChange setSnapshot(std::shared_ptr<const model::Snapshot> next);
    // One drag edit was answered; true when the drag preview was cleared (redraw).
    bool editSettled();

    // Time to x and back.
    [[nodiscard]] double fitScale() const;
    [[nodiscard]] double pointsPerSecond() const;
    [[nodiscard]] double timelineX(double seconds) const { return seconds * pointsPerSecond() + kInset; }
    [[nodiscard]] double pointerTime(double x) const { return (x - kInset) / pointsPerSecond(); }
    // The pointer's time held to [0, duration]; the upper limit first, so 0 without a snapshot.
    [[nodiscard]] double clampedPointerTime(double x) const;
    [[nodiscard]] double duration() const;  // the plan's, 0 without a snapshot

    [[nodiscard]] TimelineRect clipRect(const model::RenderClip& clip) const;
    [[nodiscard]] TimelineRect elementRect(const model::TranscriptElement& element) const;
    [[nodiscard]] TimelineRect cueRect(const model::CaptionCue& cue) const;
    [[nodiscard]] TimelineRect overlayRect(const OverlayItem& item) const;
    [[nodiscard]] std::vector<OverlayItem> layoutItems() const;

    // Hit tests; points in the strip's coordinates.
    [[nodiscard]] const model::RenderClip* clipAtPoint(TimelinePoint point) const;
    [[nodiscard]] std::optional<OverlayItem> overlayItemAtPoint(TimelinePoint point) const;
    [[nodiscard]] std::optional<std::size_t> boundaryIndex(double x) const;
    // "left", "right" or "move" for a pointer over an item's rectangle.
    [[nodiscard]] static std::string dragMode(double x, double y, const TimelineRect& rect, double gripOffset);
    [[nodiscard]] static std::optional<std::size_t> nearestElementIndex(
        const std::vector<model::TranscriptElement>& elements, double time);
};

}  // namespace tessary::app
