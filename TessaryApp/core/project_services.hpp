#pragma once

#include <functional>
#include <memory>

#include "TessaryApp/core/project_editor_store.hpp"
#include "TessaryProject/import/import_coordinator.hpp"

namespace tessary::app {

// The services of one open project, bound to its store: the speech service and the import coordinator.
// Their calls that wait on the store (reconciling, cancelling) run on a worker and answer on the main queue; the
// callbacks arrive on the coordinator's thread and must only post work. Held shared: a running call keeps the
// services alive; the last holder may be a worker, never the store's own thread.
class ProjectServices : public std::enable_shared_from_this<ProjectServices> {
public:
    using OnChange = std::function<void(const model::Snapshot&)>;
    using OnStatus = std::function<void(const project::ImportStatus&)>;

    // The speech service is the installed one: it transcribes through the shared pool of warm helpers.
    ProjectServices(std::shared_ptr<ProjectEditorStore> store, MainQueue& main, OnChange onChange, OnStatus onStatus);
    ~ProjectServices();
    ProjectServices(const ProjectServices&) = delete;
    ProjectServices& operator=(const ProjectServices&) = delete;

    [[nodiscard]] const std::shared_ptr<ProjectEditorStore>& store() const { return m_store; }
    [[nodiscard]] project::ImportCoordinator& importer() { return *m_importer; }

    // Resumes or cleans the import jobs left from earlier sessions; `done` (main queue) gets its error, if any.
    void reconcile(std::function<void(project::Result<void>)> done);
    // Queues the replacement of the unedited transcripts the basic engine made, now that the accurate speech
    // model is ready (off the main thread; nothing to wait for).
    void upgradeFallbackTranscripts();
    // Ends every running and queued import job; `done` runs on the main queue afterwards.
    void cancelAll(std::function<void()> done);

private:
    std::shared_ptr<ProjectEditorStore> m_store;  // outlives the coordinator, which holds its actor
    MainQueue& m_main;
    std::unique_ptr<project::SpeechService> m_speech;
    std::unique_ptr<project::ImportCoordinator> m_importer;  // last: its worker stops first
};

}  // namespace tessary::app
