#include "TessaryApp/editor/project_services.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/owed_reply.hpp"
#include "TessaryProject/import/import_attempt.hpp"
#include "TessaryProject/speech/speech_configuration.hpp"
#include "TessaryProject/speech/speech_service.hpp"
#include "platform/serial_executor.hpp"

namespace tessary::editor {

ProjectServices::ProjectServices(std::shared_ptr<ProjectEditorStore> store, MainQueue& main,
                                 platform::SerialExecutor& calls, OnChange onChange, OnStatus onStatus,
                                 std::unique_ptr<project::SpeechService> speech, OnLibraryChange onLibraryChange,
                                 std::optional<media::PictureSearchModel> pictureModel)
    : m_store(std::move(store)),
      m_main(main),
      m_calls(calls),
      m_speech(speech ? std::move(speech) : std::make_unique<speech::SpeechService>()),
      m_importer(std::make_unique<project::ImportCoordinator>(m_store->actor(), *m_speech, std::move(onChange),
                                                              std::move(onStatus))),
      m_onLibraryChange(std::move(onLibraryChange)),
      m_library(std::make_unique<project::LibraryCoordinator>(
          m_store->actor(), m_importer->libraryCatalog(), std::move(pictureModel),
          m_onLibraryChange ? [this](const std::vector<project::LibraryItem>&) { libraryChangedOffThread(); }
                            : OnLibraryChange{})),
      m_imports(std::make_unique<platform::SerialExecutor>()) {
    // Transcripts the basic engine made while the accurate model was awaited carry this model identity; only
    // those are replaced once the accurate model is ready.
    m_importer->transcriptions().setFallbackModelIdentity(
        std::string(speech::SpeechConfiguration::fallbackModelIdentity));
}

ProjectServices::~ProjectServices() = default;

void ProjectServices::reconcile(std::function<void(project::Result<void>)> done) {
    (void)m_calls.submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        auto result = self->m_importer->reconcile();
        self->m_main.post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void ProjectServices::reconcileLibrary() {
    (void)m_calls.submit([self = shared_from_this()](std::stop_token) {
        self->m_library->reconcile();
        // From then on the library notices by itself a source's file that changes, goes or comes back.
        self->m_library->watchSources();
    });
}

void ProjectServices::libraryChangedOffThread() {
    // The library hands over rows it built on whichever of its threads changed it, and threads finish in any
    // order: rows built before an import could reach the pane after those built since, and a source shown
    // already would leave it again for a while (and with it what was typed for it). The rows are built again
    // here on the one worker that also answers libraryItems, so every list is newer than the one before it; a
    // burst of changes is read once.
    const std::weak_ptr<ProjectServices> weak = weak_from_this();
    if (weak.expired() || m_libraryReadQueued.exchange(true)) return;
    (void)m_calls.submit([weak](std::stop_token) {
        const std::shared_ptr<ProjectServices> self = weak.lock();
        if (!self) return;
        self->m_libraryReadQueued = false;  // a change while these rows are built reads them again
        self->m_onLibraryChange(self->libraryMembers(self->m_library->items("")));
    });
}

void ProjectServices::libraryItems(std::function<void(std::vector<project::LibraryItem>)> done) {
    (void)m_calls.submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        auto rows = self->libraryMembers(self->m_library->items(""));
        self->m_main.post([done = std::move(done), rows = std::move(rows)]() mutable { done(std::move(rows)); });
    });
}

void ProjectServices::retryLibrary(std::string assetID) {
    (void)m_calls.submit([self = shared_from_this(), assetID = std::move(assetID)](std::stop_token) {
        self->m_library->retry(assetID);
    });
}

void ProjectServices::indexPictures(std::function<void()> done) {
    (void)m_calls.submit([self = shared_from_this(), done = std::move(done)](std::stop_token) {
        self->m_library->indexPictures();
        if (done) done();
    });
}

void ProjectServices::picturesRevision(std::function<void(std::int64_t revision)> answer) {
    (void)m_calls.submit([self = shared_from_this(), answer = std::move(answer)](std::stop_token) {
        answer(self->m_library->picturesRevision());
    });
}

void ProjectServices::windDown(std::function<void()> done) {
    (void)m_calls.submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        self->m_importer->cancelAll();
        self->m_library->stop();
        self->m_main.post(std::move(done));
    });
}

