#include "editcore/agent/view/project_view.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <list>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/agent/order/record_order.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::view {
namespace {

// The text of each spoken word atom, looked up by (transcript id, atom id): when two atoms share both ids,
// the later one counts. A transcript id is indexed the first time it is asked for, so a view that builds the
// words of a few clips reads only their transcripts. Refers into the project, which must outlive it.
class WordTexts {
public:
    explicit WordTexts(const timeline::Project& project) : m_project(project) {}

    const std::string* find(std::string_view transcript_id, std::string_view atom_id) {
        auto indexed = m_indexed.find(transcript_id);
        if (indexed == m_indexed.end()) indexed = m_indexed.emplace(transcript_id, index_of(transcript_id)).first;
        auto found = indexed->second.find(atom_id);
        return found == indexed->second.end() ? nullptr : found->second;
    }

private:
    using AtomTexts = std::unordered_map<std::string_view, const std::string*>;

    AtomTexts index_of(std::string_view transcript_id) const {
        AtomTexts texts;
        for (const auto& transcript : m_project.transcripts)
            if (transcript.id == transcript_id)
                for (const auto& atom : transcript.atoms)
                    if (atom.kind == timeline::AtomKind::word) texts.insert_or_assign(atom.id, &atom.text);
        return texts;
    }

    const timeline::Project& m_project;
    std::unordered_map<std::string_view, AtomTexts> m_indexed;
};

// The project's caption breaks as (transcript id, atom id), referring into the project.
using Breaks = std::set<std::pair<std::string_view, std::string_view>>;

const timeline::Asset* find_asset(const timeline::Project& project, std::string_view asset_id) {
    for (const auto& asset : project.assets)
        if (asset.id == asset_id) return &asset;
    return nullptr;
}

std::string clip_name(const timeline::Project& project, const timeline::Asset* asset, std::string_view asset_id) {
    if (auto title = project.asset_titles.find(asset_id); title != project.asset_titles.end())
        return std::string(title->second);
    if (!asset) return {};
    const std::string_view name = asset->name;
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) return std::string(name.substr(0, dot));
    return std::string(name);
}

// How the units of one segment keep their times: as the segment's one whole piece holds them, their sentences placed
// where the plan puts that piece; else (a segment spread over pieces) as the plan places them, with no move.
struct SegmentTimes {
    bool compiled = false;
    Place place;

    static SegmentTimes of(const compile::PlanPiece* piece) {
        if (piece == nullptr) return {};
        if (piece->start == piece->units->origin()) return {true, {}};
        return {true, Place{piece->start}};
    }
    [[nodiscard]] time::TimeRange at(compile::Placed<compile::TranscriptElement> element) const {
        return compiled ? element->timeline : element.timeline;
    }
};

ViewUnit unit_of(compile::Placed<compile::TranscriptElement> element, WordTexts& texts, const SegmentTimes& times) {
    switch (element->kind) {
    case compile::ElementKind::word: {
        std::string spoken;
        for (const auto& atom_id : element->atom_ids) {
            const std::string* found = texts.find(element->transcript_id, atom_id);
            if (!found) continue;
            if (!spoken.empty()) spoken += ' ';
            spoken += *found;
        }
        return WordUnit{element->id,         element->text,          std::move(spoken),
                        element->atom_ids,   element->transcript_id, element->occurrence_id,
                        element->segment_id, element->source,        times.at(element)};
    }
    case compile::ElementKind::pause:
        return PauseUnit{
            element->id,         element->atom_ids.front(), element->transcript_id,
            element->segment_id, element->source,           element->pause_bounds.value_or(element->source),
            times.at(element)};
    case compile::ElementKind::deleted:
        return CutUnit{element->cut_id.value_or(""), element->segment_id, element->text, element->atom_ids,
                       element->source};
    }
    return BreakUnit{};
}

// Takes the times of `element` into `unit`, which was made from this very element as a plan placed it elsewhere:
// only its kind is checked.
bool take_times(ViewUnit& unit, compile::Placed<compile::TranscriptElement> element, const SegmentTimes& times) {
    const auto take = [&](auto* timed) {
        if (timed == nullptr) return false;
        timed->at = times.at(element);
        return true;
    };
    switch (element->kind) {
    case compile::ElementKind::word: return take(std::get_if<WordUnit>(&unit));
    case compile::ElementKind::pause: return take(std::get_if<PauseUnit>(&unit));
    case compile::ElementKind::deleted: return std::holds_alternative<CutUnit>(unit);
    }
    return false;
}

// Whether `unit` is what unit_of makes of `element` but for its times, which it then takes from the element.
// The spoken text of a word is not compared: it is the caller's to know that the transcripts are the same.
// Neither is the segment id: units are only ever checked against elements of the segment they were made from.
bool retime(ViewUnit& unit, compile::Placed<compile::TranscriptElement> element, const SegmentTimes& times) {
    switch (element->kind) {
    case compile::ElementKind::word: {
        auto* word = std::get_if<WordUnit>(&unit);
        if (!word || word->source != element->source || word->element_id != element->id ||
            word->text != element->text || word->atom_ids != element->atom_ids ||
            word->transcript_id != element->transcript_id || word->occurrence_id != element->occurrence_id)
            return false;
        assert(word->segment_id == element->segment_id);
        return take_times(unit, element, times);
    }
    case compile::ElementKind::pause: {
        auto* pause = std::get_if<PauseUnit>(&unit);
        if (!pause || pause->source != element->source ||
            pause->bounds != element->pause_bounds.value_or(element->source) || pause->element_id != element->id ||
            pause->atom_id != element->atom_ids.front() || pause->transcript_id != element->transcript_id)
            return false;
        assert(pause->segment_id == element->segment_id);
        return take_times(unit, element, times);
    }
    case compile::ElementKind::deleted: {
        const auto* cut = std::get_if<CutUnit>(&unit);
        const std::string_view cut_id = element->cut_id ? std::string_view(*element->cut_id) : std::string_view();
        assert(!cut || cut->segment_id == element->segment_id);
        return cut && cut->source == element->source && cut->cut_id == cut_id && cut->text == element->text &&
               cut->atom_ids == element->atom_ids;
    }
    }
    return false;
}

