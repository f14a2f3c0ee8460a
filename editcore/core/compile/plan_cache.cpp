#include "editcore/core/compile/plan_cache.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/detail/clip_pieces.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::compile {
namespace {

using time::MediaTime;
using timeline::Correction;
using timeline::MainSegment;
using timeline::Overlay;
using timeline::Project;
using timeline::Transcript;

// What one clip's pieces were compiled from, and the part of the pieces the plan does not hold.
struct CompiledClip {
    MainSegment segment;
    std::vector<Correction> corrections;  // every one that names an atom the clip can show, in project order
    std::vector<Overlay> overlays;        // its children, in project order
    MediaTime start;                      // where it was compiled: its texts and overlays below are placed there
    RenderClip clip;
    std::size_t span_count = 0;
    std::vector<std::uint32_t> word_spans;
    std::vector<std::int32_t> element_words;
    std::vector<RenderText> texts;
    std::vector<detail::PiecePlace> text_places;
    std::vector<RenderOverlay> overlay_pieces;
    std::vector<detail::PiecePlace> overlay_places;
    // Its spans, words and elements placed at `start`, kept apart from any plan (when `has_own`).
    bool has_own = false;
    RenderPlan own;
};

// A compiled clip as it lies in a kept plan, or apart from it.
struct PlacedClip {
    std::shared_ptr<const CompiledClip> compiled;
    const RenderPlan* in = nullptr;  // what holds its spans, words and elements, from the positions below
    std::size_t first_span = 0;
    std::size_t first_word = 0;
    std::size_t first_element = 0;
    MediaTime start;
};

// The corrections a clip's words can meet: those naming an atom of the clip's current transcript that the
// clip's source reaches. Each transcript's corrections are indexed once, as ranges of atom positions.
class ClipCorrections {
public:
    ClipCorrections(const Project& project, const detail::Lookups& lookups) : m_project(project), m_lookups(lookups) {}

    // The positions in the project's corrections of those the clip can meet, in project order.
    std::vector<std::size_t> of(const MainSegment& segment) {
        std::vector<std::size_t> found;
        const Transcript* transcript = m_lookups.transcripts.current(segment.asset_id);
        if (transcript == nullptr || m_project.corrections.empty()) return found;
        const Table& table = table_of(*transcript);
        const auto& atoms = transcript->atoms;
        const auto first = static_cast<std::size_t>(
            std::ranges::partition_point(
                atoms, [&](const timeline::Atom& atom) { return !(segment.source.start < atom.range.end); }) -
            atoms.begin());
        const auto last = static_cast<std::size_t>(
            std::ranges::partition_point(
                atoms, [&](const timeline::Atom& atom) { return atom.range.start < segment.source.end; }) -
            atoms.begin());
        // A range meets [first, last) when it starts before `last` and ends at or after `first`; it is at most
        // `widest` long, so only ranges starting from first - widest on can.
        const std::size_t from = first > table.widest ? first - table.widest : 0;
        auto range = std::ranges::partition_point(table.ranges, [&](const Range& r) { return r.first < from; });
        for (; range != table.ranges.end() && range->first < last; ++range) {
            if (range->last >= first) found.push_back(range->correction);
        }
        std::ranges::sort(found);
        return found;
    }

private:
    struct Range {
        std::size_t first = 0;  // the lowest and highest positions of its atoms in the transcript
        std::size_t last = 0;
        std::size_t correction = 0;
    };
    struct Table {
        std::vector<Range> ranges;  // by first position
        std::size_t widest = 0;
    };

    const Table& table_of(const Transcript& transcript) {
        auto [entry, made] = m_tables.try_emplace(&transcript);
        if (!made) return entry->second;
        Table& table = entry->second;
        for (std::size_t i = 0; i < m_project.corrections.size(); ++i) {
            const Correction& correction = m_project.corrections[i];
            if (correction.transcript_id != transcript.id) continue;
            std::optional<Range> range;
            for (const std::string_view atom_id : correction.atom_ids) {
                const auto position = m_lookups.transcripts.atom_position(transcript, atom_id);
                if (!position) continue;  // an atom the transcript lacks is never looked up
                if (!range) range = Range{*position, *position, i};
                range->first = std::min(range->first, *position);
                range->last = std::max(range->last, *position);
            }
            if (!range) continue;
            table.widest = std::max(table.widest, range->last - range->first);
            table.ranges.push_back(*range);
        }
        std::ranges::stable_sort(table.ranges, [](const Range& a, const Range& b) { return a.first < b.first; });
        return table;
    }

