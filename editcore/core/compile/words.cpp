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

// Where `source`, within the source of `span`, lies on the timeline.
Result<TimeRange> placed_in(const RenderSpan& span, const TimeRange& source) {
    MediaTime start = TRY(MediaTime::add(span.timeline.start, TRY(MediaTime::sub(source.start, span.source.start))));
    MediaTime end = TRY(MediaTime::add(start, TRY(MediaTime::sub(source.end, source.start))));
    return TimeRange{start, end};
}

// Places one unit of `transcript` that plays inside `span` and derives its id. A word id follows the
// occurrence, so it survives splitting and reordering clips; a pause id follows the clip.
Result<ProjectedWord> project_word(const RenderSpan& span, const MainSegment& segment, const Transcript& transcript,
                                   WordSource unit) {
    const TimeRange placed = TRY(placed_in(span, unit.source));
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
        .timeline = placed,
        .partial = unit.partial,
    };
}

bool same_atoms(const std::vector<std::string>& ids, std::string_view atom_id) {
    return ids.size() == 1 && ids.front() == atom_id;
}

bool same_atoms(const std::vector<std::string>& ids, const timeline::IdList& atom_ids) {
    if (ids.size() != atom_ids.size()) return false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != atom_ids[i]) return false;
    }
    return true;
}

// Appends the word of the clip's earlier form that played `source` of the same atoms with the same text, kind and
// wholeness, placed in `span`; false when there is none. Its id and texts are what project_word would make of the
// same unit: they are made from nothing else (the clip's ids and the transcript being the earlier form's).
template <class Atoms> Result<bool> take_over_word(EarlierUnits* earlier, const RenderSpan& span,
                                                   const TimeRange& source, AtomKind kind, bool partial,
                                                   std::string_view text, const Atoms& atom_ids,
                                                   std::vector<ProjectedWord>& words) {
    if (earlier == nullptr) return false;
    const ProjectedWord* taken = earlier->word(source, kind, partial);
    if (taken == nullptr || taken->text != text || !same_atoms(taken->atom_ids, atom_ids)) return false;
    ProjectedWord word = *taken;
    if (!earlier->keeps_place(*taken)) word.timeline = TRY(placed_in(span, source));
    words.push_back(std::move(word));
    earlier->note(taken);
    return true;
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
                                  std::vector<TranscriptElement>& elements, EarlierUnits* earlier) {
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
        if (const TranscriptElement* taken =
                earlier == nullptr ? nullptr : earlier->silent_pause(atom.id, {point, point}, bounds);
            taken != nullptr && taken->text == atom.text) {
            elements.push_back(*taken);
            elements.back().timeline = {place, place};
            continue;
        }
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
                                     std::vector<TranscriptElement>& elements, EarlierUnits* earlier) {
    for (const timeline::Omission& omission : segment.omissions) {
        std::optional<TimeRange> cut = TimeRange::intersection(omission.source, segment.source);
        if (!cut) continue;
        const Transcript* transcript = TRY(transcripts.require_current(segment.asset_id, omission.transcript_id));
        // The passage's text and wholeness come from its atoms in the transcript, the same as the earlier form's.
        if (const TranscriptElement* taken = earlier == nullptr ? nullptr : earlier->deleted(omission.id, *cut);
            taken != nullptr && taken->transcript_id == transcript->id &&
            same_atoms(taken->atom_ids, omission.atom_ids)) {
            const MediaTime place = TRY(position_in_spans(spans, clip_start, cut->start));
            elements.push_back(*taken);
            elements.back().timeline = {place, place};
            continue;
        }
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

const RenderSpan* EarlierUnits::enter_span(TimeRange source, MediaTime start) {
    const std::vector<RenderSpan>& spans = m_records.spans;
    while (m_next_span < spans.size() && spans[m_next_span].source.start < source.start) ++m_next_span;
    m_span =
        m_next_span < spans.size() && spans[m_next_span].source.start == source.start ? &spans[m_next_span] : nullptr;
    m_same_start = m_span != nullptr && m_span->timeline.start == start;
    return m_span != nullptr && m_span->source == source ? m_span : nullptr;
}

const ProjectedWord* EarlierUnits::word(TimeRange source, AtomKind kind, bool partial) {
    const std::vector<ProjectedWord>& words = m_records.words;
    while (m_next_word < words.size() && words[m_next_word].source.start < source.start) ++m_next_word;
    for (std::size_t i = m_next_word; i < words.size() && words[i].source.start == source.start; ++i) {
        const ProjectedWord& word = words[i];
        if (word.source == source && word.kind == kind && word.partial == partial) return &word;
    }
    return nullptr;
}

bool EarlierUnits::keeps_place(const ProjectedWord& earlier) const {
    // The clip's kept ranges never overlap: the earlier span holding the word's start is the one it was placed in.
    return m_same_start && !(earlier.source.start < m_span->source.start) && earlier.source.start < m_span->source.end;
}

const TranscriptElement* EarlierUnits::played_element(const ProjectedWord& earlier) {
    const std::vector<TranscriptElement>& elements = m_records.elements;
    if (!std::exchange(m_played_found, true)) {
        // Played units have a source of some length and keep their order among the elements.
        m_played.reserve(m_records.words.size());
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (elements[i].kind != ElementKind::deleted && elements[i].source.start < elements[i].source.end)
                m_played.push_back(i);
        }
    }
    const auto index = static_cast<std::size_t>(&earlier - m_records.words.data());
    if (index >= m_played.size()) return nullptr;
    const TranscriptElement& element = elements[m_played[index]];
    const bool same = element.id == earlier.id && element.source == earlier.source &&
                      element.partial == earlier.partial && element.text == earlier.text &&
                      element.atom_ids == earlier.atom_ids && !element.cut_id &&
                      element.kind == (earlier.kind == AtomKind::pause ? ElementKind::pause : ElementKind::word);
    return same ? &element : nullptr;
}

void EarlierUnits::find_others() {
    if (std::exchange(m_others_found, true)) return;
    const std::vector<TranscriptElement>& elements = m_records.elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const TranscriptElement& element = elements[i];
        if (element.kind == ElementKind::deleted) {
            if (element.cut_id) m_deleted.try_emplace(*element.cut_id, i);
        } else if (element.kind == ElementKind::pause && !(element.source.start < element.source.end) &&
                   element.atom_ids.size() == 1) {
            m_silent.try_emplace(element.atom_ids.front(), i);
        }
    }
}

