/*
 * Checks the open project's source files and relinks those that moved, passing the work between
 * the main queue and two worker threads. A request starts on the main queue, its blocking reads
 * run as a job on a worker, and the result is posted back before the shared state is touched.
 * Posted work holds that state weakly, so it finds nothing to change once the watch is gone.
 * Results are dropped when the open store is no longer the one they began with. Relinks run as
 * store tasks and commit through the edit chain.
 */
#include "TessaryApp/editor/source_watch.hpp"

#include <stop_token>
#include <utility>

#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/source_checks.hpp"
#include "TessaryMedia/composition/media_composition.hpp"
#include "TessaryProject/import/import_plan.hpp"
#include "TessaryProject/operation_receipt.hpp"
#include "TessaryProject/source_relinker.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

namespace {

// A stop that ends when either the task's own stop or the worker's is requested.
class EitherStop {
public:
    // Both callbacks capture this, so the object has to stay where it was built; it lives on the
    // stack of the job that uses it. If a token is already stopped, its callback runs inside this
    // constructor and the joint token starts out stopped.
    EitherStop(std::stop_token task, std::stop_token worker)
        : m_task(task, [this] { m_joint.request_stop(); }), m_worker(worker, [this] { m_joint.request_stop(); }) {}
    [[nodiscard]] std::stop_token token() const { return m_joint.get_token(); }

private:
    // Declared before the callbacks because they use it: it must exist when they are registered
    // and outlive them when they are removed.
    std::stop_source m_joint;
    std::stop_callback<std::function<void()>> m_task;
    std::stop_callback<std::function<void()>> m_worker;
};

// A running check or search; cancel() stops it.
struct SourceTask {
    std::stop_source stop;
};

}  // namespace

// Used on the main queue. Jobs and posted closures keep a weak pointer to it and lock it again
// after each hop, since the watch may have ended in between.
struct SourceWatch::State {
    State(MainQueue& main, EditChain& edits, StoreTasks& tasks, Host host)
        : main(main), edits(edits), tasks(tasks), host(std::move(host)) {}

    MainQueue& main;
    EditChain& edits;
    StoreTasks& tasks;
    Host host;
    // Borrowed from the watch, which owns the executors. Both become null in shutDown(), and
    // posted work tests them before it submits another job.
    platform::SerialExecutor* checks = nullptr;
    platform::SerialExecutor* search = nullptr;
    // The pointer doubles as the identity of the running check: a late answer compares its own
    // task with this one to learn whether it still counts.
    std::shared_ptr<SourceTask> checking;
    std::shared_ptr<const media::MediaComposition> pending;  // a check asked for while one ran
    std::shared_ptr<SourceTask> reconnecting;

    [[nodiscard]] std::shared_ptr<ProjectEditorStore> store() const { return host.store ? host.store() : nullptr; }
};