// Where the plan's elements and sentences of each clip's segment lie, in plan order, so that building a view costs
// one pass over the plan rather than one per clip. Elements are found by the runs of a piece they stand in: they are
// neither copied nor placed on the timeline until a walk reads them. A plan laid out clip by clip (each clip's
// elements in the piece at its position, its sentence records one stretch at its place in plan order) is read by
// position, taking what a view was made from before for the pieces and runs that are still the same; any other plan
// is gathered by segment.
class PlanBySegment {
public:
    using Elements = compile::PieceView<compile::TranscriptElement>;
    struct Run {
        Elements piece;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    using RecordRun = std::shared_ptr<const std::vector<compile::RenderSentence>>;

    // A segment's sentence records in plan order: a stretch of one run, or a list.
    class Sentences {
    public:
        Sentences() = default;
        explicit Sentences(std::span<const compile::RenderSentence> stretch) : m_stretch(stretch) {}
        explicit Sentences(std::span<const compile::RenderSentence* const> list) : m_list(list), m_listed(true) {}
        [[nodiscard]] std::size_t size() const { return m_listed ? m_list.size() : m_stretch.size(); }
        [[nodiscard]] const compile::RenderSentence* operator[](std::size_t index) const {
            return m_listed ? m_list[index] : &m_stretch[index];
        }

    private:
        std::span<const compile::RenderSentence> m_stretch;
        std::span<const compile::RenderSentence* const> m_list;
        bool m_listed = false;
    };

    // What the plan holds of one clip's segment.
    struct Segment {
        std::span<const Run> elements;
        Sentences sentences;
        const RecordRun* records = nullptr;         // the run that holds the segment's records and no other
        const compile::PlanPiece* whole = nullptr;  // the piece that holds every element of it and nothing else
    };

    // `known(k)` (may answer null) tells what the view made before was made from for the segment of the project's
    // clip at position k: a piece that held its elements and nothing else still does, a run that held its
    // sentence records and no other still does.
    template <class Known>
    PlanBySegment(const timeline::Project& project, const compile::RenderPlan& plan, const Known& known) {
        if (!by_position(project, plan, known)) by_segment(project, plan);
    }

    // Of the clip at position k of the project's main.
    [[nodiscard]] const Segment& of_clip(std::size_t k) const { return m_clips[k]; }

private:
    template <class Known>
    bool by_position(const timeline::Project& project, const compile::RenderPlan& plan, const Known& known) {
        const std::size_t clips = project.main.size();
        if (plan.pieces.size() != clips) return false;
        m_clips.assign(clips, Segment{});
        m_runs.reserve(clips);
        std::vector<bool> has_run(clips, false);
        for (std::size_t k = 0; k < clips; ++k) {
            const compile::PlanPiece& piece = plan.pieces[k];
            const Elements units(piece);
            const auto compiled = units.compiled();
            if (compiled.empty()) continue;
            const std::string_view segment = project.main[k].id;
            const ViewSources::Clip* before = known(k);
            const bool whole = before != nullptr && before->units == piece.units;
            assert(!whole || std::ranges::all_of(compiled, [&](const auto& e) { return e.segment_id == segment; }));
            if (!whole && !std::ranges::all_of(compiled, [&](const auto& e) { return e.segment_id == segment; }))
                return false;
            m_runs.push_back(Run{units, 0, compiled.size()});
            has_run[k] = true;
            m_clips[k].whole = &piece;
        }
        // A segment's records are the stretch at the cursor that names it; every record must be met so.
        const auto& runs = plan.sentences.runs();
        std::size_t run = 0;
        std::size_t index = 0;
        for (std::size_t k = 0; k < clips && run < runs.size(); ++k) {
            const std::string_view segment = project.main[k].id;
            const std::vector<compile::RenderSentence>& records = *runs[run].records;
            const ViewSources::Clip* before = index == 0 ? known(k) : nullptr;
            std::size_t end = index;
            if (before != nullptr && before->records == runs[run].records) {
                end = records.size();
                assert(std::ranges::all_of(records, [&](const auto& r) { return r.segment_id == segment; }));
            } else {
                while (end < records.size() && records[end].segment_id == segment) ++end;
            }
            if (end == index) continue;
            if (end == records.size() && run + 1 < runs.size() && runs[run + 1].records->front().segment_id == segment)
                return false;  // a stretch over two runs
            m_clips[k].sentences = Sentences(std::span(records).subspan(index, end - index));
            if (index == 0 && end == records.size()) m_clips[k].records = &runs[run].records;
            index = end;
            if (index == records.size()) {
                ++run;
                index = 0;
            }
        }
        if (run != runs.size()) return false;
        std::size_t next = 0;
        for (std::size_t k = 0; k < clips; ++k)
            if (has_run[k]) m_clips[k].elements = std::span(m_runs).subspan(next++, 1);
        return true;
    }

