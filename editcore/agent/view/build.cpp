#include "editcore/agent/view/project_view.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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

// Where the plan's elements and sentences of each segment lie, in plan order, so that building a view costs one
// pass over the plan rather than one per clip. Elements are found by the runs of a piece they stand in: they are
// neither copied nor placed on the timeline until a walk reads them.
struct PlanBySegment {
    using Elements = compile::PieceView<compile::TranscriptElement>;
    struct Run {
        Elements piece;
        std::size_t first = 0;
        std::size_t count = 0;
    };
    std::unordered_map<std::string_view, std::vector<Run>> elements;
    // The plan's sentence records in plan order, and where each segment's lie among them: one stretch, or (a
    // segment met again further on) a list of its own.
    std::vector<const compile::RenderSentence*> records;
    struct Sentences {
        std::size_t first = 0;
        std::size_t count = 0;
        std::optional<std::vector<const compile::RenderSentence*>> scattered;
    };
    std::unordered_map<std::string_view, Sentences> sentences;
    using RecordRun = std::shared_ptr<const std::vector<compile::RenderSentence>>;
    std::unordered_map<std::string_view, RecordRun> record_runs;  // by the segment of a run's first record

    // `earlier` (may be null) tells of pieces a view was made from before: one that held a whole segment's
    // elements and nothing else still does.
    PlanBySegment(const compile::RenderPlan& plan, const ViewSources* earlier) {
        std::unordered_map<const compile::PieceUnits*, std::string_view> whole;
        if (earlier != nullptr)
            for (const auto& [segment_id, clip] : earlier->clips) whole.emplace(clip.units.get(), segment_id);
        // A segment's items stand together in the plan, so the map is looked up once per run of them.
        std::string_view run_segment;
        for (const compile::PlanPiece& piece : plan.pieces) {
            const Elements units(piece);
            const auto compiled = units.compiled();
            if (auto known = whole.find(piece.units.get()); known != whole.end() && !compiled.empty()) {
                assert(std::ranges::all_of(compiled, [&](const auto& e) { return e.segment_id == known->second; }));
                run_segment = compiled.front().segment_id;
                elements[run_segment].push_back(Run{units, 0, compiled.size()});
                continue;
            }
            Run* run = nullptr;
            for (std::size_t i = 0; i < compiled.size(); ++i) {
                const std::string_view segment = compiled[i].segment_id;
                if (!run || segment != run_segment) {
                    run_segment = segment;
                    run = &elements[run_segment].emplace_back(Run{units, i, 0});
                }
                ++run->count;
            }
        }
        // The records as their runs hold them: a view reads no sentence's times, only which it is.
        std::size_t total = 0;
        for (const auto& run : plan.sentences.runs()) total += run.records->size();
        records.reserve(total);
        Sentences* list = nullptr;
        for (const auto& run : plan.sentences.runs()) {
            const std::string_view first_segment = run.records->front().segment_id;
            bool one_segment = true;
            for (const compile::RenderSentence& sentence : *run.records) {
                if (!list || sentence.segment_id != run_segment) {
                    run_segment = sentence.segment_id;
                    auto [entry, added] = sentences.try_emplace(run_segment, Sentences{records.size(), 0, {}});
                    list = &entry->second;
                    if (!added && !list->scattered) {
                        // Met again further on: its records are listed apart from now on.
                        const auto stretch = std::span(records).subspan(list->first, list->count);
                        list->scattered.emplace(stretch.begin(), stretch.end());
                    }
                }
                records.push_back(&sentence);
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
    }
    // The run that holds the segment's records and no other, or none.
    [[nodiscard]] const RecordRun* records_of(std::string_view segment_id) const {
        auto found = record_runs.find(segment_id);
        if (found == record_runs.end() || found->second == nullptr ||
            found->second->size() != sentences_of(segment_id).size())
            return nullptr;
        return &found->second;
    }
    // The piece that holds every element of the segment and nothing else, or none.
    [[nodiscard]] const compile::PlanPiece* whole_piece(std::string_view segment_id) const {
        const auto& runs = of(elements, segment_id);
        if (runs.size() != 1 || runs.front().first != 0 || runs.front().count != runs.front().piece.size())
            return nullptr;
        return &runs.front().piece.piece();
    }
    // The segment's sentence records in plan order.
    [[nodiscard]] std::span<const compile::RenderSentence* const> sentences_of(std::string_view segment_id) const {
        auto found = sentences.find(segment_id);
        if (found == sentences.end()) return {};
        if (found->second.scattered) return *found->second.scattered;
        return std::span(records).subspan(found->second.first, found->second.count);
    }
    template <class T> static const std::vector<T>& of(const std::unordered_map<std::string_view, std::vector<T>>& map,
                                                       std::string_view segment_id) {
        static const std::vector<T> kNone;
        auto found = map.find(segment_id);
        return found == map.end() ? kNone : found->second;
    }
};

// Walks the sentences of one segment: its elements in plan order, each joining the segment's last sentence or
// opening the next plan sentence of the segment with its sentence id (found by a cursor that only moves
// forward); an element whose sentence is not found is left out. A word that starts a caption has a break
// before it. Tells `to` of each step; stops, false, when a step of `to` answers false.
template <class Steps>
bool walk_sentences(const timeline::MainSegment& segment, const PlanBySegment& plan, const Breaks& breaks, Steps& to) {
    const auto plan_sentences = plan.sentences_of(segment.id);
    const compile::RenderSentence* open = nullptr;
    std::size_t cursor = 0;
    for (const PlanBySegment::Run& run : PlanBySegment::of(plan.elements, segment.id)) {
        for (std::size_t n = run.first; n < run.first + run.count; ++n) {
            if (run.piece.compiled()[n].atom_ids.empty()) continue;
            const compile::Placed<compile::TranscriptElement> element = run.piece[n];
            if (!open || element->sentence_id != open->id) {
                const compile::RenderSentence* found = nullptr;
                while (cursor < plan_sentences.size() && !found) {
                    const auto* candidate = plan_sentences[cursor++];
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

// The sentences of each clip of a view built before, by segment id, taken out one clip at a time.
class EarlierSentences {
public:
    // `sources` (may be null) tells what the clips were made from; `same_breaks` whether the caption breaks of the
    // project they show are those of the project of the new view.
    EarlierSentences(std::vector<ViewClip>& clips, ViewSources* sources, bool same_breaks)
        : m_sources(same_breaks ? sources : nullptr), m_spent(sources) {
        for (auto& clip : clips) m_by_segment.emplace(clip.segment_id, &clip.sentences);  // the first place counts
    }

    // The segment's sentences as the plan shows them, its units timed as `times` says (for the clip placed where the
    // plan puts it), made from those made before, and whether they kept their aliases as they were; none when the
    // earlier view has no sentences of the segment.
    struct Taken {
        std::vector<ViewSentence> sentences;
        bool kept_aliases = false;
    };
    std::optional<Taken> take(const timeline::MainSegment& segment, const PlanBySegment& plan, const Breaks& breaks,
                              const SegmentTimes& times, WordTexts& texts) {
        auto found = m_by_segment.find(segment.id);
        if (found == m_by_segment.end() || found->second == nullptr) return std::nullopt;
        Taken taken{std::move(*found->second), false};
        found->second = nullptr;
        const ViewSources::Clip* source = same_elements(segment.id, plan, taken.sentences.size());
        if (source != nullptr && source->records != nullptr) {
            const PlanBySegment::RecordRun* records = plan.records_of(segment.id);
            // Made from the very units and numbered by the very records: the walk would meet the same units in the
            // same places and open the same sentences with the same labels. Their aliases are the labels again,
            // or, when the earlier view's maker makes the same of the same labels, what they are.
            if (records != nullptr && *records == source->records && m_sources->aliases_from_labels) {
                taken.kept_aliases = true;
                return taken;
            }
            if (records != nullptr && *records == source->records && labelled_again(taken.sentences, **records))
                return taken;
        }
        if (source != nullptr) {
            RetimeSentences steps{segment, taken.sentences, times};
            if (walk_sentences(segment, plan, breaks, steps)) return taken;
        }
        // Left half labelled or half retimed, or made from other elements: each unit is checked against the element
        // it would be made from.
        MendSentences steps{{segment, texts, times, {}}, taken.sentences};
        walk_sentences(segment, plan, breaks, steps);
        return Taken{std::move(steps.sentences), false};
    }

    // What the earlier view's clips were made from, when it may be trusted.
    [[nodiscard]] const ViewSources* sources() const { return m_sources; }

    // Notes in `sources` what a clip was made from, in the entry the earlier view's clip of that segment had (so
    // that a long view's entries are not made again for each view), once that entry is read no more.
    void note(ViewSources& sources, const std::string& segment_id, ViewSources::Clip clip) {
        if (m_spent != nullptr) {
            if (auto entry = m_spent->clips.extract(segment_id)) {
                entry.mapped() = std::move(clip);
                sources.clips.insert(std::move(entry));
                return;
            }
        }
        sources.clips.insert_or_assign(segment_id, std::move(clip));
    }

private:
    // What the segment's earlier sentences were made from, when its elements are the very piece they were made
    // from, every plan sentence of the segment was found then and the plan has as many now: with the same breaks
    // and transcripts, walking them again meets the same units in the same places. The sentences themselves are
    // still checked by such a walk.
    const ViewSources::Clip* same_elements(const std::string& segment_id, const PlanBySegment& plan,
                                           std::size_t made) const {
        if (m_sources == nullptr) return nullptr;
        auto source = m_sources->clips.find(segment_id);
        const compile::PlanPiece* piece = plan.whole_piece(segment_id);
        const bool same = source != m_sources->clips.end() && piece != nullptr &&
                          piece->units == source->second.units && source->second.plan_sentences == made &&
                          plan.sentences_of(segment_id).size() == made;
        return same ? &source->second : nullptr;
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

    const ViewSources* m_sources;
    ViewSources* m_spent;  // its entries are taken over
    std::unordered_map<std::string_view, std::vector<ViewSentence>*> m_by_segment;
};

ProjectView build_view(const timeline::Project& project, const compile::RenderPlan& plan, EarlierSentences* earlier,
                       ViewSources* sources) {
    WordTexts texts(project);
    const PlanBySegment by_segment(plan, earlier == nullptr ? nullptr : earlier->sources());
    Breaks breaks;
    for (const auto& pair : project.caption_breaks) breaks.emplace(pair.transcript_id, pair.atom_id);

    // The assets by id, the first of an id counting, as find_asset finds them.
    std::unordered_map<std::string_view, const timeline::Asset*> assets;
    for (const auto& asset : project.assets) assets.try_emplace(asset.id, &asset);

    ProjectView view;
    view.id = project.id;
    view.title = project.title;
    view.clips.reserve(project.main.size());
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
        const compile::PlanPiece* piece = by_segment.whole_piece(segment.id);
        const SegmentTimes times = SegmentTimes::of(piece);
        auto kept = earlier ? earlier->take(segment, by_segment, breaks, times, texts) : std::nullopt;
        clip.place = times.place;
        if (sources != nullptr) sources->kept_aliases.push_back(kept && kept->kept_aliases);
        if (kept) {
            clip.sentences = std::move(kept->sentences);
        } else {
            MakeSentences made{segment, texts, times, {}};
            walk_sentences(segment, by_segment, breaks, made);
            clip.sentences = std::move(made.sentences);
        }
        if (sources != nullptr && piece != nullptr) {
            const PlanBySegment::RecordRun* records = by_segment.records_of(segment.id);
            ViewSources::Clip made{piece->units, by_segment.sentences_of(segment.id).size(),
                                   records == nullptr ? nullptr : *records};
            if (earlier != nullptr)
                earlier->note(*sources, segment.id, std::move(made));
            else
                sources->clips.insert_or_assign(segment.id, std::move(made));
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
