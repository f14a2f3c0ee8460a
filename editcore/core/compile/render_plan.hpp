#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// The compiled project.
struct RenderPlan {
    std::uint64_t revision = 0;
    time::MediaTime duration;  // end of the last clip; 0/1 when `main` is empty
    timeline::Output output;
    std::vector<timeline::Asset> assets;
    std::vector<RenderClip> clips;        // `main` order
    std::vector<RenderSpan> spans;        // clip by clip, in source order within a clip
    std::vector<RenderOverlay> overlays;  // by timeline start
    std::vector<RenderText> texts;        // by timeline start
    std::vector<CaptionCue> captions;     // empty when captions are off
    std::vector<ProjectedWord> words;     // clip by clip, span by span, atom order
    std::vector<TranscriptElement> elements;
    std::vector<RenderSentence> sentences;

    friend bool operator==(const RenderPlan&, const RenderPlan&) = default;
};

}  // namespace tessary::compile
