#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/output.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"
#include "editcore/core/time/time_shift.hpp"

// The render plan: the fully resolved timeline compiled from a project, as plain values that own all their
// text. Timeline time starts at 0 at the start of the first clip; source time is time within an asset.
// Every time is exact; nothing in the plan is a floating-point time.
namespace tessary::compile {

// What a transcript element is; the order of the cases is their case order.
enum class ElementKind { word, pause, deleted };

[[nodiscard]] constexpr std::string_view wire_name(ElementKind kind) {
    switch (kind) {
    case ElementKind::word: return "word";
    case ElementKind::pause: return "pause";
    case ElementKind::deleted: return "deleted";
    }
    return "word";
}

// One main segment as a whole, placed on the timeline.
struct RenderClip {
    std::string id;
    std::string occurrence_id;
    std::string asset_id;
    time::TimeRange original_source;
    time::TimeRange source;    // whole, before omissions and pause trims
    time::TimeRange timeline;  // its kept length from its first instant; empty when nothing of it plays
    std::uint8_t color_index = 0;

    friend bool operator==(const RenderClip&, const RenderClip&) = default;
};

// One kept range of a main segment: the unit of playback.
struct RenderSpan {
    std::string id;
    std::string segment_id;
    std::string occurrence_id;
    std::string asset_id;
    time::TimeRange source;
    time::TimeRange timeline;  // same length as `source`
    bool show_video = true;
    bool play_audio = true;
    double volume = 1;
    timeline::Transform transform;  // with the default spherical view on an equirectangular asset

    friend bool operator==(const RenderSpan&, const RenderSpan&) = default;
};

// The part of one media overlay that falls inside one span of its parent.
struct RenderOverlay {
    std::string id;
    std::string overlay_id;
    std::string parent_id;
    std::string asset_id;
    time::TimeRange source;  // in the overlay asset's time
    time::TimeRange timeline;
    bool show_video = true;
    bool play_audio = false;
    double volume = 1;
    timeline::Transform transform;

    friend bool operator==(const RenderOverlay&, const RenderOverlay&) = default;
};

// The part of one text overlay that falls inside one span of its parent.
struct RenderText {
    std::string id;
    std::string overlay_id;
    std::string parent_id;
    std::string text;
    std::vector<std::string> graphemes;  // extended grapheme clusters of `text`, in order
    time::TimeRange source;              // in the parent's source time
    time::TimeRange timeline;
    time::MediaTime elapsed_at_start;  // how far the text's own animation has run when this piece starts
    std::optional<double> typewriter_cps;
    double font_size = 64;  // at most the larger side of the output
    double max_width = 1;
    timeline::Transform transform;
    bool show_video = true;

    friend bool operator==(const RenderText&, const RenderText&) = default;
};

// One step of a caption's typewriter reveal: from `at` on, the first `grapheme_count` clusters show.
struct CaptionReveal {
    time::MediaTime at;
    std::uint32_t grapheme_count = 0;

    friend bool operator==(const CaptionReveal&, const CaptionReveal&) = default;
};

// One caption cue: a few words shown together. Its id is the caption key a CaptionOverride names.
struct CaptionCue {
    std::string id;
    std::string text;  // the words joined by single spaces
    time::TimeRange timeline;
    double x = 0.5;
    double y = 0.82;
    double font_size = 64;
    double max_width = 0.84;
    std::vector<CaptionReveal> reveals;  // in time order

    friend bool operator==(const CaptionCue&, const CaptionCue&) = default;
};

// One transcript word, corrected word group or pause that plays: the timed unit word commands select.
struct ProjectedWord {
    std::string id;
    std::string occurrence_id;
    std::string segment_id;
    std::string transcript_id;
    std::vector<std::string> atom_ids;  // one atom, or all atoms of a correction in its order
    std::string text;                   // may be empty: a hidden word
    timeline::AtomKind kind = timeline::AtomKind::word;
    time::TimeRange source;  // the part that plays
    time::TimeRange timeline;
    bool partial = false;  // only part of the atom plays, or its correction is not played whole

