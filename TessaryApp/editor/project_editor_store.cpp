#include "TessaryApp/editor/project_editor_store.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include "TessaryProject/collect_assets.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {

void ProjectEditorStore::open(platform::SerialExecutor& opener, std::filesystem::path directory, bool create,
                              std::optional<std::string> title, std::optional<std::filesystem::path> library,
                              MainQueue& main, std::function<void(project::Result<Opened>)> done) {
    (void)opener.submit([directory = std::move(directory), create, title = std::move(title),
                         library = std::move(library), &main, done = std::move(done)](std::stop_token) mutable {
        auto actor = project::ProjectStoreActor::open(directory, create, title, library);
        if (!actor) {
            main.post([done = std::move(done), error = std::move(actor).error()]() mutable {
                done(std::unexpected(std::move(error)));
            });
            return;
        }
        std::shared_ptr<ProjectEditorStore> store(new ProjectEditorStore(std::move(*actor), main));
        // The first snapshot goes without its media key: the editor makes it while the window lays the project
        // out, not before.
        SnapshotPtr snapshot =
            store->m_actor
                ->submit([raw = store.get()](project::ProjectStore& projectStore, std::stop_token) {
                    projectStore.reportWrittenStamps([raw](const std::optional<platform::FileStamp>& stamp) {
                        if (stamp) raw->noteWritten(*stamp);
                    });
                    // Every view reads each edit's plan at once: the store reads it while the edit's files
                    // are written, off the main thread.
                    projectStore.readPlansAhead();
                    return projectStore.sharedSnapshot();
                })
                .get();
        main.post([done = std::move(done), store = std::move(store), snapshot = std::move(snapshot)]() mutable {
            done(Opened{std::move(store), std::move(snapshot)});
        });
    });
}

ProjectEditorStore::ProjectEditorStore(std::unique_ptr<project::ProjectStoreActor> actor, MainQueue& main)
    : m_main(main), m_directory(actor->directory()), m_actor(std::move(actor)) {}

ProjectEditorStore::~ProjectEditorStore() = default;

bool ProjectEditorStore::wrote(const platform::FileStamp& stamp) const {
    std::scoped_lock lock(m_stampMutex);
    return std::ranges::find(m_writtenStamps, stamp) != m_writtenStamps.end();
}

void ProjectEditorStore::noteWritten(const platform::FileStamp& stamp) {
    // A check may look at the file between two quick edits and ask only after the second: the stamp it found is
    // the first one's. Earlier stamps still tell their files, since any later change gives a file another stamp.
    constexpr std::size_t kKept = 8;
    std::scoped_lock lock(m_stampMutex);
    if (m_writtenStamps.size() == kKept) m_writtenStamps.pop_front();
    m_writtenStamps.push_back(stamp);
}

namespace {

// The snapshot with its preview media key made, on the store's thread: outside edits and collected assets are
// rare, and their snapshot reaches the preview at once. An edit's snapshot goes without it: printing and
// digesting a long plan takes a while and only the preview needs the key, so the editor makes it beside the
// store's next job.
SnapshotPtr keyed(SnapshotPtr snapshot) {
    if (snapshot) (void)snapshot->mediaKey();
    return snapshot;
}

}  // namespace

