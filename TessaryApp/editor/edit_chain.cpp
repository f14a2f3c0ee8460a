#include "TessaryApp/editor/edit_chain.hpp"

#include <utility>

#include "TessaryApp/editor/edit_request.hpp"

namespace tessary::editor {

namespace {

using WeakState = std::weak_ptr<EditChain::State>;

// An edit that kept finding another commit before it: the store is as good as busy.
project::StoreError moved_on_error() {
    return project::StoreError{"project_busy", "Another edit is finishing. Try again."};
}

// An edit carried over a change the chain did not make that the edit core then refused: what it was made on is
// gone or changed. Failures of the folder or the disk keep their own sentence, which says what to do.
project::StoreError refused_after_outside_change(const project::StoreError& error) {
    static constexpr std::string_view kOwnSentence[] = {
        "file_error",     "write_uncertain",  "project_too_large", "read_only_folder", "disk_full",
        "missing_folder", "recovery_pending", "recovery_conflict", "invalid_recovery", "cancelled"};
    for (std::string_view code : kOwnSentence)
        if (error.code == code) return error;
    return project::StoreError{"stale_revision",
                               "The project changed outside this edit queue. Review it and repeat this edit.",
                               error.code + ": " + error.message};
}

// Runs `body` on the main queue once `previous` (when there is one) has finished: never inside the submission.
void after(MainQueue& main, const std::shared_ptr<Completion>& previous, std::function<void()> body) {
    auto start = [&main, body = std::move(body)]() mutable { main.post(std::move(body)); };
    if (previous)
        previous->whenDone(std::move(start));
    else
        start();
}

// The attempts of one regular edit. Each step runs on the main thread; the task keeps itself alive through the
// callbacks it hands to the store and the timers.
class EditTask : public std::enable_shared_from_this<EditTask> {
public:
    EditTask(WeakState state, EditSubmission submission, std::shared_ptr<Completion> own)
        : m_state(std::move(state)), m_edit(std::move(submission)), m_own(std::move(own)) {}

    void run() {
        auto state = m_state.lock();
        if (!state) return end(false);
        if (!state->host.currentStore || state->host.currentStore() != m_edit.store) {
            // Another project was opened or the project closed: the edit ends without a message.
            return finish(*state, false);
        }
        attempt();
    }

private:
    // Builds the request against the newest snapshot the chain knows the store committed (the one the user saw
    // when it knows none) and sends it in one job with the check for an outside edit; the store applies it only
    // when that snapshot is still its committed one.
    void attempt() {
        auto state = m_state.lock();
        if (!state) return end(false);
        SnapshotPtr base = state->committedBy(m_edit.store);
        send(*state, base ? std::move(base) : m_edit.plannedOn);
    }

    void send(EditChain::State& state, SnapshotPtr base) {
        // A snapshot the store has left may have no other holder.
        if (state.host.release && m_current && m_current != base) state.host.release(std::move(m_current));
        m_current = std::move(base);
        std::string request;
        if (m_current) {
            auto built = buildRequest(state);
            if (!built) return report(state, built.error());
            request = std::move(*built);
        }
        m_edit.store->synchronizeAndApply(
            m_current, std::move(request),
            [self = shared_from_this()](project::Result<EditorStore::Synchronized> result) {
                self->answered(std::move(result));
            },
            [self = shared_from_this()](const SnapshotPtr& durable) { self->durable(durable); },
            [self = shared_from_this()](const SnapshotPtr& ahead) { self->ahead(ahead); });
    }

