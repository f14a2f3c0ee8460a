/*
 * Walks a render plan's spans and clips to turn timeline seconds into a segment's source seconds
 * and back, and works out the range a dragged overlay ends up with. Both time mappings gather the
 * segment's spans first and fall back on its clip when there are none. Spans are used in plan
 * order without sorting, so the mappings rely on a segment's spans being listed in ascending time.
 * The overlay clamp doesn't touch the plan: it computes in plain seconds and converts to MediaTime
 * at the end.
 */
#include "TessaryApp/editor/render_plan_time.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/try.hpp"

namespace tessary::editor {

namespace {

// The pointers lead into `plan.spans`, so they hold only while the plan lives and its span list is
// unchanged.
std::vector<const model::RenderSpan*> spans_of(const model::RenderPlan& plan, const std::string& segment) {
    std::vector<const model::RenderSpan*> spans;
    for (const model::RenderSpan& span : plan.spans)
        if (span.segmentId == segment) spans.push_back(&span);
    return spans;
}

const model::RenderClip* clip_with_id(const model::RenderPlan& plan, const std::string& id) {
    const auto found = std::ranges::find(plan.clips, id, &model::RenderClip::id);
    return found == plan.clips.end() ? nullptr : &*found;
}

// Where the clip `segment` starts on its `range` (source or timeline), for a segment the plan gives no spans;
// none when the plan has no such clip.
std::optional<double> clip_start(const model::RenderPlan& plan, const std::string& segment,
                                 model::TimeRange model::RenderClip::*range) {
    const model::RenderClip* clip = clip_with_id(plan, segment);
    if (!clip) return std::nullopt;
    return ((*clip).*range).start.seconds();
}

}  // namespace

const model::RenderClip* clip_at(const model::RenderPlan& plan, double seconds) {
    // Ranges are half-open: with clips at 0–8 and 8–12, 8.0 belongs to the second, and a clip of
    // zero length never matches.
    for (const model::RenderClip& clip : plan.clips)
        if (clip.timeline.start.seconds() <= seconds && seconds < clip.timeline.end.seconds()) return &clip;
    // The plan's end lies in no half-open range. Searching backwards skips zero-length clips: with
    // a duration of 12, 12.0005 finds the clip 8–12, while 12.002 finds none.
    if (std::fabs(seconds - plan.duration.seconds()) <= 0.001)
        for (auto clip = plan.clips.rbegin(); clip != plan.clips.rend(); ++clip)
            if (clip->timeline.end.seconds() > clip->timeline.start.seconds()) return &*clip;
    return nullptr;
}

std::optional<double> source_time(const model::RenderPlan& plan, const std::string& segment, double x) {
    const auto spans = spans_of(plan, segment);
    if (spans.empty()) return clip_start(plan, segment, &model::RenderClip::source);
    for (const model::RenderSpan* span : spans) {
        const double start = span->timeline.start.seconds();
        if (start <= x && x < span->timeline.end.seconds()) {
            // The exact start returns the stored value without arithmetic; elsewhere the clamp
            // keeps rounding from leaving the span's source range.
            if (x == start) return span->source.start.seconds();
            return std::clamp(span->source.start.seconds() + (x - start), span->source.start.seconds(),
                              span->source.end.seconds());
        }
    }
    // Outside the spans time runs on at the same rate: a first span playing source 10 from
    // timeline 0 maps -1 to 9.
    const model::RenderSpan& first = *spans.front();
    if (x <= first.timeline.start.seconds()) {
        if (x == first.timeline.start.seconds()) return first.source.start.seconds();
        return first.source.start.seconds() - (first.timeline.start.seconds() - x);
    }
    const model::RenderSpan& last = *spans.back();
    if (x == last.timeline.end.seconds()) return last.source.end.seconds();
    return last.source.end.seconds() + (x - last.timeline.end.seconds());
}

std::optional<double> timeline_time(const model::RenderPlan& plan, const std::string& segment, double x) {
    const auto spans = spans_of(plan, segment);
    if (spans.empty()) return clip_start(plan, segment, &model::RenderClip::timeline);
    for (const model::RenderSpan* span : spans) {
        const double timeline_start = span->timeline.start.seconds();
        // This test catches times before the first span and times in a cut: with sources 10–14 and
        // 16–20, 15 passes the first span and stops at the second one's start.
        if (x <= span->source.start.seconds()) return timeline_start;
        if (x < span->source.end.seconds())
            return std::clamp(timeline_start + (x - span->source.start.seconds()), timeline_start,
                              span->timeline.end.seconds());
    }
    return spans.back()->timeline.end.seconds();
}

// `a` and `b` are the wanted start and end. The bounds come first, then one of three cases by how
// much of the overlay its parent shows, then the conversion. An edge that was not moved keeps its
// value, even outside the parent.
model::Result<model::Overlay> clampOverlayRange(const model::Overlay& overlay, const model::MainSegment& parent,
                                                const std::optional<model::Asset>& asset, double a, double b) {
    constexpr double kMin = kMinimumOverlayLength;
    const double s0 = overlay.anchor.start.seconds();
    const double e0 = overlay.anchor.end.seconds();
    const double p0 = parent.source.start.seconds();
    const double p1 = parent.source.end.seconds();
    // Exact comparison: an edge counts as unmoved only if the caller passes back the very seconds
    // its anchor gives.
    const bool start_moved = a != s0;
    const bool end_moved = b != e0;
    const model::OverlayContent& content = overlay.content;

    const bool is_video = asset && asset->kind == "video" && content.sourceStart;
    const bool is_typewriter = content.kind == "text" && content.typewriterCps;
    double earliest = p0;
    double latest = p1;
    if (is_video) {
        // Anchored at 5 with sourceStart 2 in a 10 s video, the start can reach back to 3 and the
        // end forward to 13.
        const double source_start = content.sourceStart->seconds();
        earliest = std::max(p0, s0 - source_start);
        latest = std::min(p1, s0 + (asset->duration.seconds() - source_start));
    } else if (is_typewriter) {
        earliest = std::max(p0, s0 - (content.elapsed ? content.elapsed->seconds() : 0.0));
    }

    // Negative when the overlay lies wholly outside its parent: 22–25 against 0–20 gives 20 - 22 =
    // -2.
    const double visible_end = std::min(p1, e0);
    const double length = visible_end - std::max(p0, s0);
    double start = s0;
    double end = e0;
    if (length >= kMin) {
        double lowest_end = std::max(s0, p0) + kMin;
        bool final = false;
        if (start_moved && a <= visible_end - kMin) {
            start = a >= earliest ? a : earliest;
            lowest_end = start + kMin;
        } else if (start_moved) {
            if (earliest <= visible_end - kMin) {
                start = visible_end - kMin;
                if (end_moved) {
                    // The end's floor must follow the new start; `lowest_end` still belongs to the
                    // old one here, so `final` skips the general step below.
                    end = std::max(std::min(b, latest), std::max(p0, visible_end - kMin) + kMin);
                    final = true;
                }
            } else {
                start = earliest;
                lowest_end = earliest + kMin;
            }
        }
        // The floor is applied last and wins over `latest`. A NaN `b` passes through this argument
        // order, so fromSeconds gets to refuse it.
        if (!final && end_moved) end = std::max(std::min(b, latest), lowest_end);
    } else if (length >= 0) {
        // An overlay already below the minimum is not stretched to it, but a trim can't shorten it
        // further: 5–5.02 with a start wanted at 5.01 stays at 5.
        if (start_moved) start = std::max(std::min(a, std::max(p0, s0)), earliest);
        if (end_moved) end = std::max(std::min(b, latest), std::max(p0, start) + length);
    } else {
        if (start_moved) start = a > visible_end ? std::max(visible_end, earliest) : std::max(a, earliest);
        if (end_moved) end = std::max(std::min(b, latest), std::max(p0, start));
    }

    model::Overlay result = overlay;
    result.anchor.start = TRY(model::MediaTime::fromSeconds(start, kEditTimescale));
    result.anchor.end = TRY(model::MediaTime::fromSeconds(end, kEditTimescale));
    // Taken from the clamped start, not the wanted one, so content shifts by what the anchor
    // really moved: 5 to 3 takes sourceStart from 2 to 0.
    const double delta = start - s0;
    if (is_video) {
        result.content.sourceStart =
            TRY(model::MediaTime::fromSeconds(std::max(0.0, content.sourceStart->seconds() + delta), kEditTimescale));
    } else if (content.kind == "text") {
        const double elapsed = content.elapsed ? content.elapsed->seconds() : 0.0;
        result.content.elapsed = TRY(model::MediaTime::fromSeconds(std::max(0.0, elapsed + delta), kEditTimescale));
    }
    return result;
}

}  // namespace tessary::editor