std::vector<project::LibraryItem> ProjectServices::libraryMembers(std::vector<project::LibraryItem> rows) const {
    // The catalogue is one small file; the project's id never changes while its store is open.
    const auto manifest = m_importer->libraryCatalog().read(m_store->actor().sharedSnapshot()->project.id);
    if (!manifest) return rows;
    std::erase_if(rows, [&](const project::LibraryItem& row) { return !manifest->assetIDs.contains(row.id()); });
    return rows;
}

void ProjectServices::upgradeFallbackTranscripts() {
    (void)m_calls.submit(
        [self = shared_from_this()](std::stop_token) { self->m_importer->upgradeFallbackTranscripts(); });
}

void ProjectServices::cancelAll(std::function<void()> done) {
    (void)m_calls.submit([self = shared_from_this(), done = std::move(done)](std::stop_token) mutable {
        self->m_importer->cancelAll();
        self->m_main.post(std::move(done));
    });
}

void ProjectServices::retry(std::vector<std::string> assetIDs,
                            std::function<void(const std::string&, project::StoreError)> onError) {
    (void)m_calls.submit(
        [self = shared_from_this(), assetIDs = std::move(assetIDs), onError = std::move(onError)](std::stop_token) {
            for (const std::string& id : assetIDs) {
                auto retried = self->m_importer->retry(id);
                if (!retried)
                    self->m_main.post(
                        [onError, id, error = std::move(retried).error()]() mutable { onError(id, std::move(error)); });
            }
        });
}

namespace {

constexpr std::chrono::milliseconds kBusyRetryWait{50};

// Drops an import job's hold on the services on the thread of their calls. Dropped last on the imports thread,
// it would run the services' destructor there, which stops and joins that very thread.
class ReleaseOffThread {
public:
    ReleaseOffThread(std::shared_ptr<ProjectServices>& held, platform::SerialExecutor& calls)
        : m_held(held), m_calls(calls) {}
    ReleaseOffThread(const ReleaseOffThread&) = delete;
    ReleaseOffThread& operator=(const ReleaseOffThread&) = delete;
    ~ReleaseOffThread() {
        (void)m_calls.submit([held = std::move(m_held)](std::stop_token) {});
    }

private:
    std::shared_ptr<ProjectServices>& m_held;
    platform::SerialExecutor& m_calls;
};

}  // namespace

void ProjectServices::importFiles(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                                  std::string operationID, std::vector<std::filesystem::path> adoptedCopies,
                                  ImportDone done) {
    runImport(
        [files = std::move(files), destination = std::move(destination),
         operationID = std::move(operationID)](project::ImportCoordinator& importer) {
            return importer.importFilesWithResult(files, destination, operationID, std::nullopt);
        },
        std::move(adoptedCopies), std::move(done));
}

void ProjectServices::importFilesOnce(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                                      std::vector<std::filesystem::path> adoptedCopies, ImportDone done) {
    runImport(
        [files = std::move(files), destination = std::move(destination),
         store = &m_store->actor()](project::ImportCoordinator& importer) {
            return project::import_files_once(importer, *store, files, destination);
        },
        std::move(adoptedCopies), std::move(done));
}

void ProjectServices::runImport(ImportRun run, std::vector<std::filesystem::path> adoptedCopies, ImportDone done) {
    // A job dropped unrun, the services going away, answers "cancelled".
    auto reply = std::make_shared<OwedReply<project::ImportSelectionResult>>(
        m_main, std::move(done), project::StoreError{"cancelled", "The import was cancelled."});
    (void)m_imports->submit([self = shared_from_this(), run = std::move(run), adoptedCopies = std::move(adoptedCopies),
                             reply](std::stop_token stop) mutable {
        const ReleaseOffThread release(self, self->m_calls);
        std::mutex mutex;
        std::condition_variable_any wake;
        for (;;) {
            auto result = run(*self->m_importer);
            // Someone else's import is being prepared: wait for it rather than drop this selection.
            if (!result && result.error().code == "import_busy" && !stop.stop_requested()) {
                std::unique_lock lock(mutex);
                (void)wake.wait_for(lock, stop, kBusyRetryWait, [] { return false; });
                continue;
            }
            if (!result && !adoptedCopies.empty())
                remove_unused_copies(adoptedCopies, self->m_store->actor().committedSnapshot(),
                                     self->m_store->directory());
            return reply->send(std::move(result));
        }
    });
}

}  // namespace tessary::editor
