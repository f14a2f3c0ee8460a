#pragma once

// The render plan's records as member tables, shared by the plan's writer and the printer of frozen clips, and
// nothing else. The walkers write their members in ascending byte order of the key, the order in which snapshot text
// shows them, and the document records inside through the document codec.

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "editcore/core/codec/document_tables.hpp"
#include "editcore/core/codec/record_writer.hpp"
#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/json/write.hpp"
#include "editcore/core/time/time_shift.hpp"

namespace tessary::codec {

template <> struct Words<compile::ElementKind> : WireWords<compile::ElementKind, 3> {};

template <> struct Members<compile::RenderClip> {
    using R = compile::RenderClip;
    static constexpr auto table = codec::table(
        "RenderClip", member("id", &R::id), member("occurrenceId", &R::occurrence_id), member("assetId", &R::asset_id),
        member("originalSource", &R::original_source), member("source", &R::source), member("timeline", &R::timeline),
        member("colorIndex", &R::color_index));
};
template <> struct Members<compile::RenderSpan> {
    using R = compile::RenderSpan;
    static constexpr auto table = codec::table(
        "RenderSpan", member("id", &R::id), member("segmentId", &R::segment_id),
        member("occurrenceId", &R::occurrence_id), member("assetId", &R::asset_id), member("source", &R::source),
        member("timeline", &R::timeline), member("showVideo", &R::show_video), member("playAudio", &R::play_audio),
        member("volume", &R::volume), member("transform", &R::transform));
};
template <> struct Members<compile::RenderOverlay> {
    using R = compile::RenderOverlay;
    static constexpr auto table = codec::table(
        "RenderOverlay", member("id", &R::id), member("overlayId", &R::overlay_id), member("parentId", &R::parent_id),
        member("assetId", &R::asset_id), member("source", &R::source), member("timeline", &R::timeline),
        member("showVideo", &R::show_video), member("playAudio", &R::play_audio), member("volume", &R::volume),
        member("transform", &R::transform));
};
template <> struct Members<compile::RenderText> {
    using R = compile::RenderText;
    static constexpr auto table = codec::table(
        "RenderText", member("id", &R::id), member("overlayId", &R::overlay_id), member("parentId", &R::parent_id),
        member("text", &R::text), member("graphemes", &R::graphemes), member("source", &R::source),
        member("timeline", &R::timeline), member("elapsedAtStart", &R::elapsed_at_start),
        member("typewriterCps", &R::typewriter_cps, Presence::optional), member("fontSize", &R::font_size),
        member("maxWidth", &R::max_width), member("transform", &R::transform), member("showVideo", &R::show_video));
};
template <> struct Members<compile::CaptionReveal> {
    using R = compile::CaptionReveal;
    static constexpr auto table =
        codec::table("CaptionReveal", member("at", &R::at), member("graphemeCount", &R::grapheme_count));
};
template <> struct Members<compile::CaptionCue> {
    using R = compile::CaptionCue;
    static constexpr auto table = codec::table(
        "CaptionCue", member("id", &R::id), member("text", &R::text), member("timeline", &R::timeline),
        member("x", &R::x), member("y", &R::y), member("fontSize", &R::font_size), member("maxWidth", &R::max_width),
        member<ListForm<LocalForm<compile::CaptionReveal>>>("reveals", &R::reveals));
};
template <> struct Members<compile::ProjectedWord> {
    using R = compile::ProjectedWord;
    static constexpr auto table =
        codec::table("ProjectedWord", member("id", &R::id), member("occurrenceId", &R::occurrence_id),
                     member("segmentId", &R::segment_id), member("transcriptId", &R::transcript_id),
                     member("atomIds", &R::atom_ids), member("text", &R::text), member("kind", &R::kind),
                     member("source", &R::source), member("timeline", &R::timeline), member("partial", &R::partial));
};
// A transcript element is a projected word with "cutId", "pauseBounds" and "sentenceId" besides.
template <> struct Members<compile::TranscriptElement> {
    using R = compile::TranscriptElement;
    static constexpr auto table = codec::table(
        "TranscriptElement", member("id", &R::id), member("occurrenceId", &R::occurrence_id),
        member("segmentId", &R::segment_id), member("transcriptId", &R::transcript_id), member("atomIds", &R::atom_ids),
        member("text", &R::text), member("kind", &R::kind), member("source", &R::source),
        member("timeline", &R::timeline), member("partial", &R::partial),
        member("cutId", &R::cut_id, Presence::optional), member("pauseBounds", &R::pause_bounds, Presence::optional),
        member("sentenceId", &R::sentence_id));
};
template <> struct Members<compile::RenderSentence> {
    using R = compile::RenderSentence;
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

// The times of one run of units after another, each placed `start` later when the run moves, and written as the time's
// own table writes it. The last time placed is kept with its sum: where a clip's units lie end to end (a unit starting
// where the one before it ended), the time written again skips the sum. Only the sum is kept, not the text: most
// times are new (the words of a long transcript leave gaps), and keeping text cost each of them more than a repeat
// saves.
class PlacedTimes {
public:
    // From now on, times are placed `start` later, or left as they are when the run does not move.
    void start_run(time::MediaTime start, bool moves) {
        m_moves = moves;
        if (moves) m_shift.shift_by(start);
        m_last_own = time::MediaTime{0, 0};
    }

    // Writes `own` where the run places it; kMostMembersText<time::MediaTime> bytes at most.
    char* put(char* at, time::MediaTime own) {
        if (!(own == m_last_own)) {
            m_last_own = own;
            m_last_placed = placed(own);
        }
        return put_time(at, m_last_placed);
    }
    // The longest text of a range as its table writes it.
    static constexpr std::size_t kMostRangeText = 32 + 2 * kMostMembersText<time::MediaTime>;
    // A range as its table writes it ("end" sorts before "start"); kMostRangeText bytes at most.
    char* put_range(char* at, const time::TimeRange& own) {
        static_assert(sorted_keys_are<time::TimeRange>(std::to_array<std::string_view>({"end", "start"})));
        at = put_text(at, R"({"end":)");
        at = put(at, own.end);
        at = put_text(at, R"(,"start":)");
        at = put(at, own.start);
        *at++ = '}';
        return at;
    }

    // Writes a time as its table writes it ("timescale" sorts before "value"), without the table's walk.
    static char* put_time(char* at, time::MediaTime time) {
        static_assert(sorted_keys_are<time::MediaTime>(std::to_array<std::string_view>({"timescale", "value"})));
        at = put_text(at, R"({"timescale":)");
        at = json::put_signed(at, time.timescale);
        at = put_text(at, R"(,"value":)");
        at = json::put_signed(at, time.value);
        *at++ = '}';
        return at;
    }

private:
    [[nodiscard]] time::MediaTime placed(time::MediaTime own) {
        time::MediaTime placed = own;
        if (m_moves && !m_shift.add_quickly(own, placed)) {
            const auto moved = m_shift.add(own);
            assert(moved);  // the plan's maker checked the place
            placed = *moved;
        }
        return placed;
    }

    static char* put_text(char* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }

    time::MediaTime m_last_own{0, 0};  // no time has timescale 0: none matches before the first
    time::MediaTime m_last_placed;
    bool m_moves = false;
    time::TimeShift m_shift;
};

}  // namespace tessary::codec