    [[nodiscard]] project::Result<std::string> buildRequest(EditChain::State& state) {
        const model::Project& planned = m_edit.plannedOn ? m_edit.plannedOn->project : m_current->project;
        auto built = m_edit.build(m_edit.rebase ? planned : m_current->project);
        if (!built) return std::unexpected(built.error());
        std::vector<model::CommandDictionary> commands;
        commands.reserve(built->size());
        for (const model::CommandDictionary& command : *built) {
            auto safe = jsonSafeCommand(command);
            if (!safe) return std::unexpected(safe.error());
            commands.push_back(std::move(*safe));
        }
        // The same snapshot object is the same project: nothing landed in between.
        m_outside = false;
        if (m_edit.rebase && m_edit.plannedOn != m_current) {
            auto rebased = state.localEdits.rebase(std::move(commands), planned, m_current->project);
            if (!rebased) return std::unexpected(rebased.error());
            commands = std::move(rebased->commands);
            m_outside = rebased->outside;
        }
        if (m_edit.check) {
            auto checked = m_edit.check(commands, *m_current);
            if (!checked) return std::unexpected(checked.error());
        }
        return encodeCommandBatch(commands, m_current->project, m_edit.undoGroup, m_edit.actionName);
    }

    // Not saved yet: the window may prepare its views for it beside the journal's writing, never show it.
    void ahead(const SnapshotPtr& snapshot) {
        auto state = m_state.lock();
        if (!state || !state->host.prepare) return;
        m_ahead = snapshot;
        state->host.prepare(snapshot);
    }

    // The edit survives a crash from here on: every view shows it while the store writes its last files, and
    // the next edit is built on it (should those files fail, the store's next job finishes them from the journal
    // onto this snapshot).
    void durable(const SnapshotPtr& snapshot) {
        auto state = m_state.lock();
        if (!state) return;
        state->committed(m_edit.store, snapshot);
        show(*state, snapshot);
    }

    void show(EditChain::State& state, const SnapshotPtr& result) {
        if (result == m_shown) return;
        m_shown = result;
        if (state.host.show) state.host.show(result);
        state.shown(m_current->project, result);
    }

    void answered(project::Result<EditorStore::Synchronized> result) {
        auto state = m_state.lock();
        if (!state) return end(false);
        // An edit told ahead that never became durable is not shown: what was prepared for it goes.
        if (SnapshotPtr told = std::exchange(m_ahead, nullptr); told && told != m_shown && state->host.prepare)
            state->host.prepare(nullptr);
        if (!result) return retryOrReport(*state, result.error());
        state->committed(m_edit.store, result->snapshot);
        // An outside edit of project.json taken in shows at once, whatever becomes of this edit.
        if (result->adopted && state->host.show) state->host.show(result->snapshot);
        if (!result->applied) {
            // Another commit came first (an outside edit, an agent's, background work): the edit is built anew
            // against it, at once, carried over it, and the edit core judges whether it still applies.
            if (m_moves++ >= EditChain::kAttempts) return report(*state, moved_on_error());
            return send(*state, std::move(result->snapshot));
        }
        applied(*state, std::move(result->snapshot));
    }

    void applied(EditChain::State& state, SnapshotPtr result) {
        show(state, result);
        if (state.host.applied) state.host.applied(m_current, result);
        if (state.host.clearEditError) state.host.clearEditError(m_edit.errorStatus);
        finish(state, true);
    }

    void retryOrReport(EditChain::State& state, const project::StoreError& error) {
        if (m_outside && !isRetryableEditError(error)) return report(state, refused_after_outside_change(error));
        if (m_attempt < EditChain::kAttempts && isRetryableEditError(error)) {
            ++m_attempt;
            m_timer = state.timers->start(EditChain::kRetryPause, [self = shared_from_this()] {
                self->m_timer.reset();
                if (self->m_state.expired()) return self->end(false);
                self->attempt();
            });
            return;
        }
        report(state, error);
    }

    void report(EditChain::State& state, const project::StoreError& error) {
        state.editFailures += 1;
        if (state.host.reportFailure) state.host.reportFailure(error);
        finish(state, false);
    }

    void finish(EditChain::State& state, bool success) {
        state.finishOne();
        end(success);
    }

    void end(bool success) {
        if (auto completion = std::exchange(m_edit.completion, nullptr)) completion(success);
        m_own->finish();
        // The snapshots before this edit are usually held by nothing else now.
        if (auto state = m_state.lock(); state && state->host.release) {
            state->host.release(std::exchange(m_current, nullptr));
            state->host.release(std::exchange(m_edit.plannedOn, nullptr));
        }
    }

