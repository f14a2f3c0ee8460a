/*
 * Turns one text laid over a stretch of output time into overlays tied to the clips beneath it,
 * and appends them to the project. The command checks the font size and hands over to
 * apply_text_command, which compiles the project, intersects the range with each clip and has
 * source_anchor translate the part into source time. Pieces are built in plan order because each
 * later one takes its animation offset from the one before. The project is written last, after the
 * range and the ids have passed.
 */
#include "editcore/core/edit/text_pieces.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/try.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/overlay_commands.hpp"
#include "editcore/core/edit/placement_lookup.hpp"

namespace tessary::edit {
namespace {

using compile::RenderClip;
using compile::RenderPlan;
using compile::RenderSpan;
using time::MediaTime;
using time::TimeRange;
using namespace timeline;

std::unexpected<CoreError> outside_reel() {
    return fail("invalid_range", "Text needs a positive range inside the reel");
}

// The source stretch of one clip that plays during `part` (which lies within the clip's reel range), or
// none when no span of the clip holds both its ends.
Result<std::optional<TimeRange>> source_anchor(const RenderPlan& plan, const RenderClip& clip, const TimeRange& part) {
    // The two ends are looked up separately because a cut splits a clip into several spans, and
    // the part may start in one and end in another.
    std::optional<compile::Placed<RenderSpan>> start_span;
    std::optional<compile::Placed<RenderSpan>> end_span;
    for (const compile::Placed<RenderSpan> span : plan.spans()) {
        if (span->segment_id != clip.id) continue;
        // A start on a boundary belongs to the span that begins there, an end to the span that
        // finishes there. With source 10..12 and 13..20 playing at reel 0..2 and 2..9, a part
        // ending at 2 maps to source 12, not 13.
        if (!start_span && span.timeline.start <= part.start && part.start < span.timeline.end) start_span = span;
        if (!end_span && span.timeline.start < part.end && part.end <= span.timeline.end) end_span = span;
    }
    if (!start_span || !end_span) return std::optional<TimeRange>();
    // Source time is the span's source start plus the offset into the span: in that example reel
    // 1..9 becomes 10 + 1 = 11 to 13 + 7 = 20.
    MediaTime start =
        TRY(MediaTime::add((*start_span)->source.start, TRY(MediaTime::sub(part.start, start_span->timeline.start))));
    MediaTime end =
        TRY(MediaTime::add((*end_span)->source.start, TRY(MediaTime::sub(part.end, end_span->timeline.start))));
    return std::optional<TimeRange>(TimeRange{start, end});
}

}  // namespace

Result<std::vector<Overlay>> apply_text_command(const Project& project, compile::PlanCache& plans, std::string_view id,
                                                const TimeRange& reel, const OverlayContent& content,
                                                const Transform& transform) {
    if (!content.is_text()) return fail("invalid_command", "add_text requires text content");
    // The shared pointer keeps the plan alive for the reference taken from it.
    const std::shared_ptr<const RenderPlan> compiled = TRY(plans.compile(project));
    const RenderPlan& plan = *compiled;
    if (reel.start.is_negative() || !(reel.start < reel.end) || plan.duration < reel.end) return outside_reel();

    std::vector<Overlay> pieces;
    for (const RenderClip& clip : plan.clips) {
        // A clip that the range misses or merely touches gives start >= end and is skipped.
        TimeRange part{std::max(reel.start, clip.timeline.start), std::min(reel.end, clip.timeline.end)};
        if (!(part.start < part.end)) continue;
        std::optional<TimeRange> anchor = TRY(source_anchor(plan, clip, part));
        if (!anchor) continue;
        Overlay piece;
        piece.id =
            pieces.empty() ? std::string(id) : derive_id("overlay", {id, clip.id, anchor->start.fraction_text()});
        piece.parent_id = clip.id;
        piece.anchor = *anchor;
        piece.content = content;
        // Elapsed grows by the length of the previous anchor: 1/2 and an anchor of 11..20 give
        // 19/2.
        if (!pieces.empty()) {
            const Overlay& previous = pieces.back();
            MediaTime length = TRY(previous.anchor.duration());
            piece.content.text().elapsed = TRY(MediaTime::add(previous.content.text().elapsed, length));
        }
        piece.show_video = true;
        piece.play_audio = false;
        piece.volume = 1;
        piece.transform = transform;
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return outside_reel();
    // Derived ids are checked as well as the caller's, before the caller can append a single
    // piece.
    for (const Overlay& piece : pieces) {
        if (find_overlay(project.overlays, piece.id) != nullptr)
            return fail("invalid_command", "Overlay id " + piece.id + " is already in use; add the text with a new id");
    }
    return pieces;
}

Result<void> execute(Project& project, const Command::AddText& command, compile::PlanCache& plans) {
    TRY_VOID(check_text_font_size(project, command.content, nullptr));
    std::vector<Overlay> pieces =
        TRY(apply_text_command(project, plans, command.id, command.timeline, command.content, command.transform));
    project.overlays.insert(project.overlays.end(), std::make_move_iterator(pieces.begin()),
                            std::make_move_iterator(pieces.end()));
    return ok();
}

}  // namespace tessary::edit
