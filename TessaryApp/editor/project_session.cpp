#include "TessaryApp/editor/project_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "TessaryApp/editor/agent_renderer.hpp"
#include "TessaryApp/editor/export_jobs.hpp"
#include "TessaryApp/editor/export_retry.hpp"
#include "TessaryProject/agent/agent_session.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/project_owner.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/speech/picture_model.hpp"
#include "TessaryProject/speech/speech_model_store.hpp"
#include "platform/serial_executor.hpp"
#include "project-model/edit_command.hpp"

namespace tessary::editor {

namespace fs = std::filesystem;

// The session's threads. Each runs one kind of work in order, never on the main queue.
struct ProjectSession::Workers {
    // Counts the project services still alive, so the threads their last jobs run on stop only after them.
    struct Gauge {
        Gauge(MainQueue& main) : main(main) {}
        MainQueue& main;
        std::mutex mutex;  // guards live and whenGone
        std::condition_variable changed;
        int live = 0;
        Done whenGone;  // posted to the main queue once live is back to 0
    };
    // Held by a project's services (inside their callbacks): its end means the services are gone.
    struct Mark {
        explicit Mark(std::shared_ptr<Gauge> gauge) : gauge(std::move(gauge)) {
            std::scoped_lock lock(this->gauge->mutex);
            ++this->gauge->live;
        }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;
        ~Mark() {
            Done gone;
            {
                std::scoped_lock lock(gauge->mutex);
                if (--gauge->live == 0) gone = std::move(gauge->whenGone);
            }
            gauge->changed.notify_all();
            if (gone) gauge->main.post(std::move(gone));
        }
        std::shared_ptr<Gauge> gauge;
    };

    explicit Workers(MainQueue& main) : gauge(std::make_shared<Gauge>(main)) {}

    std::shared_ptr<Gauge> gauge;
    // Agent endpoints stopped: a stop waits for the agents' requests in flight, never on the main queue.
    platform::SerialExecutor agents;
    // Ownership locks, then the store's opening: one project at a time, so the lock file never stalls anyone.
    platform::SerialExecutor opener;
    // Collect Assets: long copies beside the store, while edits keep reaching it.
    platform::SerialExecutor collector;
    // Compositions prepared and written, one export at a time; subject searches for them.
    platform::SerialExecutor exports;
    // Silence-aware Tighten Pauses plans, one at a time.
    platform::SerialExecutor planning;
    // Snapshots and services dropped off the main queue.
    platform::SerialExecutor release;
    // The services' calls that wait on the store (reconcile, cancel, retry). Last: every services' last holder
    // may be a job here, so it stops after the services are gone.
    platform::SerialExecutor calls;

