/*
 * Turns a pointer position during a drag into new source times, then into the rectangle previewed
 * for them. The pointer's x becomes timeline seconds, the plan maps those to seconds in a clip's
 * source, limits are applied there, and the result is converted to exact media times.
 * trimmedSource, draggedOverlay and textOverlayMovedToClip only compute; the two update functions
 * call them, map the result back onto the timeline and write dragPreview. Overlay drags measure
 * from dragOrigin, so it must be set before they are asked for.
 */
#include "TessaryApp/timeline/models/timeline_drag_results.hpp"

#include <algorithm>
#include <utility>

#include "TessaryApp/editor/render_plan_time.hpp"

namespace tessary::app::TimelineDragResults {

namespace {

// A trim never makes a clip shorter than one frame at 30 frames per second, unless it already is.
constexpr double kMinimumClipLength = 1.0 / 30.0;

// The pointer refers into the project passed in, so it is good only while that project lives and
// its segments are not changed.
const model::MainSegment* segment_with_id(const model::Project& project, const std::string& id) {
    const auto found = std::ranges::find(project.main, id, &model::MainSegment::id);
    return found == project.main.end() ? nullptr : &*found;
}

const model::Overlay* overlay_with_id(const model::Project& project, const std::string& id) {
    const auto found = std::ranges::find(project.overlays, id, &model::Overlay::id);
    return found == project.overlays.end() ? nullptr : &*found;
}

// Returns a copy, and nothing both for an absent id and for an id the project lacks.
std::optional<model::Asset> asset_with_id(const model::Project& project, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    const auto found = std::ranges::find(project.assets, *id, &model::Asset::id);
    return found == project.assets.end() ? std::nullopt : std::optional<model::Asset>(*found);
}

std::optional<model::MediaTime> exact(double seconds) {
    auto time = model::MediaTime::fromSeconds(seconds, editor::kEditTimescale);
    return time ? std::optional<model::MediaTime>(*time) : std::nullopt;
}

// Fails if either end cannot be converted, but does not check that start comes before end; callers
// that need a non-empty range test it themselves.
std::optional<model::TimeRange> exact_range(double start, double end) {
    const auto first = exact(start);
    const auto second = exact(end);
    if (!first || !second) return std::nullopt;
    return model::TimeRange{*first, *second};
}

}  // namespace

std::optional<model::TimeRange> trimmedSource(const TimelineGeometry& geometry, const std::string& clipID,
                                              const std::string& edge, double x) {
    const auto& snapshot = geometry.snapshot;
    if (!snapshot) return std::nullopt;
    const model::MainSegment* segment = segment_with_id(snapshot->project, clipID);
    if (segment == nullptr) return std::nullopt;
    const std::optional<double> o = editor::source_time(snapshot->plan(), segment->id, geometry.pointerTime(x));
    if (!o) return std::nullopt;
    const std::optional<model::Asset> asset = asset_with_id(snapshot->project, segment->assetId);
    // A missing asset counts as not being an image, so the clip keeps to its original source.
    const bool image = asset && asset->kind == "image";
    // A photo can be stretched to any length; a video stays inside its original source.
    const double lower = image ? 0 : segment->originalSource.start.seconds();
    // For an image the limit moves out with the pointer, so it never holds the right edge back.
    const double upper =
        image ? std::max(*o, segment->originalSource.end.seconds()) : segment->originalSource.end.seconds();
    double start = segment->source.start.seconds();
    double end = segment->source.end.seconds();
    const double length = end - start;
    // A clip already shorter than a frame keeps its present length as the minimum: 0.02 s stays
    // 0.02 s. A reversed source gives 0.
    const double minLength = length >= kMinimumClipLength ? kMinimumClipLength : std::max(length, 0.0);
    // With a source of 2 to 5 s and an original starting at 0, a pointer at 4.99 gives a start of
    // 5 - 1/30, about 4.967, and one at -1 gives 0. Any edge other than "left" is handled as the
    // right one.
    if (edge == "left") {
        start = std::max(std::min(*o, end - minLength), lower);  // the bound wins over the minimum length
    } else {
        end = std::max(std::min(*o, upper), start + minLength);  // the minimum length wins over the bound
    }
    return exact_range(start, end);
}

std::optional<model::Overlay> textOverlayMovedToClip(const TimelineGeometry& geometry, const model::Overlay& overlay,
                                                     const model::RenderClip& clip, double timelineStart) {
    const auto& snapshot = geometry.snapshot;
    if (!snapshot || !overlay.isText()) return std::nullopt;
    const model::MainSegment* segment = segment_with_id(snapshot->project, clip.id);
    if (segment == nullptr) return std::nullopt;
    const double s0 = segment->source.start.seconds();
    const double s1 = segment->source.end.seconds();
    if (!(s1 > s0)) return std::nullopt;
    // A start before the clip is raised to the clip's own start, so a text dragged in from the
    // left lands at its beginning.
    const std::optional<double> m =
        editor::source_time(snapshot->plan(), segment->id, std::max(timelineStart, clip.timeline.start.seconds()));
    if (!m) return std::nullopt;
    const double length = overlay.anchor.durationSeconds();
    double start = 0;
    double keep = 0;
    if (length >= 0) {
        // The start is pulled back so that the kept length still fits. With a source of 4 to 10 s,
        // a length of 3 and a drop at 9, the anchor becomes 7 to 10; a length of 8 is cut to 6 and
        // fills the whole source.
        keep = std::min(s1 - s0, length);
        start = std::max(s0, std::min(*m, s1 - keep));
    } else {
        start = std::clamp(*m, s0, s1);
    }
    const auto anchor = exact_range(start, std::min(start + keep, s1));
    // Tested on the converted times, so a length that vanishes in the conversion is turned down
    // along with an empty one.
    if (!anchor || !(anchor->start < anchor->end)) return std::nullopt;
    model::Overlay moved = overlay;
    moved.parentId = clip.id;
    moved.anchor = *anchor;
    return moved;
}

std::optional<model::Overlay> draggedOverlay(const TimelineGeometry& geometry, const std::string& id,
                                             const std::string& mode, double x) {
    const auto& snapshot = geometry.snapshot;
    if (!snapshot) return std::nullopt;
    const model::Project& project = snapshot->project;
    const model::RenderPlan& plan = snapshot->plan();
    const std::vector<OverlayItem> items = geometry.layoutItems();
    const auto item = std::ranges::find(items, id, &OverlayItem::id);
    const model::Overlay* overlay = overlay_with_id(project, id);
    const model::MainSegment* parent = overlay ? segment_with_id(project, overlay->parentId) : nullptr;
    if (item == items.end() || parent == nullptr) return std::nullopt;
    // Working with the distance from the drag origin keeps the overlay from jumping to the pointer
    // when it was grabbed away from its start.
    const double dt = (x - geometry.dragOrigin.x) / geometry.pointsPerSecond();
    const double itemStart = item->range.start.seconds();
    const double itemEnd = item->range.end.seconds();

    if (overlay->isText() && mode == "move") {
        // The clip under the pointer decides, not the one under the overlay's start. If the text
        // cannot go there, the code falls through to an ordinary move within its present clip.
        const model::RenderClip* under = editor::clip_at(plan, geometry.clampedPointerTime(x));
        if (under != nullptr && under->id != overlay->parentId) {
            if (auto moved = textOverlayMovedToClip(geometry, *overlay, *under, itemStart + dt)) return moved;
        }
    }
    const double a0 = overlay->anchor.start.seconds();
    const double a1 = overlay->anchor.end.seconds();
    // A time the plan cannot map falls back to the present anchor edge.
    const double k = editor::source_time(plan, parent->id, itemStart + dt).value_or(a0);
    const double e = editor::source_time(plan, parent->id, itemEnd + dt).value_or(a1);
    if (mode == "move") {
        // The shift is taken from where the drawn item starts, which need not be the anchor's
        // start. If the item starts at source second 3 while the anchor starts at 1, dragging to
        // 3.5 shifts by 0.5, not 2.5.
        const double unshifted = editor::source_time(plan, parent->id, itemStart).value_or(a0);
        const double delta = k - unshifted;
        const double s0 = parent->source.start.seconds();
        const double s1 = parent->source.end.seconds();
        const double o0 = parent->originalSource.start.seconds();
        const double o1 = parent->originalSource.end.seconds();
        // Limits on the shift, not on the position. With a source of 2 to 8 s, an original of 0 to
        // 10 and an anchor of 3 to 5, they are -1 and 3, so the anchor can go from 2 to 4 up to 6
        // to 8. An anchor already reaching past the trimmed source on one side gets a limit of 0
        // there, or stricter, and cannot go further out.
        const double lowest = std::max(o0 - a0, s0 - std::max(a0, s0));
        const double highest = std::min(s1 - std::min(a1, s1), o1 - a1);
        const double start = a0 + std::max(lowest, std::min(highest, delta));  // the lower limit wins
        const auto anchor = exact_range(start, start + std::max(a1 - a0, 0.0));
        if (!anchor) return std::nullopt;
        model::Overlay moved = *overlay;
        moved.anchor = *anchor;
        return moved;
    }
    // Only the dragged edge changes; any mode other than "move" and "left" retimes the end. The
    // limits are left to clampOverlayRange, and its failure gives no overlay.
    const auto [start, end] = mode == "left" ? std::pair{k, a1} : std::pair{a0, e};
    auto clamped =
        editor::clampOverlayRange(*overlay, *parent, asset_with_id(project, overlay->content.assetId), start, end);
    return clamped ? std::optional<model::Overlay>(std::move(*clamped)) : std::nullopt;
}

// On false the earlier preview stays in place. The snapshot needs no check of its own, because
// draggedOverlay gives nothing without one.
bool updateOverlayPreview(TimelineGeometry& geometry, const std::string& id, const std::string& mode, double x) {
    const std::optional<model::Overlay> dragged = draggedOverlay(geometry, id, mode, x);
    if (!dragged) return false;
    const model::RenderPlan& plan = geometry.snapshot->plan();
    // Mapped through the dragged overlay's parent, which for a text over another clip is the new
    // clip and not the one stored in the project.
    const auto start = editor::timeline_time(plan, dragged->parentId, dragged->anchor.start.seconds());
    const auto end = editor::timeline_time(plan, dragged->parentId, dragged->anchor.end.seconds());
    if (!start || !end) return false;
    const auto range = exact_range(*start, *end);
    if (!range) return false;
    geometry.dragPreview = DragPreview{id, geometry.overlayRect(OverlayItem{id, *range, {}, dragged->isText()})};
    return true;
}

bool updateTrimPreview(TimelineGeometry& geometry, const std::string& clipID, const std::string& edge, double x) {
    const auto& snapshot = geometry.snapshot;
    if (!snapshot) return false;
    const model::RenderPlan& plan = snapshot->plan();
    const auto clip = std::ranges::find(plan.clips, clipID, &model::RenderClip::id);
    if (clip == plan.clips.end()) return false;
    // The trim is worked out in source time, so both ends have to be mapped back to the timeline
    // before a rectangle can be drawn.
    const std::optional<model::TimeRange> trimmed = trimmedSource(geometry, clipID, edge, x);
    if (!trimmed) return false;
    const double c0 = clip->source.start.seconds();
    const double c1 = clip->source.end.seconds();
    const double t0 = clip->timeline.start.seconds();
    const double t1 = clip->timeline.end.seconds();
    // Past the clip's present source the timeline stretches one to one; inside it, through the plan's spans.
    const auto onTimeline = [&](double s) {
        // For a clip showing source 2 to 5 at timeline 10 to 13, a start trimmed out to 1.5 lands
        // at 1.5 + 10 - 2 = 9.5 and an end at 6 lands at 14.
        if (s <= c0) return s + t0 - c0;
        if (s >= c1) return s + t1 - c1;
        return editor::timeline_time(plan, clipID, s).value_or(t0);
    };
    const double start = geometry.timelineX(onTimeline(trimmed->start.seconds()));
    const double end = geometry.timelineX(onTimeline(trimmed->end.seconds()));
    // The width is a point less than the range covers but at least one point, so a very short trim
    // stays visible: a range 0.4 points wide would otherwise come out at -0.6.
    geometry.dragPreview = DragPreview{
        clipID, {start, TimelineGeometry::kClipTop, std::max(end - start - 1, 1.0), TimelineGeometry::kClipHeight}};
    return true;
}

}  // namespace tessary::app::TimelineDragResults
