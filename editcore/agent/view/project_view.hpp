#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/model/output.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transform.hpp"
#include "editcore/core/time/time_range.hpp"

// The agent's picture of one project: clips in timeline order with their sentences and words, texts and
// media overlays, each under a short alias (c1, s1, t1, o1) and timed in seconds of the edited video.
// The view owns copies of everything it shows and refers to nothing in the snapshot it was built from.
// Seconds are doubles computed as value / timescale of an exact time; exact ranges are kept where a later
// edit needs them. The sentences, words and pauses of a clip keep their exact times as the clip's plan piece holds
// them, and the clip keeps where that piece lies (its `place`): a clip that moves on the timeline takes a new place
// without a change to any of its sentences. Read their seconds through the clip (`start_of`, `end_of`).
namespace tessary::agent::view {

// Where the sentences of one clip lie on the edited video: their exact times moved by `shift`, or as they are when
// there is none. Seconds are those of the exact sum.
struct Place {
    std::optional<time::MediaTime> shift;

    [[nodiscard]] double seconds(const time::MediaTime& time) const;

    friend bool operator==(const Place&, const Place&) = default;
};

// A spoken word (or a corrected group of words) that plays. Hidden when `text` is blank.
struct WordUnit {
    std::string element_id;
    std::string text;    // as the captions show it, corrections applied; blank when hidden
    std::string spoken;  // the transcript texts of its atoms joined by single spaces
    std::vector<std::string> atom_ids;
    std::string transcript_id;
    std::string occurrence_id;
    std::string segment_id;
    time::TimeRange source;
    time::TimeRange at;  // on the timeline once its clip's place moves it

    friend bool operator==(const WordUnit&, const WordUnit&) = default;
};

// A pause between words, as it plays now and the room it may grow into.
struct PauseUnit {
    std::string element_id;
    std::string atom_id;  // the element's first atom
    std::string transcript_id;
    std::string segment_id;
    time::TimeRange source;  // the pause as it plays now
    time::TimeRange bounds;  // the plan's pause bounds, else the source range
    time::TimeRange at;      // on the timeline once its clip's place moves it

    friend bool operator==(const PauseUnit&, const PauseUnit&) = default;
};

// Words removed from the video.
struct CutUnit {
    std::string cut_id;  // empty when the element names no cut
    std::string segment_id;
    std::string text;
    std::vector<std::string> atom_ids;
    time::TimeRange source;

    friend bool operator==(const CutUnit&, const CutUnit&) = default;
};

// A new caption starts at the next word.
struct BreakUnit {
    friend bool operator==(const BreakUnit&, const BreakUnit&) = default;
};

using ViewUnit = std::variant<WordUnit, PauseUnit, CutUnit, BreakUnit>;

// True for a word unit whose text is blank: it plays but shows no caption.
[[nodiscard]] bool is_hidden(const WordUnit& word);

struct ViewSentence {
    std::string alias;  // the render-plan label: "s3", or "s3a", "s3b" for a sentence shown in several places
    std::string sentence_id;
    std::string occurrence_id;
    std::uint32_t index = 0;
    std::string segment_id;
    std::vector<ViewUnit> units;  // in render-plan element order
    time::TimeRange at;           // from the start of its first element to the end of its last, as its units count

    friend bool operator==(const ViewSentence&, const ViewSentence&) = default;
};

struct ViewClip {
    std::string alias;  // "c" and the 1-based position of the main segment
    std::string segment_id;
    std::string occurrence_id;
    std::string asset_id;
    std::string name;  // the asset's title, else its name without extension; empty without an asset
    std::vector<ViewSentence> sentences;
    double volume = 1;
    bool sound = true;    // playAudio
    bool picture = true;  // showVideo
    double start = 0;     // the render-plan clip's timeline range; 0 and 0 when the plan has no such clip
    double end = 0;
    time::TimeRange source;
    bool image = false;
    bool has_audio = false;
    bool follow_subject = false;
    Place place;  // where its sentences lie
    // Set by `build` when every sentence of the clip has the clip's own occurrence id, so that a reader looking for
    // sentences of other occurrences may pass the clip by; false tells nothing. Not part of what a clip shows.
    bool one_occurrence = false;

