/*
 * Maps the plan's seconds to strip points and resolves pointer positions back to clips, overlays,
 * boundaries and edges. Rectangles take their x from timelineX, and the hit tests rebuild those
 * same rectangles, so what is laid out and what is hit agree at any zoom. The scale is derived on
 * each call from the viewport, the plan's duration and the zoom, so a change to one of them moves
 * everything at once. setSnapshot swaps the plan and, on a new revision, drops drag state and
 * stale selections; editSettled later removes a preview once its edits are answered.
 */
#include "TessaryApp/timeline/models/timeline_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::app {

namespace TimelineRulerGeometry {

namespace {
// A label ends 3 + 58 = 61 points after its tick, so ticks 70 points apart leave at least 9 points
// between labels. Raising the offset or width past that sum makes neighbours overlap.
constexpr double kLabelOffset = 3;
constexpr double kLabelWidth = 58;
constexpr double kLabelSpacing = 70;
}  // namespace

std::vector<Tick> ticks(double duration, double scale, double origin, double visibleMinX, double visibleMaxX) {
    if (!std::isfinite(duration) || duration < 0 || !std::isfinite(scale) || scale <= 0 || !std::isfinite(origin) ||
        !std::isfinite(visibleMinX) || !std::isfinite(visibleMaxX) || !(visibleMaxX - visibleMinX > 0))
        return {};
    // The step is at least one second: at scale 822, 70 / 822 is about 0.09 s and is raised to 1.
    // A minute scale can make the quotient infinite, which the next check catches before the
    // logarithm.
    const double minStep = std::max(kLabelSpacing / scale, 1.0);
    if (!std::isfinite(minStep)) return {};
    // Rounds up to 1, 2, 5 or 10 times a power of ten. At scale 1.37 the minimum is 51.1 s and the
    // power 10; 51.1 exceeds 5 * 10, so the step becomes 100.
    const double power = std::pow(10.0, std::floor(std::log10(minStep)));
    const double multiple = minStep <= power ? 1 : minStep <= 2 * power ? 2 : minStep <= 5 * power ? 5 : 10;
    const double step = multiple * power;
    // From the earliest tick whose label still reaches into the range to one second past the plan's end.
    const double first = std::ceil(std::max((visibleMinX - origin - kLabelOffset - kLabelWidth) / scale, 0.0) / step);
    const double last = std::floor(std::min((visibleMaxX - origin) / scale, duration + 1) / step);
    std::vector<Tick> result;
    // k counts steps and each time is step * k, so rounding errors do not add up along the ruler.
    // The test inside drops a tick that lies exactly on visibleMaxX, which the floor above lets
    // through.
    for (double k = first; k <= last; ++k) {
        const double position = origin + scale * (step * k);
        if (position < visibleMaxX && position + kLabelOffset + kLabelWidth > visibleMinX)
            result.push_back({step * k, position});
    }
    return result;
}

}  // namespace TimelineRulerGeometry

// Gaps are covered too: selected elements at 1-2 and 5-6 give 1-6, whatever lies between. An
// element without length is skipped, so it can't stretch the range.
std::optional<std::pair<double, double>> selected_time_range(const model::RenderPlan& plan,
                                                             const std::set<std::string>& ids) {
    if (ids.empty()) return std::nullopt;
    std::optional<std::pair<double, double>> range;
    for (const model::TranscriptElement& element : plan.elements) {
        if (!ids.contains(element.id)) continue;
        const double start = element.timeline.start.seconds();
        const double end = element.timeline.end.seconds();
        if (!(end > start)) continue;
        range = range ? std::pair(std::min(range->first, start), std::max(range->second, end)) : std::pair(start, end);
    }
    return range;
}

namespace {

// Zero inside the interval, otherwise the distance to the nearer end.
double distance_outside(double x, double minX, double maxX) { return std::max({minX - x, x - maxX, 0.0}); }

}  // namespace

