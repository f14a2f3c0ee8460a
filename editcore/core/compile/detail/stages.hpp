#pragma once

// The stages of one compilation, shared between the compiler's source files and nothing else.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript_index.hpp"

namespace tessary::compile::detail {

// For every transcript, the first correction (in project order) that names each atom, so the words of a
// span find their correction in constant time. Borrows the project's corrections.
class CorrectionTable {
public:
    explicit CorrectionTable(std::span<const timeline::Correction> corrections);

    // The first correction of one transcript that names each atom id.
    using ByAtom = std::unordered_map<std::string_view, const timeline::Correction*>;
    // Those of the transcript, or nullptr when it has none: found once for all the atoms of a span.
    [[nodiscard]] const ByAtom* of(std::string_view transcript_id) const;

private:
    std::unordered_map<std::string_view, ByAtom> m_by_transcript;
};

// The units of a clip's earlier form, for a compile of the clip as it is now to take over those whose inputs did not
// change, instead of deriving their ids and making their texts anew. The earlier form is the same clip (same id,
// occurrence, asset and original source) compiled against the same sources; a unit is taken over only where every
// input it is made from is equal (its atoms, text, kind, the part of them it plays, whether that part is whole), so
// what is taken is what the compile would make, but for the times, which are taken only where the unit lies in a
// span that starts as it did and where it did. Borrows the records. The clip's spans, and the words of each span, are
// asked for in source order, as the compile makes them.
class EarlierUnits {
public:
    explicit EarlierUnits(const UnitRecords& records) : m_records(records) {}

    // Enters the span of the clip now that plays `source` from timeline instant `start`: the earlier span with the
    // same source, whose id is this one's, or nullptr.
    const RenderSpan* enter_span(time::TimeRange source, time::MediaTime start);
    // The earlier word that played exactly `source` of a unit of this kind, as a part or not, in the span entered;
    // the caller compares its atoms and text. Or nullptr.
    [[nodiscard]] const ProjectedWord* word(time::TimeRange source, timeline::AtomKind kind, bool partial);
    // Whether an earlier word of this span lay where its unit lies now: in an earlier span starting at the same
    // source and timeline instants as the span entered, so that its times are as the compile would work them out.
    [[nodiscard]] bool keeps_place(const ProjectedWord& earlier) const;
    // Notes the earlier word the next word of the clip was taken from, or nullptr for one made anew.
    void note(const ProjectedWord* taken) { m_taken.push_back(taken); }
    // The earlier word the clip's `index`-th word was taken from, or nullptr.
    [[nodiscard]] const ProjectedWord* taken(std::size_t index) const {
        return index < m_taken.size() ? m_taken[index] : nullptr;
    }

    // The earlier element of a played unit taken over (`word`, an earlier word), or nullptr.
    [[nodiscard]] const TranscriptElement* played_element(const ProjectedWord& earlier);
    // The earlier element of the pause of `atom_id` that did not play, at `source` within `bounds`, or nullptr.
    [[nodiscard]] const TranscriptElement* silent_pause(std::string_view atom_id, time::TimeRange source,
                                                        time::TimeRange bounds);
    // The earlier element of the passage omission `omission_id` removed, at `source`, or nullptr.
    [[nodiscard]] const TranscriptElement* deleted(std::string_view omission_id, time::TimeRange source);

private:
    void find_others();  // the earlier pauses that did not play and deleted passages

    const UnitRecords& m_records;
    std::size_t m_next_span = 0;         // the first earlier span not yet passed
    std::size_t m_next_word = 0;         // the first earlier word not yet passed
    const RenderSpan* m_span = nullptr;  // the earlier span starting where the one entered starts, if any
    bool m_same_start = false;           // it also starts at the same timeline instant
    std::vector<const ProjectedWord*> m_taken;
    std::vector<std::size_t> m_played;  // the earlier played elements, in the order of the earlier words
    bool m_played_found = false;
    std::unordered_map<std::string_view, std::size_t> m_silent;   // earlier pauses that did not play, by atom id
    std::unordered_map<std::string_view, std::size_t> m_deleted;  // earlier deleted passages, by omission id
    bool m_others_found = false;
};

// Appends the projected words of span `span` of `segment` (taken from `transcript`, which may be nullptr:
// then nothing) to `words`, with `earlier` the words of the clip's earlier form it takes over (may be nullptr).
// time_overflow when a timeline time cannot be represented.
[[nodiscard]] Result<void> project_span_words(const RenderSpan& span, const timeline::MainSegment& segment,
                                              const timeline::Transcript* transcript,
                                              const CorrectionTable& corrections,
                                              const timeline::TranscriptIndex& transcripts,
                                              std::vector<ProjectedWord>& words, EarlierUnits* earlier = nullptr);

// The timeline instant of source instant `point` of a clip, from the clip's spans (in source order) and its
// first timeline instant; the same value as timeline_position over the clip's kept ranges.
[[nodiscard]] Result<time::MediaTime> position_in_spans(std::span<const RenderSpan> spans, time::MediaTime clip_start,
                                                        time::MediaTime point);

// Appends the transcript elements of `segment`, sorted by source, to `elements`: its played `words`, its
// pauses that do not play and its deleted passages; with `earlier` (the words' own), those of the clip's earlier form
// whose inputs did not change are taken over, their sentence ids with them. stale_transcript, unknown_pause or
// time_overflow.
[[nodiscard]] Result<void> append_segment_elements(const timeline::MainSegment& segment,
                                                   std::span<const ProjectedWord> words,
                                                   std::span<const RenderSpan> spans, time::MediaTime clip_start,
                                                   const timeline::TranscriptIndex& transcripts,
                                                   std::vector<TranscriptElement>& elements,
                                                   EarlierUnits* earlier = nullptr);

// One clip of a plan being finished, the plan's piece of the same position: whether its units are those of the
// clip with its id in the plan before, unchanged but for their place on the timeline.
struct ClipUnits {
    std::string_view id;
    bool kept = false;
    // For a clip compiled again from its form in the plan before: that form's words, of which the plan before kept
    // the cues, so that a cue of the same words is taken over rather than made again.
    std::span<const ProjectedWord> earlier_words;
};

// The sentence of each element: its index in its transcript and its id, from tables of the project's
// transcripts made as first needed. Borrows the project.
class SentenceTables {
public:
    explicit SentenceTables(const timeline::Project& project) : m_project(project) {}