    // Waits until no services made for this session are alive.
    void awaitServicesGone() {
        std::unique_lock lock(gauge->mutex);
        gauge->changed.wait(lock, [&] { return gauge->live == 0; });
    }
};

// Whether the session still exists, for answers posted to the main queue.
struct ProjectSession::Life {};

ProjectSession::ProjectSession(MainQueue& main, Timers& timers, Options options)
    : m_main(main),
      m_timers(timers),
      m_options(std::move(options)),
      m_life(std::make_shared<Life>()),
      m_workers(std::make_unique<Workers>(main)),
      m_edits(EditHost{
                  .currentStore = [this] { return std::static_pointer_cast<EditorStore>(m_store); },
                  .show = [this](const SnapshotPtr& snapshot) { deliver(snapshot); },
                  .reportFailure =
                      [this](const project::StoreError& error) {
                          notify([&](SessionObserver& observer) { observer.editFailed(error); });
                      },
                  .clearEditError =
                      [this](const std::optional<std::string>& status) {
                          notify([&](SessionObserver& observer) { observer.editErrorCleared(status); });
                      },
                  .applied =
                      [this](const SnapshotPtr& before, const SnapshotPtr& after) {
                          notify([&](SessionObserver& observer) { observer.editApplied(before, after); });
                      },
                  .release = [this](SnapshotPtr snapshot) { release(std::move(snapshot)); },
                  .prepare =
                      [this](const SnapshotPtr& snapshot) {
                          notify([&](SessionObserver& observer) { observer.editAhead(snapshot); });
                      },
              },
              main, timers),
      m_storeTasks(
          StoreTasks::Host{
              .currentStore = [this] { return std::static_pointer_cast<EditorStore>(m_store); },
              .report = [this](OperationKind kind, const OperationError& error) { reportFailure(kind, error); },
          },
          main),
      m_outsideEdits(main, timers, m_edits,
                     OutsideEdits::Host{
                         .takenIn =
                             [this](const SnapshotPtr& snapshot) {
                                 deliver(snapshot);
                                 notify([&](SessionObserver& observer) { observer.outsideEditTakenIn(snapshot); });
                             },
                         .refused =
                             [this](const project::StoreError& error) {
                                 notify([&](SessionObserver& observer) { observer.outsideEditRefused(error); });
                             },
                         .ticked = [this] { m_sources.tick(); },
                     }),
      m_sources(main, m_edits, m_storeTasks,
                SourceWatch::Host{
                    .store = [this] { return m_isClosing ? nullptr : m_store; },
                    .services = [this] { return m_services; },
                    .snapshot = [this] { return m_snapshot; },
                    .unavailable =
                        [this](const SourceWatch::Problem& problem) {
                            notify([&](SessionObserver& observer) { observer.sourcesUnavailable(problem); });
                        },
                }) {}

ProjectSession::~ProjectSession() {
    stopWatching();
    m_life.reset();
    m_agents.stopNow();
    m_services.reset();
    // Every writer ends before the lock goes, as in closing: the imports with the services, the collection and the
    // export with the workers, then whatever they and the edits left queued on the store. The store's jobs post
    // their answers to the main queue, which the driver ends after this session: once they have run, nothing of
    // this session posts there again.
    stopWorkers();
    if (m_store) m_store->actor().submit([](project::ProjectStore&, std::stop_token) {}).wait();
    if (m_owner) m_owner->close();
    m_store.reset();
}

void ProjectSession::subscribe(SessionObserver& observer) { m_observers.push_back(&observer); }

void ProjectSession::unsubscribe(SessionObserver& observer) { std::erase(m_observers, &observer); }

template <class Call> void ProjectSession::notify(Call call) {
    // A copy: an observer may unsubscribe while it is told.
    const std::vector<SessionObserver*> observers = m_observers;
    for (SessionObserver* observer : observers)
        if (std::ranges::find(m_observers, observer) != m_observers.end()) call(*observer);
}

void ProjectSession::reportFailure(OperationKind kind, const OperationError& error) {
    notify([&](SessionObserver& observer) { observer.operationFailed(kind, error); });
}

void ProjectSession::deliver(SnapshotPtr snapshot) {
    if (!snapshot) return;
    // An answer that overtook a newer one of the same project shows nothing.
    if (m_snapshot && m_snapshot->project.id == snapshot->project.id &&
        snapshot->project.revision < m_snapshot->project.revision)
        return;
    m_snapshot = snapshot;
    notify([&](SessionObserver& observer) { observer.snapshotChanged(snapshot); });
}

void ProjectSession::release(std::shared_ptr<const void> value) {
    if (!value) return;
    if (m_workers) (void)m_workers->release.submit([value = std::move(value)](std::stop_token) {});
}

// --- Opening, installing ---------------------------------------------------------------------------------------

void ProjectSession::open(fs::path folder, bool create, std::optional<std::string> title,
                          std::function<void(project::Result<std::optional<Opened>>)> done) {
    if (m_isClosing) return done(std::optional<Opened>());
    std::weak_ptr<Life> life = m_life;
    MainQueue& main = m_main;
    platform::SerialExecutor& opener = m_workers->opener;
    (void)opener.submit([this, life, &main, &opener, folder = std::move(folder), create, title = std::move(title),
                         library = m_options.coreLibrary, done = std::move(done)](std::stop_token) mutable {
        auto taken = project::ProjectOwner::acquire(folder, create);
        if (!taken) {
            main.post([done = std::move(done), error = std::move(taken).error()]() mutable {
                done(std::unexpected(std::move(error)));
            });
            return;
        }
        std::shared_ptr<project::ProjectOwner> owner = std::move(*taken);
        // The store opens on this same worker, after the lock, with the folder the owner resolved.
        ProjectEditorStore::open(
            opener, owner->directory(), create, std::move(title), std::move(library), main,
            [this, life, owner, done = std::move(done)](project::Result<ProjectEditorStore::Opened> opened) {
                if (!opened) {
                    owner->close();
                    return done(std::unexpected(std::move(opened).error()));
                }
                if (life.expired() || m_isClosing) {
                    owner->close();
                    return done(std::optional<Opened>());
                }
                done(std::optional(Opened{std::move(opened->store), owner, std::move(opened->snapshot)}));
            });
    });
}

std::shared_ptr<ProjectServices> ProjectSession::makeServices(const std::shared_ptr<ProjectEditorStore>& store) {
    // The callbacks arrive on the importer's thread: they only post, holding the session weakly, and act only
    // while that store is still the open one.
    std::weak_ptr<ProjectEditorStore> weakStore = store;
    std::weak_ptr<Life> life = m_life;
    auto current = [this, life, weakStore] {
        auto shown = weakStore.lock();
        return !life.expired() && shown && m_store == shown && !m_isClosing;
    };
    auto mark = std::make_shared<Workers::Mark>(m_workers->gauge);
    MainQueue& main = m_main;
    return std::make_shared<ProjectServices>(
        store, main, m_workers->calls,
        [this, &main, current, mark](const model::Snapshot& snapshot) {
            auto shared = std::make_shared<const model::Snapshot>(snapshot);
            (void)shared->mediaKey();  // made here, off the main queue, as the store's snapshots are
            main.post([this, current, shared] {
                if (current()) deliver(shared);
            });
        },
        [this, &main, current](const project::ImportStatus& status) {
            main.post([this, current, status] {
                if (current()) notify([&](SessionObserver& observer) { observer.importStatusChanged(status); });
            });
        },
        m_options.speech ? m_options.speech() : nullptr,
        [this, &main, current](const std::vector<project::LibraryItem>& items) {
            main.post([this, current, items] {
                if (current()) notify([&](SessionObserver& observer) { observer.libraryChanged(items); });
            });
        },
        m_options.pictureModel ? m_options.pictureModel()
                               : speech::PictureModelStore::searchModel(speech::PictureModelStore::offered(),
                                                                        speech::SpeechModelStore::current()));
}

void ProjectSession::startWatching() { m_outsideEdits.watch(m_store); }

void ProjectSession::stopWatching() {
    m_outsideEdits.stop();
    m_sources.cancel();
}

void ProjectSession::windDown(std::function<void()> then) {
    // No more outside-edit checks or source checks; the check running now ends first.
    stopWatching();
    std::weak_ptr<Life> life = m_life;
    // The agents' requests, the queued edits, then every running store operation, then the old project's imports
    // end.
    auto operations = [this, life, then = std::move(then)]() mutable {
        if (life.expired()) return;
        auto tasks = std::make_shared<std::vector<std::shared_ptr<Completion>>>(m_storeTasks.running());
        drainWriters(tasks, [this, life, then = std::move(then)]() mutable {
            if (life.expired()) return;
            if (!m_services) return then();
            m_services->windDown(std::move(then));
        });
    };
    auto agents = [this, life, operations = std::move(operations)]() mutable {
        if (life.expired()) return;
        stopAgentEndpoint([this, life, operations = std::move(operations)]() mutable {
            if (life.expired()) return;
            if (auto tail = m_edits.tail())
                tail->whenDone(std::move(operations));
            else
                operations();
        });
    };
    if (auto check = m_outsideEdits.running())
        check->whenDone(std::move(agents));
    else
        agents();
}

void ProjectSession::install(Opened opened, std::function<void()> atInstall, std::function<void(bool)> done) {
    if (m_isClosing) return done(false);
    std::shared_ptr<ProjectServices> services = makeServices(opened.store);
    std::weak_ptr<Life> life = m_life;
    windDown([this, life, opened = std::move(opened), services = std::move(services), atInstall = std::move(atInstall),
              done = std::move(done)]() mutable {
        if (life.expired()) return;
        if (m_isClosing) {
            release(std::move(services));
            return done(false);
        }
        finishInstall(std::move(opened), std::move(services), std::move(atInstall));
        done(true);
    });
}

void ProjectSession::finishInstall(Opened opened, std::shared_ptr<ProjectServices> services,
                                   std::function<void()> atInstall) {
    // From here on nothing suspends: no answer sees a half-installed project.
    if (m_owner) m_owner->close();
    m_owner = std::move(opened.owner);
    m_store = std::move(opened.store);
    m_directory = m_store->directory();
    release(std::exchange(m_services, std::move(services)));
    m_snapshot = std::move(opened.snapshot);
    startAgentEndpoint();
    if (atInstall) atInstall();
    startWatching();
    // Import jobs left from earlier sessions resume or are cleaned; jobs that cannot resume report through their
    // statuses, and a refused catalogue only leaves them queued.
    if (!m_options.resumeLeftoverImports) return;
    std::weak_ptr<Life> life = m_life;
    m_main.post([this, life, services = std::weak_ptr(m_services), store = m_store.get()] {
        if (life.expired() || m_services != services.lock() || m_store.get() != store || m_isClosing) return;
        m_services->reconcile([](project::Result<void> reconciled) { (void)reconciled; });
    });
}

void ProjectSession::startAgentEndpoint() {
    if (!m_options.agentEndpoint || !m_store || !m_services) return;
    std::weak_ptr<ProjectEditorStore> weakStore = m_store;
    std::weak_ptr<Life> life = m_life;
    MainQueue& main = m_main;
    agent::AgentSession::Project project;
    project.store = &m_store->actor();
    project.importer = &m_services->importer();
    project.library = &m_services->library();
    project.renderer = agentRenderer(m_store);
    // Called on the agents' request threads: only posts, and shows the state only while that project is open.
    project.onChange = [this, life, weakStore, &main](const agent::SharedSnapshot& snapshot) {
        (void)snapshot->mediaKey();  // made here, off the main queue, as the store's snapshots are
        main.post([this, life, weakStore, snapshot] {
            auto shown = weakStore.lock();
            if (!life.expired() && shown && m_store == shown && !m_isClosing) deliver(snapshot);
        });
    };
    // An agent's edit takes its turn in the one edit chain, as the window's and the command line's do.
    project.applyEdit = [this, life, weakStore, &main](std::string request, std::stop_token stop) {
        return applyAgentEdit(life, weakStore, main, std::move(request), stop);
    };
    if (auto started = m_agents.start(std::move(project), m_owner, m_store->directory()); !started) {
        // The window works on without agents; the reason goes to the log and to the observers.
        std::fprintf(stderr, "Tessary: the project's agent endpoint did not start: %s\n",
                     started.error().log_line().c_str());
        notify([&](SessionObserver& observer) { observer.agentEndpointFailed(started.error()); });
    }
}

project::Result<std::pair<SnapshotPtr, project::StoreResult>> ProjectSession::applyAgentEdit(
    std::weak_ptr<Life> life, std::weak_ptr<ProjectEditorStore> weakStore, MainQueue& main, std::string request,
    std::stop_token stop) {
    using Answer = project::Result<std::pair<SnapshotPtr, project::StoreResult>>;
    struct Waiting {
        std::mutex mutex;  // guards answer
        std::condition_variable_any ready;
        std::optional<Answer> answer;
    };
    auto waiting = std::make_shared<Waiting>();
    auto give = [waiting](Answer answer) {
        {
            std::scoped_lock lock(waiting->mutex);
            waiting->answer = std::move(answer);
        }
        waiting->ready.notify_all();
    };
    main.post([this, life, weakStore, request = std::move(request), give]() mutable {
        auto store = weakStore.lock();
        if (life.expired() || !store || m_store != store || m_isClosing)
            return give(std::unexpected(project::StoreError{"no_project", "No project is open."}));
        m_edits.applyRequest(store, std::move(request), [give](project::Result<EditChain::AppliedRequest> applied) {
            if (!applied) return give(std::unexpected(std::move(applied).error()));
            give(std::pair{
                std::move(applied->before),
                project::StoreResult{std::move(applied->after), std::move(applied->receipt), applied->replayed}});
        });
    });
    // Stopped (the endpoint closing, the request cancelled): the edit may still land in its turn, and a repeat
    // with the same operation id is then answered as a replay.
    std::unique_lock lock(waiting->mutex);
    if (!waiting->ready.wait(lock, stop, [&] { return waiting->answer.has_value(); }))
        return std::unexpected(project::cancelled_error());
    return std::move(*waiting->answer);
}

void ProjectSession::publishAgentServers(std::shared_ptr<agent::ServerSlot> slot) { m_agents.publish(std::move(slot)); }

void ProjectSession::stopAgentEndpoint(Done then) {
    if (!m_agents.serves()) return then();
    std::weak_ptr<Life> life = m_life;
    m_agents.stop(m_workers->agents, m_main, [life, then = std::move(then)] {
        if (!life.expired()) then();
    });
}

void ProjectSession::openAndInstall(fs::path folder, bool create, std::optional<std::string> title,
                                    std::function<void(std::optional<project::StoreError>)> done) {
    std::weak_ptr<Life> life = m_life;
    open(std::move(folder), create, std::move(title),
         [this, life, done = std::move(done)](project::Result<std::optional<Opened>> opened) mutable {
             if (!opened) return done(std::move(opened).error());
             if (!*opened || life.expired()) return done(std::nullopt);
             std::shared_ptr<project::ProjectOwner> owner = (*opened)->owner;
             install(std::move(**opened), nullptr, [owner, done = std::move(done)](bool installed) {
                 if (!installed) owner->close();
                 done(std::nullopt);
             });
         });
}

// --- Closing ---------------------------------------------------------------------------------------------------

void ProjectSession::drainWriters(std::shared_ptr<std::vector<std::shared_ptr<Completion>>> steps, Done done) {
    if (steps->empty()) return done();
    auto step = steps->front();
    steps->erase(steps->begin());
    std::weak_ptr<Life> life = m_life;
    step->whenDone([this, life, steps, done = std::move(done)]() mutable {
        if (life.expired()) return;
        drainWriters(steps, std::move(done));
    });
}

void ProjectSession::close(std::vector<std::shared_ptr<Completion>> writers, Done done) {
    if (m_isClosing) return done();
    m_isClosing = true;
    stopWatching();
    // Every writer ends before the ownership lock is released: the caller's, the outside-edit check, the queued
    // edits, the store operations.
    auto steps = std::make_shared<std::vector<std::shared_ptr<Completion>>>(std::move(writers));
    if (auto check = m_outsideEdits.running()) steps->push_back(check);
    if (auto tail = m_edits.tail()) steps->push_back(tail);
    for (auto& operation : m_storeTasks.running()) steps->push_back(operation);
    auto next = std::make_shared<std::function<void()>>();
    std::weak_ptr<Life> life = m_life;
    *next = [this, life, steps, next, done = std::move(done)]() mutable {
        if (life.expired()) return;
        // Agents stop first: an agent's request may still be committing through the store.
        if (m_agents.serves()) return stopAgentEndpoint([next] { (*next)(); });
        if (!steps->empty()) return drainWriters(steps, [next] { (*next)(); });
        // An edit or operation queued while the earlier steps drained is waited for too.
        if (auto tail = m_edits.tail(); tail && !tail->isDone()) return tail->whenDone([next] { (*next)(); });
        if (auto operations = m_storeTasks.running(); !operations.empty())
            return operations.front()->whenDone([next] { (*next)(); });
        if (auto services = std::exchange(m_services, nullptr)) {
            // Imports and the library stop before the lock goes; the services are released off the main queue.
            return services->windDown([this, next, services]() mutable {
                release(std::move(services));
                (*next)();
            });
        }
        if (m_owner) m_owner->close();
        m_owner.reset();
        release(std::exchange(m_store, nullptr));
        // Locals first: resetting `next` destroys this very closure and its captures.
        ProjectSession* session = this;
        std::weak_ptr<Life> alive = life;
        auto finished = std::move(done);
        *next = nullptr;  // breaks the cycle through the captured `next`
        // The workers stop once the services released above are gone (the last may still be ending an import).
        session->whenServicesGone([session, alive, finished = std::move(finished)] {
            if (alive.expired()) return;
            session->stopWorkers();
            session->m_isClosed = true;
            finished();
        });
    };
    (*next)();
}

void ProjectSession::stopWorkers() {
    m_outsideEdits.shutDown();
    m_sources.shutDown();
    if (!m_workers) return;
    // Every services object is gone by now (closing waited; a session destroyed unclosed waits here): the calls
    // worker their last jobs ran on may stop.
    auto workers = std::move(m_workers);
    workers->release.submit([](std::stop_token) {}).wait();
    workers->awaitServicesGone();
    workers.reset();
}

void ProjectSession::whenServicesGone(Done then) {
    std::shared_ptr<Workers::Gauge> gauge = m_workers->gauge;
    {
        std::scoped_lock lock(gauge->mutex);
        if (gauge->live > 0) {
            gauge->whenGone = std::move(then);
            return;
        }
    }
    then();
}

// --- Edits -----------------------------------------------------------------------------------------------------

void ProjectSession::submit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup,
                            std::optional<std::string> actionName, std::function<void(bool)> completion) {
    submitOn(m_snapshot, std::move(commands), std::move(undoGroup), std::move(actionName), std::nullopt,
             std::move(completion));
}