namespace {

using WeakSources = std::weak_ptr<SourceWatch::State>;

// One search for moved sources and what committing them gave so far.
struct ReconnectRun {
    std::shared_ptr<SourceTask> task;
    std::shared_ptr<ProjectEditorStore> store;
    fs::path directory;
    std::vector<std::pair<model::Asset, fs::path>> found;
    // Index in found of the next source to commit; it equals found.size() when all have had their
    // turn.
    std::size_t next = 0;
    std::vector<model::Asset> relinked;
    SnapshotPtr latest;
    std::function<void(const SourceWatch::Reconnected&)> done;
};

// The relink_asset of one source, planned against the store's project when its turn in the chain comes.
EditChain::Planner relink_planner(model::CommandDictionary command) {
    return [command = std::move(command)](const model::Snapshot& current) {
        return encodeCommandBatch({command}, current.project, std::nullopt, std::nullopt);
    };
}

// Hands the services the sources relinked (jobs waiting for them resume), then ends the task.
void reconcile_then(const std::shared_ptr<ProjectServices>& services, std::function<void()> then) {
    // Without services there is nothing to wait for, so the continuation runs at once, inside this
    // call.
    if (!services) return then();
    services->reconcile([then = std::move(then)](project::Result<void> reconciled) {
        (void)reconciled;  // jobs that cannot resume report through their own statuses
        then();
    });
}

// Declared ahead because the two functions call each other: the end of a check starts the pending
// one.
void start_check(const std::shared_ptr<SourceWatch::State>& state,
                 std::shared_ptr<const media::MediaComposition> composition);

// Ends a check on the main queue. A cancelled check has already been taken out of the state, so
// its late end returns here and neither clears a newer check nor starts that one's pending
// composition.
void end_source_check(const WeakSources& weak, const std::shared_ptr<SourceTask>& task) {
    auto state = weak.lock();
    if (!state || state->checking != task) return;
    state->checking.reset();
    // The slot is emptied before the next check starts, so that the same composition is not
    // started again when that check ends.
    if (auto pending = std::exchange(state->pending, nullptr)) start_check(state, std::move(pending));
}

// A failing check takes four hops: validation on the checks thread, the newest snapshot fetched on
// the main queue, a scan of that snapshot on the checks thread, then the report on the main queue.
// The check counts as running through all of them, and every early exit goes through
// end_source_check so that a pending composition gets its turn.
void start_check(const std::shared_ptr<SourceWatch::State>& state,
                 std::shared_ptr<const media::MediaComposition> composition) {
    if (!state->checks) return;
    auto task = std::make_shared<SourceTask>();
    state->checking = task;
    WeakSources weak = state;
    MainQueue& main = state->main;
    (void)state->checks->submit([weak, &main, task, composition](std::stop_token worker) {
        const EitherStop stop(task->stop.get_token(), worker);
        media::MediaResult<void> valid = composition->validateSourceIdentities(stop.token());
        // A stopped validation may come back as an error that says nothing about the sources, so a
        // requested stop ends the check just as success does.
        if (valid || stop.token().stop_requested()) return main.post([weak, task] { end_source_check(weak, task); });
        main.post([weak, &main, task, composition, error = std::move(valid).error()] {
            auto state = weak.lock();
            // The host is asked again here because the project may have closed or the watch shut
            // down while the files were read.
            auto store = state && state->checks ? state->store() : nullptr;
            SnapshotPtr snapshot = store && state->host.snapshot ? state->host.snapshot() : nullptr;
            if (!store || !snapshot || task->stop.stop_requested()) return end_source_check(weak, task);
            (void)state->checks->submit([weak, &main, task, composition, error, store, snapshot](std::stop_token) {
                // The task's own stop is enough for the scan: shutDown() goes through cancel(),
                // which requests it before the thread is joined.
                auto found = findUnavailableSources(*snapshot, store->directory(), task->stop.get_token());
                main.post([weak, task, composition, error, store, found = std::move(found)]() mutable {
                    auto state = weak.lock();
                    // The closure keeps the store alive, so its address cannot be reused by a
                    // newer store and comparing pointers tells the projects apart.
                    const bool current = state && !task->stop.stop_requested() && state->store() == store;
                    if (current && state->host.unavailable)
                        state->host.unavailable(SourceWatch::Problem{composition,
                                                                     OperationError{error.code, error.message, {}},
                                                                     error.assetID, std::move(found)});
                    // Comes after the host was told: a check() made from within that callback
                    // still finds this one running, waits as pending and starts here.
                    end_source_check(weak, task);
                });
            });
        });
    });
}

// Works as a loop spread over the main queue: each call commits one source, and the commit's
// callback calls again. With two files found, the calls see next at 0, 1 and 2, and the third one
// reports and ends the task. A stop between two commits leaves the earlier ones in place, without
// a report.
void commit_reconnected(const WeakSources& weak, std::shared_ptr<ReconnectRun> run, StoreTasks::Finish finish) {
    auto state = weak.lock();
    // Another project is being installed (it waits for this task), or the watch is gone: nothing more is committed
    // or said.
    if (!state || run->task->stop.stop_requested()) {
        if (state && state->reconnecting == run->task) state->reconnecting.reset();
        return finish(std::nullopt);
    }
    if (run->next < run->found.size()) {
        // One relink_asset per source, each its own commit, planned against the store's current project.
        const model::Asset asset = run->found[run->next].first;
        const fs::path file = run->found[run->next].second;
        // Advanced before the commit is handed over, so the callback's call takes the following
        // source even when this one failed.
        ++run->next;
        state->edits.applyPlanned(
            run->store,
            relink_planner(relink_command(asset.id, project::import_locator(file, run->directory),
                                          asset.contentHash.value_or(""))),
            [weak, run, asset,
             finish = std::move(finish)](project::Result<std::pair<SnapshotPtr, SnapshotPtr>> applied) mutable {
                // A failed relink is logged and left out of the report; the remaining sources
                // still get their turn.
                if (applied) {
                    run->relinked.push_back(asset);
                    run->latest = applied->second;
                    recovery_log().info("Reconnected a moved source automatically");
                } else {
                    const std::string& code = applied.error().code;
                    recovery_log().info("Automatic reconnect failed: " + (code.empty() ? std::string("system") : code));
                }
                commit_reconnected(weak, run, std::move(finish));
            });
        return;
    }
    // Clears the running search before finishing the task, so whoever waits for the task finds
    // isReconnecting() false. The identity test leaves another run's entry alone.
    auto end = [weak, run, finish] {
        if (auto state = weak.lock(); state && state->reconnecting == run->task) state->reconnecting.reset();
        finish(std::nullopt);
    };
    if (run->relinked.empty() || state->store() != run->store) return end();
    // The search still counts as running during this callback, so a reconnectMoved() called from
    // it does nothing. The task stays open until the services have reconciled.
    if (run->done) run->done(SourceWatch::Reconnected{run->relinked, run->latest});
    reconcile_then(state->host.services ? state->host.services() : nullptr, std::move(end));
}

}  // namespace