    // The index in its transcript of the sentence of the element's first atom; 0 for none.
    [[nodiscard]] std::uint32_t index_of(const TranscriptElement& element);
    // Gives every element that has none its sentence id: derived from its occurrence, its transcript and that index.
    // An element taken over from a clip's earlier form keeps the one it had, which is the one it would be given.
    void give_ids(std::span<TranscriptElement> elements);

private:
    using Table = std::unordered_map<std::string_view, std::uint32_t>;  // atom id to sentence index
    const Table& table_of(std::string_view transcript_id);

    const timeline::Project& m_project;
    std::unordered_map<std::string_view, Table> m_tables;
    std::string m_last_occurrence, m_last_transcript, m_last_id;
    std::uint32_t m_last_index = 0;
};

struct ClipCaptions;  // what the caption pass keeps of one clip

// What the caption pass kept of one clip of a plan.
struct KeptClipCaptions {
    std::string_view clip_id;                      // held by the plan's project, which the memo's holder keeps
    std::shared_ptr<const ClipCaptions> captions;  // none when the clip's groups depended on the clips before it
    // The record of the clip just before it (no clip between), when this clip's lead closed the group that record left
    // open (or found none open) and opened one of its own. Wherever the same two records meet again the lead does the
    // same: what decides it, and whether its times can be represented, are differences of times of the two clips,
    // which do not change with where the pair lies.
    std::shared_ptr<const ClipCaptions> opened_after;
};

// What the sentence pass kept of one clip of a plan: the records of its elements with the labels that plan gave
// them, their times those of the clip's units as compiled (the start of its first element, the latest end among its
// elements), so that a plan placing the clip elsewhere shares them without reading the elements.
struct KeptClipSentences {
    std::string_view clip_id;                                 // as for KeptClipCaptions
    std::shared_ptr<const std::vector<RenderSentence>> runs;  // in element order, covering the clip's elements
};

// What the project-wide passes keep of one plan, clip by clip, for the plan of the next project: only the
// clips of that one plan, each shared with the plans after it for as long as the clip stays unchanged.
struct PassMemo {
    std::vector<KeptClipCaptions> captions;    // one per clip, in plan order
    std::vector<KeptClipSentences> sentences;  // one per clip, in plan order
};

// What a memo kept of each clip (`Kept`: one of the entries above), found by clip id: at the clip's position in the
// plan being made first, then after the clip found last, so that a plan whose clips keep their order finds each at
// once; a map of the ids is made at the first clip met out of order.
template <class Kept> class EarlierClips {
public:
    explicit EarlierClips(const std::vector<Kept>* kept) : m_kept(kept) {}

    // What was kept of the clip with this id, the clip at `position` of the plan being made, or nullptr.
    [[nodiscard]] const Kept* find(std::string_view id, std::size_t position) {
        if (m_kept == nullptr) return nullptr;
        for (const std::size_t at : {position, m_after}) {
            if (at < m_kept->size() && (*m_kept)[at].clip_id == id) return found(at);
        }
        if (m_by_id.empty()) {
            m_by_id.reserve(m_kept->size());
            for (std::size_t at = 0; at < m_kept->size(); ++at) m_by_id.try_emplace((*m_kept)[at].clip_id, at);
        }
        const auto entry = m_by_id.find(id);
        return entry == m_by_id.end() ? nullptr : found(entry->second);
    }

private:
    const Kept* found(std::size_t at) {
        m_after = at + 1;
        return &(*m_kept)[at];
    }

    const std::vector<Kept>* m_kept;
    std::size_t m_after = 0;
    std::unordered_map<std::string_view, std::size_t> m_by_id;
};

// The passes of a plan put together clip by clip: its clips in `main` order, one per piece of the plan, and the
// plan before it.
struct PassReuse {
    std::span<const ClipUnits> clips;
    const PassMemo* previous = nullptr;                   // what the plan before kept, or none
    const timeline::Project* previous_project = nullptr;  // its project, when `previous`
};

// The sentence records of the plan's elements, numbered and labelled. With `reuse`, the runs of kept clips come
// from what the plan before kept; with `next`, what this plan keeps goes there.
[[nodiscard]] PlanRecords<RenderSentence> build_sentences(const RenderPlan& plan, const timeline::Project& project,
                                                          SentenceTables& tables, const PassReuse* reuse = nullptr,
                                                          PassMemo* next = nullptr);

// The caption cues of the plan's words, or time_overflow from the grouping; empty when captions are off.
// `reuse` and `next` as for build_sentences.
[[nodiscard]] Result<PlanRecords<CaptionCue>> build_captions(const timeline::Project& project, const RenderPlan& plan,
                                                             const PassReuse* reuse = nullptr,
                                                             PassMemo* next = nullptr);

}  // namespace tessary::compile::detail
