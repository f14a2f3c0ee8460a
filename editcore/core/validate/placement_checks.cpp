/*
 * Checks the edits recorded on a clip and the settings of pictures and captions, and returns the
 * first failure found. For a clip the order is fixed: record limits, unique omission ids, the
 * omissions one by one against their transcript, overlap among them, then the pause edits. TRY and
 * TRY_VOID leave with the error at once, so later steps can rely on what earlier ones established.
 * The overlap of text with media is a plain yes or no, worked out per parent from sorted anchors.
 */
#include "editcore/core/validate/placement_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/validate/field_rules.hpp"

namespace tessary::validate {
namespace {

using time::TimeRange;
using timeline::AtomKind;

// Applied to omissions and pause edits separately, so a clip may hold this many of both.
constexpr std::size_t kMaxClipEditRecords = 100'000;

std::unexpected<CoreError> invalid_placement(const char* message) { return fail("invalid_project", message); }

// Finds the named atoms in order, remembering the first and last position, then requires the
// source to lie between the start of the first and the end of the last. With one-second words w0
// and w1, a source of 1 to 2 s passes and 0 to 3 s does not.
Result<void> check_omission(const timeline::MainSegment& clip, const timeline::Omission& omission,
                            const timeline::TranscriptIndex& transcripts) {
    TRY_VOID(check_id(omission.id));
    TRY_VOID(omission.source.check());
    // The bound is original_source, not the clip's current source. Refusing an empty atom list
    // here is also what lets the code after the loop dereference first and previous.
    if (!omission.source.lies_within(clip.original_source) || omission.atom_ids.empty() || omission.atom_ids.size() > 8)
        return invalid_placement("An omission must cover one to eight original word atoms within the clip");
    const timeline::Transcript* transcript = TRY(transcripts.require_current(clip.asset_id, omission.transcript_id));
    std::optional<std::size_t> first;
    std::optional<std::size_t> previous;
    for (const std::string_view atom_id : omission.atom_ids) {
        // The first atom lies where the omission starts, each next one after the one before.
        std::optional<std::size_t> guess;
        if (transcripts.trusts_guesses())
            guess = previous ? *previous + 1
                             : timeline::TranscriptIndex::atom_starting_by(*transcript, omission.source.start);
        std::optional<std::size_t> position = transcripts.atom_position(*transcript, atom_id, guess);
        if (!position) return invalid_placement("Omission refers to a missing atom");
        // Contiguous means next to each other in the atom list, so a pause between two words
        // breaks the run. Naming an atom twice fails too, since its position is not the previous
        // one plus one.
        if (transcript->atoms[*position].kind != AtomKind::word || (previous && *position != *previous + 1))
            return invalid_placement("Omission atoms must be contiguous words intersecting its source");
        first = first.value_or(*position);
        previous = position;
    }
    TimeRange words{transcript->atoms[*first].range.start, transcript->atoms[*previous].range.end};
    if (!omission.source.lies_within(words))
        return invalid_placement("Omission cannot remove source outside its original words");
    return ok();
}

// The kept part is held to the overlap of the pause with the clip. For a pause of 9 to 12 s in a
// clip ending at 11 s that is 9 to 11 s, so keeping 10 to 12 s is refused.
Result<void> check_pause_edit(const timeline::MainSegment& clip, const timeline::PauseEdit& pause,
                              const timeline::TranscriptIndex& transcripts) {
    const timeline::Atom* atom =
        TRY(transcripts.find_pause_atom(clip.asset_id, pause.transcript_id, pause.atom_id, pause.retained.start));
    std::optional<TimeRange> domain = TimeRange::intersection(atom->range, clip.original_source);
    if (!domain) return invalid_placement("Pause does not intersect its clip domain");
    const TimeRange& kept = pause.retained;
    // Equal ends are allowed at each step, so the kept part may be empty or the whole domain; a
    // reversed range fails the middle comparison.
    if (!(domain->start <= kept.start && kept.start <= kept.end && kept.end <= domain->end))
        return invalid_placement("Pause handles must be ordered within their original source bounds");
    return ok();
}

bool is_finite_in(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

Result<void> validate_clip_edits(const timeline::MainSegment& clip, std::span<const timeline::Transcript> transcripts) {
    return validate_clip_edits(clip, timeline::TranscriptIndex(transcripts));
}

Result<void> validate_clip_edits(const timeline::MainSegment& clip, const timeline::TranscriptIndex& transcripts) {
    if (clip.omissions.size() > kMaxClipEditRecords || clip.pauses.size() > kMaxClipEditRecords)
        return invalid_placement("Clip edit record limit exceeded");
    // Comes before the omissions are looked at one by one, so a repeated id is reported even if
    // the first record is invalid in itself.
    TRY_VOID(check_unique_ids(clip.omissions, "omission", &timeline::Omission::id));
    std::vector<TimeRange> removed;
    removed.reserve(clip.omissions.size());
    for (const timeline::Omission& omission : clip.omissions) {
        TRY_VOID(check_omission(clip, omission, transcripts));
        removed.push_back(omission.source);
    }
    // Runs after the loop, when each range has passed its own check. Ranges that merely touch do
    // not overlap.
    if (order::any_overlap(std::move(removed))) return invalid_placement("Omissions cannot overlap");
    // Keyed by transcript and atom together. The views point into clip.pauses, which outlives the
    // set.
    std::set<std::pair<std::string_view, std::string_view>> edited;
    for (const timeline::PauseEdit& pause : clip.pauses) {
        // Inserting before the edit is checked makes a repeat win over whatever else is wrong with
        // the second record.
        if (!edited.emplace(pause.transcript_id, pause.atom_id).second)
            return invalid_placement("Duplicate pause edit");
        TRY_VOID(check_pause_edit(clip, pause, transcripts));
    }
    return ok();
}

bool text_overlaps_media(std::span<const timeline::Overlay> overlays) {
    // Per parent, media anchors sorted by start with the greatest end so far: a text anchor [s, e) overlaps
    // some media anchor exactly when, among those starting before e, the greatest end is after s.
    struct MediaAnchors {
        std::vector<TimeRange> by_start;
        // Runs parallel to by_start: entry i is the greatest end among anchors 0 to i. Anchors 0
        // to 20 s and 1 to 2 s give 20 and 20.
        std::vector<time::MediaTime> greatest_end;
    };
    std::map<std::string_view, MediaAnchors> media;
    // A full pass over the media comes first because a text may be listed before the media it
    // overlaps.
    for (const timeline::Overlay& overlay : overlays) {
        if (overlay.content.is_media()) media[overlay.parent_id].by_start.push_back(overlay.anchor);
    }
    for (auto& [parent, anchors] : media) {
        std::ranges::stable_sort(anchors.by_start, order::range_start);
        for (const TimeRange& anchor : anchors.by_start)
            anchors.greatest_end.push_back(
                anchors.greatest_end.empty() ? anchor.end : std::max(anchors.greatest_end.back(), anchor.end));
    }
    for (const timeline::Overlay& overlay : overlays) {
        if (!overlay.content.is_text()) continue;
        auto it = media.find(overlay.parent_id);
        if (it == media.end()) continue;
        const MediaAnchors& anchors = it->second;
        // Finds the first anchor starting at or after the text's end, so one that starts exactly
        // there is left out and touching does not count.
        auto starting_before_end =
            std::ranges::lower_bound(anchors.by_start, overlay.anchor.end, std::less<>{}, &TimeRange::start);
        auto count = starting_before_end - anchors.by_start.begin();
        // A count of zero must stop here, or the index would wrap around. For text at 5 to 6 s
        // over anchors 0 to 20 s and 1 to 2 s, count is 2 and 5 < 20 gives true, though the nearer
        // anchor has already ended.
        if (count > 0 && overlay.anchor.start < anchors.greatest_end[static_cast<std::size_t>(count - 1)]) return true;
    }
    return false;
}

Result<void> check_transform(const timeline::Transform& transform) {
    // The finite test on scale is needed beside the bounds because NaN is neither <= 0 nor > 16.
    // Position has no bounds, so a picture may lie outside the frame.
    if (!std::isfinite(transform.x) || !std::isfinite(transform.y) || !std::isfinite(transform.scale) ||
        transform.scale <= 0 || transform.scale > 16)
        return invalid_placement("Picture position must be finite and scale must be in (0,16]");
    if (transform.sphere) {
        const timeline::SphericalView& view = *transform.sphere;
        if (!is_finite_in(view.yaw, -180, 180) || !is_finite_in(view.roll, -180, 180) ||
            !is_finite_in(view.pitch, -90, 90) || !is_finite_in(view.vertical_fov, 1, 179))
            return invalid_placement(
                "Spherical view requires finite yaw/roll in [-180,180], pitch in [-90,90], and "
                "verticalFov in [1,179] degrees");
        if (transform.reframe == timeline::Reframe::subject)
            return invalid_placement("A spherical view cannot also follow the subject");
    }
    return ok();
}

Result<void> check_asset_view(const timeline::Transform& transform, std::optional<timeline::Projection> projection) {
    TRY_VOID(check_transform(transform));
    // Without a projection a spherical view is refused, but following the subject stays allowed.
    if (!projection) {
        if (transform.sphere) return invalid_placement("A spherical view requires an equirectangular video asset");
        return ok();
    }
    switch (*projection) {
    case timeline::Projection::equirectangular:
        if (transform.reframe == timeline::Reframe::subject)
            return invalid_placement("A 360 degree source uses its spherical view, not subject reframe");
        return ok();
    case timeline::Projection::insta360_dual_fisheye:
        // Has a code of its own, unlike the other refusals here, so a caller can tell a source
        // that needs preparing from an invalid project.
        return fail("needs_preparation", "Prepare this Insta360 dual-fisheye source before adding it to the reel");
    }
    return ok();
}

Result<void> check_caption_settings(const timeline::CaptionSettings& settings) {
    // Size and width come before the coordinates, so their message wins when both are wrong.
    if (!std::isfinite(settings.font_size) || settings.font_size <= 0 || settings.font_size > 1920 ||
        !std::isfinite(settings.max_width) || settings.max_width <= 0 || settings.max_width > 1)
        return invalid_placement("Caption size must be positive and fit the output; maxWidth must be in (0,1]");
    TRY_VOID(check_caption_coordinate(settings.x));
    TRY_VOID(check_caption_coordinate(settings.y));
    return ok();
}

}  // namespace tessary::validate