    WeakState m_state;
    EditSubmission m_edit;
    std::shared_ptr<Completion> m_own;
    SnapshotPtr m_current;  // the snapshot the request is built against
    SnapshotPtr m_shown;    // the applied edit, shown once it was durable
    SnapshotPtr m_ahead;    // the applied edit told ahead of its journal
    int m_attempt = 1;
    int m_moves = 0;
    bool m_outside = false;  // the request was carried over a change the chain did not make
    std::unique_ptr<Timers::Token> m_timer;
};

// The attempts of one planned edit: as an edit task, but planned against the current snapshot every time and
// answering its caller instead of showing a failure.
class PlannedTask : public std::enable_shared_from_this<PlannedTask> {
public:
    PlannedTask(WeakState state, std::shared_ptr<EditorStore> store, EditChain::Planner planner,
                EditChain::RequestDone done, std::shared_ptr<Completion> own, EditChain::OnStale stale)
        : m_state(std::move(state)),
          m_store(std::move(store)),
          m_planner(std::move(planner)),
          m_done(std::move(done)),
          m_own(std::move(own)),
          m_stale(stale) {}

    void run() {
        auto state = m_state.lock();
        if (!state) return fail(project::StoreError{"no_project", "No project is open."});
        if (!state->host.currentStore || state->host.currentStore() != m_store) {
            state->finishOne();
            return fail(project::StoreError{"other_project", "Another project is open now."});
        }
        attempt();
    }

private:
    // As an edit task: planned against the newest snapshot the chain knows the store committed, sent in one job
    // with the check for an outside edit, and planned anew against whatever the store answers instead.
    void attempt() {
        auto state = m_state.lock();
        if (!state) return fail(project::StoreError{"no_project", "No project is open."});
        send(*state, state->committedBy(m_store));
    }

    void send(EditChain::State& state, SnapshotPtr base) {
        m_before = std::move(base);
        std::string request;
        if (m_before) {
            auto planned = m_planner(*m_before);
            if (!planned) return retryOrFail(state, planned.error());
            request = std::move(*planned);
        }
        // A planned edit's caller acts on the answer once its files are written: nothing is shown before.
        m_store->synchronizeAndApply(m_before, std::move(request),
                                     [self = shared_from_this()](project::Result<EditorStore::Synchronized> result) {
                                         self->answered(std::move(result));
                                     },
                                     {}, {});
    }

    void answered(project::Result<EditorStore::Synchronized> result) {
        auto state = m_state.lock();
        if (!state) return fail(project::StoreError{"no_project", "No project is open."});
        if (!result) return retryOrFail(*state, result.error());
        state->committed(m_store, result->snapshot);
        if (!result->applied) {
            // An outside edit taken in is shown and planned against, as any other commit that came first.
            if (result->adopted && state->host.show) state->host.show(result->snapshot);
            if (m_moves++ >= EditChain::kAttempts) return retryOrFail(*state, moved_on_error());
            return send(*state, std::move(result->snapshot));
        }
        SnapshotPtr after = std::move(result->snapshot);
        if (state->host.show) state->host.show(after);
        state->shown(m_before->project, after);
        state->finishOne();
        end(EditChain::AppliedRequest{m_before, std::move(after), std::move(result->receipt), result->replayed});
    }

    void retryOrFail(EditChain::State& state, const project::StoreError& error) {
        const bool retried = m_stale == EditChain::OnStale::planAgain || error.code != "stale_revision";
        if (m_attempt < EditChain::kAttempts && retried && isRetryableEditError(error)) {
            ++m_attempt;
            m_timer = state.timers->start(EditChain::kRetryPause, [self = shared_from_this()] {
                self->m_timer.reset();
                self->attempt();
            });
            return;
        }
        state.finishOne();
        end(std::unexpected(error));
    }

    void fail(project::StoreError error) { end(std::unexpected(std::move(error))); }

    void end(project::Result<EditChain::AppliedRequest> result) {
        if (auto done = std::exchange(m_done, nullptr)) done(std::move(result));
        m_own->finish();
    }

