#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editcore/core/compile/plan_cache.hpp"
#include "editcore/core/error.hpp"
#include "editcore/core/model/project.hpp"
#include "editcore/core/request/request.hpp"
#include "editcore/core/session/history_entry.hpp"
#include "editcore/core/session/shared_parts.hpp"
#include "editcore/core/session/snapshot.hpp"
#include "editcore/core/time/media_time.hpp"

namespace tessary::edit {

// What a session remembers of an applied operation id: the fingerprint of its request and what is needed
// to give the identical answer again. The project is kept with its unchanged parts shared and the plan is
// compiled again on a replay (compiling is deterministic), so the record of a long session stays small.
struct OperationRecord {
    std::string fingerprint;  // SHA-256 of the canonical request text, 64 lowercase hexadecimal digits
    StoredProject project;
    bool can_undo = false;
    bool can_redo = false;
    std::optional<std::string> undo_action;
    std::optional<std::string> redo_action;

    // The snapshot the operation answered; the compiler's error only if the stored project no longer
    // compiles, which cannot happen for a project that compiled once.
    [[nodiscard]] Result<Snapshot> replay() const;
};

// One open project with its undo and redo history and the record of every operation id it applied: the
// only way a project changes. A plain value; a copy evolves on its own (what copies share is immutable).
// Calls on one session must not overlap; different sessions are independent.
class Session {
public:
    // Validates the project and starts with empty histories, no undo group and no operations; the
    // validation's first error otherwise. The revision is kept as it is.
    [[nodiscard]] static Result<Session> create(timeline::Project project);

    // Checks the request, answers a repeated operation id from its record, or runs the commands on a working
    // copy, keeps the history, advances the revision by one, compiles the plan and records the operation.
    // All or nothing: on any error the session is exactly as it was.
    [[nodiscard]] Result<Snapshot> apply(Request request);
    // The same, answering with the plan of the project the session then holds (read through project() or
    // shared_project()) instead of a snapshot: a session that keeps no history makes no copy of the project for
    // the answer. With a history it answers as apply does, the plan moved out of the snapshot.
    [[nodiscard]] Result<compile::RenderPlan> apply_answering_plan(Request request);

    // The current state with a freshly compiled plan, or the compiler's error; changes nothing.
    [[nodiscard]] Result<Snapshot> snapshot() const;

    // A session over the same project and with the same kept plan, but with empty histories, no undo group
    // and no operations: a scratch copy whose edits make a history of their own.
    [[nodiscard]] Session without_history() const;

    // What the session keeps between calls. By default the last plan it compiled, so that the next edit
    // recompiles only the clips it changes; with `pack` the same, packed when each call ends (about a tenth of
    // the plan's memory) and read from the packed form by the next one; with `forget` every call frees it when it ends,
    // so an idle session holds its project, history and operation record without a plan, and each call starts
    // from a whole compile. Answers are the same either way. Copies keep the setting.
    enum class PlanKeeping { keep, pack, forget };
    // Whether the session keeps its undo and redo history and the record of the operation ids it applied (the
    // default), or neither: a scratch session that only edits forward, whose edits cost no more as they add up.
    // Without them an undo finds nothing to undo, a repeated operation id is applied as a new request and answers
    // say nothing can be undone; turning them off lets go of what was kept. Copies keep the setting.
    void keep_history(bool keeps);
    void set_plan_keeping(PlanKeeping keeping) noexcept {
        m_plan_keeping = keeping;
        m_plans.set_keeps_pieces_apart(keeping != PlanKeeping::forget);
    }

    [[nodiscard]] const timeline::Project& project() const noexcept { return *m_project; }
    // The same project, shared: it stays whole while its holder keeps it, across later requests.
    [[nodiscard]] std::shared_ptr<const timeline::Project> shared_project() const noexcept { return m_project; }
    [[nodiscard]] const std::vector<HistoryEntry>& undo_stack() const noexcept { return m_undo; }
    [[nodiscard]] const std::vector<HistoryEntry>& redo_stack() const noexcept { return m_redo; }
    [[nodiscard]] const std::optional<std::string>& last_undo_group() const noexcept { return m_last_undo_group; }
    [[nodiscard]] const std::map<std::string, OperationRecord>& operations() const noexcept { return m_operations; }

private:
    explicit Session(timeline::Project project);

    // Lets a cache that keeps nothing start from the current project, known valid, so that a call compiles each
    // clip once however it finds its units; unpacks a packed one unless the session keeps it packed.
    void start_plans() const;
    // What a call leaves of the cache when it ends, answered or refused, as the plan keeping says.
    void end_plans() const;
    [[nodiscard]] Result<void> check_transcript_replacement(const timeline::Transcript& transcript) const;
    // With `copy_project` false (no history kept), the answer's project is left empty: the caller reads the session's.
    [[nodiscard]] Result<Snapshot> apply_request(Request request, bool copy_project = true);
    [[nodiscard]] Snapshot make_snapshot(timeline::Project project, compile::RenderPlan plan) const;
    // The plan for an answer, moved out of the cache when the session keeps none between calls.
    [[nodiscard]] compile::RenderPlan answer_plan(std::shared_ptr<const compile::RenderPlan> plan) const;
    void record(std::string operation_id, std::string fingerprint, const Snapshot& snapshot);

    // Always valid; shared with the plan cache, which keeps the project its plan was compiled from.
    std::shared_ptr<const timeline::Project> m_project;
    std::vector<HistoryEntry> m_undo;  // most recent last
    std::vector<HistoryEntry> m_redo;  // most recent last
    std::optional<std::string> m_last_undo_group;
    std::map<std::string, OperationRecord> m_operations;  // by operation id, byte order
    // The current project's clips and sources in shared form: what history entries and records share.
    SharedClips m_shared_clips;
    SharedLists m_shared_lists;
    std::shared_ptr<const Sources> m_shared_sources;
    // The length of every clip of m_project, measured when the session opened or by the checks of the commands
    // that made it (none when they did not): a request's first check of clip edits then measures only the clips
    // it changed.
    std::vector<time::MediaTime> m_clip_lengths;
    // The last plan compiled and what its clips were compiled from, so that an edit recompiles only what it
    // changed. Invisible in answers; a const snapshot may refresh it.
    mutable compile::PlanCache m_plans;
    PlanKeeping m_plan_keeping = PlanKeeping::keep;
    bool m_keeps_history = true;
};

}  // namespace tessary::edit