TimelineGeometry::SnapshotChange TimelineGeometry::setSnapshot(std::shared_ptr<const model::Snapshot> next) {
    SnapshotChange change;
    const model::Project* before = snapshot ? &snapshot->project : nullptr;
    const model::Project* after = next ? &next->project : nullptr;
    change.projectChanged = (before == nullptr) != (after == nullptr) || (before && after && before->id != after->id);
    // The id is compared as well, since two projects can carry the same revision number. Both
    // comparisons must come before the assignment below: it may release the old snapshot that
    // `before` points into.
    const bool sameRevision = (before == nullptr && after == nullptr) ||
                              (before && after && before->id == after->id && before->revision == after->revision);
    snapshot = std::move(next);
    if (sameRevision) return change;

    // Only the drag's own state is cleared. unsettledEdits keeps its count, so edits still
    // awaiting an answer go on counting down in editSettled.
    change.transientReset = true;
    dragInProgress = false;
    dragged = false;
    insertIndex.reset();
    insertionTime.reset();
    dragPreview.reset();
    // The flag is only ever raised, so a set that loses nothing can't hide an earlier loss.
    // Without a new project no id exists and the sets end up empty.
    const auto keepOnly = [&](std::set<std::string>& ids, auto&& exists) {
        const std::size_t count = ids.size();
        std::erase_if(ids, [&](const std::string& id) { return !exists(id); });
        change.selectionChanged = change.selectionChanged || ids.size() != count;
    };
    const auto holds = [](const auto& list, const std::string& id, auto member) {
        return std::ranges::find(list, id, member) != list.end();
    };
    keepOnly(selectedClipIDs,
             [&](const std::string& id) { return after && holds(after->main, id, &model::MainSegment::id); });
    keepOnly(selectedWordIDs, [&](const std::string& id) {
        return after && holds(snapshot->plan().elements, id, &model::TranscriptElement::id);
    });
    if (selectedOverlayID && !(after && holds(after->overlays, *selectedOverlayID, &model::Overlay::id))) {
        selectedOverlayID.reset();
        change.selectionChanged = true;
    }
    return change;
}

bool TimelineGeometry::editSettled() {
    const int before = unsettledEdits;
    unsettledEdits = std::max(before - 1, 0);
    // A count already at 0 also clears the preview. During a drag the preview belongs to that drag
    // and stays, even when the last earlier edit is answered.
    if (before <= 1 && !dragInProgress && dragPreview) {
        dragPreview.reset();
        return true;
    }
    return false;
}

double TimelineGeometry::duration() const { return snapshot ? snapshot->plan().duration.seconds() : 0; }

double TimelineGeometry::fitScale() const {
    // 822 is 900 - 22 - 56, the default frame less its margins. A viewport narrower than the
    // margins would give a negative width, so the room is held to at least 1 point and the scale
    // stays positive.
    const double available = viewport ? viewport->contentWidth - kInset - kTail : 822;
    double fit = std::max(available, 1.0);
    // A plan shorter than a second is laid out as if it lasted one.
    if (snapshot && duration() >= 1) fit /= duration();
    return std::min(fit, kMaxPointsPerSecond);
}

// Capped again because the zoom multiplies a fit scale that may already be near the limit.
// pointerTime divides by this value, so it must stay above zero.
double TimelineGeometry::pointsPerSecond() const { return std::min(fitScale() * zoom, kMaxPointsPerSecond); }

double TimelineGeometry::clampedPointerTime(double x) const {
    return std::max(std::min(pointerTime(x), duration()), 0.0);
}

TimelineRect TimelineGeometry::clipRect(const model::RenderClip& clip) const {
    // The point taken off the width leaves a gap before the next clip: at 100 points per second a
    // clip at 0-4 s spans x 22 to 421 and its neighbour starts at 422. Very short clips keep 2
    // points.
    const double length = clip.timeline.durationSeconds();
    return {timelineX(clip.timeline.start.seconds()), kClipTop, std::max(length * pointsPerSecond() - 1, 2.0),
            kClipHeight};
}

TimelineRect TimelineGeometry::elementRect(const model::TranscriptElement& element) const {
    const double length = element.timeline.durationSeconds();
    return {timelineX(element.timeline.start.seconds()), kStripTop, std::max(length * pointsPerSecond() - 1, 1.0), 12};
}

TimelineRect TimelineGeometry::cueRect(const model::CaptionCue& cue) const {
    const double x0 = timelineX(cue.timeline.start.seconds());
    const double x1 = timelineX(cue.timeline.end.seconds());
    // The right edge lands at x1 - 1 and the next cue starts half a point after x1, so touching
    // cues are 1.5 points apart.
    return {x0 + 0.5, kStripTop, std::max(x1 - x0 - 1.5, 2.0), 13};
}

TimelineRect TimelineGeometry::overlayRect(const OverlayItem& item) const {
    const double length = std::max(item.range.durationSeconds(), 0.0);
    return {timelineX(item.range.start.seconds()), item.isText ? kTextLaneTop : kMediaLaneTop,
            std::max(length * pointsPerSecond() - 1, 2.0), kLaneHeight};
}