    friend bool operator==(const ProjectedWord&, const ProjectedWord&) = default;
};

// One unit of the transcript view: a played word or pause, a pause that does not play, or a deleted passage.
struct TranscriptElement {
    std::string id;
    std::string occurrence_id;
    std::string segment_id;
    std::string transcript_id;
    std::vector<std::string> atom_ids;
    std::string text;
    ElementKind kind = ElementKind::word;
    time::TimeRange source;    // empty for a pause that does not play
    time::TimeRange timeline;  // empty for a deleted passage and a pause that does not play
    bool partial = false;
    std::optional<std::string> cut_id;            // the omission that removed a deleted passage
    std::optional<time::TimeRange> pause_bounds;  // the room within which a pause can be lengthened
    std::string sentence_id;

    friend bool operator==(const TranscriptElement&, const TranscriptElement&) = default;
};

// One run of consecutive elements of one sentence within one clip.
struct RenderSentence {
    std::string id;     // shared by the runs of a sentence divided between clips
    std::string label;  // "s7", or "s3a", "s3b" for a divided sentence
    std::string occurrence_id;
    std::string segment_id;
    std::string transcript_id;
    std::uint32_t index = 0;  // the sentence's position in its transcript, from 0
    time::TimeRange timeline;

    friend bool operator==(const RenderSentence&, const RenderSentence&) = default;
};

// The spans, words and elements of one clip as compiled with the clip starting at `origin`, as records.
struct UnitRecords {
    std::vector<RenderSpan> spans;
    std::vector<ProjectedWord> words;
    std::vector<TranscriptElement> elements;
    time::MediaTime origin;  // the clip's first instant as its units' own times count it
};

class FrozenUnits;  // frozen_units.hpp

// The units of one clip as compiled with the clip starting at `origin`: shared, never changed, by every plan that
// holds the clip with the same compiled inputs, wherever those plans place it. Made from records, or from a frozen
// form whose words and elements are made into records only when first read (a plan that is printed and let go
// needs no records of the clips it did not change); reading them from several threads at once is safe.
class PieceUnits {
public:
    explicit PieceUnits(UnitRecords records);
    explicit PieceUnits(std::shared_ptr<const FrozenUnits> frozen);
    PieceUnits(const PieceUnits&) = delete;
    PieceUnits& operator=(const PieceUnits&) = delete;
    ~PieceUnits();

    [[nodiscard]] const std::vector<RenderSpan>& spans() const { return *m_spans; }
    [[nodiscard]] const std::vector<ProjectedWord>& words() const { return records().words; }
    [[nodiscard]] const std::vector<TranscriptElement>& elements() const { return records().elements; }
    [[nodiscard]] time::MediaTime origin() const { return m_origin; }
    [[nodiscard]] std::size_t word_count() const { return m_word_count; }
    [[nodiscard]] std::size_t element_count() const { return m_element_count; }
    // The records, made from the frozen form when first asked for.
    [[nodiscard]] const UnitRecords& records() const {
        const UnitRecords* made = m_records.load(std::memory_order_acquire);
        return made != nullptr ? *made : thaw();
    }
    // The frozen form while no records have been made from it, to be read in place; none otherwise.
    [[nodiscard]] const FrozenUnits* still_frozen() const {
        return m_records.load(std::memory_order_acquire) == nullptr ? m_frozen.get() : nullptr;
    }
    // The frozen form these units were made from, records made or not; none for units made from records. Units made
    // from one form are equal wherever they are made.
    [[nodiscard]] const std::shared_ptr<const FrozenUnits>& frozen_form() const { return m_frozen; }

private:
    const UnitRecords& thaw() const;