    const Project& m_project;
    const detail::Lookups& m_lookups;
    std::unordered_map<const Transcript*, Table> m_tables;
};

bool same_corrections(const std::vector<Correction>& kept, const Project& project,
                      const std::vector<std::size_t>& positions) {
    if (kept.size() != positions.size()) return false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!(kept[i] == project.corrections[positions[i]])) return false;
    }
    return true;
}

bool same_overlays(const std::vector<Overlay>& kept, const std::vector<const Overlay*>& children) {
    if (kept.size() != children.size()) return false;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (!(kept[i] == *children[i])) return false;
    }
    return true;
}

template <class T> std::vector<T> slice(const std::vector<T>& from, std::size_t first, std::size_t count) {
    auto begin = from.begin() + static_cast<std::ptrdiff_t>(first);
    return std::vector<T>(begin, begin + static_cast<std::ptrdiff_t>(count));
}

// The pieces of a clip as it was kept, with the parts no plan holds.
detail::ClipPieces kept_pieces(const PlacedClip& placed) {
    const CompiledClip& compiled = *placed.compiled;
    const RenderPlan& plan = *placed.in;
    detail::ClipPieces pieces;
    pieces.clip = compiled.clip;
    pieces.spans = slice(plan.span_units, placed.first_span, compiled.span_count);
    pieces.words = slice(plan.word_units, placed.first_word, compiled.word_spans.size());
    pieces.word_spans = compiled.word_spans;
    pieces.elements = slice(plan.element_units, placed.first_element, compiled.element_words.size());
    pieces.element_words = compiled.element_words;
    pieces.texts = compiled.texts;
    pieces.text_places = compiled.text_places;
    pieces.overlays = compiled.overlay_pieces;
    pieces.overlay_places = compiled.overlay_places;
    return pieces;
}

template <class T>
void append_slice(std::vector<T>& to, const std::vector<T>& from, std::size_t first, std::size_t count) {
    auto begin = from.begin() + static_cast<std::ptrdiff_t>(first);
    to.insert(to.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
}

// Appends the pieces of a kept clip to the plan, copied once and then moved along the timeline where they lie
// to start at `start`; the clip's end on the timeline, or time_overflow as compile_clip would give it there.
Result<MediaTime> append_kept(RenderPlan& plan, const PlacedClip& kept, MediaTime start,
                              const detail::Lookups& lookups) {
    const CompiledClip& compiled = *kept.compiled;
    const RenderPlan& from = *kept.in;
    const std::size_t spans = plan.span_units.size();
    const std::size_t words = plan.word_units.size();
    const std::size_t elements = plan.element_units.size();
    const std::size_t texts = plan.texts.size();
    const std::size_t overlays = plan.overlays.size();
    append_slice(plan.span_units, from.span_units, kept.first_span, compiled.span_count);
    append_slice(plan.word_units, from.word_units, kept.first_word, compiled.word_spans.size());
    append_slice(plan.element_units, from.element_units, kept.first_element, compiled.element_words.size());
    append_slice(plan.texts, compiled.texts, 0, compiled.texts.size());
    append_slice(plan.overlays, compiled.overlay_pieces, 0, compiled.overlay_pieces.size());
    RenderClip clip = compiled.clip;
    if (start != kept.start || start != compiled.start) {
        TRY_VOID(detail::place_pieces(
            detail::PiecesInPlace{clip, std::span(plan.span_units).subspan(spans),
                                  std::span(plan.word_units).subspan(words), compiled.word_spans,
                                  std::span(plan.element_units).subspan(elements), compiled.element_words,
                                  std::span(plan.texts).subspan(texts), compiled.text_places,
                                  std::span(plan.overlays).subspan(overlays), compiled.overlay_places},
            start));
    }
    const MediaTime end = clip.timeline.end;
    detail::append_clip(plan, std::move(clip), lookups);
    return end;
}

// The record of compiled pieces; unless `apart`, the pieces keep everything the plan will hold.
std::shared_ptr<const CompiledClip> record_of(const MainSegment& segment, const Project& project,
                                              const std::vector<std::size_t>& corrections,
                                              const std::vector<const Overlay*>& children,
                                              const detail::ClipPieces& pieces, bool apart) {
    auto compiled = std::make_shared<CompiledClip>();
    compiled->segment = segment;
    compiled->corrections.reserve(corrections.size());
    for (std::size_t position : corrections) compiled->corrections.push_back(project.corrections[position]);
    compiled->overlays.reserve(children.size());
    for (const Overlay* child : children) compiled->overlays.push_back(*child);
    compiled->start = pieces.clip.timeline.start;
    compiled->clip = pieces.clip;
    compiled->span_count = pieces.spans.size();
    compiled->word_spans = pieces.word_spans;
    compiled->element_words = pieces.element_words;
    compiled->texts = pieces.texts;
    compiled->text_places = pieces.text_places;
    compiled->overlay_pieces = pieces.overlays;
    compiled->overlay_places = pieces.overlay_places;
    if (apart) {
        compiled->has_own = true;
        compiled->own.span_units = pieces.spans;
        compiled->own.word_units = pieces.words;
        compiled->own.element_units = pieces.elements;
    }
    return compiled;
}

// Where a clip's own pieces lie: apart from any plan, where they were compiled.
PlacedClip placed_apart(std::shared_ptr<const CompiledClip> compiled) {
    const RenderPlan* own = &compiled->own;
    const MediaTime start = compiled->start;
    return PlacedClip{std::move(compiled), own, 0, 0, 0, start};
}

}  // namespace