    void by_segment(const timeline::Project& project, const compile::RenderPlan& plan) {
        m_runs.clear();
        m_clips.clear();
        // A segment's items stand together in the plan, so the map is looked up once per run of them.
        std::string_view run_segment;
        for (const compile::PlanPiece& piece : plan.pieces) {
            const Elements units(piece);
            const auto compiled = units.compiled();
            Run* run = nullptr;
            for (std::size_t i = 0; i < compiled.size(); ++i) {
                const std::string_view segment = compiled[i].segment_id;
                if (!run || segment != run_segment) {
                    run_segment = segment;
                    run = &m_elements[run_segment].emplace_back(Run{units, i, 0});
                }
                ++run->count;
            }
        }
        // The records as their runs hold them, and where each segment's lie among them: one stretch, or (a segment
        // met again further on) a list of its own. A view reads no sentence's times, only which it is.
        std::size_t total = 0;
        for (const auto& run : plan.sentences.runs()) total += run.records->size();
        m_records.reserve(total);
        struct Listed {
            std::size_t first = 0;
            std::size_t count = 0;
            std::optional<std::vector<const compile::RenderSentence*>> scattered;
        };
        std::unordered_map<std::string_view, Listed> listed;
        std::unordered_map<std::string_view, RecordRun> record_runs;  // by the segment of a run's first record
        Listed* list = nullptr;
        for (const auto& run : plan.sentences.runs()) {
            const std::string_view first_segment = run.records->front().segment_id;
            bool one_segment = true;
            for (const compile::RenderSentence& sentence : *run.records) {
                if (!list || sentence.segment_id != run_segment) {
                    run_segment = sentence.segment_id;
                    auto [entry, added] = listed.try_emplace(run_segment, Listed{m_records.size(), 0, {}});
                    list = &entry->second;
                    if (!added && !list->scattered) {
                        // Met again further on: its records are listed apart from now on.
                        const auto stretch = std::span(m_records).subspan(list->first, list->count);
                        list->scattered.emplace(stretch.begin(), stretch.end());
                    }
                }
                m_records.push_back(&sentence);
                if (list->scattered)
                    list->scattered->push_back(&sentence);
                else
                    ++list->count;
                one_segment = one_segment && sentence.segment_id == first_segment;
            }
            // A segment whose records lie in more than one run has none of its own.
            auto [entry, added] = record_runs.try_emplace(first_segment, one_segment ? run.records : nullptr);
            if (!added) entry->second = nullptr;
        }
        m_clips.reserve(project.main.size());
        for (const timeline::MainSegment& clip : project.main) {
            Segment& segment = m_clips.emplace_back();
            if (auto runs = m_elements.find(clip.id); runs != m_elements.end()) {
                segment.elements = runs->second;
                const Run& only = runs->second.front();
                if (runs->second.size() == 1 && only.first == 0 && only.count == only.piece.size())
                    segment.whole = &only.piece.piece();
            }
            if (auto found = listed.find(clip.id); found != listed.end()) {
                if (found->second.scattered) {
                    m_scattered.push_back(std::move(*found->second.scattered));
                    segment.sentences = Sentences(std::span(m_scattered.back()));
                } else {
                    segment.sentences =
                        Sentences(std::span(m_records).subspan(found->second.first, found->second.count));
                }
            }
            if (auto found = record_runs.find(clip.id); found != record_runs.end() && found->second != nullptr &&
                                                        found->second->size() == segment.sentences.size()) {
                m_record_runs.push_back(found->second);
                segment.records = &m_record_runs.back();
            }
        }
    }

    std::vector<Segment> m_clips;  // by clip position
    std::vector<Run> m_runs;       // the positions' pieces, read by position
    // Read by segment: the runs of each segment, the records in plan order, the lists of scattered segments and
    // the runs that hold one segment's records alone (lists, so that what the clips' entries point to stays put).
    std::unordered_map<std::string_view, std::vector<Run>> m_elements;
    std::vector<const compile::RenderSentence*> m_records;
    std::list<std::vector<const compile::RenderSentence*>> m_scattered;
    std::list<RecordRun> m_record_runs;
};

// Walks the sentences of one segment: its elements in plan order, each joining the segment's last sentence or
// opening the next plan sentence of the segment with its sentence id (found by a cursor that only moves
// forward); an element whose sentence is not found is left out. A word that starts a caption has a break
// before it. Tells `to` of each step; stops, false, when a step of `to` answers false.
template <class Steps> bool walk_sentences(const PlanBySegment::Segment& plan, const Breaks& breaks, Steps& to) {
    const PlanBySegment::Sentences& plan_sentences = plan.sentences;
    const compile::RenderSentence* open = nullptr;
    std::size_t cursor = 0;
    for (const PlanBySegment::Run& run : plan.elements) {
        for (std::size_t n = run.first; n < run.first + run.count; ++n) {
            if (run.piece.compiled()[n].atom_ids.empty()) continue;
            // A segment in a piece of its own is timed as the piece holds it (SegmentTimes): no element is placed.
            const compile::TranscriptElement& unit = run.piece.compiled()[n];
            const compile::Placed<compile::TranscriptElement> element =
                plan.whole != nullptr ? compile::Placed<compile::TranscriptElement>{&unit, unit.timeline}
                                      : run.piece[n];
            if (!open || element->sentence_id != open->id) {
                const compile::RenderSentence* found = nullptr;
                while (cursor < plan_sentences.size() && !found) {
                    const compile::RenderSentence* candidate = plan_sentences[cursor++];
                    if (candidate->id == element->sentence_id) found = candidate;
                }
                if (!found) continue;
                open = found;
                if (!to.open(*found, element)) return false;
            }
            if (!to.extend(element)) return false;
            if (!breaks.empty() && element->kind == compile::ElementKind::word &&
                breaks.contains({element->transcript_id, element->atom_ids.front()}) && !to.caption_break())
                return false;
            if (!to.unit(element)) return false;
        }
    }
    return to.done();
}

// Makes a segment's sentences anew.
struct MakeSentences {
    const timeline::MainSegment& segment;
    WordTexts& texts;
    const SegmentTimes& times;
    std::vector<ViewSentence> sentences;

