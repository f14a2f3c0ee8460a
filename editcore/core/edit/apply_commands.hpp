#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/edit/command.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::edit {

// Runs one command on the working project in place, then raises `schemaVersion` to the level the project
// now needs (it never falls) and validates the whole project. Returns the command's error or the first
// validation error; on failure the project may be half-changed and must be discarded, so the caller runs a
// request on a copy. An attach_transcript of a transcript already present unchanged succeeds at once,
// without the schema and validation steps. undo and redo are refused here (invalid_command): they are
// history operations of a request of their own. The caller checks transcript replacement against the
// history before each attach_transcript. Commands that find their units in the plan take the project's plan
// from `plans`.
[[nodiscard]] Result<void> apply_commands(timeline::Project& project, const Command& command,
                                          compile::PlanCache& plans);
// The same with a cache of its own.
[[nodiscard]] Result<void> apply_commands(timeline::Project& project, const Command& command);

// Runs the commands of one request one after another on one working project, each as apply_commands runs it:
// the same projects, the same first error. What the commands before left known spares a command work whose
// answer is known already: that the project passed validation, that its sources are those of the plan cache's
// kept project, and, after a command that changed only the omissions and pause edits of some clips, every
// clip's length. Such a command is checked by the rules that read what it changed (validate::ClipEditsGate); a
// command that leaves the transcripts and assets of a valid project as they were skips the rules that read only
// those. Borrows the project and the cache, which nothing else may change while the run goes on.
class CommandRun {
public:
    // `known` says what holds of the project as it is now, and `lengths`, when given, the length of each of its
    // clips as an earlier run left them (take_lengths).
    CommandRun(timeline::Project& project, compile::PlanCache& plans, compile::ProjectFacts known = {},
               std::vector<time::MediaTime> lengths = {})
        : m_project(project), m_plans(plans), m_known(known), m_gate(std::move(lengths)) {}

    // apply_commands(project, command, plans). After a failure the project must be discarded with the run.
    [[nodiscard]] Result<void> apply(const Command& command);

    // What holds of the project now.
    [[nodiscard]] const compile::ProjectFacts& known() const noexcept { return m_known; }
    // The length of every clip of the project as the run leaves it, when its last command's check measured them
    // (none otherwise): a later run on the same project starts from them.
    [[nodiscard]] std::vector<time::MediaTime> take_lengths() noexcept { return m_gate.take_lengths(); }

    // To be called after the last command succeeded. Builds with assertions compare each command's check with the
    // whole check, on a long project for a sample of the commands only; this compares the project the run ends
    // with, when the sample left it out.
    void finish() const;

private:
    timeline::Project& m_project;
    compile::PlanCache& m_plans;
    compile::ProjectFacts m_known;
    validate::ClipEditsGate m_gate;
    std::size_t m_applied = 0;                      // commands run so far
    [[maybe_unused]] bool m_last_compared = false;  // the last command's check was compared with the whole one
};

// The pure form: the commands in order on a copy of `project`; the resulting project, or the first error
// (the input is never touched).
[[nodiscard]] Result<timeline::Project> apply_commands(timeline::Project project, std::span<const Command> commands);

// A large batch of relinks (the caller has checked 129 to 10,000 of them on distinct assets): relinks each
// asset through an index sorted by id, then validates once; no schema step. invalid_request when a command
// is not relink_asset, else the first relink or validation error. The project must be discarded on failure.
[[nodiscard]] Result<void> apply_relink_batch(timeline::Project& project, std::span<const Command> commands);

}  // namespace tessary::edit
