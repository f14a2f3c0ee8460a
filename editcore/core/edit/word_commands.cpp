/*
 * Carries out the edits a user makes through the transcript: cutting and restoring words, moving
 * pause edges, and correcting or resetting wording. Cuts and corrections first turn ids into
 * projected words of the compiled plan, by atom id through resolve_selection or by unit id through
 * the plan cache. Both kinds of cut then meet in apply_cut_units, which writes omissions and pause
 * edits into the clips. Corrections live in the project and not in a clip, so those commands
 * return no changed clips. Restoring, pause edges and resets work on the project directly and need
 * no plan.
 */
#include "editcore/core/edit/word_commands.hpp"

#include <algorithm>
#include <cassert>
#include <map>
#include <unordered_set>
#include <utility>

#include "base/try.hpp"
#include "editcore/core/digest/derive_id.hpp"
#include "editcore/core/edit/placement_lookup.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/order/orderings.hpp"
#include "editcore/core/validate/field_rules.hpp"

namespace tessary::edit {
namespace {

using compile::ProjectedWord;
using time::MediaTime;
using time::TimeRange;
using namespace timeline;

// More ids than this in one selection are refused before anything is compiled.
constexpr std::size_t kMaxSelection = 100'000;
// Counted in distinct transcript atoms, not in selected ids: one selected id can bring in a unit
// that covers several atoms.
constexpr std::size_t kMaxCorrectionAtoms = 24;

// The ids as a set of the kind the caller asks (ordered, or hashed where it is only asked whether it holds an
// id), or none when one repeats.
template <class Set = std::set<std::string_view>> std::optional<Set> distinct(const IdList& ids) {
    // The default set stores string views, so the ids must outlive it.
    Set set;
    // std::set has no reserve, so the test at compile time lets one template serve ordered and
    // hashed sets.
    if constexpr (requires { set.reserve(ids.size()); }) set.reserve(ids.size());
    for (const std::string_view id : ids) {
        if (!set.insert(id).second) return std::nullopt;
    }
    return set;
}

std::unexpected<CoreError> invalid_selection(const char* message) { return fail("invalid_selection", message); }
std::unexpected<CoreError> invalid_correction(const char* message) { return fail("invalid_correction", message); }

// One common atom is enough. A correction of w1 and w2 counts as overlapping a selection of w2
// alone, and is then dropped as a whole.
bool shares_atom(const Correction& correction, const std::set<std::string_view>& atom_ids) {
    return std::ranges::any_of(correction.atom_ids, [&](std::string_view id) { return atom_ids.contains(id); });
}

// Collapses the unit to a zero-length range at the middle of what plays now, which may be less
// than the whole pause. A unit playing 3..7/2 has half length 1/4 and leaves 13/4..13/4.
Result<void> cut_pause(MainSegment& clip, const ProjectedWord& unit) {
    MediaTime half = TRY(MediaTime::div(TRY(MediaTime::sub(unit.source.end, unit.source.start)), 2));
    MediaTime middle = TRY(MediaTime::add(unit.source.start, half));
    // Old edits go before the new one is added; the other way round, the new edit would match this
    // test and vanish too.
    std::erase_if(clip.pauses, [&](const PauseEdit& edit) {
        return edit.transcript_id == unit.transcript_id &&
               std::ranges::find(unit.atom_ids, edit.atom_id) != unit.atom_ids.end();
    });
    clip.pauses.push_back(PauseEdit{unit.transcript_id, unit.atom_ids.front(), TimeRange{middle, middle}});
    return ok();
}

// Appends the omission of one cut word; the caller sorts the clip's omissions once all are in.
void cut_word(MainSegment& clip, const ProjectedWord& unit) {
    // The id is built from the clip, transcript, atoms and source range and from nothing else, so
    // cutting the same word again after a restore yields the same id.
    std::string id = derive_id("cut", {clip.id, unit.transcript_id, joined_atom_ids(unit.atom_ids),
                                       unit.source.start.fraction_text(), unit.source.end.fraction_text()});
    clip.omissions.push_back(Omission{std::move(id), unit.source, unit.transcript_id, unit.atom_ids});
}

// Every unit is a whole word of the first unit's clip and transcript, and nothing between two neighbours
// was cut: their gap is the same in source time as on the reel.
Result<void> check_one_passage(std::span<const ProjectedWord> units) {
    // Needs at least one unit; resolve_selection never succeeds with an empty list.
    const ProjectedWord& first = units.front();
    for (const ProjectedWord& unit : units) {
        if (unit.kind != AtomKind::word || unit.partial || unit.segment_id != first.segment_id ||
            unit.transcript_id != first.transcript_id)
            return invalid_correction("Correct only complete words in one uninterrupted source passage");
    }
    // Runs after the clip check, since gaps can be compared only inside one clip. With words at
    // source 1..2 and 3..4 and the second between them cut, the source gap is 1 but the reel gap
    // is 0, so the correction is refused.
    for (std::size_t i = 1; i < units.size(); ++i) {
        MediaTime source_gap = TRY(MediaTime::sub(units[i].source.start, units[i - 1].source.end));
        MediaTime reel_gap = TRY(MediaTime::sub(units[i].timeline.start, units[i - 1].timeline.end));
        if (source_gap != reel_gap) return invalid_correction("A correction cannot cross a media cut");
    }
    return ok();
}

// The pointer leads into project.transcripts and holds until that vector changes; it is null for
// an unknown id.
const Transcript* find_transcript(const Project& project, std::string_view transcript_id) {
    auto found = std::ranges::find(project.transcripts, transcript_id, &Transcript::id);
    return found == project.transcripts.end() ? nullptr : &*found;
}

}  // namespace

// Filters the plan's words down to the occurrence, counts how often each selected atom is shown,
// and notes the positions of the units that show one. The counts settle the unknown and ambiguous
// cases, the positions settle whether the run is unbroken. The order of the ids passed in has no
// effect on the result.
Result<std::vector<ProjectedWord>> resolve_selection(const Project& project, compile::PlanCache& plans,
                                                     std::string_view occurrence_id, const IdList& atom_ids,
                                                     const compile::ProjectFacts& known) {
    // Tested before the set is built and the plan is asked for, so an oversized request costs next
    // to nothing.
    if (atom_ids.empty() || atom_ids.size() > kMaxSelection) return invalid_selection("Select at least one timed unit");
    std::optional<std::set<std::string_view>> selected = distinct(atom_ids);
    if (!selected) return invalid_selection("Duplicate selected atom IDs");
    // A word carries the occurrence of its clip.
    const std::vector<ProjectedWord> occurrence = TRY(plans.words(
        project, [&](const ProjectedWord& unit) { return unit.occurrence_id == occurrence_id; },
        [&](const MainSegment& clip) { return clip.occurrence_id == occurrence_id; }, known));

    std::vector<const ProjectedWord*> units;
    units.reserve(occurrence.size());
    for (const ProjectedWord& unit : occurrence) units.push_back(&unit);
    // Starting each atom at zero makes those that no unit shows stand out after the loop.
    std::map<std::string_view, std::size_t> shown;
    for (std::string_view id : *selected) shown.emplace(id, 0);
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < units.size(); ++position) {
        bool shows_selected = false;
        // A unit is chosen whole when any one of its atoms is selected, so picking w2 also picks
        // up w1 if a correction shows both as one unit. The flag keeps such a unit from being
        // listed twice.
        for (const std::string& atom_id : units[position]->atom_ids) {
            if (auto count = shown.find(atom_id); count != shown.end()) {
                ++count->second;
                shows_selected = true;
            }
        }
        if (shows_selected) positions.push_back(position);
    }
    if (std::ranges::any_of(shown, [](const auto& entry) { return entry.second == 0; }))
        return fail("unknown_atom", "Selected atom is not visible in this occurrence");
    // A word split between two clips of the occurrence is counted once in each, and an atom id
    // alone cannot say which fragment is meant.
    if (std::ranges::any_of(shown, [](const auto& entry) { return entry.second > 1; }))
        return fail("ambiguous_selection",
                    "An atom has multiple displayed fragments; use cut_units with their visible unit IDs");
    if (positions.empty()) return invalid_selection("No retained units selected");
    // Positions rise and do not repeat, so they form a run exactly when the span from first to
    // last equals their count. Positions 2 and 4 span 3 places but number 2, so they are refused.
    if (positions.back() - positions.front() + 1 != positions.size())
        return invalid_selection("Select a contiguous visible range, including its pause units");