const TranscriptElement* EarlierUnits::silent_pause(std::string_view atom_id, TimeRange source, TimeRange bounds) {
    find_others();
    const auto found = m_silent.find(atom_id);
    if (found == m_silent.end()) return nullptr;
    const TranscriptElement& element = m_records.elements[found->second];
    return element.source == source && element.pause_bounds == bounds && element.partial && !element.cut_id ? &element
                                                                                                            : nullptr;
}

const TranscriptElement* EarlierUnits::deleted(std::string_view omission_id, TimeRange source) {
    find_others();
    const auto found = m_deleted.find(omission_id);
    if (found == m_deleted.end()) return nullptr;
    const TranscriptElement& element = m_records.elements[found->second];
    return element.source == source ? &element : nullptr;
}

CorrectionTable::CorrectionTable(std::span<const timeline::Correction> corrections) {
    for (const timeline::Correction& correction : corrections) {
        ByAtom& by_atom = m_by_transcript[correction.transcript_id];
        for (const std::string_view atom_id : correction.atom_ids) by_atom.try_emplace(atom_id, &correction);
    }
}

const CorrectionTable::ByAtom* CorrectionTable::of(std::string_view transcript_id) const {
    if (m_by_transcript.empty()) return nullptr;  // spares hashing the id
    const auto found = m_by_transcript.find(transcript_id);
    return found == m_by_transcript.end() ? nullptr : &found->second;
}