    // Equal when they show the same: the seconds of their sentences' times compare, not how the times are kept.
    friend bool operator==(const ViewClip&, const ViewClip&);
};

// Seconds on the edited video of a sentence of the clip, or of a word or pause of it.
[[nodiscard]] inline double start_of(const ViewClip& clip, const ViewSentence& sentence) {
    return clip.place.seconds(sentence.at.start);
}
[[nodiscard]] inline double end_of(const ViewClip& clip, const ViewSentence& sentence) {
    return clip.place.seconds(sentence.at.end);
}
template <class Unit>
    requires std::same_as<Unit, WordUnit> || std::same_as<Unit, PauseUnit>
[[nodiscard]] double start_of(const ViewClip& clip, const Unit& unit) {
    return clip.place.seconds(unit.at.start);
}
template <class Unit>
    requires std::same_as<Unit, WordUnit> || std::same_as<Unit, PauseUnit>
[[nodiscard]] double end_of(const ViewClip& clip, const Unit& unit) {
    return clip.place.seconds(unit.at.end);
}

// A copy of a word of the clip, to be kept apart from it, whose `at` is on the edited video: seconds_of its times
// gives the seconds start_of and end_of give in the clip.
[[nodiscard]] WordUnit placed(const ViewClip& clip, WordUnit word);

// The clip of the view whose sentences hold `sentence`, which must be one of them.
[[nodiscard]] const ViewClip& clip_holding(const std::vector<ViewClip>& clips, const ViewSentence& sentence);

// One on-screen text; the overlays that continue one text across clips are merged into one entry.
struct ViewText {
    std::optional<double> typewriter;  // characters per second; none when off
    timeline::Transform transform;
    std::string alias;  // "t" and the 1-based position
    std::string overlay_id;
    std::vector<std::string> overlay_ids;  // every project overlay this entry stands for
    std::string parent_id;
    std::string text;
    double start = 0;
    double seconds = 0;
    double position_y = 0;
    double size = 0;
    double width = 0;
    double elapsed = 0;  // typing time already run when it starts

    friend bool operator==(const ViewText&, const ViewText&) = default;
};

struct ViewOverlay {
    std::string alias;  // "o" and the 1-based position
    std::string overlay_id;
    std::string name;  // the asset's name; empty without an asset
    double start = 0;
    double seconds = 0;
    bool sound = false;
    bool picture = true;

    friend bool operator==(const ViewOverlay&, const ViewOverlay&) = default;
};

struct ProjectView {
    std::string id;
    std::string title;
    std::vector<ViewClip> clips;        // main-segment order
    std::vector<ViewText> texts;        // by start
    std::vector<ViewOverlay> overlays;  // by start
    std::uint64_t revision = 0;         // of the project document
    double duration = 0;
    bool captions = false;
    timeline::OutputPreset preset = timeline::OutputPreset::portrait;  // portrait when the output is no preset

    friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

// Seconds of an exact time: value / timescale in double precision.
[[nodiscard]] double seconds_of(const time::MediaTime& time);

// What the clips of a view were made from, kept beside the view so that a view made from it later can tell the
// clips whose plan units did not change without comparing them unit by unit.
struct ViewSources {
    struct Clip {
        std::shared_ptr<const compile::PieceUnits> units;  // the plan piece that holds every element of the clip
        std::size_t plan_sentences = 0;                    // the plan's sentences of the clip's segment
        // The plan's run of sentence records that holds the segment's and no other, when one does: a later plan
        // holding the very same run numbers and labels those sentences alike.
        std::shared_ptr<const std::vector<compile::RenderSentence>> records;
    };
    std::vector<Clip> clips;  // by the position of the view's clip; no units for a clip without a piece of its own
    // Set by the maker of the view when the aliases of its sentences are what that maker makes of the plan's labels,
    // always alike: a later view then leaves the sentences of a clip that stand for the very same records as they
    // are, aliases and all, and tells so in `kept_aliases`.
    bool aliases_from_labels = false;
    std::vector<bool> kept_aliases;  // of the view made, by clip position: the sentences that kept their aliases
};

// The view of a project and the render plan compiled from it. Never fails. Tells `sources`, when given, what its
// clips were made from.
[[nodiscard]] ProjectView build(const timeline::Project& project, const compile::RenderPlan& plan,
                                ViewSources* sources = nullptr);

// The same view as build(project, plan), made cheaper by `earlier`, a view built before from `earlier_project`
// (under any aliases): a clip whose words, sentences and transcripts did not change takes its sentences from
// `earlier`, with their times and plan labels made again, instead of copying every word anew. Given what
// the earlier view was made from, a clip whose elements are still the very plan piece they were made from is only
// given its new place. Tells `sources`, when given, what the new view's clips were made from.
[[nodiscard]] ProjectView build(const timeline::Project& project, const compile::RenderPlan& plan,
                                const timeline::Project& earlier_project, ProjectView earlier,
                                ViewSources* earlier_sources = nullptr, ViewSources* sources = nullptr);

// The key under which two words count as the same: leading and trailing characters that are not
// alphanumeric dropped, U+2019 made an apostrophe, then full Unicode lower-casing. Empty when the word has
// no alphanumeric character ("Don’t," gives "don't", "(U.S.)" gives "u.s").
[[nodiscard]] std::string word_key(std::string_view word);

}  // namespace tessary::agent::view