SourceWatch::SourceWatch(MainQueue& main, EditChain& edits, StoreTasks& tasks, Host host)
    : m_state(std::make_shared<State>(main, edits, tasks, std::move(host))) {
    // The executors come from member initializers, so they already exist when this body runs.
    m_state->checks = m_checks.get();
    m_state->search = m_search.get();
}

SourceWatch::~SourceWatch() { shutDown(); }

// The order matters: stops are requested first so that running jobs can end early, the borrowed
// pointers are cleared so that posted work submits nothing more, and then the threads are joined.
// A second call, such as the destructor's after an explicit one, finds nothing left to do.
void SourceWatch::shutDown() {
    cancel();
    m_state->checks = nullptr;
    m_state->search = nullptr;
    m_checks.reset();
    m_search.reset();
}

// Stands apart from the check and its task: isChecking() does not show it and cancel() does not
// stop it, only the worker's own stop does. The callback is not called when there is no store or
// snapshot, or when another project is open by the time the scan ends.
void SourceWatch::findUnavailable(SnapshotPtr snapshot, std::function<void(std::vector<model::Asset>)> found) {
    auto store = m_state->store();
    if (!store || !snapshot || !m_checks) return;
    WeakSources weak = m_state;
    MainQueue& main = m_state->main;
    (void)m_checks->submit(
        [weak, &main, store, snapshot = std::move(snapshot), found = std::move(found)](std::stop_token stop) mutable {
            auto unavailable = findUnavailableSources(*snapshot, store->directory(), stop);
            main.post([weak, store, found = std::move(found), unavailable = std::move(unavailable)]() mutable {
                auto state = weak.lock();
                if (state && state->store() == store) found(std::move(unavailable));
            });
        });
}

// A tick during a check is skipped, not queued, because a later tick asks again for whatever is
// playing then.
void SourceWatch::tick() {
    if (!m_playing || m_state->checking || !m_state->store()) return;
    if (auto composition = m_playing()) start_check(m_state, std::move(composition));
}

void SourceWatch::check(std::shared_ptr<const media::MediaComposition> composition) {
    if (!composition || !m_state->store()) return;
    if (m_state->checking) {
        // There is one slot, and the newest request wins: with A running, asking for B and then C
        // checks C after A and drops B.
        m_state->pending = std::move(composition);
        return;
    }
    start_check(m_state, std::move(composition));
}

bool SourceWatch::isChecking() const { return m_state->checking != nullptr; }

bool SourceWatch::isReconnecting() const { return m_state->reconnecting != nullptr; }

void SourceWatch::cancel() {
    if (m_state->checking) m_state->checking->stop.request_stop();
    // Forgotten at once, so a new check may start while the old job is still winding down. The
    // pending composition goes too, or it would belong to a project that is being left.
    m_state->checking.reset();
    m_state->pending.reset();
    // The search ends soon and says so itself: until then a switch of projects waits for its store task.
    if (m_state->reconnecting) m_state->reconnecting->stop.request_stop();
}

