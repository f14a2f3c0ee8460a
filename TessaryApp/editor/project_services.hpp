#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "TessaryProject/library/library_coordinator.hpp"

namespace tessary::platform {
class SerialExecutor;
}

namespace tessary::editor {

// The services of one open project, bound to its store: the speech service, the import coordinator and the source
// library, which shares the importer's catalogue.
// Their calls that wait on the store (reconciling, cancelling) run on a worker and answer on the main queue; the
// callbacks arrive on the coordinator's thread and must only post work. Held shared: a running call keeps the
// services alive; the last holder may be a worker, never the store's own thread.
class ProjectServices : public std::enable_shared_from_this<ProjectServices> {
public:
    using OnChange = std::function<void(const model::Snapshot&)>;
    using OnStatus = std::function<void(const project::ImportStatus&)>;
    using OnLibraryChange = project::LibraryCoordinator::OnChange;

    // `calls` runs the calls that wait on the store and must outlive the services (their last holder may be a job
    // there). Without `speech`, the installed speech service: it transcribes through the shared pool of warm
    // helpers. `onLibraryChange` gets the rows of the library's members (libraryItems) after every change of the
    // library, on the library's thread, and must only post them. The library embeds the pictures of its videos
    // with `pictureModel`; without one it embeds none.
    ProjectServices(std::shared_ptr<ProjectEditorStore> store, MainQueue& main, platform::SerialExecutor& calls,
                    OnChange onChange, OnStatus onStatus, std::unique_ptr<project::SpeechService> speech = nullptr,
                    OnLibraryChange onLibraryChange = nullptr,
                    std::optional<media::PictureSearchModel> pictureModel = std::nullopt);
    ~ProjectServices();
    ProjectServices(const ProjectServices&) = delete;
    ProjectServices& operator=(const ProjectServices&) = delete;

    [[nodiscard]] const std::shared_ptr<ProjectEditorStore>& store() const { return m_store; }
    [[nodiscard]] project::ImportCoordinator& importer() { return *m_importer; }
    // The source library: idle until it is first reconciled (reconcileLibrary) or asked.
    [[nodiscard]] project::LibraryCoordinator& library() { return *m_library; }

    // Brings the library in line with the project off the main thread; its analysis then runs in the background.
    void reconcileLibrary();
    // The library's rows of the sources the catalogue holds, in project order (every asset's row when the
    // catalogue cannot be read: each then says "failed"), read off the main thread; `done` gets them on the main
    // queue.
    void libraryItems(std::function<void(std::vector<project::LibraryItem>)> done);
    // Queues the library's analysis of the source again, ahead of the others (off the main thread).
    void retryLibrary(std::string assetID);
    // Queues the picture embedding of every source whose shots are known (off the main thread); `done` runs on
    // that worker afterwards.
    void indexPictures(std::function<void()> done);
    // The revision of the library's picture index, read and answered on the services' worker after the work
    // queued before it, so that a caller on the main queue never waits for the library.
    void picturesRevision(std::function<void(std::int64_t revision)> answer);
    // Ends every import job and stops the library for good, so that neither writes into the project once its lock
    // is released; `done` runs on the main queue afterwards.
    void windDown(std::function<void()> done);

    // Resumes or cleans the import jobs left from earlier sessions; `done` (main queue) gets its error, if any.
    void reconcile(std::function<void(project::Result<void>)> done);
    // Queues the replacement of the unedited transcripts the basic engine made, now that the accurate speech
    // model is ready (off the main thread; nothing to wait for).
    void upgradeFallbackTranscripts();
    // Ends every running and queued import job; `done` runs on the main queue afterwards.
    void cancelAll(std::function<void()> done);

    // Queues the transcription of each asset again, one after another on a worker; each refusal reaches
    // `onError` on the main queue with its asset id, and the rest still run.
    void retry(std::vector<std::string> assetIDs,
               std::function<void(const std::string& assetID, project::StoreError error)> onError);

    using ImportDone = std::function<void(project::Result<project::ImportSelectionResult>)>;
    // Imports one selection as one operation on the services' import worker, selections one after another in
    // the order asked. A refusal because another import is still being prepared waits for it and tries again,
    // so no selection is lost. After a failure the adopted copies no asset of the project uses are deleted.
    // `done` runs on the main queue, also with "cancelled" when the services went away first.
    void importFiles(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                     std::string operationID, std::vector<std::filesystem::path> adoptedCopies, ImportDone done);
    // The same under the importer's kept operation: the same files into the same place after an import that was
    // cut short finish it and add nothing twice (the editor's and the command line's import).
    void importFilesOnce(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                         std::vector<std::filesystem::path> adoptedCopies, ImportDone done);

private:
    using ImportRun = std::function<project::Result<project::ImportSelectionResult>(project::ImportCoordinator&)>;
    void runImport(ImportRun run, std::vector<std::filesystem::path> adoptedCopies, ImportDone done);
    // A change of the library, heard on one of its threads: its rows are read again in order (see the source).
    void libraryChangedOffThread();
    // The rows of the catalogue's members; all of them when the catalogue cannot be read.
    [[nodiscard]] std::vector<project::LibraryItem> libraryMembers(std::vector<project::LibraryItem> rows) const;

    std::shared_ptr<ProjectEditorStore> m_store;  // outlives the coordinator, which holds its actor
    MainQueue& m_main;
    platform::SerialExecutor& m_calls;
    std::unique_ptr<project::SpeechService> m_speech;
    std::unique_ptr<project::ImportCoordinator> m_importer;
    OnLibraryChange m_onLibraryChange;
    std::atomic<bool> m_libraryReadQueued = false;           // a read of the rows for m_onLibraryChange is queued
    std::unique_ptr<project::LibraryCoordinator> m_library;  // uses the importer's catalogue; stopped before it goes
    std::unique_ptr<platform::SerialExecutor> m_imports;     // last: stopped first, before the coordinator goes
};

}  // namespace tessary::editor