struct PlanCache::State {
    std::shared_ptr<const Project> project;
    std::shared_ptr<const RenderPlan> plan;             // none once handed over
    std::unordered_map<std::string, PlacedClip> clips;  // by clip id
    bool apart = false;                                 // every clip holds its own pieces: the plan may go
    std::shared_ptr<const detail::PassMemo> passes;     // what the project-wide passes kept of each clip
};

// One clip compiled for a look-up, with its own pieces.
struct PlanCache::FreshClip {
    std::unordered_map<std::string, PlacedClip> clips;  // the one clip
};

namespace {

// A clip's pieces also read the transcripts, the assets and the output; when one of them changed, no clip of
// the kept plan is taken over.
bool same_sources(const Project& kept, const Project& project) {
    return kept.transcripts == project.transcripts && kept.assets == project.assets && kept.output == project.output;
}

// same_sources, answered by the caller's facts when it knows.
bool sources_as_kept(const Project& kept, const Project& project, const ProjectFacts& facts) {
    assert(!facts.sources_as_kept || same_sources(kept, project));
    return facts.sources_as_kept || same_sources(kept, project);
}

const std::vector<const Overlay*>& children_of(const MainSegment& segment, const detail::Lookups& lookups) {
    static const std::vector<const Overlay*> no_children;
    const auto found = lookups.overlays_by_parent.find(segment.id);
    return found == lookups.overlays_by_parent.end() ? no_children : found->second;
}

// The clip of the kept state compiled from the same inputs as `segment` has in `project`, or nullptr.
const PlacedClip* kept_clip(const std::unordered_map<std::string, PlacedClip>& clips, const MainSegment& segment,
                            const Project& project, const std::vector<std::size_t>& corrections,
                            const std::vector<const Overlay*>& children) {
    const auto found = clips.find(segment.id);
    if (found == clips.end()) return nullptr;
    const CompiledClip& compiled = *found->second.compiled;
    if (compiled.segment == segment && same_corrections(compiled.corrections, project, corrections) &&
        same_overlays(compiled.overlays, children))
        return &found->second;
    return nullptr;
}

// The plan of `project` built from the clips of `previous` (may be nullptr) and the clips look-ups compiled
// since (`fresh`, compiled against the sources of `previous`) wherever their inputs are unchanged, with the state
// to keep for the next one; with `apart`, every clip of that state keeps its own pieces.
Result<std::shared_ptr<const PlanCache::State>> build(std::shared_ptr<const Project> shared,
                                                      const PlanCache::State* previous,
                                                      const PlanCache::FreshClips& fresh, bool apart,
                                                      const ProjectFacts& facts) {
    const Project& project = *shared;
    if (previous != nullptr && sources_as_kept(*previous->project, project, facts)) {
        if (!facts.valid) TRY_VOID(validate::validate_project(project, validate::SourcesOf::valid_project));
    } else {
        if (!facts.valid)
            TRY_VOID(validate::validate_project(project, previous == nullptr ? nullptr : previous->project.get()));
        previous = nullptr;
    }
    const detail::Lookups lookups(project);

    auto state = std::make_shared<PlanCache::State>();
    RenderPlan plan;
    detail::reserve_plan(project, lookups, plan);
    ClipCorrections clip_corrections(project, lookups);
    std::vector<detail::ClipUnits> units;
    units.reserve(project.main.size());
    MediaTime cursor;
    for (const MainSegment& segment : project.main) {
        const std::vector<std::size_t> corrections = clip_corrections.of(segment);
        const std::vector<const Overlay*>& children = children_of(segment, lookups);

        const PlacedClip* kept =
            previous == nullptr ? nullptr : kept_clip(previous->clips, segment, project, corrections, children);
        // Pieces taken from a plan come with the sentence ids its passes gave them; pieces kept apart without.
        units.push_back({segment.id, plan.word_units.size(), 0, plan.element_units.size(), 0, kept != nullptr,
                         kept != nullptr && kept->in != &kept->compiled->own});
        if (kept == nullptr && previous != nullptr) {
            // A clip a command changed after a look-up of the same request compiled it as it is now: its pieces
            // (apart, as compiled) are taken over, but it is not the clip of the plan before.
            if (auto found = fresh.find(segment.id); found != fresh.end())
                kept = kept_clip(found->second->clips, segment, project, corrections, children);
        }

        PlacedClip placed{nullptr, nullptr, plan.span_units.size(), plan.word_units.size(), plan.element_units.size(),
                          cursor};
        if (kept != nullptr && (!apart || kept->compiled->has_own)) {
            // The usual case: the kept pieces go straight into the plan.
            cursor = TRY(append_kept(plan, *kept, cursor, lookups));
            units.back().word_count = plan.word_units.size() - units.back().first_word;
            units.back().element_count = plan.element_units.size() - units.back().first_element;
            placed.compiled = kept->compiled;
            if (placed.compiled->has_own) placed = placed_apart(placed.compiled);
            state->clips.insert_or_assign(segment.id, std::move(placed));
            continue;
        }
        detail::ClipPieces pieces;
        if (kept != nullptr) {
            // Kept within a plan, but now to be kept apart from it.
            pieces = kept_pieces(*kept);
            if (cursor != kept->start || cursor != kept->compiled->start)
                TRY_VOID(detail::place_pieces(pieces, cursor));
        } else {
            pieces = TRY(detail::compile_clip(segment, cursor, project, lookups));
        }
        placed.compiled = record_of(segment, project, corrections, children, pieces, apart);
        if (placed.compiled->has_own) placed = placed_apart(placed.compiled);
        cursor = pieces.clip.timeline.end;
        detail::append_pieces(plan, std::move(pieces), lookups);
        units.back().word_count = plan.word_units.size() - units.back().first_word;
        units.back().element_count = plan.element_units.size() - units.back().first_element;
        state->clips.insert_or_assign(segment.id, std::move(placed));
    }
    // The passes take over what the plan before kept of each kept clip.
    const detail::PassReuse reuse{units, previous == nullptr ? nullptr : previous->passes.get(),
                                  previous == nullptr ? nullptr : previous->project.get()};
    auto passes = std::make_shared<detail::PassMemo>();
    TRY_VOID(detail::finish_plan(plan, project, cursor, &reuse, passes.get()));
    state->passes = std::move(passes);
    state->project = std::move(shared);
    state->plan = std::make_shared<RenderPlan>(std::move(plan));
    state->apart = true;
    for (auto& [id, placed] : state->clips) {
        if (placed.in != nullptr) continue;
        placed.in = state->plan.get();  // its pieces are the plan's own
        state->apart = false;
    }
    return std::shared_ptr<const PlanCache::State>(std::move(state));
}

}  // namespace