    bool open(const compile::RenderSentence& found, compile::Placed<compile::TranscriptElement> element) {
        sentences.push_back(
            ViewSentence{found.label, found.id, found.occurrence_id, found.index, segment.id, {}, times.at(element)});
        return true;
    }
    bool extend(compile::Placed<compile::TranscriptElement> element) {
        sentences.back().at.end = times.at(element).end;
        return true;
    }
    bool caption_break() {
        sentences.back().units.emplace_back(BreakUnit{});
        return true;
    }
    bool unit(compile::Placed<compile::TranscriptElement> element) {
        sentences.back().units.push_back(unit_of(element, texts, times));
        return true;
    }
    static bool done() { return true; }
};

// Checks that a segment's sentences made before from these very elements, walked the same way, are the ones
// MakeSentences would make now but for their times and labels, and takes those from the plan as it goes: their units
// only take new times. On a mismatch the sentences are left half updated, to be dropped.
struct RetimeSentences {
    const timeline::MainSegment& segment;
    std::vector<ViewSentence>& sentences;
    const SegmentTimes& times;
    std::size_t sentence = 0;  // one past the open sentence
    std::size_t next_unit = 0;

    bool open(const compile::RenderSentence& found, compile::Placed<compile::TranscriptElement> element) {
        if (sentence > 0 && next_unit != sentences[sentence - 1].units.size()) return false;
        if (sentence == sentences.size()) return false;
        auto& made = sentences[sentence++];
        if (made.sentence_id != found.id || made.occurrence_id != found.occurrence_id || made.index != found.index ||
            made.segment_id != segment.id)
            return false;
        made.alias = found.label;
        made.at.start = times.at(element).start;
        next_unit = 0;
        return true;
    }
    bool extend(compile::Placed<compile::TranscriptElement> element) {
        sentences[sentence - 1].at.end = times.at(element).end;
        return true;
    }
    bool caption_break() {
        auto& units = sentences[sentence - 1].units;
        return next_unit < units.size() && std::holds_alternative<BreakUnit>(units[next_unit++]);
    }
    bool unit(compile::Placed<compile::TranscriptElement> element) {
        auto& units = sentences[sentence - 1].units;
        if (next_unit == units.size()) return false;
        ViewUnit& made = units[next_unit++];
        const bool taken = take_times(made, element, times);
        assert(!taken || retime(made, element, times));
        return taken;
    }
    [[nodiscard]] bool done() const {
        return sentence == sentences.size() && (sentence == 0 || next_unit == sentences.back().units.size());
    }
};

// Makes a segment's sentences as MakeSentences does, taking over the units of its sentences made before that are still
// what it would make (their times taken anew) instead of making them again: an edit of one sentence of a clip, such
// as a cut, makes the clip's pieces again but changes the units of that sentence alone. The earlier sentences are
// met in order, by sentence id; the units taken over are left moved from.
struct MendSentences : MakeSentences {
    std::vector<ViewSentence>& earlier;
    std::size_t next_earlier = 0;   // the first earlier sentence not yet met
    ViewSentence* match = nullptr;  // the earlier sentence of the open one, when there is one
    std::size_t next_unit = 0;      // of `match`: the first unit not taken over nor passed

    // How far ahead of the sentence expected next an earlier sentence is looked for: an edit removes a sentence or
    // two from a clip, not more, and a clip of thousands of sentences is not searched for each.
    static constexpr std::size_t kLookAhead = 8;

    bool open(const compile::RenderSentence& found, compile::Placed<compile::TranscriptElement> element) {
        MakeSentences::open(found, element);
        match = nullptr;
        next_unit = 0;
        const std::size_t last = std::min(earlier.size(), next_earlier + kLookAhead);
        for (std::size_t k = next_earlier; k < last; ++k) {
            if (earlier[k].sentence_id == found.id) {
                match = &earlier[k];
                next_earlier = k + 1;
                break;
            }
        }
        return true;
    }
    bool caption_break() {
        if (match != nullptr && next_unit < match->units.size() &&
            std::holds_alternative<BreakUnit>(match->units[next_unit]))
            ++next_unit;
        return MakeSentences::caption_break();
    }
    bool unit(compile::Placed<compile::TranscriptElement> element) {
        // The unit made before from this element lies at or after the next one: the units before it were made from
        // elements that are gone.
        if (match != nullptr) {
            for (std::size_t k = next_unit; k < match->units.size(); ++k) {
                if (!made_from(match->units[k], *element)) continue;
                if (!retime(match->units[k], element, times)) break;
                sentences.back().units.push_back(std::move(match->units[k]));
                next_unit = k + 1;
                return true;
            }
        }
        return MakeSentences::unit(element);
    }

