#include "TessaryApp/core/project_editor_store.hpp"

#include <utility>

#include "TessaryProject/collect_assets.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::app {

namespace {

// Opening reads and recovers a whole project: it runs here, one project at a time, never on the main thread.
platform::SerialExecutor& opening_executor() {
    static platform::SerialExecutor executor;
    return executor;
}

// Store operations that wait on the store's thread from outside it (the asset collector) run here.
platform::SerialExecutor& operations_executor() {
    static platform::SerialExecutor executor;
    return executor;
}

}  // namespace

void ProjectEditorStore::open(std::filesystem::path directory, bool create, std::optional<std::string> title,
                              MainQueue& main, std::function<void(project::Result<Opened>)> done) {
    (void)opening_executor().submit([directory = std::move(directory), create, title = std::move(title), &main,
                                     done = std::move(done)](std::stop_token) mutable {
        auto actor = project::ProjectStoreActor::open(directory, create, title);
        if (!actor) {
            main.post([done = std::move(done), error = std::move(actor).error()]() mutable {
                done(std::unexpected(std::move(error)));
            });
            return;
        }
        std::shared_ptr<ProjectEditorStore> store(new ProjectEditorStore(std::move(*actor), main));
        // The first snapshot goes without its media key: the editor makes it while the window lays the project
        // out, not before.
        SnapshotPtr snapshot = store->m_actor
                                   ->submit([](project::ProjectStore& projectStore, std::stop_token) {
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

SnapshotPtr ProjectEditorStore::shared(const project::ProjectStore& store) {
    // The store's own committed value, never a copy of it.
    return keyed(store.sharedSnapshot());
}

SnapshotPtr ProjectEditorStore::keyed(SnapshotPtr snapshot, const SnapshotPtr& earlier) {
    // The preview's media key of a long plan takes a while to print and digest: it is made here, before the
    // snapshot reaches the main thread, which then only compares keys. An edit that left the plan as it was
    // (a rename) takes the key of the snapshot before it.
    if (snapshot) (void)(earlier ? snapshot->mediaKeyAfter(*earlier) : snapshot->mediaKey());
    return snapshot;
}

void ProjectEditorStore::synchronizeAndRead(std::function<void(project::Result<Current>)> done) {
    (void)m_actor->submit([self = this, done = std::move(done)](project::ProjectStore& store, std::stop_token) mutable {
        auto adopted = store.synchronizeExternalEdit();
        project::Result<Current> result =
            adopted ? project::Result<Current>(Current{self->shared(store), adopted->has_value()})
                    : std::unexpected(std::move(adopted).error());
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectEditorStore::apply(std::string request, std::function<void(project::Result<SnapshotPtr>)> done) {
    (void)m_actor->submit([self = this, request = std::move(request), done = std::move(done)](
                              project::ProjectStore& store, std::stop_token) mutable {
        const SnapshotPtr before = store.sharedSnapshot();
        auto applied = store.apply(request);
        project::Result<SnapshotPtr> result;
        if (applied) {
            result = keyed(std::move(applied->snapshot), before);  // the store's committed value, shared
        } else {
            result = std::unexpected(std::move(applied).error());
        }
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectEditorStore::run(std::function<void(project::ProjectStore&)> job, std::function<void()> done) {
    (void)m_actor->submit([self = this, job = std::move(job), done = std::move(done)](project::ProjectStore& store,
                                                                                      std::stop_token) mutable {
        job(store);
        self->m_main.post(std::move(done));
    });
}

void ProjectEditorStore::collectAssets(std::shared_ptr<ProjectEditorStore> store, std::string operationId,
                                       std::function<void(project::Result<SnapshotPtr>)> done) {
    (void)operations_executor().submit([store = std::move(store), operationId = std::move(operationId),
                                        done = std::move(done)](std::stop_token stop) mutable {
        project::Result<SnapshotPtr> result;
        auto collected = project::AssetCollector(*store->m_actor).collectAll(operationId, std::nullopt, stop);
        if (collected) {
            // The committed snapshot as every view shares it, made on the store's thread.
            result = store->m_actor
                         ->submit([raw = store.get()](project::ProjectStore& projectStore, std::stop_token) {
                             return raw->shared(projectStore);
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

}  // namespace tessary::app