void ProjectSession::submitOn(SnapshotPtr plannedOn, std::vector<model::CommandDictionary> commands,
                              std::optional<std::string> undoGroup, std::optional<std::string> actionName,
                              std::optional<std::string> errorStatus, std::function<void(bool)> completion) {
    if (commands.empty()) {
        if (completion) completion(true);
        return;
    }
    if (!m_store || !m_snapshot || m_isClosing) {
        if (completion) completion(false);
        return;
    }
    EditSubmission edit;
    edit.build = EditSubmission::fixed(std::move(commands));
    edit.plannedOn = plannedOn ? std::move(plannedOn) : m_snapshot;
    edit.undoGroup = std::move(undoGroup);
    edit.actionName = std::move(actionName);
    edit.errorStatus = std::move(errorStatus);
    edit.store = m_store;
    edit.completion = std::move(completion);
    m_edits.submit(std::move(edit));
}

void ProjectSession::undo(std::function<void(bool)> completion) {
    submitAsIs(model::to_command(model::commands::Undo{}), std::move(completion));
}

void ProjectSession::redo(std::function<void(bool)> completion) {
    submitAsIs(model::to_command(model::commands::Redo{}), std::move(completion));
}

void ProjectSession::submitAsIs(model::CommandDictionary command, std::function<void(bool)> completion) {
    if (!m_store || !m_snapshot || m_isClosing) {
        if (completion) completion(false);
        return;
    }
    // Nothing to carry over: undo and redo take the step on top of the history when their turn comes.
    EditSubmission edit;
    edit.build = EditSubmission::fixed({std::move(command)});
    edit.plannedOn = m_snapshot;
    edit.rebase = false;
    edit.store = m_store;
    edit.completion = std::move(completion);
    m_edits.submit(std::move(edit));
}