std::vector<OverlayItem> TimelineGeometry::layoutItems() const {
    std::vector<OverlayItem> items;
    if (!snapshot) return items;
    const model::RenderPlan& plan = snapshot->plan();
    for (const model::Overlay& overlay : snapshot->project.overlays) {
        std::optional<model::TimeRange> range;
        // An overlay may be rendered in several pieces; they are joined into one span from the
        // earliest start to the latest end, gaps included.
        const auto widen = [&](const model::TimeRange& piece) {
            if (!range) {
                range = piece;
                return;
            }
            range->start = std::min(range->start, piece.start);
            range->end = std::max(range->end, piece.end);
        };
        for (const model::RenderOverlay& piece : plan.overlays)
            if (piece.overlayId == overlay.id) widen(piece.timeline);
        for (const model::RenderText& piece : plan.texts)
            if (piece.overlayId == overlay.id) widen(piece.timeline);
        // An overlay with no piece in the plan, or no length, gets no item and so can't be hit
        // either.
        if (!range || !(range->start < range->end)) continue;
        std::string title = "Overlay";
        if (overlay.content.text) {
            title = *overlay.content.text;
        } else if (overlay.content.assetId) {
            if (auto named = snapshot->project.displayTitle(std::string_view(*overlay.content.assetId)))
                title = std::move(*named);
        }
        items.push_back({overlay.id, *range, std::move(title), overlay.content.kind == "text"});
    }
    return items;
}

const model::RenderClip* TimelineGeometry::clipAtPoint(TimelinePoint point) const {
    if (!snapshot) return nullptr;
    const model::RenderClip* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const model::RenderClip& clip : snapshot->plan().clips) {
        if (clip.timeline.durationSeconds() <= 0) continue;
        const TimelineRect rect = clipRect(clip);
        if (!rect.grown(5, 0).contains(point)) continue;
        // Containment beats nearness, so the 5-point margin only matters in gaps and past the
        // ends. At x 421.8, between edges at 421 and 422, the later clip wins by 0.2 to 0.8; a tie
        // keeps the earlier one. The pointer refers into the plan and must not outlive the
        // snapshot.
        if (rect.contains(point)) return &clip;
        const double distance = distance_outside(point.x, rect.minX(), rect.maxX());
        if (distance < nearestDistance) {
            nearest = &clip;
            nearestDistance = distance;
        }
    }
    return nearest;
}

std::optional<OverlayItem> TimelineGeometry::overlayItemAtPoint(TimelinePoint point) const {
    std::optional<OverlayItem> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (OverlayItem& item : layoutItems()) {
        const TimelineRect rect = overlayRect(item);
        if (!rect.grown(5, 0).contains(point)) continue;
        // The selected overlay wins wherever it is hit, so it stays reachable under an overlapping
        // one. Otherwise the item whose middle is nearest is taken.
        if (selectedOverlayID == item.id) return item;
        const double distance = std::abs(rect.midX() - point.x);
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = std::move(item);
        }
    }
    return nearest;
}

std::optional<std::size_t> TimelineGeometry::boundaryIndex(double x) const {
    if (!snapshot) return 0;
    const auto& clips = snapshot->plan().clips;
    if (clips.empty()) return 0;
    // Index i means before clip i, and the clip count means after the last. The first start within
    // 6 points wins, and starts are tried before the end region, which has no right limit.
    for (std::size_t index = 0; index < clips.size(); ++index)
        if (std::abs(x - timelineX(clips[index].timeline.start.seconds())) <= 6) return index;
    if (x >= timelineX(duration()) - 5) return clips.size();
    return std::nullopt;
}

std::string TimelineGeometry::dragMode(double x, double y, const TimelineRect& rect, double gripOffset) {
    const double w = rect.width;
    // The upper part of a narrow item moves it: its edges would leave nothing to grab.
    if (w <= 14 && x >= rect.minX() && x <= rect.maxX() && y < rect.midY() - gripOffset) return "move";
    // The hit tests accept points up to 5 points beside an item, so a pointer outside still means
    // the nearer edge.
    if (x < rect.minX()) return "left";
    if (x > rect.maxX()) return "right";
    const double d = std::min(rect.maxX() - x, x - rect.minX());
    // A narrow item's edge zones meet in the middle, leaving no move zone in its lower part. For a
    // width of 20 the zone is 20 / 3 = 6.67: 6 points in trims, 7 moves.
    const double zone = w <= 14 ? w / 2 : std::min(w / 3, 7.0);
    if (d <= zone) return x - rect.minX() < rect.maxX() - x ? "left" : "right";
    return "move";
}

std::optional<std::size_t> TimelineGeometry::nearestElementIndex(const std::vector<model::TranscriptElement>& elements,
                                                                 double time) {
    std::optional<std::size_t> nearest;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const double distance =
            distance_outside(time, elements[index].timeline.start.seconds(), elements[index].timeline.end.seconds());
        // A time inside an element has distance 0. The strict comparison gives a time shared by
        // two touching elements to the earlier one.
        if (distance < nearestDistance) {
            nearest = index;
            nearestDistance = distance;
        }
    }
    return nearest;
}

}  // namespace tessary::app