    // Copies the units out, because the pointers lead into a vector local to this function.
    std::vector<ProjectedWord> result;
    result.reserve(positions.size());
    for (std::size_t position : positions) result.push_back(*units[position]);
    return result;
}

Result<ChangedClips> apply_cut_units(std::vector<MainSegment>& main, std::span<const ProjectedWord> units) {
    // One stable sort of old and new omissions together orders them exactly as sorting after every
    // insertion would, at the cost of one sort per clip instead of one per cut word.
    std::set<std::size_t> cut_clips;
    // An ordered set gives the ascending list without repeats that ChangedClips promises. The
    // indices stay right because no clip is added to or removed from main here.
    std::set<std::size_t> changed;
    // The size of main stands for no clip found yet, and testing for it first keeps main[index] in
    // bounds.
    std::size_t index = main.size();
    for (const ProjectedWord& unit : units) {
        // Units come clip by clip: the clip of the unit before is the likely one.
        if (index == main.size() || main[index].id != unit.segment_id)
            index = TRY(find_clip_index(main, unit.segment_id));
        // Pauses count as a change as well, but only clips with a new omission go into cut_clips
        // and get sorted.
        changed.insert(index);
        if (unit.kind == AtomKind::pause) {
            TRY_VOID(cut_pause(main[index], unit));
        } else {
            cut_word(main[index], unit);
            cut_clips.insert(index);
        }
    }
    for (std::size_t index : cut_clips) std::ranges::stable_sort(main[index].omissions, order::omission_source_start);
    return ChangedClips(changed.begin(), changed.end());
}