void ProjectSession::submitPlanning(std::function<void()> job) {
    if (m_workers) (void)m_workers->planning.submit([job = std::move(job)](std::stop_token) { job(); });
}

// --- Store operations, imports --------------------------------------------------------------------------------

void ProjectSession::collectAssets(std::string operationId, std::function<void(project::Result<SnapshotPtr>)> done) {
    if (!m_store || !m_workers) return done(std::unexpected(project::StoreError{"no_project", "No project is open."}));
    ProjectEditorStore::collectAssets(m_workers->collector, m_store, std::move(operationId), std::move(done));
}

// --- Export ----------------------------------------------------------------------------------------------------

namespace {

// An export's failure as the window reads it: the system's reason from its diagnostic (a full disk is told apart
// by its number there), and the file it is about.
OperationError export_failure(const media::MediaRenderError& error) {
    OperationError failure = diagnosed_operation_error(error.code, error.message, error.detail);
    failure.file = error.file;
    return failure;
}

}  // namespace

void ProjectSession::writeExport(ExportJob job, ExportDone done) {
    if (!m_workers) return done(std::unexpected(OperationError{"cancelled", "The export was cancelled.", {}}));
    writeMediaExport(std::move(job), [done = std::move(done)](media::MediaResult<media::MediaExportReceipt> written) {
        if (!written) return done(std::unexpected(export_failure(written.error())));
        done(std::move(*written));
    });
}

