/*
 * Applies requests to a project and answers with snapshots of the project and its render plan.
 * `apply_request` checks a request, replays a known operation, edits a working copy, compiles it
 * and only then replaces the session's project, its undo and redo stacks and its shared parts, so
 * a refused request leaves these as they were. The plan cache `m_plans` is shared by these paths,
 * and each call that compiles through it is bracketed by `start_plans` and `end_plans`.
 */
#include "editcore/core/session/session.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/try.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/edit/action_name.hpp"
#include "editcore/core/edit/apply_commands.hpp"
#include "editcore/core/model/durations.hpp"
#include "editcore/core/model/transcript_index.hpp"
#include "editcore/core/request/request_fingerprint.hpp"
#include "editcore/core/text/unicode.hpp"
#include "editcore/core/time/media_time.hpp"
#include "editcore/core/validate/field_rules.hpp"
#include "editcore/core/validate/validate_project.hpp"

namespace tessary::edit {
namespace {

constexpr std::size_t kMaxCommands = 128;
// Tied to the reader's limit: the reader keeps one command more than this, so a longer list still
// arrives too long and is refused.
constexpr std::size_t kMaxRelinks = kMaxRequestCommands;
// Counted in Unicode scalars, not bytes, so a name of 40 accented letters is allowed although it
// takes more than 40 bytes in UTF-8.
constexpr std::size_t kMaxActionNameScalars = 40;

// The length of every clip as the check of clip edits measures it; none when one of them cannot be measured.
std::vector<time::MediaTime> clip_lengths(const timeline::Project& project) {
    const timeline::TranscriptIndex transcripts(project.transcripts);
    std::vector<time::MediaTime> lengths;
    lengths.reserve(project.main.size());
    for (const timeline::MainSegment& clip : project.main) {
        auto length = time::kept_duration(clip, transcripts);
        // A partial list would no longer line up with the clips by index, so one failure drops the
        // whole list.
        if (!length) return {};
        lengths.push_back(*length);
    }
    return lengths;
}

Result<void> check_action_name(std::string_view name) {
    const std::size_t length = text::scalar_count(name);
    if (length < 1 || length > kMaxActionNameScalars || text::trim_white_space(name) != name ||
        text::has_control_character(name))
        return fail("invalid_request",
                    "An actionName needs 1 to 40 characters without control characters or edge spaces");
    return ok();
}

// True for 129 to 10,000 relinks of distinct assets, which run as one batch.
bool is_large_relink_batch(const std::vector<Command>& commands) {
    // Up to 128 commands this is false even if they are all relinks; they then run one by one like
    // other commands.
    if (commands.size() <= kMaxCommands || commands.size() > kMaxRelinks) return false;
    std::set<std::string_view> assets;
    for (const Command& command : commands) {
        const auto* relink = std::get_if<Command::RelinkAsset>(&command.value);
        // A repeated asset or any other command makes the list an ordinary one, which is then
        // refused for having more than 128 commands.
        if (relink == nullptr || !assets.insert(relink->asset_id).second) return false;
    }
    return true;
}

enum class RequestKind { undo, redo, metadata, authored };

}  // namespace

// Rebuilds the answer given at the time: the stored project with its own undo and redo flags, even
// if the session has moved on since. The plan is not stored but compiled again, so a replay can be
// slow or fail.
Result<Snapshot> OperationRecord::replay() const {
    timeline::Project project = this->project.unpack();
    compile::RenderPlan plan = TRY(compile::compile(project));
    return Snapshot{std::move(project), std::move(plan), can_undo, can_redo, undo_action, redo_action};
}

// Takes the project unchecked; `create` validates it first. The other initialisers read
// `*m_project`, so that member must be declared before theirs.
Session::Session(timeline::Project project)
    : m_project(std::make_shared<const timeline::Project>(std::move(project))),
      m_shared_clips(share_clips(m_project->main, {})),
      m_shared_lists(SharedLists::share(*m_project, {})),
      m_shared_sources(share_sources(*m_project, nullptr, SourcesKnownUnchanged::no)),
      m_clip_lengths(clip_lengths(*m_project)) {
    set_plan_keeping(PlanKeeping::keep);
}

Result<Session> Session::create(timeline::Project project) {
    TRY_VOID(validate::validate_project(project));
    return Session(std::move(project));
}

// Makes the cache ready for compiling, starting from the session's project if it keeps none, as
// after it was forgotten.
void Session::start_plans() const {
    if (m_plans.kept_project() == nullptr) m_plans.start_from(m_project);
    // A packed cache is read as it is: a call makes records only of the clips it reads.
    if (m_plan_keeping != PlanKeeping::pack) m_plans.unpack();
}

// Leaves the cache in the state the keeping mode asks for between calls; with `keep` it stays as
// it is.
void Session::end_plans() const {
    if (m_plan_keeping == PlanKeeping::forget) m_plans = {};
    if (m_plan_keeping == PlanKeeping::pack) m_plans.pack();
}

Result<Snapshot> Session::snapshot() const {
    start_plans();
    // The sources count as unchanged only when the cache keeps this very project object; an equal
    // copy does not qualify.
    auto plan =
        m_plans.compile(m_project, {.valid = true, .sources_as_kept = m_plans.kept_project() == m_project.get()});
    // Written out rather than with TRY, because the cache must be put back in its resting state on
    // failure too.
    if (!plan) {
        end_plans();
        return std::unexpected(std::move(plan).error());
    }
    Snapshot snapshot = make_snapshot(*m_project, answer_plan(std::move(*plan)));
    end_plans();
    return snapshot;
}

// Switching either way forgets undo, redo and recorded operations, so a retry of an earlier
// request is no longer recognised. Setting the same value again keeps everything.
void Session::keep_history(bool keeps) {
    if (keeps == m_keeps_history) return;
    m_keeps_history = keeps;
    m_undo.clear();
    m_redo.clear();
    m_operations.clear();
    // The shared forms are what history entries and records share: made again when they are kept again.
    m_shared_clips = keeps ? share_clips(m_project->main, {}) : SharedClips{};
    m_shared_lists = keeps ? SharedLists::share(*m_project, {}) : SharedLists{};
    m_shared_sources = keeps ? share_sources(*m_project, nullptr, SourcesKnownUnchanged::no) : nullptr;
}

// The copy starts with empty stacks and no recorded operations but has the same `m_keeps_history`,
// so it records new steps if this session does. This session is not changed.
Session Session::without_history() const {
    Session fresh(*this);
    fresh.m_undo.clear();
    fresh.m_redo.clear();
    fresh.m_last_undo_group.reset();
    fresh.m_operations.clear();
    return fresh;
}

compile::RenderPlan Session::answer_plan(std::shared_ptr<const compile::RenderPlan> plan) const {
    if (m_plan_keeping == PlanKeeping::forget) {
        // The cache goes first, so it is no longer an owner of the plan when the plan is taken.
        m_plans = {};
        return compile::PlanCache::take(std::move(plan));
    }
    // The cache keeps the clips' pieces apart: the plan moves into the answer.
    return m_plans.hand_over(std::move(plan));
}

// The flags and names come from the stacks as they stand now, so a caller that changes the stacks
// must do so before calling this.
Snapshot Session::make_snapshot(timeline::Project project, compile::RenderPlan plan) const {
    Snapshot snapshot{std::move(project), std::move(plan), !m_undo.empty(), !m_redo.empty(), {}, {}};
    if (!m_undo.empty()) snapshot.undo_action = m_undo.back().action_name;
    if (!m_redo.empty()) snapshot.redo_action = m_redo.back().action_name;
    return snapshot;
}

Result<void> Session::check_transcript_replacement(const timeline::Transcript& transcript) const {
    const timeline::Transcript* current = m_project->current_transcript(transcript.asset_id);
    // A first transcript, or one with the id of the current one, leaves the ids named in history
    // valid.
    if (current == nullptr || current->id == transcript.id) return ok();
    // Undo brings back wording and source edits but not transcripts, so an entry naming the
    // replaced one would restore edits that point to nothing.
    const auto refers = [&](const HistoryEntry& entry) { return entry.refers_to_transcript(current->id); };
    if (std::ranges::any_of(m_undo, refers) || std::ranges::any_of(m_redo, refers))
        return fail("transcript_has_edits",
                    "Replacing this transcript would invalidate wording or source edits in undo history");
    return ok();
}

// Stores the project against the shared parts, so those must already match the snapshot for the
// most to be shared.
void Session::record(std::string operation_id, std::string fingerprint, const Snapshot& snapshot) {
    if (!m_keeps_history) return;
    OperationRecord record{
        std::move(fingerprint), store_project(snapshot.project, m_shared_clips, m_shared_lists, m_shared_sources),
        snapshot.can_undo,      snapshot.can_redo,
        snapshot.undo_action,   snapshot.redo_action};
    m_operations.insert_or_assign(std::move(operation_id), std::move(record));
}

Result<Snapshot> Session::apply(Request request) {
    start_plans();
    Result<Snapshot> answer = apply_request(std::move(request));
    end_plans();  // also after a refused request
    return answer;
}

// Passes false so that the project may be left out of the snapshot; only the plan is returned.
Result<compile::RenderPlan> Session::apply_answering_plan(Request request) {
    start_plans();
    Result<Snapshot> answer = apply_request(std::move(request), false);
    end_plans();  // also after a refused request
    if (!answer) return std::unexpected(std::move(answer).error());
    return std::move(answer->render_plan);
}

Result<Snapshot> Session::apply_request(Request request, bool copy_project) {
    if (request.project_id != m_project->id)
        return fail("wrong_project", "Request projectId does not match this session");
    TRY_VOID(validate::check_id(request.operation_id));
    if (request.undo_group) TRY_VOID(validate::check_id(*request.undo_group));
    if (request.action_name) TRY_VOID(check_action_name(*request.action_name));
    TRY_VOID(validate::check_safe_integer(request.expected_revision, "Expected revision"));

    const std::vector<Command>& commands = request.commands;
    const bool large_relink_batch = is_large_relink_batch(commands);
    if (commands.empty() || (commands.size() > kMaxCommands && !large_relink_batch))
        return fail("invalid_request", "A request needs 1 to 128 commands, or up to 10000 distinct-asset relinks");

    // Made before anything is moved out of the request, and also refuses a request whose canonical
    // text is too long.
    std::string fingerprint = TRY(request_fingerprint(request));
    // Must come before the revision check. A request that expected revision 3 and was applied left
    // the session at 4, so its retry would otherwise be refused as stale instead of replayed.
    if (const auto found = m_operations.find(request.operation_id); found != m_operations.end()) {
        if (found->second.fingerprint != fingerprint)
            return fail("operation_conflict", "Operation ID was already used for a different request");
        return found->second.replay();
    }

    if (request.expected_revision != m_project->revision)
        return fail("stale_revision", "Expected revision " + std::to_string(request.expected_revision) +
                                          ", current revision is " + std::to_string(m_project->revision));
    // The new revision is one higher, so a project already at the limit takes no more changes.
    if (m_project->revision >= static_cast<std::uint64_t>(time::kMaxSafeInteger))
        return fail("revision_overflow", "Project revision reached the safe-integer limit");

    // True for an empty list as well, but that was refused above.
    const bool all_metadata = std::ranges::all_of(commands, [](const Command& c) { return c.is_metadata(); });
    const bool any_metadata = std::ranges::any_of(commands, [](const Command& c) { return c.is_metadata(); });
    if (any_metadata && !all_metadata)
        return fail("invalid_request", "Metadata commands cannot be mixed with authored edits");
    if (commands.size() > 1 &&
        std::ranges::any_of(commands, [](const Command& c) { return c.holds<Command::AdoptExternal>(); }))
        return fail("invalid_request", "External adoption must be the only command");
    // Undo and redo count as such only when alone; in a longer list they go to the command run
    // like any other command.
    RequestKind kind = all_metadata ? RequestKind::metadata : RequestKind::authored;
    if (commands.size() == 1 && commands.front().holds<Command::Undo>()) kind = RequestKind::undo;
    if (commands.size() == 1 && commands.front().holds<Command::Redo>()) kind = RequestKind::redo;

    std::optional<HistoryEntry> captured;
    // The state before the edit, which becomes the undo or redo entry if the request succeeds.
    if (m_keeps_history) captured = HistoryEntry::capture(*m_project, m_shared_clips, m_shared_lists);
    // Edits go to this copy, so every return on failure below leaves the session's project
    // untouched.
    timeline::Project working = *m_project;
    compile::ProjectFacts known;           // of the working project, when its commands ran here
    std::vector<time::MediaTime> lengths;  // of its clips, when its commands' checks measured them
    if (kind == RequestKind::undo) {
        if (m_undo.empty()) return fail("nothing_to_undo", "No authored edit to undo");
        // The entry stays on the stack until the new project has compiled, so a failure does not
        // lose the step.
        m_undo.back().restore(working);
    } else if (kind == RequestKind::redo) {
        if (m_redo.empty()) return fail("nothing_to_redo", "No authored edit to redo");
        m_redo.back().restore(working);
    } else if (large_relink_batch) {
        // `known` and `lengths` keep their empty defaults here, as they do for undo and redo, so
        // nothing is claimed about the new project.
        TRY_VOID(apply_relink_batch(working, commands));
    } else {
        // The session's project is valid, and the cache's kept project when it is that one.
        CommandRun run(working, m_plans, {.valid = true, .sources_as_kept = m_plans.kept_project() == m_project.get()},
                       m_clip_lengths);
        // Commands run in order on the same working copy, and the first failure discards what the
        // earlier ones did.
        for (const Command& command : commands) {
            if (const auto* attach = std::get_if<Command::AttachTranscript>(&command.value))
                TRY_VOID(check_transcript_replacement(attach->transcript));
            TRY_VOID(run.apply(command));
        }
        run.finish();
        known = run.known();
        lengths = run.take_lengths();
    }

    // Compared before the revision is raised, or the two would always differ. Undo, redo and
    // metadata requests skip this and raise the revision even when nothing else changed.
    if (kind == RequestKind::authored && working == *m_project) {
        // Nothing changed: no revision, no undo step, but the id is recorded so a retry replays.
        Snapshot snapshot = TRY(this->snapshot());
        record(std::move(request.operation_id), std::move(fingerprint), snapshot);
        return snapshot;
    }

    // The revision is a safe integer (checked above) and no rule reads it otherwise: what is known holds.
    working.revision = request.expected_revision + 1;
    auto next = std::make_shared<const timeline::Project>(std::move(working));
    std::shared_ptr<const compile::RenderPlan> plan = TRY(m_plans.compile(next, known));

    // From here on nothing fails: the session's fields change only now.
    switch (kind) {
    case RequestKind::undo:  // only with a history
        // The name moves with the step: undoing "Tidy" puts the present state on the redo stack as
        // "Tidy", so redo is offered under the same name.
        captured->action_name = std::move(m_undo.back().action_name);
        m_undo.pop_back();
        m_redo.push_back(std::move(*captured));
        m_last_undo_group.reset();
        break;
    case RequestKind::redo:
        captured->action_name = std::move(m_redo.back().action_name);
        m_redo.pop_back();
        m_undo.push_back(std::move(*captured));
        m_last_undo_group.reset();
        break;
    case RequestKind::metadata: m_last_undo_group.reset(); break;
    case RequestKind::authored: {
        // Requests in a row with the same group share one undo step. Three with group "g" push
        // only the state before the first, so one undo takes back all three. An undo, a redo or a
        // metadata request in between ends the group.
        const bool extends_step =
            request.undo_group && m_last_undo_group == request.undo_group && m_redo.empty() && !m_undo.empty();
        if (!extends_step && captured) {
            // The default name is worked out from the project before the edit, so this must stay
            // above the replacement of `m_project`.
            captured->action_name =
                request.action_name ? *request.action_name : std::string(default_action_name(commands, *m_project));
            m_undo.push_back(std::move(*captured));
        }
        m_redo.clear();
        // A request without a group clears the remembered one, so the next request starts its own
        // step.
        m_last_undo_group = request.undo_group;
        break;
    }
    }

    // Undo and redo restore authored fields only, so the sources can be shared again without
    // comparing them.
    const SourcesKnownUnchanged sources_unchanged =
        kind == RequestKind::undo || kind == RequestKind::redo ? SourcesKnownUnchanged::yes : SourcesKnownUnchanged::no;
    m_project = std::move(next);
    m_clip_lengths = std::move(lengths);
    if (m_keeps_history) {
        // Sharing against the previous parts lets unchanged clips and lists be held once across
        // history entries and records.
        m_shared_clips = share_clips(m_project->main, m_shared_clips);
        m_shared_lists = SharedLists::share(*m_project, m_shared_lists);
        m_shared_sources = share_sources(*m_project, std::move(m_shared_sources), sources_unchanged);
    }

    // Without a history nothing is recorded, so a caller reading the session's own project needs no copy of it.
    Snapshot snapshot =
        make_snapshot(copy_project || m_keeps_history ? *m_project : timeline::Project{}, answer_plan(std::move(plan)));
    // Recorded last, so that a replay reports the undo and redo state that followed this request.
    record(std::move(request.operation_id), std::move(fingerprint), snapshot);
    return snapshot;
}

}  // namespace tessary::edit