    // Whether `unit` names `element` as the unit made from it would: its element id, or the cut of a deleted passage.
    static bool made_from(const ViewUnit& unit, const compile::TranscriptElement& element) {
        if (const auto* word = std::get_if<WordUnit>(&unit)) return word->element_id == element.id;
        if (const auto* pause = std::get_if<PauseUnit>(&unit)) return pause->element_id == element.id;
        if (const auto* cut = std::get_if<CutUnit>(&unit))
            return element.kind == compile::ElementKind::deleted && cut->cut_id == element.cut_id.value_or("");
        return false;
    }
};

double text_elapsed(const timeline::Project& project, std::string_view overlay_id) {
    for (const auto& overlay : project.overlays)
        if (overlay.id == overlay_id) return overlay.content.is_text() ? seconds_of(overlay.content.text().elapsed) : 0;
    return 0;
}

// Whether `next` continues `previous`: the same text and look, starting where it ends, already typing.
bool continues(const ViewText& previous, const ViewText& next) {
    const auto& a = previous.transform;
    const auto& b = next.transform;
    return next.elapsed > 0 && std::abs(next.start - (previous.start + previous.seconds)) < 0.0015 &&
           next.text == previous.text && next.typewriter == previous.typewriter && next.size == previous.size &&
           next.width == previous.width && a.x == b.x && a.y == b.y && a.scale == b.scale && a.fit == b.fit &&
           a.sphere == b.sphere && a.reframe.has_value() == b.reframe.has_value();
}

std::vector<ViewText> texts_of(const timeline::Project& project, const compile::RenderPlan& plan) {
    std::vector<ViewText> made;
    for (const auto& part : plan.texts) {
        const double start = seconds_of(part.timeline.start);
        const double end = seconds_of(part.timeline.end);
        auto existing = std::ranges::find(made, part.overlay_id, &ViewText::overlay_id);
        if (existing != made.end()) {
            existing->seconds = end - existing->start;
            continue;
        }
        made.push_back(ViewText{part.typewriter_cps,
                                part.transform,
                                "",
                                part.overlay_id,
                                {part.overlay_id},
                                part.parent_id,
                                part.text,
                                start,
                                end - start,
                                part.transform.y,
                                part.font_size,
                                part.max_width,
                                text_elapsed(project, part.overlay_id)});
    }
    order::sort_by_double(made, [](const ViewText& text) { return text.start; });
    std::vector<ViewText> merged;
    for (auto& text : made) {
        if (!merged.empty() && continues(merged.back(), text)) {
            auto& previous = merged.back();
            previous.seconds = text.start + text.seconds - previous.start;
            previous.overlay_ids.insert(previous.overlay_ids.end(), text.overlay_ids.begin(), text.overlay_ids.end());
            continue;
        }
        merged.push_back(std::move(text));
    }
    for (std::size_t i = 0; i < merged.size(); ++i) merged[i].alias = "t" + std::to_string(i + 1);
    return merged;
}

std::vector<ViewOverlay> overlays_of(const timeline::Project& project, const compile::RenderPlan& plan) {
    std::vector<ViewOverlay> made;
    for (const auto& part : plan.overlays) {
        const double start = seconds_of(part.timeline.start);
        const double end = seconds_of(part.timeline.end);
        auto existing = std::ranges::find(made, part.overlay_id, &ViewOverlay::overlay_id);
        if (existing != made.end()) {
            existing->seconds = end - existing->start;
            continue;
        }
        const auto* asset = find_asset(project, part.asset_id);
        made.push_back(ViewOverlay{"", part.overlay_id, asset ? asset->name.str() : std::string(), start, end - start,
                                   part.play_audio, part.show_video});
    }
    order::sort_by_double(made, [](const ViewOverlay& overlay) { return overlay.start; });
    for (std::size_t i = 0; i < made.size(); ++i) made[i].alias = "o" + std::to_string(i + 1);
    return made;
}

}  // namespace

bool is_hidden(const WordUnit& word) { return tessary::text::is_blank(word.text); }

double seconds_of(const time::MediaTime& time) {
    return static_cast<double>(time.value) / static_cast<double>(time.timescale);
}