    std::shared_ptr<const FrozenUnits> m_frozen;
    mutable std::atomic<const UnitRecords*> m_records{nullptr};  // owned
    const std::vector<RenderSpan>* m_spans = nullptr;            // the records' or the frozen form's
    time::MediaTime m_origin;
    std::size_t m_word_count = 0;
    std::size_t m_element_count = 0;
};

// `time` moved `by` through `shift`, which keeps what it worked out for the times moved before: for many times of one
// place after another. The plan's maker checked that the place can be moved to exactly.
[[nodiscard]] inline time::MediaTime moved_through(time::TimeShift& shift, time::MediaTime by, time::MediaTime time) {
    shift.shift_by(by);
    const auto placed = shift.add(time);
    assert(placed);  // the plan's maker checked the place
    return *placed;
}

// One clip's units where a plan places them: from `start` on. The units' own times hold there as they are when
// `start` is their origin; otherwise their origin is 0 and they lie `start` later, a place the plan's maker
// checked every one of their times can be moved to exactly.
struct PlanPiece {
    std::shared_ptr<const PieceUnits> units;
    time::MediaTime start;
    // The units of each kind of the plan's pieces before this one.
    std::size_t spans_before = 0;
    std::size_t words_before = 0;
    std::size_t elements_before = 0;

    [[nodiscard]] time::TimeRange place(const time::TimeRange& range) const {
        if (start == units->origin()) return range;
        return {moved(range.start), moved(range.end)};
    }
    // One time of the units where the plan places it.
    [[nodiscard]] time::MediaTime place(time::MediaTime time) const {
        return start == units->origin() ? time : moved(time);
    }
    // The same through `shift`, which keeps what it worked out for the times placed before: for many times of
    // one piece after another.
    [[nodiscard]] time::MediaTime place(time::MediaTime time, time::TimeShift& shift) const {
        return start == units->origin() ? time : moved_through(shift, start, time);
    }
    [[nodiscard]] time::TimeRange place(const time::TimeRange& range, time::TimeShift& shift) const {
        return {place(range.start, shift), place(range.end, shift)};
    }

private:
    [[nodiscard]] time::MediaTime moved(time::MediaTime time) const {
        const auto placed = time::MediaTime::add(start, time);
        assert(placed);  // the plan's maker checked the place
        return *placed;
    }
};

// One span, word or element of a clip where the plan places it: the unit as compiled and its range on the
// timeline. The unit's own `timeline` need not be its place in the plan: read `timeline` here.
template <class Unit> struct Placed {
    const Unit* unit = nullptr;
    time::TimeRange timeline;

    [[nodiscard]] const Unit& operator*() const { return *unit; }
    [[nodiscard]] const Unit* operator->() const { return unit; }
    // A copy of the unit holding its place in the plan.
    [[nodiscard]] Unit value() const {
        Unit copy = *unit;
        copy.timeline = timeline;
        return copy;
    }
};

// The units of one kind of one piece, as compiled.
template <class Unit> [[nodiscard]] const std::vector<Unit>& units_of(const PieceUnits& units) {
    if constexpr (std::is_same_v<Unit, RenderSpan>) {
        return units.spans();
    } else if constexpr (std::is_same_v<Unit, ProjectedWord>) {
        return units.words();
    } else {
        static_assert(std::is_same_v<Unit, TranscriptElement>);
        return units.elements();
    }
}

// How many units of one kind one piece holds, without making records of a frozen piece.
template <class Unit> [[nodiscard]] std::size_t count_of(const PieceUnits& units) {
    if constexpr (std::is_same_v<Unit, RenderSpan>) {
        return units.spans().size();
    } else if constexpr (std::is_same_v<Unit, ProjectedWord>) {
        return units.word_count();
    } else {
        static_assert(std::is_same_v<Unit, TranscriptElement>);
        return units.element_count();
    }
}

// How many units of one kind the pieces before this one hold.
template <class Unit> [[nodiscard]] std::size_t units_before(const PlanPiece& piece) {
    if constexpr (std::is_same_v<Unit, RenderSpan>) {
        return piece.spans_before;
    } else if constexpr (std::is_same_v<Unit, ProjectedWord>) {
        return piece.words_before;
    } else {
        return piece.elements_before;
    }
}

// The units of one kind of one piece, placed where the plan places the piece. Its size is known without records;
// reading a unit makes the records of a frozen piece.
template <class Unit> class PieceView {
public:
    PieceView() = default;
    explicit PieceView(const PlanPiece& piece) : m_piece(&piece) {}
    [[nodiscard]] std::size_t size() const { return m_piece == nullptr ? 0 : count_of<Unit>(*m_piece->units); }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] Placed<Unit> operator[](std::size_t index) const {
        const Unit& unit = compiled()[index];
        return Placed<Unit>{&unit, m_piece->place(unit.timeline)};
    }
    // Where the unit at `index` starts and ends in the plan.
    [[nodiscard]] time::MediaTime start(std::size_t index) const {
        return m_piece->place(compiled()[index].timeline.start);
    }
    [[nodiscard]] time::MediaTime end(std::size_t index) const {
        return m_piece->place(compiled()[index].timeline.end);
    }
    // The units as compiled: their own times are not their places.
    [[nodiscard]] std::span<const Unit> compiled() const {
        if (m_piece == nullptr) return {};
        return units_of<Unit>(*m_piece->units);
    }
    [[nodiscard]] const PlanPiece& piece() const { return *m_piece; }

private:
    const PlanPiece* m_piece = nullptr;
};