    WeakState m_state;
    std::shared_ptr<EditorStore> m_store;
    EditChain::Planner m_planner;
    EditChain::RequestDone m_done;
    std::shared_ptr<Completion> m_own;
    EditChain::OnStale m_stale;
    SnapshotPtr m_before;
    int m_attempt = 1;
    int m_moves = 0;
    std::unique_ptr<Timers::Token> m_timer;
};

}  // namespace

EditSubmission::Builder EditSubmission::fixed(std::vector<model::CommandDictionary> commands) {
    return [commands = std::move(commands)](
               const model::Project&) -> project::Result<std::vector<model::CommandDictionary>> { return commands; };
}

SnapshotPtr EditChain::State::committedBy(const std::shared_ptr<EditorStore>& store) const {
    return store && knownStore.lock() == store ? known.lock() : nullptr;
}

void EditChain::State::committed(const std::shared_ptr<EditorStore>& store, const SnapshotPtr& snapshot) {
    knownStore = store;
    known = snapshot;
}

void EditChain::State::shown(const model::Project& before, const SnapshotPtr& after) {
    // An edit still queued behind this one can need the record, and so can one made on a view that does not show
    // this edit yet; a view that took it in at once needs none.
    if (localEdits.pending > 1 || (viewer && viewer() != after)) localEdits.recordCommit(before, after->project);
}

void EditChain::State::finishOne() {
    // The view may not show the last edits yet: their records stay for an edit made on what it shows.
    const SnapshotPtr newest = known.lock();
    localEdits.finishOne(viewer && newest && viewer() != newest ? LocalEditQueue::Records::keepRecent
                                                                : LocalEditQueue::Records::clear);
}

EditChain::EditChain(EditHost host, MainQueue& main, Timers& timers) : m_state(std::make_shared<State>()) {
    m_state->host = std::move(host);
    m_state->main = &main;
    m_state->timers = &timers;
}

EditChain::~EditChain() = default;

std::pair<std::shared_ptr<Completion>, std::shared_ptr<Completion>> EditChain::extend() {
    auto own = std::make_shared<Completion>();
    auto previous = std::exchange(m_state->tail, own);
    return {std::move(previous), std::move(own)};
}

void EditChain::submit(EditSubmission submission) {
    // Made on the newest commit the chain knows: no record of an earlier one can be needed any more.
    if (m_state->localEdits.pending == 0 && submission.plannedOn &&
        submission.plannedOn == m_state->committedBy(submission.store))
        m_state->localEdits.clear();
    m_state->localEdits.pending += 1;
    m_state->submittedEdits += 1;
    auto [previous, own] = extend();
    auto task = std::make_shared<EditTask>(m_state, std::move(submission), std::move(own));
    after(*m_state->main, previous, [task] { task->run(); });
}

void EditChain::then(std::function<void(std::function<void()> done)> step) {
    auto [previous, own] = extend();
    after(*m_state->main, previous, [step = std::move(step), own] { step([own] { own->finish(); }); });
}

void EditChain::applyPlanned(std::shared_ptr<EditorStore> store, Planner planner, PlannedDone done) {
    planned(std::move(store), std::move(planner), OnStale::planAgain,
            [done = std::move(done)](project::Result<AppliedRequest> applied) {
                if (!applied) return done(std::unexpected(std::move(applied).error()));
                done(std::pair{std::move(applied->before), std::move(applied->after)});
            });
}

void EditChain::applyRequest(std::shared_ptr<EditorStore> store, std::string request, RequestDone done) {
    planned(
        std::move(store),
        [request = std::move(request)](const model::Snapshot&) -> project::Result<std::string> { return request; },
        OnStale::refuse, std::move(done));
}

void EditChain::planned(std::shared_ptr<EditorStore> store, Planner planner, OnStale stale, RequestDone done) {
    m_state->localEdits.pending += 1;
    m_state->submittedEdits += 1;
    auto [previous, own] = extend();
    auto task = std::make_shared<PlannedTask>(m_state, std::move(store), std::move(planner), std::move(done),
                                              std::move(own), stale);
    after(*m_state->main, previous, [task] { task->run(); });
}

}  // namespace tessary::editor