void ProjectSession::writeMediaExport(ExportJob job, MediaExportDone done) {
    if (!m_workers) return done(std::unexpected(media::cancelled_error()));
    write_media_export(m_workers->exports, m_main, std::move(job), std::move(done));
}

std::shared_ptr<ExportRun> ProjectSession::startExport(ExportRun::Request request, ExportRun::Events events,
                                                       ExportRun::Done done) {
    if (!m_store || !m_snapshot || m_isClosing) {
        done(std::unexpected(OperationError{"no_project", "No project is open.", {}}));
        return nullptr;
    }
    auto run = std::make_shared<ExportRun>(*this, std::weak_ptr<const void>(m_life), std::move(request),
                                           std::move(events), std::move(done));
    run->start();
    return run;
}

std::unique_ptr<Timers::Token> ProjectSession::retryExport(const OperationError& error, int retries,
                                                           std::function<void()> again) {
    return retry_export(m_timers, error, retries, std::move(again));
}

void ProjectSession::findSubjects(SnapshotPtr snapshot, fs::path directory, std::vector<std::string> missing,
                                  SubjectTrackMap held, std::stop_token stop,
                                  std::function<void(std::expected<SubjectTrackMap, OperationError>)> done) {
    if (!m_workers) return done(std::unexpected(OperationError{"cancelled", "The export was cancelled.", {}}));
    find_subject_tracks(m_workers->exports, m_main, std::move(snapshot), std::move(directory), std::move(missing),
                        std::move(held), stop, std::move(done));
}

void ProjectSession::exportProject(fs::path destination, media::MediaExportOptions options, ExportDone done) {
    exportProject(std::move(destination), std::move(options), {},
                  [done = std::move(done)](media::MediaResult<media::MediaExportReceipt> written) {
                      if (!written) return done(std::unexpected(export_failure(written.error())));
                      done(std::move(*written));
                  });
}

void ProjectSession::exportProject(fs::path destination, media::MediaExportOptions options, std::stop_token stop,
                                   MediaExportDone done) {
    if (!m_store || !m_snapshot || m_isClosing)
        return done(std::unexpected(media::MediaRenderError{"no_project", "No project is open."}));
    const fs::path directory = m_store->directory();
    auto protecting = protectedFiles(*m_snapshot, directory);
    if (!protecting)
        return done(std::unexpected(
            media::MediaRenderError{protecting.error().code.value_or("file_error"), protecting.error().message}));
    options.protecting = std::move(*protecting);
    options.publication = publication(m_store, stop);
    writeMediaExport(ExportJob{m_snapshot, directory, std::move(destination), {}, std::move(options), nullptr, stop},
                     std::move(done));
}

}  // namespace tessary::editor