// The units of one kind of a plan, in plan order, as placed units: a view that lives as long as its plan.
template <class Unit> class PlanUnits {
public:
    class Iterator {
    public:
        using value_type = Placed<Unit>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const PlanPiece* piece, const PlanPiece* end, std::size_t index)
            : m_piece(piece), m_end(end), m_index(index) {
            skip_empty();
        }
        [[nodiscard]] Placed<Unit> operator*() const {
            const Unit& unit = units_of<Unit>(*m_piece->units)[m_index];
            return Placed<Unit>{&unit, m_piece->place(unit.timeline)};
        }
        Iterator& operator++() {
            ++m_index;
            skip_empty();
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        void skip_empty() {
            while (m_piece != m_end && m_index == count_of<Unit>(*m_piece->units)) {
                ++m_piece;
                m_index = 0;
            }
        }
        const PlanPiece* m_piece = nullptr;
        const PlanPiece* m_end = nullptr;
        std::size_t m_index = 0;
    };

    explicit PlanUnits(const std::vector<PlanPiece>& pieces) : m_pieces(&pieces) {}
    [[nodiscard]] Iterator begin() const { return Iterator(first(), last(), 0); }
    [[nodiscard]] Iterator end() const { return Iterator(last(), last(), 0); }
    [[nodiscard]] std::size_t size() const {
        if (m_pieces->empty()) return 0;
        const PlanPiece& back = m_pieces->back();
        return units_before<Unit>(back) + count_of<Unit>(*back.units);
    }
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] Placed<Unit> operator[](std::size_t index) const {
        // The last piece whose units start at or before `index` and hold it.
        auto after = std::ranges::upper_bound(*m_pieces, index, {},
                                              [](const PlanPiece& piece) { return units_before<Unit>(piece); });
        while (true) {
            --after;
            const std::size_t at = index - units_before<Unit>(*after);
            if (at < count_of<Unit>(*after->units)) {
                const Unit& unit = units_of<Unit>(*after->units)[at];
                return Placed<Unit>{&unit, after->place(unit.timeline)};
            }
        }
    }
    [[nodiscard]] const std::vector<PlanPiece>& pieces() const { return *m_pieces; }
    [[nodiscard]] Placed<Unit> front() const { return (*this)[0]; }
    [[nodiscard]] Placed<Unit> back() const { return (*this)[size() - 1]; }
    // A copy of every unit holding its place in the plan.
    [[nodiscard]] std::vector<Unit> values() const {
        std::vector<Unit> copies;
        copies.reserve(size());
        for (const Placed<Unit> unit : *this) copies.push_back(unit.value());
        return copies;
    }

private:
    [[nodiscard]] const PlanPiece* first() const { return m_pieces->data(); }
    [[nodiscard]] const PlanPiece* last() const { return m_pieces->data() + m_pieces->size(); }
    const std::vector<PlanPiece>* m_pieces;
};