void ProjectEditorStore::synchronizeAndRead(std::function<void(project::Result<Current>)> done) {
    (void)m_actor->submit([self = this, done = std::move(done)](project::ProjectStore& store, std::stop_token) mutable {
        auto adopted = store.synchronizeExternalEdit();
        project::Result<Current> result =
            adopted ? project::Result<Current>(Current{keyed(store.sharedSnapshot()), adopted->has_value()})
                    : std::unexpected(std::move(adopted).error());
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectEditorStore::synchronizeAndApply(SnapshotPtr expected, std::string request,
                                             std::function<void(project::Result<Synchronized>)> done,
                                             std::function<void(const SnapshotPtr&)> durable,
                                             std::function<void(const SnapshotPtr&)> ahead) {
    (void)m_actor->submit([self = this, expected = std::move(expected), request = std::move(request),
                           done = std::move(done), durable = std::move(durable),
                           ahead = std::move(ahead)](project::ProjectStore& store, std::stop_token) mutable {
        project::ProjectStore::DurableEdit told;
        if (durable)
            told = [&](const project::StoreResult& result) {
                self->m_main.post([durable = std::move(durable), snapshot = result.snapshot] { durable(snapshot); });
            };
        project::ProjectStore::AheadEdit toldAhead;
        if (ahead)
            toldAhead = [&](const SnapshotPtr& snapshot) {
                self->m_main.post([ahead = std::move(ahead), snapshot] { ahead(snapshot); });
            };
        auto edited = store.synchronizeAndApply(request, expected.get(), told, toldAhead);
        // Often the last holder of the snapshot the edit replaced: it goes here, off the main thread.
        expected.reset();
        project::Result<Synchronized> result;
        if (!edited) {
            result = std::unexpected(std::move(edited).error());
        } else if (edited->applied) {
            result = Synchronized{std::move(edited->applied->snapshot), true, false,
                                  std::move(edited->applied->receipt), edited->applied->replayed};
        } else {
            result = Synchronized{edited->adopted ? keyed(store.sharedSnapshot()) : store.sharedSnapshot(), false,
                                  edited->adopted};
        }
        // The callbacks the edit did not call still hold their edit, which may hold the last reference to this
        // store: they are let go on the main thread with `done`, never here, where the store's own thread would
        // have to join itself.
        self->m_main.post([done = std::move(done), result = std::move(result), durable = std::move(durable),
                           ahead = std::move(ahead)]() mutable { done(std::move(result)); });
    });
}

void ProjectEditorStore::run(std::function<void(project::ProjectStore&)> job, std::function<void()> done) {
    (void)m_actor->submit([self = this, job = std::move(job), done = std::move(done)](project::ProjectStore& store,
                                                                                      std::stop_token) mutable {
        job(store);
        // What the job holds (a test's or a window's objects, the last reference to this store) is let go on the
        // main thread with `done`, never here.
        self->m_main.post([job = std::move(job), done = std::move(done)] {
            if (done) done();
        });
    });
}

std::optional<model::CoreSession> ProjectEditorStore::copySession(const SnapshotPtr& expected,
                                                                  std::chrono::milliseconds wait) {
    auto copied = m_actor->submit([expected](project::ProjectStore& store, std::stop_token) {
        std::optional<model::CoreSession> copy;
        if (store.sharedSnapshot() != expected) return copy;
        if (auto made = store.copySession()) copy = std::move(*made);
        return copy;
    });
    // A job given up on still runs; its copy then goes with the job, on the store's thread.
    if (copied.wait_for(wait) != std::future_status::ready) return std::nullopt;
    try {
        return copied.get();
    } catch (const std::future_error&) {
        return std::nullopt;  // the store stopped before the job ran
    }
}

void ProjectEditorStore::collectAssets(platform::SerialExecutor& collector, std::shared_ptr<ProjectEditorStore> store,
                                       std::string operationId,
                                       std::function<void(project::Result<SnapshotPtr>)> done) {
    (void)collector.submit([store = std::move(store), operationId = std::move(operationId),
                            done = std::move(done)](std::stop_token stop) mutable {
        project::Result<SnapshotPtr> result;
        auto collected = project::AssetCollector(*store->m_actor).collectAll(operationId, std::nullopt, stop);
        if (collected) {
            // The committed snapshot as every view shares it, made on the store's thread.
            result = store->m_actor
                         ->submit([](project::ProjectStore& projectStore, std::stop_token) {
                             return keyed(projectStore.sharedSnapshot());
                         })
                         .get();
        } else {
            result = std::unexpected(std::move(collected).error());
        }
        MainQueue& main = store->m_main;
        main.post([done = std::move(done), result = std::move(result), store = std::move(store)]() mutable {
            done(std::move(result));
            // The store goes on the main thread when this was its last holder, never on its own thread.
            store.reset();
        });
    });
}

}  // namespace tessary::editor