void SourceWatch::reconnectMoved(std::vector<model::Asset> candidates, std::function<void(const Reconnected&)> done) {
    auto store = m_state->store();
    if (m_state->reconnecting || !store || candidates.empty()) return;
    auto run = std::make_shared<ReconnectRun>();
    run->task = std::make_shared<SourceTask>();
    run->store = store;
    run->directory = store->directory();
    run->done = std::move(done);
    // Claimed here and not in the task, which starts after the current event; a second call before
    // that would otherwise begin another search.
    m_state->reconnecting = run->task;
    WeakSources weak = m_state;
    MainQueue& main = m_state->main;
    // A store task: switching projects and closing wait for its commits; it never reports a failure of its own.
    (void)m_state->tasks.start(OperationKind::locate, [weak, &main, run, candidates = std::move(candidates)](
                                                          StoreTasks::Finish finish) mutable {
        auto state = weak.lock();
        // cancel() or shutDown() may have run between the request and this start. The task must
        // still be finished, or a switch of projects would wait for it without end.
        if (!state || !state->search || run->task->stop.stop_requested()) {
            if (state && state->reconnecting == run->task) state->reconnecting.reset();
            return finish(std::nullopt);
        }
        (void)state->search->submit([weak, &main, run, candidates = std::move(candidates),
                                     finish = std::move(finish)](std::stop_token worker) mutable {
            const EitherStop stop(run->task->stop.get_token(), worker);
            for (const model::Asset& asset : candidates) {
                if (stop.token().stop_requested()) break;
                if (auto file = project::SourceRelinker::find(asset, run->directory, stop.token()))
                    run->found.emplace_back(asset, std::move(*file));
            }
            if (stop.token().stop_requested()) run->found.clear();  // a cancelled search finds nothing
            main.post([weak, run, finish = std::move(finish)]() mutable {
                commit_reconnected(weak, run, std::move(finish));
            });
        });
    });
}

// Hashes the chosen file on the search thread and commits when the digest equals the recorded
// hash. An asset without a recorded hash has nothing to compare with, so no task starts and done
// is not called.
void SourceWatch::relink(fs::path chosen, model::Asset asset, std::function<void(const SnapshotPtr&)> done) {
    auto store = m_state->store();
    if (!store || !asset.contentHash) return;
    WeakSources weak = m_state;
    MainQueue& main = m_state->main;
    (void)m_state->tasks.start(OperationKind::locate, [weak, &main, store, chosen = std::move(chosen),
                                                       asset = std::move(asset),
                                                       done = std::move(done)](StoreTasks::Finish finish) mutable {
        auto state = weak.lock();
        if (!state || !state->search || state->store() != store) return finish(std::nullopt);
        (void)state->search->submit([weak, &main, store, chosen, asset, done = std::move(done),
                                     finish = std::move(finish)](std::stop_token stop) mutable {
            project::Result<std::string> digest = project::fileHash(chosen, stop);
            main.post([weak, store, chosen, asset, done = std::move(done), finish = std::move(finish),
                       digest = std::move(digest)]() mutable {
                // Read failures go to the task before the project is compared; StoreTasks itself
                // withholds the report if its store has changed.
                if (!digest) return finish(std::move(digest).error());
                if (*digest != *asset.contentHash)
                    return finish(project::StoreError{
                        "different_source", "That file has different contents. Choose the exact original source."});
                auto state = weak.lock();
                // A closed or switched project ends the relink without a word.
                if (!state || state->store() != store) return finish(std::nullopt);
                state->edits.applyPlanned(
                    store,
                    relink_planner(relink_command(asset.id, project::import_locator(chosen, store->directory()),
                                                  *asset.contentHash)),
                    [weak, store, done = std::move(done),
                     finish = std::move(finish)](project::Result<std::pair<SnapshotPtr, SnapshotPtr>> applied) mutable {
                        if (!applied) {
                            // A busy project keeps the store's own error; other failures are
                            // replaced by one message that suggests trying again.
                            if (applied.error().code == "project_busy") return finish(std::move(applied).error());
                            return finish(project::StoreError{"relink_failed",
                                                              "That file couldn’t be reconnected. Try Locate again."});
                        }
                        auto state = weak.lock();
                        // Tested again because the commit took its own turn in the chain. The
                        // relink stays committed, but done is not told about a project that is no
                        // longer open.
                        if (!state || state->store() != store) return finish(std::nullopt);
                        if (done) done(applied->second);
                        reconcile_then(state->host.services ? state->host.services() : nullptr,
                                       [finish = std::move(finish)] { finish(std::nullopt); });
                    });
            });
        });
    });
}

}  // namespace tessary::editor
