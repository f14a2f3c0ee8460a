#include "editcore/core/compile/plan_json.hpp"

#include <array>
#include <string_view>
#include <type_traits>

#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/frozen_units.hpp"

// The plan's records as member tables; the walkers write their members in ascending byte order of the key,
// the order in which snapshot text shows them, and the document records inside through the document codec.
namespace tessary::codec {

using namespace compile;
using enum Presence;

template <> struct Words<ElementKind> : WireWords<ElementKind, 3> {};

template <> struct Members<RenderClip> {
    using R = RenderClip;
    static constexpr auto table = codec::table(
        "RenderClip", member("id", &R::id), member("occurrenceId", &R::occurrence_id), member("assetId", &R::asset_id),
        member("originalSource", &R::original_source), member("source", &R::source), member("timeline", &R::timeline),
        member("colorIndex", &R::color_index));
};
template <> struct Members<RenderSpan> {
    using R = RenderSpan;
    static constexpr auto table = codec::table(
        "RenderSpan", member("id", &R::id), member("segmentId", &R::segment_id),
        member("occurrenceId", &R::occurrence_id), member("assetId", &R::asset_id), member("source", &R::source),
        member("timeline", &R::timeline), member("showVideo", &R::show_video), member("playAudio", &R::play_audio),
        member("volume", &R::volume), member("transform", &R::transform));
};
template <> struct Members<RenderOverlay> {
    using R = RenderOverlay;
    static constexpr auto table = codec::table(
        "RenderOverlay", member("id", &R::id), member("overlayId", &R::overlay_id), member("parentId", &R::parent_id),
        member("assetId", &R::asset_id), member("source", &R::source), member("timeline", &R::timeline),
        member("showVideo", &R::show_video), member("playAudio", &R::play_audio), member("volume", &R::volume),
        member("transform", &R::transform));
};
template <> struct Members<RenderText> {
    using R = RenderText;
    static constexpr auto table = codec::table(
        "RenderText", member("id", &R::id), member("overlayId", &R::overlay_id), member("parentId", &R::parent_id),
        member("text", &R::text), member("graphemes", &R::graphemes), member("source", &R::source),
        member("timeline", &R::timeline), member("elapsedAtStart", &R::elapsed_at_start),
        member("typewriterCps", &R::typewriter_cps, optional), member("fontSize", &R::font_size),
        member("maxWidth", &R::max_width), member("transform", &R::transform), member("showVideo", &R::show_video));
};
template <> struct Members<CaptionReveal> {
    using R = CaptionReveal;
    static constexpr auto table =
        codec::table("CaptionReveal", member("at", &R::at), member("graphemeCount", &R::grapheme_count));
};
template <> struct Members<CaptionCue> {
    using R = CaptionCue;
    static constexpr auto table = codec::table("CaptionCue", member("id", &R::id), member("text", &R::text),
                                               member("timeline", &R::timeline), member("x", &R::x), member("y", &R::y),
                                               member("fontSize", &R::font_size), member("maxWidth", &R::max_width),
                                               member<ListForm<LocalForm<CaptionReveal>>>("reveals", &R::reveals));
};
template <> struct Members<ProjectedWord> {
    using R = ProjectedWord;
    static constexpr auto table =
        codec::table("ProjectedWord", member("id", &R::id), member("occurrenceId", &R::occurrence_id),
                     member("segmentId", &R::segment_id), member("transcriptId", &R::transcript_id),
                     member("atomIds", &R::atom_ids), member("text", &R::text), member("kind", &R::kind),
                     member("source", &R::source), member("timeline", &R::timeline), member("partial", &R::partial));
};
// A transcript element is a projected word with "cutId", "pauseBounds" and "sentenceId" besides.
template <> struct Members<TranscriptElement> {
    using R = TranscriptElement;
    static constexpr auto table = codec::table(
        "TranscriptElement", member("id", &R::id), member("occurrenceId", &R::occurrence_id),
        member("segmentId", &R::segment_id), member("transcriptId", &R::transcript_id), member("atomIds", &R::atom_ids),
        member("text", &R::text), member("kind", &R::kind), member("source", &R::source),
        member("timeline", &R::timeline), member("partial", &R::partial), member("cutId", &R::cut_id, optional),
        member("pauseBounds", &R::pause_bounds, optional), member("sentenceId", &R::sentence_id));
};
template <> struct Members<RenderSentence> {
    using R = RenderSentence;
    static constexpr auto table = codec::table(
        "RenderSentence", member("id", &R::id), member("label", &R::label), member("occurrenceId", &R::occurrence_id),
        member("segmentId", &R::segment_id), member("transcriptId", &R::transcript_id), member("index", &R::index),
        member("timeline", &R::timeline));
};
// Placed units as the list of their records, each with its place in the plan as its "timeline". The words and
// elements of a piece still frozen are read in place, so that printing a plan makes no records of the clips an
// edit left as they were.
template <class Unit> struct PlacedListForm {
    template <Order O> static void text(std::string& out, const PlanUnits<Unit>& units) {
        json::ArrayWriter array(out);
        for (const PlanPiece& piece : units.pieces()) {
            const auto write = [&](const Unit& unit) {
                write_members_replacing<O>(array.element(), unit, &Unit::timeline, piece.place(unit.timeline));
            };
            if constexpr (std::is_same_v<Unit, ProjectedWord>) {
                if (const FrozenUnits* frozen = piece.units->still_frozen()) {
                    frozen->each_word(write);
                    continue;
                }
            } else if constexpr (std::is_same_v<Unit, TranscriptElement>) {
                if (const FrozenUnits* frozen = piece.units->still_frozen()) {
                    frozen->each_element(write);
                    continue;
                }
            }
            for (const Unit& unit : units_of<Unit>(*piece.units)) write(unit);
        }
        array.finish();
    }
    static json::Value value(const PlanUnits<Unit>& units) {
        json::Array array;
        array.reserve(units.size());
        for (const Placed<Unit> unit : units)
            array.push_back(members_value_replacing(*unit, &Unit::timeline, unit.timeline));
        return json::Value(std::move(array));
    }
};

template <> struct Members<RenderPlan> {
    using R = RenderPlan;
    static constexpr auto table = codec::table(
        "RenderPlan", member("revision", &R::revision), member("duration", &R::duration), member("output", &R::output),
        member("assets", &R::assets), member<ListForm<LocalForm<RenderClip>>>("clips", &R::clips),
        derived<PlacedListForm<RenderSpan>>(
            "spans", +[](const R& plan) { return plan.spans(); }),
        member<ListForm<LocalForm<RenderOverlay>>>("overlays", &R::overlays),
        member<ListForm<LocalForm<RenderText>>>("texts", &R::texts),
        member<ListForm<LocalForm<CaptionCue>>>("captions", &R::captions),
        derived<PlacedListForm<ProjectedWord>>(
            "words", +[](const R& plan) { return plan.words(); }),
        derived<PlacedListForm<TranscriptElement>>(
            "elements", +[](const R& plan) { return plan.elements(); }),
        member<ListForm<LocalForm<RenderSentence>>>("sentences", &R::sentences));
};

}  // namespace tessary::codec

namespace tessary::compile {

json::Value render_plan_to_value(const RenderPlan& plan) { return codec::members_value(plan); }

void append_render_plan_json(std::string& out, const RenderPlan& plan) {
    codec::write_members<codec::Order::sorted>(out, plan);
}

}  // namespace tessary::compile
