/*
 * Compiles a project into a render plan by walking the main clips in order, each clip starting on
 * the timeline where the one before it ended. compile_clip builds one clip's spans, words,
 * elements and overlay pieces without touching the plan, and append_pieces then moves them in.
 * finish_plan runs last because it sorts texts and overlays across clips and builds captions and
 * sentences from the pieces already appended. Lookups holds the indexes made once per project and
 * read for each clip. An error in any step ends the compile and is handed to the caller.
 */
#include "editcore/core/compile/compile.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/compile/detail/clip_pieces.hpp"
#include "editcore/core/compile/plan_orderings.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/text/unicode.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::compile {
namespace {

using time::MediaTime;
using time::TimeRange;
using timeline::Asset;
using timeline::MainSegment;
using timeline::Overlay;
using timeline::Project;

// The view an equirectangular picture gets when its placement names none; the project keeps none.
timeline::Transform with_default_sphere(timeline::Transform transform, const Asset* asset) {
    // A null asset, another projection or a view already set leaves the transform as it came.
    if (asset != nullptr && asset->projection == timeline::Projection::equirectangular && !transform.sphere)
        transform.sphere = timeline::SphericalView{.yaw = 0, .pitch = 0, .roll = 0, .vertical_fov = 75};
    return transform;
}

// The pieces of `overlay` that fall inside the spans of its parent clip, appended to the pieces.
Result<void> place_overlay(const Overlay& overlay, const Project& project, detail::ClipPieces& pieces) {
    // An anchor of 2 to 6 s over spans with sources 0 to 3 s and 5 to 10 s, placed at 0 and 3 s,
    // gives two pieces: source 2 to 3 s at 2 s, and source 5 to 6 s at 3 s.
    for (const RenderSpan& span : pieces.spans) {
        MediaTime a = std::max(overlay.anchor.start, span.source.start);
        MediaTime b = std::min(overlay.anchor.end, span.source.end);
        // The test is strict, so an anchor that merely touches a span's end makes no zero-length
        // piece.
        if (!(a < b)) continue;
        MediaTime length = TRY(MediaTime::sub(b, a));
        MediaTime into_anchor = TRY(MediaTime::sub(a, overlay.anchor.start));
        MediaTime start = TRY(MediaTime::add(span.timeline.start, TRY(MediaTime::sub(a, span.source.start))));
        TimeRange placed{start, TRY(MediaTime::add(start, length))};
        // The id hashes source times, not timeline times, so a piece keeps its id when earlier
        // clips grow or shrink and shift it.
        edit::IdHasher hasher;
        hasher.part(overlay.id);
        hasher.fraction_part(a);
        hasher.fraction_part(b);
        std::string id = hasher.finish("overlay-span");
        if (overlay.content.is_text()) {
            const timeline::OverlayContent::Text& content = overlay.content.text();
            double longest_side = static_cast<double>(std::max(project.output.width, project.output.height));
            // elapsed_at_start lets a later piece carry on where the anchor's time has got to:
            // with content.elapsed at 1 s, a piece beginning 3 s into the anchor starts at 4 s.
            // The font size is capped at the output's longer side, so 2000 becomes 1920 on a 1920
            // by 1080 output.
            pieces.texts.push_back(RenderText{
                .id = std::move(id),
                .overlay_id = overlay.id,
                .parent_id = overlay.parent_id,
                .text = content.text,
                .graphemes = text::graphemes(content.text),
                .source = {a, b},
                .timeline = placed,
                .elapsed_at_start = TRY(MediaTime::add(content.elapsed, into_anchor)),
                .typewriter_cps = content.typewriter_cps,
                .font_size = std::min(content.font_size, longest_side),
                .max_width = content.max_width,
                .transform = overlay.transform,
                .show_video = overlay.show_video,
            });
            continue;
        }
        const timeline::OverlayContent::Media& content = overlay.content.media();
        const Asset* asset = TRY(project.asset(content.asset_id));
        // A still has no time of its own: every piece shows it from its start.
        MediaTime source_start = asset->kind == timeline::AssetKind::image
                                     ? MediaTime{}
                                     : TRY(MediaTime::add(content.source_start, into_anchor));
        pieces.overlays.push_back(RenderOverlay{
            .id = std::move(id),
            .overlay_id = overlay.id,
            .parent_id = overlay.parent_id,
            .asset_id = content.asset_id,
            .source = {source_start, TRY(MediaTime::add(source_start, length))},
            .timeline = placed,
            .show_video = overlay.show_video,
            .play_audio = overlay.play_audio,
            .volume = overlay.volume,
            .transform = with_default_sphere(overlay.transform, asset),
        });
    }
    return ok();
}

// Order is kept; the elements left in `from` are moved-from and must not be read again.
template <class T> void move_append(std::vector<T>& to, std::vector<T>& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

namespace detail {

Lookups::Lookups(const Project& project) : Lookups(project, project.clip_colors()) {}

// The asset index and overlays_by_parent store pointers into the project's own vectors, so the
// project must outlive the Lookups and those vectors must not change meanwhile.
Lookups::Lookups(const Project& project, timeline::AssetColors clip_colors)
    : transcripts(project.transcripts),
      corrections(project.corrections),
      colors(std::move(clip_colors)),
      sentences(project) {
    assets.reserve(project.assets.size());
    for (const Asset& asset : project.assets) assets.add(asset.id, &asset);
    assets.finish();  // the first asset of an id is the one that counts
    // Each parent's list keeps project order, which later decides between overlays that start at
    // the same time.
    for (const Overlay& overlay : project.overlays) overlays_by_parent[overlay.parent_id].push_back(&overlay);
}

const Asset* Lookups::asset(std::string_view id) const {
    const Asset* const* found = assets.find(id);
    return found == nullptr ? nullptr : *found;
}

// With `earlier` null everything is computed afresh; otherwise units may be taken over from it,
// and the result has to equal a fresh compile.
Result<ClipPieces> compile_clip(const MainSegment& segment, MediaTime start, const Project& project,
                                const Lookups& lookups, const UnitRecords* earlier) {
    ClipPieces pieces;
    std::optional<EarlierUnits> earlier_units;
    if (earlier != nullptr) earlier_units.emplace(*earlier);
    EarlierUnits* const taken_over = earlier_units ? &*earlier_units : nullptr;
    std::vector<TimeRange> kept = TRY(segment.kept_ranges(lookups.transcripts));
    const timeline::Transcript* transcript = lookups.transcripts.current(segment.asset_id);
    const Asset* asset = lookups.asset(segment.asset_id);
    MediaTime cursor = start;
    pieces.spans.reserve(kept.size());
    if (transcript != nullptr) {
        // Room for a word per atom that meets the clip's source: the piece keeps its lists as they are made.
        auto first = std::ranges::partition_point(
            transcript->atoms, [&](const timeline::Atom& atom) { return !(segment.source.start < atom.range.end); });
        // Both searches rely on atoms lying in time order. With quarter-second atoms from 0 and a
        // source of 1.5 to 3 s, first is atom 6, last is atom 12, and six words are reserved.
        auto last = std::ranges::partition_point(
            transcript->atoms, [&](const timeline::Atom& atom) { return atom.range.start < segment.source.end; });
        // The guard keeps a negative difference from turning into a huge size.
        if (first < last) pieces.words.reserve(static_cast<std::size_t>(last - first));
    }
    // Kept ranges are laid end to end, which closes the cuts: from a start of 10 s, ranges 0 to
    // 0.5 s and 1 to 2 s land at 10 to 10.5 s and 10.5 to 11.5 s.
    for (const TimeRange& range : kept) {
        MediaTime end = TRY(MediaTime::add(cursor, TRY(range.duration())));
        // A span's id is made from the clip's id and its source alone.
        const RenderSpan* before = taken_over == nullptr ? nullptr : taken_over->enter_span(range, cursor);
        std::string id;
        if (before != nullptr) {
            id = before->id;
        } else {
            edit::IdHasher hasher;
            hasher.part(segment.id);
            hasher.fraction_part(range.start);
            hasher.fraction_part(range.end);
            id = hasher.finish("span");
        }
        RenderSpan span{
            .id = std::move(id),
            .segment_id = segment.id,
            .occurrence_id = segment.occurrence_id,
            .asset_id = segment.asset_id,
            .source = range,
            .timeline = {cursor, end},
            .show_video = segment.show_video,
            .play_audio = segment.play_audio,
            .volume = segment.volume,
            .transform = with_default_sphere(segment.transform, asset),
        };
        // This reads the span, so it must come before the span is moved into the pieces.
        TRY_VOID(project_span_words(span, segment, transcript, lookups.corrections, lookups.transcripts, pieces.words,
                                    taken_over));
        pieces.spans.push_back(std::move(span));
        cursor = end;
    }

    // With no kept range the cursor never leaves start, so the clip has zero length and the next
    // begins at the same instant. The colour index is filled in by append_clip.
    pieces.clip = RenderClip{
        .id = segment.id,
        .occurrence_id = segment.occurrence_id,
        .asset_id = segment.asset_id,
        .original_source = segment.original_source,
        .source = segment.source,
        .timeline = {start, cursor},
        .color_index = 0,
    };
    // Elements need the words and spans of the whole clip, so they follow the loop, and their
    // sentence ids follow them.
    TRY_VOID(append_segment_elements(segment, pieces.words, pieces.spans, start, lookups.transcripts, pieces.elements,
                                     taken_over));
    lookups.sentences.give_ids(pieces.elements);
    if (auto overlays = lookups.overlays_by_parent.find(segment.id); overlays != lookups.overlays_by_parent.end()) {
        for (const Overlay* overlay : overlays->second) TRY_VOID(place_overlay(*overlay, project, pieces));
    }
    return pieces;
}

// An asset without an assigned colour gets index 0.
void append_clip(RenderPlan& plan, RenderClip clip, const Lookups& lookups) {
    auto color = lookups.colors.find(clip.asset_id);
    clip.color_index = color == lookups.colors.end() ? std::uint8_t{0} : color->second;
    plan.clips.push_back(std::move(clip));
}

void append_pieces(RenderPlan& plan, ClipPieces pieces, const Lookups& lookups) {
    // Copied first because the clip is moved away below.
    const MediaTime start = pieces.clip.timeline.start;
    plan.append_piece(std::make_shared<const PieceUnits>(UnitRecords{std::move(pieces.spans), std::move(pieces.words),
                                                                     std::move(pieces.elements), start}),
                      start);
    append_clip(plan, std::move(pieces.clip), lookups);
    move_append(plan.texts, pieces.texts);
    move_append(plan.overlays, pieces.overlays);
}

Result<void> finish_plan(RenderPlan& plan, const Project& project, MediaTime duration, const Lookups& lookups,
                         const PassReuse* reuse, PassMemo* next) {
    // Stable sorting keeps clip order, then overlay order, among items that start together.
    std::ranges::stable_sort(plan.texts, order::text_timeline_start);
    std::ranges::stable_sort(plan.overlays, order::overlay_timeline_start);
    plan.captions = TRY(build_captions(project, plan, reuse, next));
    plan.sentences = build_sentences(plan, project, lookups.sentences, reuse, next);
    plan.revision = project.revision;
    plan.duration = duration;
    plan.output = project.output;
    plan.assets = project.assets;
    return ok();
}

// One slot per main segment is enough, as each adds one clip and one piece.
void reserve_plan(const Project& project, RenderPlan& plan) {
    plan.clips.reserve(project.main.size());
    plan.pieces.reserve(project.main.size());
}

}  // namespace detail

Result<RenderPlan> compile(const Project& project) {
    // Validation comes first, so the steps below see only projects that passed it.
    TRY_VOID(validate::validate_project(project));
    const detail::Lookups lookups(project);
    RenderPlan plan;
    detail::reserve_plan(project, plan);
    MediaTime cursor;
    for (const MainSegment& segment : project.main) {
        detail::ClipPieces pieces = TRY(detail::compile_clip(segment, cursor, project, lookups));
        // After the last clip the cursor is the plan's duration.
        cursor = pieces.clip.timeline.end;
        detail::append_pieces(plan, std::move(pieces), lookups);
    }
    TRY_VOID(detail::finish_plan(plan, project, cursor, lookups));
    return plan;
}

// Adds up the kept time before `point`. With a first instant of 10 s and ranges 0 to 2 s and 5 to
// 8 s, point 6 s gives 13 s; point 3 s, inside the cut, gives 12 s, where the cut closes.
Result<MediaTime> timeline_position(MediaTime first_instant, std::span<const TimeRange> kept_ranges, MediaTime point) {
    MediaTime position = first_instant;
    for (const TimeRange& range : kept_ranges) {
        // Without this skip, a range starting after the point would subtract time: point 3 s
        // against 5 to 8 s would add -2 s.
        if (!(range.start < point)) continue;
        position = TRY(MediaTime::add(position, TRY(MediaTime::sub(std::min(range.end, point), range.start))));
    }
    return position;
}

}  // namespace tessary::compile