namespace {

// Seconds of a + b, as seconds_of(MediaTime::add(a, b)) gives them. A quotient of two integers that doubles hold
// exactly is rounded once, to the double nearest the fraction, however the fraction is written: the sum over the
// timescales' common multiple gives the same seconds as its reduced form without the gcd that reduces it, as long as
// both stay within 2^53.
double seconds_of_sum(time::MediaTime a, time::MediaTime b) {
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    if (a.timescale == b.timescale) {
        numerator = a.value + b.value;  // both below 2^53 in magnitude
        denominator = a.timescale;
    } else {
        const std::int64_t common = std::gcd(a.timescale, b.timescale);
        std::int64_t a_scaled = 0;
        std::int64_t b_scaled = 0;
        if (__builtin_mul_overflow(a.value, b.timescale / common, &a_scaled) ||
            __builtin_mul_overflow(b.value, a.timescale / common, &b_scaled) ||
            __builtin_add_overflow(a_scaled, b_scaled, &numerator) ||
            __builtin_mul_overflow(a.timescale / common, b.timescale, &denominator))
            denominator = kExact + 1;
    }
    if (numerator > kExact || numerator < -kExact || denominator > kExact) {
        const auto sum = time::MediaTime::add(a, b);
        assert(sum);  // the plan's maker checked every place
        return seconds_of(*sum);
    }
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

}  // namespace

double Place::seconds(const time::MediaTime& time) const {
    return shift ? seconds_of_sum(*shift, time) : seconds_of(time);
}

namespace {

// Whether two sentences of two clips show the same: their seconds compare, not how their times are kept.
bool same_shown(const ViewClip& a_clip, const ViewSentence& a, const ViewClip& b_clip, const ViewSentence& b) {
    if (a.alias != b.alias || a.sentence_id != b.sentence_id || a.occurrence_id != b.occurrence_id ||
        a.index != b.index || a.segment_id != b.segment_id || a.units.size() != b.units.size() ||
        start_of(a_clip, a) != start_of(b_clip, b) || end_of(a_clip, a) != end_of(b_clip, b))
        return false;
    for (std::size_t i = 0; i < a.units.size(); ++i) {
        if (a.units[i].index() != b.units[i].index()) return false;
        const bool same = std::visit(
            [&](const auto& x) {
                using Unit = std::decay_t<decltype(x)>;
                const Unit& y = std::get<Unit>(b.units[i]);
                if constexpr (std::is_same_v<Unit, WordUnit> || std::is_same_v<Unit, PauseUnit>) {
                    Unit x_untimed = x;
                    Unit y_untimed = y;
                    x_untimed.at = y_untimed.at = {};
                    return x_untimed == y_untimed && start_of(a_clip, x) == start_of(b_clip, y) &&
                           end_of(a_clip, x) == end_of(b_clip, y);
                } else {
                    return x == y;
                }
            },
            a.units[i]);
        if (!same) return false;
    }
    return true;
}

}  // namespace

bool operator==(const ViewClip& a, const ViewClip& b) {
    if (a.alias != b.alias || a.segment_id != b.segment_id || a.occurrence_id != b.occurrence_id ||
        a.asset_id != b.asset_id || a.name != b.name || a.volume != b.volume || a.sound != b.sound ||
        a.picture != b.picture || a.start != b.start || a.end != b.end || a.source != b.source || a.image != b.image ||
        a.has_audio != b.has_audio || a.follow_subject != b.follow_subject || a.sentences.size() != b.sentences.size())
        return false;
    for (std::size_t k = 0; k < a.sentences.size(); ++k)
        if (!same_shown(a, a.sentences[k], b, b.sentences[k])) return false;
    return true;
}

const ViewClip& clip_holding(const std::vector<ViewClip>& clips, const ViewSentence& sentence) {
    for (const ViewClip& clip : clips)
        if (!clip.sentences.empty() && &sentence >= clip.sentences.data() &&
            &sentence < clip.sentences.data() + clip.sentences.size())
            return clip;
    assert(false && "the sentence is one of the view's");
    std::abort();
}

WordUnit placed(const ViewClip& clip, WordUnit word) {
    if (!clip.place.shift) return word;
    const auto start = time::MediaTime::add(*clip.place.shift, word.at.start);
    const auto end = time::MediaTime::add(*clip.place.shift, word.at.end);
    assert(start && end);  // the plan's maker checked every place
    word.at = {*start, *end};
    return word;
}

namespace {

// The sentences of each clip of a view built before, found by segment id, taken out one clip at a time.
class EarlierSentences {
public:
    // `sources` (may be null) tells what the clips were made from; `same_breaks` whether the caption breaks of the
    // project they show are those of the project of the new view.
    EarlierSentences(std::vector<ViewClip>& clips, ViewSources* sources, bool same_breaks)
        : m_clips(clips),
          m_taken(clips.size(), false),
          m_spent(sources != nullptr && sources->clips.size() == clips.size() ? sources : nullptr),
          m_sources(same_breaks ? m_spent : nullptr) {}

    // The segment's sentences as the plan shows them, its units timed as `times` says (for the clip placed where the
    // plan puts it), made from those made before, and whether they kept their aliases as they were; none when the
    // earlier view has no sentences of the segment. `k` is the position of the segment's clip in the new view.
    struct Taken {
        std::vector<ViewSentence> sentences;
        bool kept_aliases = false;
        std::optional<bool> one_occurrence;  // of the clip, when the earlier clip's holds for these sentences
    };
    std::optional<Taken> take(std::size_t k, const timeline::MainSegment& segment, const PlanBySegment::Segment& plan,
                              const Breaks& breaks, const SegmentTimes& times, WordTexts& texts) {
        const std::optional<std::size_t> position = position_of(k, segment.id);
        if (!position || m_taken[*position]) return std::nullopt;
        m_taken[*position] = true;
        const ViewClip& clip = m_clips[*position];
        Taken taken{std::move(m_clips[*position].sentences), false, std::nullopt};
        const ViewSources::Clip* source = same_elements(*position, plan, taken.sentences.size());
        if (source != nullptr && source->records != nullptr) {
            const PlanBySegment::RecordRun* records = plan.records;
            // Made from the very units and numbered by the very records: the walk would meet the same units in the
            // same places and open the same sentences with the same labels. Their aliases are the labels again,
            // or, when the earlier view's maker makes the same of the same labels, what they are. Their occurrences
            // are as they were.
            if (clip.occurrence_id == segment.occurrence_id) taken.one_occurrence = clip.one_occurrence;
            if (records != nullptr && *records == source->records && m_sources->aliases_from_labels) {
                taken.kept_aliases = true;
                return taken;
            }
            if (records != nullptr && *records == source->records && labelled_again(taken.sentences, **records))
                return taken;
            taken.one_occurrence.reset();
        }
        if (source != nullptr) {
            RetimeSentences steps{segment, taken.sentences, times};
            if (walk_sentences(plan, breaks, steps)) return taken;
        }
        // Left half labelled or half retimed, or made from other elements: each unit is checked against the element
        // it would be made from.
        MendSentences steps{{segment, texts, times, {}}, taken.sentences};
        walk_sentences(plan, breaks, steps);
        return Taken{std::move(steps.sentences), false, std::nullopt};
    }

