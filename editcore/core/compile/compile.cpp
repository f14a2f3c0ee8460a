#include "editcore/core/compile/compile.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/compile/detail/stages.hpp"
#include "editcore/core/compile/plan_orderings.hpp"
#include "editcore/core/edit/derive_id.hpp"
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
    if (asset != nullptr && asset->projection == timeline::Projection::equirectangular && !transform.sphere)
        transform.sphere = timeline::SphericalView{.yaw = 0, .pitch = 0, .roll = 0, .vertical_fov = 75};
    return transform;
}

// Everything one compilation looks up repeatedly, built once so the pass over the clips stays linear.
struct Lookups {
    explicit Lookups(const Project& project)
        : transcripts(project.transcripts), corrections(project.corrections), colors(project.clip_colors()) {
        for (const Asset& asset : project.assets)
            assets.try_emplace(asset.id, &asset);  // the first asset of an id is the one that counts
        for (const Overlay& overlay : project.overlays) overlays_by_parent[overlay.parent_id].push_back(&overlay);
    }

    [[nodiscard]] const Asset* asset(std::string_view id) const {
        auto found = assets.find(id);
        return found == assets.end() ? nullptr : found->second;
    }

    timeline::TranscriptIndex transcripts;
    detail::CorrectionTable corrections;
    std::map<std::string, std::uint8_t> colors;
    std::unordered_map<std::string_view, const Asset*> assets;
    std::unordered_map<std::string_view, std::vector<const Overlay*>> overlays_by_parent;
};

// The pieces of `overlay` that fall inside the spans of its parent clip, appended to the plan.
Result<void> place_overlay(const Overlay& overlay, std::span<const RenderSpan> spans, const Project& project,
                           RenderPlan& plan) {
    for (const RenderSpan& span : spans) {
        MediaTime a = std::max(overlay.anchor.start, span.source.start);
        MediaTime b = std::min(overlay.anchor.end, span.source.end);
        if (!(a < b)) continue;
        MediaTime length = TRY(MediaTime::sub(b, a));
        MediaTime into_anchor = TRY(MediaTime::sub(a, overlay.anchor.start));
        MediaTime start = TRY(MediaTime::add(span.timeline.start, TRY(MediaTime::sub(a, span.source.start))));
        TimeRange placed{start, TRY(MediaTime::add(start, length))};
        std::string id = edit::derive_id("overlay-span", {overlay.id, a.fraction_text(), b.fraction_text()});
        if (overlay.content.is_text()) {
            const timeline::OverlayContent::Text& content = overlay.content.text();
            double longest_side = static_cast<double>(std::max(project.output.width, project.output.height));
            plan.texts.push_back(RenderText{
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
        plan.overlays.push_back(RenderOverlay{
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

// Compiles one clip starting at timeline instant `cursor`: its spans with their words, its clip record, its
// transcript elements and its overlay pieces. Returns the instant where the next clip starts.
Result<MediaTime> compile_segment(const MainSegment& segment, MediaTime cursor, const Project& project,
                                  const Lookups& lookups, RenderPlan& plan) {
    std::vector<TimeRange> kept = TRY(segment.kept_ranges(lookups.transcripts));
    const MediaTime clip_start = cursor;
    const timeline::Transcript* transcript = lookups.transcripts.current(segment.asset_id);
    const Asset* asset = lookups.asset(segment.asset_id);
    const std::size_t first_span = plan.spans.size();
    const std::size_t first_word = plan.words.size();
    for (const TimeRange& range : kept) {
        MediaTime end = TRY(MediaTime::add(cursor, TRY(range.duration())));
        RenderSpan span{
            .id = edit::derive_id("span", {segment.id, range.start.fraction_text(), range.end.fraction_text()}),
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
        TRY_VOID(detail::project_span_words(span, segment, transcript, lookups.corrections, lookups.transcripts,
                                            plan.words));
        plan.spans.push_back(std::move(span));
        cursor = end;
    }

    auto color = lookups.colors.find(segment.asset_id);
    plan.clips.push_back(RenderClip{
        .id = segment.id,
        .occurrence_id = segment.occurrence_id,
        .asset_id = segment.asset_id,
        .original_source = segment.original_source,
        .source = segment.source,
        .timeline = {clip_start, cursor},
        .color_index = color == lookups.colors.end() ? std::uint8_t{0} : color->second,
    });

    std::span<const RenderSpan> spans(plan.spans.begin() + static_cast<std::ptrdiff_t>(first_span), plan.spans.end());
    std::span<const ProjectedWord> words(plan.words.begin() + static_cast<std::ptrdiff_t>(first_word),
                                         plan.words.end());
    TRY_VOID(detail::append_segment_elements(segment, words, spans, clip_start, lookups.transcripts, plan.elements));

    if (auto overlays = lookups.overlays_by_parent.find(segment.id); overlays != lookups.overlays_by_parent.end()) {
        for (const Overlay* overlay : overlays->second) TRY_VOID(place_overlay(*overlay, spans, project, plan));
    }
    return cursor;
}

// Room for the words and elements of the whole plan: the atoms of each clip's current transcript that meet
// its source, plus its omissions. Reserving once spares the large lists their growth copies.
void reserve_units(const Project& project, const Lookups& lookups, RenderPlan& plan) {
    std::size_t atoms = 0;
    std::size_t omissions = 0;
    for (const MainSegment& segment : project.main) {
        omissions += segment.omissions.size();
        const timeline::Transcript* transcript = lookups.transcripts.current(segment.asset_id);
        if (transcript == nullptr) continue;
        auto first = std::ranges::partition_point(
            transcript->atoms, [&](const timeline::Atom& atom) { return !(segment.source.start < atom.range.end); });
        auto last = std::ranges::partition_point(
            transcript->atoms, [&](const timeline::Atom& atom) { return atom.range.start < segment.source.end; });
        if (first < last) atoms += static_cast<std::size_t>(last - first);
    }
    plan.words.reserve(atoms);
    plan.elements.reserve(atoms + omissions);
}

}  // namespace

Result<RenderPlan> compile(const Project& project) {
    TRY_VOID(validate::validate_project(project));
    const Lookups lookups(project);
    RenderPlan plan;
    reserve_units(project, lookups, plan);
    MediaTime cursor;
    for (const MainSegment& segment : project.main)
        cursor = TRY(compile_segment(segment, cursor, project, lookups, plan));
    std::ranges::stable_sort(plan.texts, order::text_timeline_start);
    std::ranges::stable_sort(plan.overlays, order::overlay_timeline_start);
    plan.captions = TRY(detail::build_captions(project, plan.words));
    plan.sentences = detail::build_sentences(plan.elements, project);
    plan.revision = project.revision;
    plan.duration = cursor;
    plan.output = project.output;
    plan.assets = project.assets;
    return plan;
}

Result<MediaTime> timeline_position(MediaTime first_instant, std::span<const TimeRange> kept_ranges, MediaTime point) {
    MediaTime position = first_instant;
    for (const TimeRange& range : kept_ranges) {
        if (!(range.start < point)) continue;
        position = TRY(MediaTime::add(position, TRY(MediaTime::sub(std::min(range.end, point), range.start))));
    }
    return position;
}

}  // namespace tessary::compile