// Where a run of records of a project-wide pass lies in a plan, as a piece places its units: the records' own times
// hold there as they are when `start` is `origin`; otherwise their origin is 0 and they lie `start` later, a place
// the plan's maker checked every one of their times can be moved to exactly.
struct RecordPlace {
    time::MediaTime origin;
    time::MediaTime start;

    [[nodiscard]] bool moves() const { return !(start == origin); }
    [[nodiscard]] time::MediaTime place(time::MediaTime time) const {
        if (!moves()) return time;
        const auto placed = time::MediaTime::add(start, time);
        assert(placed);  // the plan's maker checked the place
        return *placed;
    }
    [[nodiscard]] time::TimeRange place(const time::TimeRange& range) const {
        if (!moves()) return range;
        return {place(range.start), place(range.end)};
    }
    // The same through `shift`, as PlanPiece places many times of one run after another.
    [[nodiscard]] time::MediaTime place(time::MediaTime time, time::TimeShift& shift) const {
        return moves() ? moved_through(shift, start, time) : time;
    }
    [[nodiscard]] time::TimeRange place(const time::TimeRange& range, time::TimeShift& shift) const {
        return {place(range.start, shift), place(range.end, shift)};
    }

    friend bool operator==(const RecordPlace&, const RecordPlace&) = default;
};

// Moves a record's times to where `place` puts them.
inline void place_times(CaptionCue& cue, const RecordPlace& place) {
    if (!place.moves()) return;
    cue.timeline = place.place(cue.timeline);
    for (CaptionReveal& reveal : cue.reveals) reveal.at = place.place(reveal.at);
}
inline void place_times(RenderSentence& sentence, const RecordPlace& place) {
    sentence.timeline = place.place(sentence.timeline);
}

// The records one project-wide pass made of a plan (its caption cues, its sentences), in plan order, held as runs:
// the records of one clip, shared unchanged by every plan that holds them alike wherever it places them, or records
// made for one plan alone. Read as values: each record copied with its times where the plan places its run.
template <class Record> class PlanRecords {
public:
    struct Run {
        std::shared_ptr<const std::vector<Record>> records;  // never empty
        RecordPlace place;
        std::size_t before = 0;  // records of the runs before it

        // The record at `index` of the run, with its times placed.
        [[nodiscard]] Record placed(std::size_t index) const {
            Record record = (*records)[index];
            place_times(record, place);
            return record;
        }
    };

    class Iterator {
    public:
        using value_type = Record;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const Run* run, std::size_t index) : m_run(run), m_index(index) {}
        [[nodiscard]] Record operator*() const { return m_run->placed(m_index); }
        Iterator& operator++() {
            if (++m_index == m_run->records->size()) {
                ++m_run;
                m_index = 0;
            }
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.m_run == b.m_run && a.m_index == b.m_index;
        }

    private:
        const Run* m_run = nullptr;
        std::size_t m_index = 0;
    };

    PlanRecords() = default;
    // One run of records made for this plan alone, lying where their times say.
    PlanRecords(std::vector<Record> records) {  // NOLINT(google-explicit-constructor): a plan made by hand
        append(std::move(records));
    }

    [[nodiscard]] std::size_t size() const {
        return m_runs.empty() ? 0 : m_runs.back().before + m_runs.back().records->size();
    }
    [[nodiscard]] bool empty() const { return m_runs.empty(); }
    [[nodiscard]] Iterator begin() const { return Iterator(m_runs.data(), 0); }
    [[nodiscard]] Iterator end() const { return Iterator(m_runs.data() + m_runs.size(), 0); }
    [[nodiscard]] Record operator[](std::size_t index) const {
        // The last run that starts at or before `index`.
        auto after = std::ranges::upper_bound(m_runs, index, {}, &Run::before);
        --after;
        return after->placed(index - after->before);
    }
    [[nodiscard]] Record front() const { return (*this)[0]; }
    [[nodiscard]] Record back() const { return (*this)[size() - 1]; }
    [[nodiscard]] const std::vector<Run>& runs() const { return m_runs; }
    // A copy of every record, placed.
    [[nodiscard]] std::vector<Record> values() const {
        std::vector<Record> copies;
        copies.reserve(size());
        for (Record record : *this) copies.push_back(std::move(record));
        return copies;
    }

    // Appends a run shared with other plans, placed by `place`; nothing for no records.
    void append(std::shared_ptr<const std::vector<Record>> records, RecordPlace place) {
        if (records == nullptr || records->empty()) return;
        const std::size_t before = size();
        m_runs.push_back(Run{std::move(records), place, before});
    }
    // Appends records made for this plan alone, lying where their times say.
    void append(std::vector<Record> records) {
        if (records.empty()) return;
        append(std::make_shared<const std::vector<Record>>(std::move(records)), RecordPlace{});
    }
    void reserve_runs(std::size_t count) { m_runs.reserve(count); }

    // Equal when they hold equal records at equal places, however their runs are divided.
    friend bool operator==(const PlanRecords& a, const PlanRecords& b) {
        if (a.size() != b.size()) return false;
        const bool same_runs = std::ranges::equal(a.m_runs, b.m_runs, [](const Run& x, const Run& y) {
            return x.records == y.records && x.place == y.place;
        });
        return same_runs || std::ranges::equal(a, b);
    }

