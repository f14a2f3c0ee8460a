// Projected words and transcript elements: the transcripts placed on the timeline.

#include <algorithm>
#include <string>
#include <unordered_set>

#include "base/try.hpp"
#include "editcore/core/compile/detail/stages.hpp"
#include "editcore/core/compile/plan_orderings.hpp"
#include "editcore/core/digest/derive_id.hpp"

namespace tessary::compile::detail {
namespace {

using time::MediaTime;
using time::TimeRange;
using timeline::Atom;
using timeline::AtomKind;
using timeline::MainSegment;
using timeline::Transcript;

// The position of the first atom whose range ends after `instant`; atoms are in time order.
std::size_t first_atom_ending_after(const Transcript& transcript, MediaTime instant) {
    auto found =
        std::ranges::partition_point(transcript.atoms, [&](const Atom& atom) { return !(instant < atom.range.end); });
    return static_cast<std::size_t>(found - transcript.atoms.begin());
}

struct WordSource {
    std::vector<std::string> atom_ids;
    std::string text;
    AtomKind kind = AtomKind::word;
    TimeRange source;  // within the span's source
    bool partial = false;
};

// Places one unit of `transcript` that plays inside `span` and derives its id. A word id follows the
// occurrence, so it survives splitting and reordering clips; a pause id follows the clip.
Result<ProjectedWord> project_word(const RenderSpan& span, const MainSegment& segment, const Transcript& transcript,
                                   WordSource unit) {
    MediaTime start =
        TRY(MediaTime::add(span.timeline.start, TRY(MediaTime::sub(unit.source.start, span.source.start))));
    MediaTime end = TRY(MediaTime::add(start, TRY(MediaTime::sub(unit.source.end, unit.source.start))));
    edit::IdHasher hasher;
    hasher.part(unit.kind == AtomKind::pause ? std::string_view(segment.id) : std::string_view(segment.occurrence_id));
    hasher.part(transcript.id);
    hasher.joined_part(unit.atom_ids);
    std::string id = hasher.finish(unit.kind == AtomKind::pause ? "pause" : "word");
    // A cut-through word is a different unit from the whole word, and a different one wherever the cut lies.
    if (unit.kind == AtomKind::word && unit.partial) {
        edit::IdHasher partial;
        partial.part(id);
        partial.fraction_part(unit.source.start);
        partial.fraction_part(unit.source.end);
        id = partial.finish("partial");
    }
    return ProjectedWord{
        .id = std::move(id),
        .occurrence_id = segment.occurrence_id,
        .segment_id = segment.id,
        .transcript_id = transcript.id.str(),
        .atom_ids = std::move(unit.atom_ids),
        .text = std::move(unit.text),
        .kind = unit.kind,
        .source = unit.source,
        .timeline = {start, end},
        .partial = unit.partial,
    };
}

TranscriptElement element_of(const ProjectedWord& word) {
    return TranscriptElement{
        .id = word.id,
        .occurrence_id = word.occurrence_id,
        .segment_id = word.segment_id,
        .transcript_id = word.transcript_id,
        .atom_ids = word.atom_ids,
        .text = word.text,
        .kind = word.kind == AtomKind::pause ? ElementKind::pause : ElementKind::word,
        .source = word.source,
        .timeline = word.timeline,
        .partial = word.partial,
        .cut_id = std::nullopt,
        .pause_bounds = std::nullopt,
        .sentence_id = {},
    };
}

// The pause elements of the clip's current transcript of which nothing plays, appended to `elements`.
Result<void> append_silent_pauses(const MainSegment& segment, const Transcript& transcript,
                                  std::span<const RenderSpan> spans, MediaTime clip_start,
                                  std::vector<TranscriptElement>& elements) {
    std::unordered_set<std::string_view> played;  // atom ids of the pauses that play
    for (const TranscriptElement& element : elements) {
        if (element.kind == ElementKind::pause && element.atom_ids.size() == 1) played.insert(element.atom_ids.front());
    }
    std::unordered_map<std::string_view, const timeline::PauseEdit*> edits;  // the first edit of each pause
    for (const timeline::PauseEdit& edit : segment.pauses) {
        if (edit.transcript_id == transcript.id) edits.try_emplace(edit.atom_id, &edit);
    }
    for (std::size_t i = first_atom_ending_after(transcript, segment.source.start);
         i < transcript.atoms.size() && transcript.atoms[i].range.start < segment.source.end; ++i) {
        const Atom& atom = transcript.atoms[i];
        if (atom.kind != AtomKind::pause || played.contains(atom.id)) continue;
        // The clip's source lies within its original source, so this cut is never empty.
        TimeRange bounds{std::max(atom.range.start, segment.original_source.start),
                         std::min(atom.range.end, segment.original_source.end)};
        auto edit = edits.find(atom.id);
        MediaTime retained_start = edit == edits.end() ? bounds.start : edit->second->retained.start;
        // Where in the clip's source the pause would be.
        MediaTime point = std::min(std::max(retained_start, std::max(atom.range.start, segment.source.start)),
                                   std::min(atom.range.end, segment.source.end));
        MediaTime place = TRY(position_in_spans(spans, clip_start, point));
        elements.push_back(TranscriptElement{
            .id = edit::derive_id("pause", {segment.id, transcript.id, atom.id}),
            .occurrence_id = segment.occurrence_id,
            .segment_id = segment.id,
            .transcript_id = transcript.id.str(),
            .atom_ids = {atom.id},
            .text = atom.text,
            .kind = ElementKind::pause,
            .source = {point, point},
            .timeline = {place, place},
            .partial = true,
            .cut_id = std::nullopt,
            .pause_bounds = bounds,
            .sentence_id = {},
        });
    }
    return ok();
}

// One "deleted" element per omission that reaches into the clip's source, appended to `elements`.
Result<void> append_deleted_passages(const MainSegment& segment, std::span<const RenderSpan> spans,
                                     MediaTime clip_start, const timeline::TranscriptIndex& transcripts,
                                     std::vector<TranscriptElement>& elements) {
    for (const timeline::Omission& omission : segment.omissions) {
        std::optional<TimeRange> cut = TimeRange::intersection(omission.source, segment.source);
        if (!cut) continue;
        const Transcript* transcript = TRY(transcripts.require_current(segment.asset_id, omission.transcript_id));
        std::vector<std::size_t> positions;  // the omission's atoms in transcript order
        for (const std::string_view atom_id : omission.atom_ids) {
            if (auto position = transcripts.atom_position(*transcript, atom_id)) positions.push_back(*position);
        }
        std::ranges::sort(positions);
        positions.erase(std::ranges::unique(positions).begin(), positions.end());
        std::string text;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (i > 0) text.push_back(' ');
            text += transcript->atoms[positions[i]].text;
        }
        // Validation guarantees the omission's atoms exist; without them nothing says the cut is whole.
        bool partial = positions.empty() || *cut != TimeRange{transcript->atoms[positions.front()].range.start,
                                                              transcript->atoms[positions.back()].range.end};
        MediaTime place = TRY(position_in_spans(spans, clip_start, cut->start));
        elements.push_back(TranscriptElement{
            .id = edit::derive_id("deleted", {segment.id, omission.id}),
            .occurrence_id = segment.occurrence_id,
            .segment_id = segment.id,
            .transcript_id = transcript->id.str(),
            .atom_ids = omission.atom_ids.strings(),
            .text = std::move(text),
            .kind = ElementKind::deleted,
            .source = *cut,
            .timeline = {place, place},
            .partial = partial,
            .cut_id = omission.id,
            .pause_bounds = std::nullopt,
            .sentence_id = {},
        });
    }
    return ok();
}

}  // namespace