Result<std::shared_ptr<const RenderPlan>> PlanCache::compile(const Project& project) {
    if (m_state != nullptr && m_state->plan != nullptr && *m_state->project == project) return m_state->plan;
    return compile(std::make_shared<const Project>(project));
}

Result<std::shared_ptr<const RenderPlan>> PlanCache::compile(std::shared_ptr<const Project> shared,
                                                             const ProjectFacts& facts) {
    const Project& project = *shared;
    if (m_state != nullptr && m_state->plan != nullptr && (m_state->project == shared || *m_state->project == project))
        return m_state->plan;
    auto built = build(shared, m_state.get(), m_fresh, m_apart, facts);
    if (!built) {
        // Every failure is answered as the whole-project compiler answers it, whatever the kept clips.
        m_state.reset();
        m_fresh.clear();
        auto fresh = tessary::compile::compile(project);
        if (!fresh) return std::unexpected(std::move(fresh).error());
        return std::make_shared<RenderPlan>(std::move(*fresh));
    }
    m_state = std::move(*built);
    m_fresh.clear();  // compiled against the sources of the state before
    return m_state->plan;
}

namespace {

std::vector<ProjectedWord> wanted_words(std::span<const ProjectedWord> words, const PlanCache::WordFilter& wanted) {
    std::vector<ProjectedWord> found;
    for (const ProjectedWord& word : words) {
        if (wanted(word)) found.push_back(word);
    }
    return found;
}

// The wanted words of the plan of `project`, whose sources are those of `previous`, compiling only the clips
// neither the kept state nor `fresh` holds (adding those to `fresh`) and placing only the clips that hold a
// wanted word; any error means only that the whole compile must answer.
Result<std::vector<ProjectedWord>> kept_words(const Project& project, const PlanCache::State& previous,
                                              PlanCache::FreshClips& fresh, const PlanCache::WordFilter& wanted,
                                              const PlanCache::ClipFilter& may_hold, bool valid) {
    if (!valid) TRY_VOID(validate::validate_project(project, validate::SourcesOf::valid_project));
    const detail::Lookups lookups(project);
    ClipCorrections clip_corrections(project, lookups);
    std::vector<ProjectedWord> words;
    MediaTime cursor;
    for (const MainSegment& segment : project.main) {
        const std::vector<std::size_t> corrections = clip_corrections.of(segment);
        const std::vector<const Overlay*>& children = children_of(segment, lookups);
        const PlacedClip* kept = kept_clip(previous.clips, segment, project, corrections, children);
        if (kept == nullptr) {
            if (auto found = fresh.find(segment.id); found != fresh.end())
                kept = kept_clip(found->second->clips, segment, project, corrections, children);
        }
        detail::ClipPieces pieces;
        if (kept != nullptr) {
            const std::span<const ProjectedWord> kept_words =
                std::span(kept->in->word_units).subspan(kept->first_word, kept->compiled->word_spans.size());
            if ((may_hold && !may_hold(segment)) || std::ranges::none_of(kept_words, wanted)) {
                // Placed anywhere, a clip keeps its length: exact times move it without changing it.
                const time::TimeRange& placed = kept->compiled->clip.timeline;
                cursor = TRY(MediaTime::add(cursor, TRY(MediaTime::sub(placed.end, placed.start))));
                continue;
            }
            pieces = kept_pieces(*kept);
            if (cursor != kept->start || cursor != kept->compiled->start)
                TRY_VOID(detail::place_pieces(pieces, cursor));
        } else {
            pieces = TRY(detail::compile_clip(segment, cursor, project, lookups));
            // Kept for the next look-up of this request, which meets the clip again unless it changes once more.
            auto clip = std::make_shared<PlanCache::FreshClip>();
            clip->clips.emplace(segment.id,
                                placed_apart(record_of(segment, project, corrections, children, pieces, true)));
            fresh.insert_or_assign(segment.id, std::move(clip));
        }
        cursor = pieces.clip.timeline.end;
        for (ProjectedWord& word : pieces.words) {
            if (wanted(word)) words.push_back(std::move(word));
        }
    }
    return words;
}

}  // namespace