    // What the earlier view's clip of the segment was made from, when it may be trusted and it lay in a piece of its
    // own; `k` is the position of the segment's clip in the new view.
    [[nodiscard]] const ViewSources::Clip* source_of(std::size_t k, std::string_view segment_id) {
        if (m_sources == nullptr) return nullptr;
        const std::optional<std::size_t> position = position_of(k, segment_id);
        if (!position) return nullptr;
        const ViewSources::Clip& source = m_sources->clips[*position];
        return source.units != nullptr ? &source : nullptr;
    }

    // The entry of what the earlier view's clip of the segment was made from, to take its parts over once the clip
    // at position k is made; none when there is none.
    [[nodiscard]] ViewSources::Clip* spent(std::size_t k, std::string_view segment_id) {
        if (m_spent == nullptr) return nullptr;
        const std::optional<std::size_t> position = position_of(k, segment_id);
        return position ? &m_spent->clips[*position] : nullptr;
    }

private:
    // The position in the earlier view of the clip of the segment, whose clip is at position k in the new one: most
    // often the same, else found by its id, the first place counting. Found once for each k.
    std::optional<std::size_t> position_of(std::size_t k, std::string_view segment_id) {
        constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
        constexpr std::size_t kNone = kUnknown - 1;
        if (k >= m_positions.size()) m_positions.resize(k + 1, kUnknown);
        std::size_t& position = m_positions[k];
        if (position == kUnknown) position = find_position(k, segment_id).value_or(kNone);
        if (position == kNone) return std::nullopt;
        return position;
    }
    std::optional<std::size_t> find_position(std::size_t k, std::string_view segment_id) {
        if (k < m_clips.size() && m_clips[k].segment_id == segment_id) return k;
        if (!m_by_segment) {
            m_by_segment.emplace();
            for (std::size_t i = 0; i < m_clips.size(); ++i) m_by_segment->try_emplace(m_clips[i].segment_id, i);
        }
        const auto found = m_by_segment->find(segment_id);
        if (found == m_by_segment->end()) return std::nullopt;
        return found->second;
    }

    // What the segment's earlier sentences were made from, when its elements are the very piece they were made
    // from, every plan sentence of the segment was found then and the plan has as many now: with the same breaks
    // and transcripts, walking them again meets the same units in the same places. The sentences themselves are
    // still checked by such a walk.
    const ViewSources::Clip* same_elements(std::size_t position, const PlanBySegment::Segment& plan,
                                           std::size_t made) const {
        if (m_sources == nullptr) return nullptr;
        const ViewSources::Clip& source = m_sources->clips[position];
        const bool same = source.units != nullptr && plan.whole != nullptr && plan.whole->units == source.units &&
                          source.plan_sentences == made && plan.sentences.size() == made;
        return same ? &source : nullptr;
    }

    // Sentences made from the very units of the segment's piece and numbered by the very records `records` take
    // those records' labels.
    static bool labelled_again(std::vector<ViewSentence>& sentences,
                               const std::vector<compile::RenderSentence>& records) {
        for (std::size_t k = 0; k < sentences.size(); ++k) {
            if (sentences[k].sentence_id != records[k].id) return false;
            sentences[k].alias = records[k].label;
        }
        return true;
    }