CorrectionTable::CorrectionTable(std::span<const timeline::Correction> corrections) {
    for (const timeline::Correction& correction : corrections) {
        ByAtom& by_atom = m_by_transcript[correction.transcript_id];
        for (const std::string_view atom_id : correction.atom_ids) by_atom.try_emplace(atom_id, &correction);
    }
}

const timeline::Correction* CorrectionTable::covering(std::string_view transcript_id, std::string_view atom_id) const {
    auto transcript = m_by_transcript.find(transcript_id);
    if (transcript == m_by_transcript.end()) return nullptr;
    auto found = transcript->second.find(atom_id);
    return found == transcript->second.end() ? nullptr : found->second;
}

Result<void> project_span_words(const RenderSpan& span, const MainSegment& segment, const Transcript* transcript,
                                const CorrectionTable& corrections, const timeline::TranscriptIndex& transcripts,
                                std::vector<ProjectedWord>& words) {
    if (transcript == nullptr) return ok();
    const std::vector<Atom>& atoms = transcript->atoms.items();
    std::size_t i = first_atom_ending_after(*transcript, span.source.start);
    while (i < atoms.size() && atoms[i].range.start < span.source.end) {
        const Atom& atom = atoms[i];
        bool in_cut_correction = false;
        if (const timeline::Correction* correction = corrections.covering(transcript->id, atom.id)) {
            std::optional<std::size_t> first = transcripts.atom_position(*transcript, correction->atom_ids.front());
            if (first) {
                std::size_t last = std::min(*first + correction->atom_ids.size() - 1, atoms.size() - 1);
                TimeRange covered{atoms[*first].range.start, atoms[last].range.end};
                if (covered.lies_within(span.source)) {
                    // A correction played whole is one word with its own text, made at its first atom.
                    if (*first == i) {
                        words.push_back(TRY(project_word(
                            span, segment, *transcript,
                            {correction->atom_ids.strings(), correction->text.str(), AtomKind::word, covered, false})));
                    }
                    i = std::max(i, last) + 1;
                    continue;
                }
            }
            in_cut_correction = true;
        }
        TimeRange cut{std::max(atom.range.start, span.source.start), std::min(atom.range.end, span.source.end)};
        if (cut.start < cut.end) {
            words.push_back(
                TRY(project_word(span, segment, *transcript,
                                 {{atom.id}, atom.text, atom.kind, cut, in_cut_correction || cut != atom.range})));
        }
        ++i;
    }
    return ok();
}

