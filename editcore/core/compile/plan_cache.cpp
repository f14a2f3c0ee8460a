#include "editcore/core/compile/plan_cache.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/detail/clip_pieces.hpp"
#include "editcore/core/compile/detail/unit_ids.hpp"
#include "editcore/core/compile/frozen_units.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::compile {
namespace {

using time::MediaTime;
using timeline::Correction;
using timeline::MainSegment;
using timeline::Overlay;
using timeline::Project;
using timeline::Transcript;

// One clip compiled with its first instant at 0, and what it was compiled from. Its units are shared by every
// plan that holds the clip; placing it elsewhere moves its times, never its units.
struct CompiledClip {
    MainSegment segment;
    std::vector<Correction> corrections;        // every one that names an atom the clip can show, in project order
    std::vector<Overlay> overlays;              // its children, in project order
    RenderClip clip;                            // colour index 0, as compiled
    std::shared_ptr<const PieceUnits> units;    // none while the cache is packed
    std::shared_ptr<const FrozenUnits> frozen;  // the units packed, once the cache has packed them

    // The units, read from the frozen form while the cache is packed: each plan that holds the clip then makes
    // records of them only if it reads them.
    [[nodiscard]] std::shared_ptr<const PieceUnits> shared_units() const {
        return units != nullptr ? units : std::make_shared<const PieceUnits>(frozen);
    }
    std::vector<RenderText> texts;
    std::vector<RenderOverlay> overlay_pieces;
    std::shared_ptr<const detail::UnitIds> unit_ids;  // of its words, read by look-ups of chosen units
    // A bound on moving every time of the clip: the largest magnitude among them and the lcm of their
    // timescales, 0 when that lcm leaves the safe range.
    MediaTime largest;
    std::int64_t timescales = 1;
};

// The corrections a clip's words can meet: those naming an atom of the clip's current transcript that the
// clip's source reaches. Each transcript's corrections are indexed once, as ranges of atom positions.
class ClipCorrections {
public:
    ClipCorrections(const Project& project, const timeline::TranscriptIndex& transcripts)
        : m_project(project), m_transcripts(transcripts) {}