    std::vector<ViewClip>& m_clips;
    std::vector<bool> m_taken;             // by position
    std::vector<std::size_t> m_positions;  // by the new view's position, see position_of
    ViewSources* m_spent;                  // its entries are taken over
    const ViewSources* m_sources;
    std::optional<std::unordered_map<std::string_view, std::size_t>> m_by_segment;  // made when first needed
};

// `now`, moved out of `before` (may be null) where that holds the very same.
template <class Shared> Shared moved_or_shared(Shared* before, const Shared& now) {
    if (before != nullptr && *before == now) return std::move(*before);
    return now;
}

ProjectView build_view(const timeline::Project& project, const compile::RenderPlan& plan, EarlierSentences* earlier,
                       ViewSources* sources) {
    WordTexts texts(project);
    const PlanBySegment by_segment(project, plan, [&](std::size_t k) {
        return earlier == nullptr ? nullptr : earlier->source_of(k, project.main[k].id);
    });
    Breaks breaks;
    for (const auto& pair : project.caption_breaks) breaks.emplace(pair.transcript_id, pair.atom_id);

    // The assets by id, the first of an id counting, as find_asset finds them.
    std::unordered_map<std::string_view, const timeline::Asset*> assets;
    for (const auto& asset : project.assets) assets.try_emplace(asset.id, &asset);

    ProjectView view;
    view.id = project.id;
    view.title = project.title;
    view.clips.reserve(project.main.size());
    if (sources != nullptr) sources->clips.reserve(project.main.size());
    for (std::size_t k = 0; k < project.main.size(); ++k) {
        const auto& segment = project.main[k];
        const auto found_asset = assets.find(segment.asset_id);
        const timeline::Asset* asset = found_asset == assets.end() ? nullptr : found_asset->second;
        ViewClip clip;
        clip.alias = "c" + std::to_string(k + 1);
        clip.segment_id = segment.id;
        clip.occurrence_id = segment.occurrence_id;
        clip.asset_id = segment.asset_id;
        clip.name = clip_name(project, asset, segment.asset_id);
        const PlanBySegment::Segment& in_plan = by_segment.of_clip(k);
        const compile::PlanPiece* piece = in_plan.whole;
        const SegmentTimes times = SegmentTimes::of(piece);
        auto kept = earlier ? earlier->take(k, segment, in_plan, breaks, times, texts) : std::nullopt;
        clip.place = times.place;
        if (sources != nullptr) sources->kept_aliases.push_back(kept && kept->kept_aliases);
        if (kept) {
            clip.sentences = std::move(kept->sentences);
        } else {
            MakeSentences made{segment, texts, times, {}};
            walk_sentences(in_plan, breaks, made);
            clip.sentences = std::move(made.sentences);
        }
        clip.one_occurrence = kept && kept->one_occurrence
                                  ? *kept->one_occurrence
                                  : std::ranges::all_of(clip.sentences, [&](const ViewSentence& sentence) {
                                        return sentence.occurrence_id == clip.occurrence_id;
                                    });
        if (sources != nullptr) {
            ViewSources::Clip& made = sources->clips.emplace_back();
            if (piece != nullptr) {
                // The earlier entry's shared parts move over where they are the same, rather than being shared
                // once more and let go.
                ViewSources::Clip* before = earlier != nullptr ? earlier->spent(k, segment.id) : nullptr;
                made.units = moved_or_shared(before == nullptr ? nullptr : &before->units, piece->units);
                if (in_plan.records != nullptr)
                    made.records = moved_or_shared(before == nullptr ? nullptr : &before->records, *in_plan.records);
                made.plan_sentences = in_plan.sentences.size();
            }
        }
        clip.volume = segment.volume;
        clip.sound = segment.play_audio;
        clip.picture = segment.show_video;
        // The plan's clips are in `main` order: the clip at this position is the likely one.
        const compile::RenderClip* placed =
            k < plan.clips.size() && plan.clips[k].id == segment.id ? &plan.clips[k] : nullptr;
        if (placed == nullptr)
            if (auto found = std::ranges::find(plan.clips, segment.id, &compile::RenderClip::id);
                found != plan.clips.end())
                placed = &*found;
        if (placed != nullptr) {
            clip.start = seconds_of(placed->timeline.start);
            clip.end = seconds_of(placed->timeline.end);
        }
        clip.source = segment.source;
        clip.image = asset && asset->kind == timeline::AssetKind::image;
        clip.has_audio = asset && asset->has_audio;
        clip.follow_subject = segment.transform.reframe.has_value();
        view.clips.push_back(std::move(clip));
    }
    view.texts = texts_of(project, plan);
    view.overlays = overlays_of(project, plan);
    view.revision = project.revision;
    view.duration = seconds_of(plan.duration);
    view.captions = project.caption_settings.enabled;
    view.preset = project.output.preset().value_or(timeline::OutputPreset::portrait);
    return view;
}

}  // namespace

ProjectView build(const timeline::Project& project, const compile::RenderPlan& plan, ViewSources* sources) {
    return build_view(project, plan, nullptr, sources);
}

ProjectView build(const timeline::Project& project, const compile::RenderPlan& plan,
                  const timeline::Project& earlier_project, ProjectView earlier, ViewSources* earlier_sources,
                  ViewSources* sources) {
    // A word's spoken text comes from the transcripts, which kept sentences are not checked against. Copies of
    // a project share their transcripts' atoms, so unchanged transcripts compare equal without a walk.
    if (earlier_project.transcripts != project.transcripts) return build_view(project, plan, nullptr, sources);
    EarlierSentences sentences(earlier.clips, earlier_sources,
                               earlier_sources != nullptr && earlier_project.caption_breaks == project.caption_breaks);
    return build_view(project, plan, &sentences, sources);
}

std::string word_key(std::string_view word) {
    // An ASCII word is trimmed and lowered byte by byte, as the general path below would do it, without
    // decoding it: every word of a long talk is keyed for each operation that looks for words.
    if (agent::detail::is_ascii(word)) {
        std::size_t first = 0;
        std::size_t last = word.size();
        while (first < last && !agent::detail::is_alphanumeric(static_cast<char32_t>(word[first]))) ++first;
        while (last > first && !agent::detail::is_alphanumeric(static_cast<char32_t>(word[last - 1]))) --last;
        return agent::detail::fold_ascii(word.substr(first, last - first));
    }
    const auto chars = utf8::decode(word);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && !agent::detail::is_alphanumeric(chars[first])) ++first;
    while (last > first && !agent::detail::is_alphanumeric(chars[last - 1])) --last;
    std::u32string kept = chars.substr(first, last - first);
    for (char32_t& c : kept)
        if (c == U'\u2019') c = U'\'';
    return agent::detail::to_lower(utf8::encode(kept));
}

}  // namespace tessary::agent::view