Result<std::vector<ProjectedWord>> PlanCache::words(const Project& project, const WordFilter& wanted,
                                                    const ClipFilter& may_hold, const ProjectFacts& facts) {
    const State* previous = m_state.get();
    if (previous != nullptr) {
        const bool same = *previous->project == project;
        if (same && previous->plan != nullptr) return wanted_words(previous->plan->word_units, wanted);
        // A plan handed over is not put together again for a look-up: its clips are all kept.
        if (same || sources_as_kept(*previous->project, project, facts)) {
            if (auto found = kept_words(project, *previous, m_fresh, wanted, may_hold, facts.valid)) return found;
            // A failure is answered as the whole compile answers it, below.
        }
    }
    const std::shared_ptr<const RenderPlan> plan = TRY(compile(project));
    return wanted_words(plan->word_units, wanted);
}

const Project* PlanCache::kept_project() const { return m_state == nullptr ? nullptr : m_state->project.get(); }

RenderPlan PlanCache::hand_over(std::shared_ptr<const RenderPlan> plan) {
    if (m_state != nullptr && m_state->apart && m_state->plan == plan) {
        // Every clip keeps its pieces apart: the cache goes on without the plan, which can then move.
        m_state =
            std::make_shared<const State>(State{m_state->project, nullptr, m_state->clips, true, m_state->passes});
    }
    return take(std::move(plan));
}

RenderPlan PlanCache::take(std::shared_ptr<const RenderPlan> plan) {
    // No one else can see the plan, and it was made as a changeable object: moving from it is safe.
    if (plan.use_count() == 1) return std::move(const_cast<RenderPlan&>(*plan));
    return *plan;
}

}  // namespace tessary::compile