// Walks the transcript rather than the set, which is what fixes the order. Ids the transcript
// lacks are left out without an error, so a caller that cares must compare sizes.
std::vector<std::string> collect_transcript_atoms(const Transcript& transcript,
                                                  const std::set<std::string_view>& atom_ids) {
    std::vector<std::string> collected;
    for (const Atom& atom : transcript.atoms) {
        if (atom_ids.contains(atom.id)) collected.push_back(atom.id);
    }
    return collected;
}

// Addresses units by their own ids, so it can cut one fragment of a split word, and the units need
// not be neighbours.
Result<ChangedClips> execute(Project& project, const Command::CutUnits& command, compile::PlanCache& plans,
                             const compile::ProjectFacts& known) {
    if (command.unit_ids.empty() || command.unit_ids.size() > kMaxSelection)
        return invalid_selection("Select between one and 100000 visible timed units");
    const std::optional<compile::PlanCache::IdSet> selected = distinct<compile::PlanCache::IdSet>(command.unit_ids);
    if (!selected) return invalid_selection("Duplicate selected unit IDs");
    std::vector<ProjectedWord> units = TRY(plans.words_with_ids(project, *selected, known));
    // Ids are distinct by now, so fewer units than ids means that at least one was not found. The
    // test comes before the first cut.
    if (units.size() < command.unit_ids.size())
        return fail("unknown_unit", "A selected timed unit is not visible in the current project");
    return apply_cut_units(project.main, units);
}

// Unlike the cut by unit ids, this takes atom ids within one occurrence and needs an unbroken run.
Result<ChangedClips> execute(Project& project, const Command::CutWords& command, compile::PlanCache& plans,
                             const compile::ProjectFacts& known) {
    std::vector<ProjectedWord> units =
        TRY(resolve_selection(project, plans, command.occurrence_id, command.atom_ids, known));
    return apply_cut_units(project.main, units);
}

Result<ChangedClips> execute(Project& project, const Command::RestoreCut& command) {
    std::size_t index = TRY(find_clip_index(project.main, command.segment_id));
    std::vector<Omission>& omissions = project.main[index].omissions;
    auto found = std::ranges::find(omissions, command.cut_id, &Omission::id);
    // Only the named clip is searched; an id that belongs to another clip's omission is reported
    // as unknown.
    if (found == omissions.end()) return fail("unknown_cut", "This clip has no omission with that ID");
    // Erasing keeps the order of the rest, so the omissions need no new sort.
    omissions.erase(found);
    return ChangedClips{index};
}

