#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/compile/render_plan.hpp"
#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/id_list.hpp"
#include "editcore/core/model/main_segment.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/model/transcript.hpp"

// The commands that edit a video through its transcript: cut and restore words, lengthen or shorten a
// pause, correct and revert the wording of words. Cutting and correcting select the timed units the user
// sees (the projected words of the compiled plan), so they compile the working project first.
namespace tessary::edit {

// The run of timed units of one occurrence that shows the selected atoms, in plan order. invalid_selection
// for no, too many (over 100,000) or repeated ids, a compile error, unknown_atom when an atom is not shown
// in the occurrence, ambiguous_selection when one is shown by several units, invalid_selection when the
// units are not consecutive (a pause between two selected words must be selected too). The project's plan
// comes from `plans`, told what `known` says of the project.
[[nodiscard]] Result<std::vector<compile::ProjectedWord>> resolve_selection(const timeline::Project& project,
                                                                            compile::PlanCache& plans,
                                                                            std::string_view occurrence_id,
                                                                            const IdList& atom_ids,
                                                                            const compile::ProjectFacts& known = {});

// The positions in `main` of the clips a command changed, ascending and without repeats: the commands that
// return them change nothing but those clips' omissions and pause edits.
using ChangedClips = std::vector<std::size_t>;

// Cuts each unit in the clip that plays it: a word becomes an omission with a derived id (the clip's
// omissions stay sorted by source start); a pause keeps an empty part at its midpoint, replacing earlier
// pause edits of its atoms. The clips it changed; unknown_placement when a unit's clip is missing,
// time_overflow.
[[nodiscard]] Result<ChangedClips> apply_cut_units(std::vector<timeline::MainSegment>& main,
                                                   std::span<const compile::ProjectedWord> units);

// The ids of the transcript's atoms that are in the set, in transcript order.
[[nodiscard]] std::vector<std::string> collect_transcript_atoms(const timeline::Transcript& transcript,
                                                                const std::set<std::string_view>& atom_ids);

// Commands that find their units in the plan take it from `plans`, told what `known` says of the project.
[[nodiscard]] Result<ChangedClips> execute(timeline::Project& project, const Command::CutUnits& command,
                                           compile::PlanCache& plans, const compile::ProjectFacts& known);
[[nodiscard]] Result<ChangedClips> execute(timeline::Project& project, const Command::CutWords& command,
                                           compile::PlanCache& plans, const compile::ProjectFacts& known);
[[nodiscard]] Result<ChangedClips> execute(timeline::Project& project, const Command::RestoreCut& command);
[[nodiscard]] Result<ChangedClips> execute(timeline::Project& project, const Command::SetPauseEdge& command);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::CorrectWords& command,
                                   compile::PlanCache& plans, const compile::ProjectFacts& known);
[[nodiscard]] Result<void> execute(timeline::Project& project, const Command::ResetWords& command);

}  // namespace tessary::edit