Result<MediaTime> position_in_spans(std::span<const RenderSpan> spans, MediaTime clip_start, MediaTime point) {
    // The spans before the first one starting at or after `point` count; all but the last of them whole,
    // which is exactly where the last one starts on the timeline.
    auto after = std::ranges::partition_point(spans, [&](const RenderSpan& span) { return span.source.start < point; });
    if (after == spans.begin()) return clip_start;
    const RenderSpan& last = *(after - 1);
    return MediaTime::add(last.timeline.start,
                          TRY(MediaTime::sub(std::min(last.source.end, point), last.source.start)));
}

Result<void> append_segment_elements(const MainSegment& segment, std::span<const ProjectedWord> words,
                                     std::span<const RenderSpan> spans, MediaTime clip_start,
                                     const timeline::TranscriptIndex& transcripts,
                                     std::vector<TranscriptElement>& elements) {
    std::vector<TranscriptElement> made;
    made.reserve(words.size());
    for (const ProjectedWord& word : words) {
        TranscriptElement element = element_of(word);
        if (word.kind == AtomKind::pause) {
            const Atom* atom =
                TRY(transcripts.find_pause_atom(segment.asset_id, word.transcript_id, word.atom_ids.front()));
            element.pause_bounds = TimeRange::intersection(atom->range, segment.original_source);
        }
        made.push_back(std::move(element));
    }
    if (const Transcript* transcript = transcripts.current(segment.asset_id))
        TRY_VOID(append_silent_pauses(segment, *transcript, spans, clip_start, made));
    TRY_VOID(append_deleted_passages(segment, spans, clip_start, transcripts, made));

    // Played units come in source order; only silent pauses and deleted passages need sorting in. The
    // first words.size() elements are the played words, in order; the others are placed by source.
    std::vector<std::int32_t> order(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    if (!std::ranges::is_sorted(made, order::element_source)) {
        std::ranges::stable_sort(order, [&](std::int32_t a, std::int32_t b) {
            return order::element_source(made[static_cast<std::size_t>(a)], made[static_cast<std::size_t>(b)]);
        });
    }
    elements.reserve(elements.size() + made.size());
    for (std::int32_t i : order) elements.push_back(std::move(made[static_cast<std::size_t>(i)]));
    return ok();
}

}  // namespace tessary::compile::detail