Result<ChangedClips> execute(Project& project, const Command::SetPauseEdge& command) {
    std::size_t index = TRY(find_clip_index(project.main, command.segment_id));
    MainSegment& clip = project.main[index];
    const Atom* atom = TRY(find_pause_atom(project.transcripts, clip.asset_id, command.transcript_id, command.atom_id));
    // The limits come from the clip's original source, not its present one, and from the whole
    // pause, not its edited part. That is why a shortened pause can be lengthened again.
    std::optional<TimeRange> domain = TimeRange::intersection(atom->range, clip.original_source);
    if (!domain) return fail("unknown_pause", "Pause does not intersect this clip");
    auto same_pause = [&](const PauseEdit& edit) {
        return edit.transcript_id == command.transcript_id && edit.atom_id == command.atom_id;
    };
    auto existing = std::ranges::find_if(clip.pauses, same_pause);
    // Starts from the earlier edit if there is one, so the edge that is not named keeps its place.
    // For a pause 3..5 without an edit, moving the right edge to 4 retains 3..4.
    TimeRange retained = existing != clip.pauses.end() ? existing->retained : *domain;
    if (command.edge == PauseEdge::left)
        retained.start = command.at;
    else
        retained.end = command.at;
    // Equal edges are allowed and leave an empty pause, such as 5..5. With 4..4 retained, moving
    // the left edge to 9/2 would put it past the right one and is refused.
    if (retained.end < retained.start || retained.start < domain->start || domain->end < retained.end)
        return fail("invalid_pause_edge", "Pause edges must remain ordered within the original pause source");
    // Ends the use of the iterator found above; the range was copied out of it, so the erase
    // cannot disturb it.
    std::erase_if(clip.pauses, same_pause);
    clip.pauses.push_back(PauseEdit{command.transcript_id, command.atom_id, retained});
    return ChangedClips{index};
}

// Replaces the wording of a run of whole words. All checks come before the first change to the
// corrections, so a refused command leaves them alone.
Result<void> execute(Project& project, const Command::CorrectWords& command, compile::PlanCache& plans,
                     const compile::ProjectFacts& known) {
    TRY_VOID(validate::check_replacement(command.text));
    std::vector<ProjectedWord> units =
        TRY(resolve_selection(project, plans, command.occurrence_id, command.atom_ids, known));
    TRY_VOID(check_one_passage(units));

    const std::string& transcript_id = units.front().transcript_id;
    const Transcript* transcript = find_transcript(project, transcript_id);
    assert(transcript != nullptr && "a compiled unit names a transcript of the project");
    std::set<std::string_view> atom_set;
    // The set holds views into the strings of units, which must therefore stay untouched until the
    // function is done. Taking all atoms of each unit widens the selection to whole units.
    for (const ProjectedWord& unit : units) atom_set.insert(unit.atom_ids.begin(), unit.atom_ids.end());
    // Transcript order makes the id below independent of the selection order: w2, w1 and w1, w2
    // give the same correction.
    std::vector<std::string> atom_ids = collect_transcript_atoms(*transcript, atom_set);
    if (atom_ids.size() > kMaxCorrectionAtoms)
        return invalid_correction("A correction may cover at most 24 original atoms");

    // Overlapping corrections are removed before the new one goes in, so an atom selected here
    // ends up under the new correction alone.
    std::erase_if(project.corrections, [&](const Correction& correction) {
        return correction.transcript_id == transcript_id && shares_atom(correction, atom_set);
    });
    // Must come before atom_ids is moved into the correction.
    std::string id = derive_id("correction", {transcript_id, joined_atom_ids(atom_ids)});
    project.corrections.push_back(Correction{std::move(id), transcript_id, std::move(atom_ids), command.text});
    return ok();
}

Result<void> execute(Project& project, const Command::ResetWords& command) {
    const Transcript* transcript = find_transcript(project, command.transcript_id);
    if (transcript == nullptr) return fail("unknown_transcript", "Transcript does not exist");
    // Repeated ids collapse in the set, so here they are accepted, unlike in a cut or a
    // correction.
    std::set<std::string_view> atom_set(command.atom_ids.begin(), command.atom_ids.end());
    // A smaller count means that some id is not in the transcript; one bad id refuses the whole
    // command.
    if (atom_set.empty() || collect_transcript_atoms(*transcript, atom_set).size() != atom_set.size())
        return fail("unknown_atom", "Select existing transcript atoms to reset");
    // Finding no correction to remove is still a success, and the project then stays as it was.
    std::erase_if(project.corrections, [&](const Correction& correction) {
        return correction.transcript_id == command.transcript_id && shares_atom(correction, atom_set);
    });
    return ok();
}

}  // namespace tessary::edit