Result<void> project_span_words(const RenderSpan& span, const MainSegment& segment, const Transcript* transcript,
                                const CorrectionTable& corrections, const timeline::TranscriptIndex& transcripts,
                                std::vector<ProjectedWord>& words, EarlierUnits* earlier) {
    if (transcript == nullptr) return ok();
    const std::vector<Atom>& atoms = transcript->atoms.items();
    const CorrectionTable::ByAtom* corrected = corrections.of(transcript->id);
    // The first correction of the transcript whose atom ids hold the atom's, or nullptr.
    const auto covering = [&](const Atom& atom) -> const timeline::Correction* {
        if (corrected == nullptr) return nullptr;
        const auto found = corrected->find(atom.id);
        return found == corrected->end() ? nullptr : found->second;
    };
    std::size_t i = first_atom_ending_after(*transcript, span.source.start);
    while (i < atoms.size() && atoms[i].range.start < span.source.end) {
        const Atom& atom = atoms[i];
        bool in_cut_correction = false;
        if (const timeline::Correction* correction = covering(atom)) {
            std::optional<std::size_t> first = transcripts.atom_position(*transcript, correction->atom_ids.front());
            if (first) {
                std::size_t last = std::min(*first + correction->atom_ids.size() - 1, atoms.size() - 1);
                TimeRange covered{atoms[*first].range.start, atoms[last].range.end};
                if (covered.lies_within(span.source)) {
                    // A correction played whole is one word with its own text, made at its first atom.
                    if (*first == i && !TRY(take_over_word(earlier, span, covered, AtomKind::word, false,
                                                           correction->text, correction->atom_ids, words))) {
                        words.push_back(TRY(project_word(
                            span, segment, *transcript,
                            {correction->atom_ids.strings(), correction->text.str(), AtomKind::word, covered, false})));
                        if (earlier != nullptr) earlier->note(nullptr);
                    }
                    i = std::max(i, last) + 1;
                    continue;
                }
            }
            in_cut_correction = true;
        }
        TimeRange cut{std::max(atom.range.start, span.source.start), std::min(atom.range.end, span.source.end)};
        const bool partial = in_cut_correction || cut != atom.range;
        if (cut.start < cut.end &&
            !TRY(take_over_word(earlier, span, cut, atom.kind, partial, atom.text, std::string_view(atom.id), words))) {
            words.push_back(
                TRY(project_word(span, segment, *transcript, {{atom.id}, atom.text, atom.kind, cut, partial})));
            if (earlier != nullptr) earlier->note(nullptr);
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
                                     std::vector<TranscriptElement>& elements, EarlierUnits* earlier) {
    const Transcript* transcript = transcripts.current(segment.asset_id);
    // Room for the played units, a pause that does not play per pause the clip's source reaches, and a passage per
    // omission: the elements are moved, not copied, once, into place.
    std::size_t pauses = 0;
    if (transcript != nullptr) {
        for (std::size_t i = first_atom_ending_after(*transcript, segment.source.start);
             i < transcript->atoms.size() && transcript->atoms[i].range.start < segment.source.end; ++i)
            pauses += transcript->atoms[i].kind == AtomKind::pause;
    }
    std::vector<TranscriptElement> made;
    made.reserve(words.size() + pauses + segment.omissions.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const ProjectedWord& word = words[i];
        // A unit taken over is the same atom in the same clip: its pause room and sentence are as they were.
        const ProjectedWord* taken = earlier == nullptr ? nullptr : earlier->taken(i);
        if (const TranscriptElement* before = taken == nullptr ? nullptr : earlier->played_element(*taken)) {
            made.push_back(*before);
            made.back().timeline = word.timeline;
            continue;
        }
        TranscriptElement element = element_of(word);
        if (word.kind == AtomKind::pause) {
            const Atom* atom =
                TRY(transcripts.find_pause_atom(segment.asset_id, word.transcript_id, word.atom_ids.front()));
            element.pause_bounds = TimeRange::intersection(atom->range, segment.original_source);
        }
        made.push_back(std::move(element));
    }
    if (transcript != nullptr) TRY_VOID(append_silent_pauses(segment, *transcript, spans, clip_start, made, earlier));
    TRY_VOID(append_deleted_passages(segment, spans, clip_start, transcripts, made, earlier));

    // Played units come in source order; only silent pauses and deleted passages need sorting in. The
    // first words.size() elements are the played words, in order; the others are placed by source.
    std::vector<std::int32_t> order(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    if (!std::ranges::is_sorted(made, order::element_source)) {
        const auto by_source = [&](std::int32_t a, std::int32_t b) {
            return order::element_source(made[static_cast<std::size_t>(a)], made[static_cast<std::size_t>(b)]);
        };
        const auto played = order.begin() + static_cast<std::ptrdiff_t>(words.size());
        if (std::is_sorted(order.begin(), played, by_source)) {
            // The few others sorted alone, then merged in: for equal sources the played ones stay first, each
            // kind in its own order, as a stable sort of all of them leaves them.
            std::stable_sort(played, order.end(), by_source);
            std::inplace_merge(order.begin(), played, order.end(), by_source);
        } else {
            std::ranges::stable_sort(order, by_source);
        }
    }
    elements.reserve(elements.size() + made.size());
    for (std::int32_t i : order) elements.push_back(std::move(made[static_cast<std::size_t>(i)]));
    return ok();
}

}  // namespace tessary::compile::detail