private:
    std::vector<Run> m_runs;
};

// The compiled project.
struct RenderPlan {
    std::uint64_t revision = 0;
    time::MediaTime duration;  // end of the last clip; 0/1 when `main` is empty
    timeline::Output output;
    std::vector<timeline::Asset> assets;
    std::vector<RenderClip> clips;        // `main` order
    std::vector<RenderOverlay> overlays;  // by timeline start
    std::vector<RenderText> texts;        // by timeline start
    PlanRecords<CaptionCue> captions;     // empty when captions are off
    PlanRecords<RenderSentence> sentences;

    // Clip by clip, in source order within a clip.
    [[nodiscard]] PlanUnits<RenderSpan> spans() const { return PlanUnits<RenderSpan>(pieces); }
    // Clip by clip, span by span, atom order.
    [[nodiscard]] PlanUnits<ProjectedWord> words() const { return PlanUnits<ProjectedWord>(pieces); }
    // Clip by clip, by source.
    [[nodiscard]] PlanUnits<TranscriptElement> elements() const { return PlanUnits<TranscriptElement>(pieces); }

    // Makes these the plan's units, each where its own times place it: for plans made by hand.
    void set_units(std::vector<RenderSpan> spans, std::vector<ProjectedWord> words,
                   std::vector<TranscriptElement> elements) {
        pieces.clear();
        append_piece(std::make_shared<const PieceUnits>(
                         UnitRecords{std::move(spans), std::move(words), std::move(elements), time::MediaTime{}}),
                     time::MediaTime{});
    }
    // Appends the units of the next clip, placed from `start` on (see PlanPiece).
    void append_piece(std::shared_ptr<const PieceUnits> units, time::MediaTime start) {
        PlanPiece piece{std::move(units), start, 0, 0, 0};
        if (!pieces.empty()) {
            const PlanPiece& back = pieces.back();
            piece.spans_before = back.spans_before + back.units->spans().size();
            piece.words_before = back.words_before + back.units->word_count();
            piece.elements_before = back.elements_before + back.units->element_count();
        }
        pieces.push_back(std::move(piece));
    }

    // Where the units lie, clip by clip; read them through the functions above.
    std::vector<PlanPiece> pieces;

    // Equal plans hold equal units at equal places, however their pieces are held.
    friend bool operator==(const RenderPlan& a, const RenderPlan& b) {
        return a.revision == b.revision && a.duration == b.duration && a.output == b.output && a.assets == b.assets &&
               a.clips == b.clips && a.overlays == b.overlays && a.texts == b.texts && a.captions == b.captions &&
               a.sentences == b.sentences && same_pieces(a.pieces, b.pieces);
    }

private:
    // Whether the pieces hold equal units at equal places; packed pieces are read where they lie, without making
    // records of them (frozen_units.cpp).
    static bool same_pieces(const std::vector<PlanPiece>& a, const std::vector<PlanPiece>& b);
};

}  // namespace tessary::compile
