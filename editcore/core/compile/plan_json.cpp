#include "editcore/core/compile/plan_json.hpp"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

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
// The keys of Unit's object in the order snapshot text shows them are `keys`.
template <class Unit, std::size_t N> constexpr bool sorted_keys_are(const std::array<std::string_view, N>& keys) {
    constexpr const auto& t = Members<Unit>::table;
    if (t.fields.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (t.fields[t.sorted[i]].key != keys[i]) return false;
    }
    return true;
}

// Writes the words or elements of frozen clips straight from their packed form, as write_members_replacing writes
// their records: each text from where the clip holds it, each time where the plan places it through one TimeShift. A
// long plan is mostly such units, so this is most of an answer's text. One printer serves a list's clips one after
// another.
class FrozenPrinter {
public:
    // Prints the units of `frozen` placed as `piece` says from now on.
    void start_clip(const FrozenUnits& frozen, const PlanPiece& piece) {
        frozen.list_texts(m_texts);
        m_piece = &piece;
    }

    void word(std::string& out, const FrozenFields& fields) {
        static_assert(sorted_keys_are<ProjectedWord>(
            std::to_array<std::string_view>({"atomIds", "id", "kind", "occurrenceId", "partial", "segmentId", "source",
                                             "text", "timeline", "transcriptId"})));
        json::append_at_most(out, most(fields), [&](char* at) {
            at = put_shared_start(at, fields, codec::Words<timeline::AtomKind>::words.at(fields.kind), R"({"atomIds":)",
                                  R"(,"id":)");
            at = put_shared_end(at, fields, R"(,"segmentId":)");
            return put(at, "}");
        });
    }

    void element(std::string& out, const FrozenFields& fields) {
        static_assert(sorted_keys_are<TranscriptElement>(std::to_array<std::string_view>(
            {"atomIds", "cutId", "id", "kind", "occurrenceId", "partial", "pauseBounds", "segmentId", "sentenceId",
             "source", "text", "timeline", "transcriptId"})));
        json::append_at_most(out, most(fields), [&](char* at) {
            at = put(at, R"({"atomIds":)");
            at = put_atoms(at, fields);
            if (fields.cut_id) {
                at = put(at, R"(,"cutId":)");
                at = put_text(at, *fields.cut_id);
            }
            at = put_shared_start(at, fields, codec::Words<ElementKind>::words.at(fields.kind), "", R"(,"id":)");
            if (fields.pause_bounds) {
                at = put(at, R"(,"pauseBounds":)");
                at = put_range(at, *fields.pause_bounds);
            }
            at = put_shared_end(at, fields, R"(,"segmentId":)", fields.sentence_id);
            return put(at, "}");
        });
    }

private:
    // The longest text of a unit: its texts, six times, and their keys and punctuation.
    [[nodiscard]] std::size_t most(const FrozenFields& fields) const {
        std::size_t size = 384 + 6 * kMostMembersText<time::MediaTime> + most(fields.id) + most(fields.occurrence_id) +
                           most(fields.segment_id) + most(fields.transcript_id) + most(fields.text) +
                           most(fields.sentence_id) + (fields.cut_id ? most(*fields.cut_id) : 0);
        for (const std::uint32_t atom : fields.atom_ids) size += most(atom) + 1;
        return size;
    }
    // The longest JSON string of a text: every byte escaped, and the quotation marks.
    [[nodiscard]] std::size_t most(std::uint32_t text) const { return 6 * m_texts[text].size() + 2; }

    static char* put(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    char* put_text(char* at, std::uint32_t number) const {
        const FrozenText& text = m_texts[number];
        if (text.digest.empty()) return json::put_string(at, text.bytes);
        // A derived id is a word, a dash and hex digits: nothing in it is escaped.
        *at++ = '"';
        at = text.put_derived_id(at);
        *at++ = '"';
        return at;
    }
    char* put_atoms(char* at, const FrozenFields& fields) const {
        *at++ = '[';
        for (std::size_t i = 0; i < fields.atom_ids.size(); ++i) {
            if (i > 0) *at++ = ',';
            at = put_text(at, fields.atom_ids[i]);
        }
        *at++ = ']';
        return at;
    }
    // "atomIds" (where `start` opens the object with it), "id", "kind", "occurrenceId" and "partial".
    char* put_shared_start(char* at, const FrozenFields& fields, std::string_view kind, std::string_view start,
                           std::string_view id) {
        if (!start.empty()) {
            at = put(at, start);
            at = put_atoms(at, fields);
        }
        at = put(at, id);
        at = put_text(at, fields.id);
        at = put(at, R"(,"kind":")");
        at = put(at, kind);
        at = put(at, R"(","occurrenceId":)");
        at = put_text(at, fields.occurrence_id);
        return put(at, fields.partial ? R"(,"partial":true)" : R"(,"partial":false)");
    }
    // "segmentId", an element's "sentenceId", "source", "text", "timeline" and "transcriptId".
    char* put_shared_end(char* at, const FrozenFields& fields, std::string_view segment,
                         std::optional<std::uint32_t> sentence = std::nullopt) {
        at = put(at, segment);
        at = put_text(at, fields.segment_id);
        if (sentence) {
            at = put(at, R"(,"sentenceId":)");
            at = put_text(at, *sentence);
        }
        at = put(at, R"(,"source":)");
        at = put_range(at, fields.source);
        at = put(at, R"(,"text":)");
        at = put_text(at, fields.text);
        at = put(at, R"(,"timeline":)");
        at = put_range(at, m_piece->place(fields.timeline, m_shift));
        at = put(at, R"(,"transcriptId":)");
        return put_text(at, fields.transcript_id);
    }
    static char* put_range(char* at, const time::TimeRange& range) {
        // As the range's own table writes it: "end" sorts before "start".
        static_assert(sorted_keys_are<time::TimeRange>(std::to_array<std::string_view>({"end", "start"})));
        at = put(at, R"({"end":)");
        at = put_members<Order::sorted>(at, range.end);
        at = put(at, R"(,"start":)");
        at = put_members<Order::sorted>(at, range.start);
        return put(at, "}");
    }

    const PlanPiece* m_piece = nullptr;
    time::TimeShift m_shift;
    std::vector<FrozenText> m_texts;  // the clip's
};

// Placed units as the list of their records, each with its place in the plan as its "timeline". The words and
// elements of a piece still frozen are written from their packed form, so that printing a plan makes no records
// of the clips an edit left as they were.
template <class Unit> struct PlacedListForm {
    template <Order O> static void text(std::string& out, const PlanUnits<Unit>& units) {
        static_assert(O == Order::sorted, "the plan is written in snapshot order only");
        json::ArrayWriter array(out);
        FrozenPrinter printer;
        for (const PlanPiece& piece : units.pieces()) {
            if constexpr (std::is_same_v<Unit, ProjectedWord>) {
                if (const FrozenUnits* frozen = piece.units->still_frozen()) {
                    printer.start_clip(*frozen, piece);
                    frozen->each_word_fields([&](const FrozenFields& word) { printer.word(array.element(), word); });
                    continue;
                }
            } else if constexpr (std::is_same_v<Unit, TranscriptElement>) {
                if (const FrozenUnits* frozen = piece.units->still_frozen()) {
                    printer.start_clip(*frozen, piece);
                    frozen->each_element_fields(
                        [&](const FrozenFields& element) { printer.element(array.element(), element); });
                    continue;
                }
            }
            for (const Unit& unit : units_of<Unit>(*piece.units))
                write_members_replacing<O>(array.element(), unit, &Unit::timeline, piece.place(unit.timeline));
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