    // The positions in the project's corrections of those the clip can meet, in project order.
    std::vector<std::size_t> of(const MainSegment& segment) {
        std::vector<std::size_t> found;
        if (m_project.corrections.empty()) return found;  // spares looking the clip's transcript up
        const Transcript* transcript = m_transcripts.current(segment.asset_id);
        if (transcript == nullptr) return found;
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
                const auto position = m_transcripts.atom_position(transcript, atom_id);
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
    const timeline::TranscriptIndex& m_transcripts;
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

// Calls `visit` with every timeline time the clip holds as compiled.
template <class Visit> bool every_time(const CompiledClip& compiled, Visit visit) {
    auto range = [&](const time::TimeRange& times) { return visit(times.start) && visit(times.end); };
    const std::shared_ptr<const PieceUnits> shared = compiled.shared_units();
    const UnitRecords& units = shared->records();
    return range(compiled.clip.timeline) && std::ranges::all_of(units.spans, range, &RenderSpan::timeline) &&
           std::ranges::all_of(units.words, range, &ProjectedWord::timeline) &&
           std::ranges::all_of(units.elements, range, &TranscriptElement::timeline) &&
           std::ranges::all_of(compiled.texts, range, &RenderText::timeline) &&
           std::ranges::all_of(compiled.overlay_pieces, range, &RenderOverlay::timeline);
}

using Wide = unsigned __int128;
constexpr auto kSafe = static_cast<Wide>(time::kMaxSafeInteger);

Wide magnitude(std::int64_t value) { return static_cast<Wide>(value < 0 ? -static_cast<Wide>(value) : value); }

Wide lcm(Wide a, Wide b) {
    Wide x = a;
    Wide y = b;
    while (y != 0) x = std::exchange(y, x % y);
    return a / x * b;
}

// Sets the clip's bound on moving its times.
void bound_times(CompiledClip& compiled) {
    Wide timescales = 1;
    MediaTime largest;
    every_time(compiled, [&](MediaTime t) {
        if (timescales != 0) {
            timescales = lcm(timescales, static_cast<Wide>(t.timescale));
            if (timescales > kSafe) timescales = 0;
        }
        if (magnitude(largest.value) * static_cast<Wide>(t.timescale) <
            magnitude(t.value) * static_cast<Wide>(largest.timescale))
            largest = t;
        return true;
    });
    compiled.timescales = static_cast<std::int64_t>(timescales);
    compiled.largest = largest;
}

// Whether every time of the clip, moved to start at `start`, is still a time. Then the clip compiled at
// `start` holds exactly its times moved there: every timeline time a compile makes is its clip's first instant
// plus what the same compile makes from 0, and only those depend on where the clip starts, so that compile
// fails nowhere the one from 0 did not.
bool movable(const CompiledClip& compiled, MediaTime start) {
    if (start.is_zero()) return true;
    if (compiled.timescales != 0) {
        // A sum's lowest terms have a timescale dividing the lcm of every timescale and a value at most the
        // sum's magnitude times that lcm.
        const Wide timescales = lcm(static_cast<Wide>(start.timescale), static_cast<Wide>(compiled.timescales));
        if (timescales <= kSafe) {
            const Wide bound =
                magnitude(start.value) * (timescales / static_cast<Wide>(start.timescale)) +
                magnitude(compiled.largest.value) * (timescales / static_cast<Wide>(compiled.largest.timescale));
            if (bound <= kSafe) return true;
        }
    }
    return every_time(compiled, [&](MediaTime t) { return MediaTime::add(start, t).has_value(); });
}

// A range of a clip compiled from 0, where the clip starting at `start` holds it (it is movable there).
time::TimeRange moved(const time::TimeRange& range, MediaTime start) {
    if (start.is_zero()) return range;
    return {*MediaTime::add(start, range.start), *MediaTime::add(start, range.end)};
}

// Appends a compiled clip to the plan, starting at `start`; its end on the timeline, or time_overflow when a
// time of it cannot lie there (compile_clip may then fail there, or not: only the whole compile can tell).
Result<MediaTime> append_compiled(RenderPlan& plan, const CompiledClip& compiled, MediaTime start,
                                  const detail::Lookups& lookups) {
    if (!movable(compiled, start)) return fail("time_overflow", "A clip's times cannot be moved to its place");
    plan.append_piece(compiled.shared_units(), start);
    for (const RenderText& text : compiled.texts) {
        plan.texts.push_back(text);
        plan.texts.back().timeline = moved(text.timeline, start);
    }
    for (const RenderOverlay& overlay : compiled.overlay_pieces) {
        plan.overlays.push_back(overlay);
        plan.overlays.back().timeline = moved(overlay.timeline, start);
    }
    RenderClip clip = compiled.clip;
    clip.timeline = moved(clip.timeline, start);
    const MediaTime end = clip.timeline.end;
    detail::append_clip(plan, std::move(clip), lookups);
    return end;
}

// The record of a clip compiled from 0.
std::shared_ptr<const CompiledClip> record_of(const MainSegment& segment, const Project& project,
                                              const std::vector<std::size_t>& corrections,
                                              const std::vector<const Overlay*>& children, detail::ClipPieces pieces) {
    auto compiled = std::make_shared<CompiledClip>();
    compiled->segment = segment;
    compiled->corrections.reserve(corrections.size());
    for (std::size_t position : corrections) compiled->corrections.push_back(project.corrections[position]);
    compiled->overlays.reserve(children.size());
    for (const Overlay* child : children) compiled->overlays.push_back(*child);
    compiled->clip = std::move(pieces.clip);
    compiled->unit_ids = std::make_shared<const detail::UnitIds>(pieces.words);
    compiled->units = std::make_shared<const PieceUnits>(
        UnitRecords{std::move(pieces.spans), std::move(pieces.words), std::move(pieces.elements), MediaTime{}});
    compiled->texts = std::move(pieces.texts);
    compiled->overlay_pieces = std::move(pieces.overlays);
    bound_times(*compiled);
    return compiled;
}

// A clip of a kept state, found by its id (its segment's, which the compiled clip holds).
struct KeptClip {
    std::string_view clip_id;
    std::shared_ptr<const CompiledClip> clip;
};
using Clips = std::vector<KeptClip>;  // in plan order

KeptClip kept_entry(std::shared_ptr<const CompiledClip> clip) {
    const std::string_view id = clip->segment.id;
    return {id, std::move(clip)};
}

// Finds the clips of a kept state by id, each first where the clip being looked for lies: a project whose clips keep
// their order finds each at once, without hashing its id.
using ClipFinder = detail::EarlierClips<KeptClip>;

}  // namespace

struct PlanCache::State {
    std::shared_ptr<const Project> project;
    // None once handed over. Let go in place only by the state's sole holder: the state is shared by copies of the
    // cache, which never see it change.
    mutable std::shared_ptr<const RenderPlan> plan;
    Clips clips;                                          // the plan's
    std::shared_ptr<const detail::PassMemo> passes;       // what the project-wide passes kept of each clip
    std::shared_ptr<const timeline::AssetColors> colors;  // the clips' colours, once a plan was put together
};

// One clip compiled for a look-up.
struct PlanCache::FreshClip {
    std::shared_ptr<const CompiledClip> clip;
};

namespace {

// A clip's pieces also read the transcripts, the assets and the output; when one of them changed, no clip of
// the kept plan is taken over.
bool same_sources(const Project& kept, const Project& project) {
    if (&kept == &project) return true;
    return kept.transcripts == project.transcripts && kept.assets == project.assets && kept.output == project.output;
}

// same_sources, answered by the caller's facts when it knows.
bool sources_as_kept(const Project& kept, const Project& project, const ProjectFacts& facts) {
    assert(!facts.sources_as_kept || same_sources(kept, project));
    return facts.sources_as_kept || same_sources(kept, project);
}

using Children = std::unordered_map<std::string_view, std::vector<const Overlay*>>;  // by parent id

const std::vector<const Overlay*>& children_of(const MainSegment& segment, const Children& overlays_by_parent) {
    static const std::vector<const Overlay*> no_children;
    const auto found = overlays_by_parent.find(segment.id);
    return found == overlays_by_parent.end() ? no_children : found->second;
}

// Whether `compiled` was compiled from the inputs `segment` has in `project`.
bool same_inputs(const CompiledClip& compiled, const MainSegment& segment, const Project& project,
                 const std::vector<std::size_t>& corrections, const std::vector<const Overlay*>& children) {
    return compiled.segment == segment && same_corrections(compiled.corrections, project, corrections) &&
           same_overlays(compiled.overlays, children);
}

// The clip of the kept state, `earlier` (may be nullptr: none), when it was compiled from the same inputs as
// `segment` has in `project`; or nullptr.
const std::shared_ptr<const CompiledClip>* kept_clip(const KeptClip* earlier, const MainSegment& segment,
                                                     const Project& project,
                                                     const std::vector<std::size_t>& corrections,
                                                     const std::vector<const Overlay*>& children) {
    if (earlier == nullptr || !same_inputs(*earlier->clip, segment, project, corrections, children)) return nullptr;
    return &earlier->clip;
}

// The units of the clip's form in the kept state, for a compile of the clip as it is now to take over those whose
// inputs did not change: the same clip, with the same occurrence, asset and original source, compiled against the
// sources the project still has, its records made (a packed clip's are not made for this); or nullptr.
const UnitRecords* earlier_form(const KeptClip* kept, const MainSegment& segment) {
    if (kept == nullptr) return nullptr;
    const CompiledClip& earlier = *kept->clip;
    if (earlier.units == nullptr || earlier.units->still_frozen() != nullptr) return nullptr;
    const MainSegment& was = earlier.segment;
    if (was.occurrence_id != segment.occurrence_id || was.asset_id != segment.asset_id ||
        was.original_source != segment.original_source)
        return nullptr;
    return &earlier.units->records();
}

// The clip a look-up of the same request compiled from the same inputs as `segment` has now, or nullptr.
const std::shared_ptr<const CompiledClip>* fresh_clip(const PlanCache::FreshClips& fresh, const MainSegment& segment,
                                                      const Project& project,
                                                      const std::vector<std::size_t>& corrections,
                                                      const std::vector<const Overlay*>& children) {
    const auto found = fresh.find(segment.id);
    if (found == fresh.end() || !same_inputs(*found->second->clip, segment, project, corrections, children))
        return nullptr;
    return &found->second->clip;
}

// Whether the clips of two projects play the same assets in the same order and the projects store the same clip
// colours: then their clips' colours are the same.
bool same_clip_assets(const Project& kept, const Project& project) {
    return kept.asset_colors == project.asset_colors &&
           std::ranges::equal(kept.main, project.main, {}, &MainSegment::asset_id, &MainSegment::asset_id);
}

// The plan of `project` built from the clips of `previous` (may be nullptr) and the clips look-ups compiled
// since (`fresh`, compiled against the sources of `previous`) wherever their inputs are unchanged, with the state
// to keep for the next one.
Result<std::shared_ptr<const PlanCache::State>> build(std::shared_ptr<const Project> shared,
                                                      const PlanCache::State* previous,
                                                      const PlanCache::FreshClips& fresh, const ProjectFacts& facts) {
    const Project& project = *shared;
    if (previous != nullptr && sources_as_kept(*previous->project, project, facts)) {
        if (!facts.valid) TRY_VOID(validate::validate_project(project, validate::SourcesOf::valid_project));
    } else {
        if (!facts.valid)
            TRY_VOID(validate::validate_project(project, previous == nullptr ? nullptr : previous->project.get()));
        previous = nullptr;
    }
    // The clips' colours follow the assets of the clips in order and the stored colours alone.
    const bool same_colors =
        previous != nullptr && previous->colors != nullptr && same_clip_assets(*previous->project, project);
    const detail::Lookups lookups =
        same_colors ? detail::Lookups(project, *previous->colors) : detail::Lookups(project);

    auto state = std::make_shared<PlanCache::State>();
    RenderPlan plan;
    detail::reserve_plan(project, plan);
    ClipCorrections clip_corrections(project, lookups.transcripts);
    std::vector<detail::ClipUnits> units;
    units.reserve(project.main.size());
    state->clips.reserve(project.main.size());
    ClipFinder earlier_clips(previous == nullptr ? nullptr : &previous->clips);
    MediaTime cursor;
    for (std::size_t position = 0; position < project.main.size(); ++position) {
        const MainSegment& segment = project.main[position];
        const std::vector<std::size_t> corrections = clip_corrections.of(segment);
        const std::vector<const Overlay*>& children = children_of(segment, lookups.overlays_by_parent);

        const KeptClip* earlier = earlier_clips.find(segment.id, position);
        const std::shared_ptr<const CompiledClip>* kept = kept_clip(earlier, segment, project, corrections, children);
        units.push_back({segment.id, kept != nullptr, {}});
        // A clip a command changed after a look-up of the same request compiled it as it is now: its pieces are
        // taken over, but it is not the clip of the plan before.
        if (kept == nullptr && previous != nullptr) kept = fresh_clip(fresh, segment, project, corrections, children);
        const UnitRecords* form = kept == nullptr ? earlier_form(earlier, segment) : nullptr;
        if (form != nullptr) units.back().earlier_words = form->words;
        std::shared_ptr<const CompiledClip> compiled =
            kept != nullptr ? *kept
                            : record_of(segment, project, corrections, children,
                                        TRY(detail::compile_clip(segment, MediaTime{}, project, lookups, form)));
        cursor = TRY(append_compiled(plan, *compiled, cursor, lookups));
        state->clips.push_back(kept_entry(std::move(compiled)));
    }
    // The passes take over what the plan before kept of each kept clip.
    const detail::PassReuse reuse{units, previous == nullptr ? nullptr : previous->passes.get(),
                                  previous == nullptr ? nullptr : previous->project.get()};
    auto passes = std::make_shared<detail::PassMemo>();
    TRY_VOID(detail::finish_plan(plan, project, cursor, lookups, &reuse, passes.get()));
    state->passes = std::move(passes);
    state->colors = same_colors ? previous->colors : std::make_shared<const timeline::AssetColors>(lookups.colors);
    state->project = std::move(shared);
    state->plan = std::make_shared<RenderPlan>(std::move(plan));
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
    auto built = build(shared, m_state.get(), m_fresh, facts);
    if (!built) {
        // Every failure is answered as the whole-project compiler answers it, whatever the kept clips.
        m_state.reset();
        m_fresh.clear();
        m_looked_up = false;
        auto fresh = tessary::compile::compile(project);
        if (!fresh) return std::unexpected(std::move(fresh).error());
        return std::make_shared<RenderPlan>(std::move(*fresh));
    }
    m_state = std::move(*built);
    m_fresh.clear();  // compiled against the sources of the state before
    m_looked_up = false;
    return m_state->plan;
}

namespace {

std::vector<ProjectedWord> wanted_words(const PlanUnits<ProjectedWord>& words, const PlanCache::WordFilter& wanted) {
    std::vector<ProjectedWord> found;
    for (const Placed<ProjectedWord> word : words) {
        if (wanted(*word)) found.push_back(word.value());
    }
    return found;
}

// Whether a word of `units` is wanted; read `in_place` from their frozen form while their records are not made, so
// that a look-up through every clip makes records only of the clips that hold a wanted word.
bool holds_wanted(const PieceUnits& units, const PlanCache::WordFilter& wanted, bool in_place) {
    if (const FrozenUnits* frozen = in_place ? units.still_frozen() : nullptr) {
        bool held = false;
        frozen->each_word([&](const ProjectedWord& word) { held = held || wanted(word); });
        return held;
    }
    return std::ranges::any_of(units.words(), wanted);
}

// The wanted words of the plan of `project`, whose sources are those of `previous`, compiling only the clips
// neither the kept state nor `fresh` holds (adding those to `fresh`) and placing only the clips that hold a
// wanted word; with `chosen`, the wanted words are those with the chosen ids, and a kept clip whose index of unit
// ids holds none of them is not read. Any error means only that the whole compile must answer.
Result<std::vector<ProjectedWord>> kept_words(const Project& project, const PlanCache::State& previous,
                                              PlanCache::FreshClips& fresh, const PlanCache::WordFilter& wanted,
                                              const PlanCache::ClipFilter& may_hold, const detail::ChosenIds* chosen,
                                              bool valid, bool in_place) {
    if (!valid) TRY_VOID(validate::validate_project(project, validate::SourcesOf::valid_project));
    // Most clips a look-up meets are kept: it reads only the tables that tell a clip's inputs, and makes those a
    // compile reads once it has a clip to compile.
    const timeline::TranscriptIndex transcripts(project.transcripts);
    ClipCorrections clip_corrections(project, transcripts);
    Children overlays_by_parent;
    for (const Overlay& overlay : project.overlays) overlays_by_parent[overlay.parent_id].push_back(&overlay);
    std::optional<detail::Lookups> lookups;
    std::vector<ProjectedWord> words;
    ClipFinder earlier_clips(&previous.clips);
    MediaTime cursor;
    for (std::size_t position = 0; position < project.main.size(); ++position) {
        const MainSegment& segment = project.main[position];
        const std::vector<std::size_t> corrections = clip_corrections.of(segment);
        const std::vector<const Overlay*>& children = children_of(segment, overlays_by_parent);
        const KeptClip* earlier = earlier_clips.find(segment.id, position);
        const std::shared_ptr<const CompiledClip>* kept = kept_clip(earlier, segment, project, corrections, children);
        if (kept == nullptr) kept = fresh_clip(fresh, segment, project, corrections, children);
        std::shared_ptr<const CompiledClip> compiled;
        std::shared_ptr<const PieceUnits> units;
        if (kept != nullptr) {
            compiled = *kept;
            const bool may_be_chosen = chosen == nullptr || compiled->unit_ids->may_hold_any(*chosen);
            assert(may_be_chosen || !holds_wanted(*compiled->shared_units(), wanted, true));
            if ((!may_hold || may_hold(segment)) && may_be_chosen) units = compiled->shared_units();
            if (units == nullptr || !holds_wanted(*units, wanted, in_place)) {
                // Placed anywhere, a clip keeps its length: exact times move it without changing it.
                const time::TimeRange& placed = compiled->clip.timeline;
                cursor = TRY(MediaTime::add(cursor, TRY(MediaTime::sub(placed.end, placed.start))));
                continue;
            }
        } else {
            if (!lookups) lookups.emplace(project);
            compiled = record_of(
                segment, project, corrections, children,
                TRY(detail::compile_clip(segment, MediaTime{}, project, *lookups, earlier_form(earlier, segment))));
            // Kept for the next look-up of this request, which meets the clip again unless it changes once more.
            fresh.insert_or_assign(segment.id, std::make_shared<const PlanCache::FreshClip>(compiled));
            units = compiled->units;
        }
        if (!movable(*compiled, cursor)) return fail("time_overflow", "A clip's times cannot be moved to its place");
        const PlanPiece piece{units, cursor};
        for (const ProjectedWord& word : units->words()) {
            if (wanted(word)) words.push_back(Placed<ProjectedWord>{&word, piece.place(word.timeline)}.value());
        }
        cursor = moved(compiled->clip.timeline, cursor).end;
    }
    return words;
}

}  // namespace

Result<std::vector<ProjectedWord>> PlanCache::words(const Project& project, const WordFilter& wanted,
                                                    const ClipFilter& may_hold, const ProjectFacts& facts) {
    return look_up(project, wanted, may_hold, nullptr, facts);
}

Result<std::vector<ProjectedWord>> PlanCache::words_with_ids(const Project& project, const IdSet& ids,
                                                             const ProjectFacts& facts) {
    const detail::ChosenIds chosen(ids);
    return look_up(
        project, [&](const ProjectedWord& word) { return ids.contains(word.id); }, {}, &chosen, facts);
}

Result<std::vector<ProjectedWord>> PlanCache::look_up(const Project& project, const WordFilter& wanted,
                                                      const ClipFilter& may_hold, const detail::ChosenIds* chosen,
                                                      const ProjectFacts& facts) {
    // The first look-up after a compile reads packed clips in place (a request usually holds one, such as a cut of
    // chosen units). A request that looks up again reads records: for a look-up that may want a word of any clip,
    // those of every clip are made once for the rest of the request.
    const bool in_place = !std::exchange(m_looked_up, true);
    if (!may_hold && !in_place) unpack();
    const State* previous = m_state.get();
    if (previous != nullptr) {
        // Chosen ids are looked up clip by clip through the clips' indexes, the plan's clips as much as any.
        if (chosen == nullptr && previous->plan != nullptr && *previous->project == project)
            return wanted_words(previous->plan->words(), wanted);
        // A plan handed over is not put together again for a look-up: its clips are all kept. Where the cache
        // started from a project without a plan, the look-up compiles each clip and keeps it.
        if (sources_as_kept(*previous->project, project, facts)) {
            if (auto found = kept_words(project, *previous, m_fresh, wanted, may_hold, chosen, facts.valid, in_place))
                return found;
            // A failure is answered as the whole compile answers it, below.
        }
    }
    const std::shared_ptr<const RenderPlan> plan = TRY(compile(project));
    return wanted_words(plan->words(), wanted);
}

void PlanCache::start_from(std::shared_ptr<const Project> project) {
    m_state = std::make_shared<const State>(State{std::move(project), nullptr, {}, nullptr, nullptr});
    m_fresh.clear();
    m_looked_up = false;
}

const Project* PlanCache::kept_project() const { return m_state == nullptr ? nullptr : m_state->project.get(); }

RenderPlan PlanCache::hand_over(std::shared_ptr<const RenderPlan> plan) {
    if (m_apart && m_state != nullptr && m_state->plan == plan) {
        // The clips keep their shared pieces: the cache goes on without the plan, which can then move. A state no
        // other cache holds lets go of it in place, without a copy of its clips.
        if (m_state.use_count() == 1)
            m_state->plan.reset();
        else
            m_state = std::make_shared<const State>(
                State{m_state->project, nullptr, m_state->clips, m_state->passes, m_state->colors});
    }
    return take(std::move(plan));
}

void PlanCache::pack() {
    m_fresh.clear();  // only for the look-ups of one request
    m_looked_up = false;
    if (m_state == nullptr) return;
    if (m_state->plan == nullptr &&
        std::ranges::all_of(m_state->clips, [](const KeptClip& entry) { return entry.clip->units == nullptr; }))
        return;
    auto packed = std::make_shared<State>(State{m_state->project, nullptr, {}, m_state->passes, m_state->colors});
    packed->clips.reserve(m_state->clips.size());
    for (const auto& [id, clip] : m_state->clips) {
        if (clip->units == nullptr) {
            packed->clips.push_back({id, clip});
            continue;
        }
        auto frozen = std::make_shared<CompiledClip>(*clip);
        if (frozen->frozen == nullptr)
            frozen->frozen = std::make_shared<const FrozenUnits>(FrozenUnits::freeze(clip->units->records()));
        frozen->units = nullptr;
        packed->clips.push_back(kept_entry(std::move(frozen)));
    }
    m_state = std::move(packed);
}

void PlanCache::unpack() {
    if (m_state == nullptr ||
        std::ranges::none_of(m_state->clips, [](const KeptClip& entry) { return entry.clip->units == nullptr; }))
        return;
    auto unpacked =
        std::make_shared<State>(State{m_state->project, m_state->plan, {}, m_state->passes, m_state->colors});
    unpacked->clips.reserve(m_state->clips.size());
    for (const auto& [id, clip] : m_state->clips) {
        if (clip->units != nullptr) {
            unpacked->clips.push_back({id, clip});
            continue;
        }
        // The frozen form stays with the clip, and with its units, whose records are made when first read: packing
        // it again costs nothing while it is unchanged, and a plan holding these units prints them as copies of
        // what an earlier answer printed of the same form (a look-up that reads every clip, as a cut of chosen
        // units does, would otherwise have every clip of the next answer printed afresh from records).
        auto thawed = std::make_shared<CompiledClip>(*clip);
        thawed->units = std::make_shared<const PieceUnits>(clip->frozen);
        unpacked->clips.push_back(kept_entry(std::move(thawed)));
    }
    m_state = std::move(unpacked);
}

RenderPlan PlanCache::take(std::shared_ptr<const RenderPlan> plan) {
    // No one else can see the plan, and it was made as a changeable object: moving from it is safe.
    if (plan.use_count() == 1) return std::move(const_cast<RenderPlan&>(*plan));
    return *plan;
}

}  // namespace tessary::compile
