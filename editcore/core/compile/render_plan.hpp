#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "editcore/core/model/asset.hpp"
#include "editcore/core/model/output.hpp"
#include "editcore/core/model/transcript.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/time/time_range.hpp"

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

// The units of one kind of a plan, in plan order, as placed units: a view that lives as long as its plan.
template <class Unit> class PlanUnits {
public:
    class Iterator {
    public:
        using value_type = Placed<Unit>;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        explicit Iterator(const Unit* at) : m_at(at) {}
        [[nodiscard]] Placed<Unit> operator*() const { return Placed<Unit>{m_at, m_at->timeline}; }
        Iterator& operator++() {
            ++m_at;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++m_at;
            return before;
        }
        friend bool operator==(const Iterator&, const Iterator&) = default;

    private:
        const Unit* m_at = nullptr;
    };

    explicit PlanUnits(const std::vector<Unit>& units) : m_units(&units) {}
    [[nodiscard]] Iterator begin() const { return Iterator(m_units->data()); }
    [[nodiscard]] Iterator end() const { return Iterator(m_units->data() + m_units->size()); }
    [[nodiscard]] std::size_t size() const { return m_units->size(); }
    [[nodiscard]] bool empty() const { return m_units->empty(); }
    [[nodiscard]] Placed<Unit> operator[](std::size_t index) const {
        const Unit& unit = (*m_units)[index];
        return Placed<Unit>{&unit, unit.timeline};
    }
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
    const std::vector<Unit>* m_units;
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
    std::vector<CaptionCue> captions;     // empty when captions are off
    std::vector<RenderSentence> sentences;

    // Clip by clip, in source order within a clip.
    [[nodiscard]] PlanUnits<RenderSpan> spans() const { return PlanUnits<RenderSpan>(span_units); }
    // Clip by clip, span by span, atom order.
    [[nodiscard]] PlanUnits<ProjectedWord> words() const { return PlanUnits<ProjectedWord>(word_units); }
    // Clip by clip, by source.
    [[nodiscard]] PlanUnits<TranscriptElement> elements() const { return PlanUnits<TranscriptElement>(element_units); }

    // Makes these the plan's units, each where its own times place it: for plans made by hand.
    void set_units(std::vector<RenderSpan> spans, std::vector<ProjectedWord> words,
                   std::vector<TranscriptElement> elements) {
        span_units = std::move(spans);
        word_units = std::move(words);
        element_units = std::move(elements);
    }

    // Where the units lie; read them through the functions above.
    std::vector<RenderSpan> span_units;
    std::vector<ProjectedWord> word_units;
    std::vector<TranscriptElement> element_units;

    friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

}  // namespace tessary::compile
