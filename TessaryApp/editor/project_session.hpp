#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "TessaryApp/editor/completion.hpp"
#include "TessaryApp/editor/edit_chain.hpp"
#include "TessaryApp/editor/editor_store.hpp"
#include "TessaryApp/editor/export_jobs.hpp"
#include "TessaryApp/editor/export_run.hpp"
#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/editor/operation_error.hpp"
#include "TessaryApp/editor/outside_edits.hpp"
#include "TessaryApp/editor/project_agent_endpoint.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/editor/project_services.hpp"
#include "TessaryApp/editor/received_media.hpp"
#include "TessaryApp/editor/source_watch.hpp"
#include "TessaryApp/editor/store_tasks.hpp"
#include "TessaryApp/editor/subject_track_loader.hpp"
#include "TessaryApp/editor/timers.hpp"
#include "TessaryMedia/export/media_exporter.hpp"

namespace tessary::editor {

// What an open project tells those who drive it (the window, the command line, agents), always on the session's
// main queue. Every call has an empty default: an observer overrides what it shows.
class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // A newer snapshot of the open project: an edit landed, an import changed it, an outside edit was taken in.
    virtual void snapshotChanged(const SnapshotPtr& snapshot) { (void)snapshot; }
    // An edit's snapshot before it is saved: it may still fail, so it may be prepared for showing but is shown
    // only through snapshotChanged. None: the edit told last failed, and what was prepared for it goes.
    virtual void editAhead(const SnapshotPtr& snapshot) { (void)snapshot; }
    // An import job of the open project moved on (queued, transcribing, done, failed).
    virtual void importStatusChanged(const project::ImportStatus& status) { (void)status; }
    // The source library of the open project changed: the rows of its sources, in project order.
    virtual void libraryChanged(const std::vector<project::LibraryItem>& items) { (void)items; }
    // An edit was refused or failed; the chain goes on with the next one.
    virtual void editFailed(const project::StoreError& error) { (void)error; }
    // An edit succeeded that was submitted while the edit failure `status` was on show.
    virtual void editErrorCleared(const std::optional<std::string>& status) { (void)status; }
    // A user edit was applied, with the snapshots before and after it.
    virtual void editApplied(const SnapshotPtr& before, const SnapshotPtr& after) {
        (void)before;
        (void)after;
    }
    // Another writer's edit of project.json was taken in (its snapshot reaches snapshotChanged too).
    virtual void outsideEditTakenIn(const SnapshotPtr& snapshot) { (void)snapshot; }
    // project.json as another writer left it cannot be taken in; told once for each state of the file.
    virtual void outsideEditRefused(const project::StoreError& error) { (void)error; }
    // A source of a checked composition (the one playing, or one checked on request) failed its check.
    virtual void sourcesUnavailable(const SourceWatch::Problem& problem) { (void)problem; }
    // The open project's agent endpoint could not start; the project stays open without it.
    virtual void agentEndpointFailed(const project::StoreError& error) { (void)error; }
    // A longer store operation (import, relink, collection) failed while its project was still the open one.
    virtual void operationFailed(OperationKind kind, const OperationError& error) {
        (void)kind;
        (void)error;
    }
};

// One open project below any window: its ownership lock, its store and per-project services (speech, imports),
// the one ordered edit chain with its local edit queue, the longer store operations, the export writer, the
// agent endpoint that serves the project to coding agents, and the workers all of these run on. A session holds at most
// one project at a time; opening another winds the first down (its queued edits, store operations and imports end
// first) before the second is installed.
//
// Main queue only: every answer arrives there. The workers are threads owned by the session; closing stops and
// joins them after the ownership lock is released.
class ProjectSession {
public:
    struct Options {
        std::optional<std::filesystem::path> coreLibrary;  // the edit core library; none: where it is found
        // Makes each project's speech service; none: the installed one.
        std::function<std::unique_ptr<project::SpeechService>()> speech;
        // Gives each project's library its picture model; none: the offered model in the speech model store.
        std::function<std::optional<media::PictureSearchModel>()> pictureModel = nullptr;
        // Serves each installed project to coding agents on its socket in the endpoint folder.
        bool agentEndpoint = true;
        // Whether installing a project resumes the import jobs left from earlier sessions (the window); a
        // one-shot command leaves the project's other assets as they are.
        bool resumeLeftoverImports = true;
    };
    // A project whose lock is held and whose store is open, not installed yet.
    struct Opened {
        std::shared_ptr<ProjectEditorStore> store;
        std::shared_ptr<project::ProjectOwner> owner;
        SnapshotPtr snapshot;  // the committed snapshot right after opening
    };
    using Done = std::function<void()>;

    ProjectSession(MainQueue& main, Timers& timers, Options options);
    ProjectSession(MainQueue& main, Timers& timers) : ProjectSession(main, timers, Options{}) {}
    // Stops the workers; a session that was not closed waits here for its agents, imports, workers and the jobs
    // queued on its store (the edits handed to it) to end, then releases its lock.
    ~ProjectSession();
    ProjectSession(const ProjectSession&) = delete;
    ProjectSession& operator=(const ProjectSession&) = delete;

    // Observers are called in the order they subscribed; one must unsubscribe before it goes.
    void subscribe(SessionObserver& observer);
    void unsubscribe(SessionObserver& observer);

    // Takes the ownership lock of `folder` (a new project there when `create`, titled `title`) and opens its
    // store, off the main queue. `done` gets the opened project, none when the session began closing meanwhile
    // (the lock is then released), or the owner's or the store's error.
    void open(std::filesystem::path folder, bool create, std::optional<std::string> title,
              std::function<void(project::Result<std::optional<Opened>>)> done);
    // Winds the open project down (its queued edits, store operations and imports end first), then installs
    // `opened` with no suspension: the old lock goes, the new project's services start, `atInstall` runs and
    // leftover import jobs are reconciled. `done(false)` when the session began closing first; the new project's
    // lock is then the caller's to release.
    void install(Opened opened, std::function<void()> atInstall, std::function<void(bool installed)> done);
    // Opens and installs in one step (drivers without a window); `done` gets the error that stopped it.
    void openAndInstall(std::filesystem::path folder, bool create, std::optional<std::string> title,
                        std::function<void(std::optional<project::StoreError>)> done);
    // Ends the session for good: waits for `writers` (the caller's own tasks that may still write), the queued
    // edits and every store operation, cancels the imports, releases the ownership lock, then stops and joins
    // the workers. A second call returns at once.
    void close(std::vector<std::shared_ptr<Completion>> writers, Done done);
    [[nodiscard]] bool isClosing() const { return m_isClosing; }
    [[nodiscard]] bool isClosed() const { return m_isClosed; }

    // --- The open project --------------------------------------------------------------------------------------
    [[nodiscard]] const std::shared_ptr<ProjectEditorStore>& store() const { return m_store; }
    [[nodiscard]] const std::shared_ptr<ProjectServices>& services() const { return m_services; }
    // The open project's folder; it stays known after closing.
    [[nodiscard]] const std::optional<std::filesystem::path>& directory() const { return m_directory; }
    // The newest snapshot of the open project the session has seen; none without one.
    [[nodiscard]] const SnapshotPtr& snapshot() const { return m_snapshot; }

    // --- Edits -------------------------------------------------------------------------------------------------
    [[nodiscard]] EditChain& edits() { return m_edits; }
    [[nodiscard]] const EditChain& edits() const { return m_edits; }
    // Queues commands built against the newest snapshot; `completion` gets whether they were applied (false at
    // once without a project or while closing).
    void submit(std::vector<model::CommandDictionary> commands, std::optional<std::string> undoGroup = {},
                std::optional<std::string> actionName = {}, std::function<void(bool)> completion = {});
    void undo(std::function<void(bool)> completion = {});
    void redo(std::function<void(bool)> completion = {});

    // --- Store operations, imports ---------------------------------------------------------------------------
    [[nodiscard]] StoreTasks& storeTasks() { return m_storeTasks; }
    // Copies every linked source into the project folder on the collector worker; `done` gets the committed
    // snapshot or the collector's error.
    void collectAssets(std::string operationId, std::function<void(project::Result<SnapshotPtr>)> done);
    // Imports the files as one selection of the open project's importer; "no_project" without one.
    void importFiles(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                     std::string operationID, std::vector<std::filesystem::path> adoptedCopies,
                     ProjectServices::ImportDone done);
    // Imports the files under the importer's kept operation (an import cut short is finished, nothing is added
    // twice); "no_project" without a project.
    void importFilesOnce(std::vector<std::filesystem::path> files, project::ImportDestination destination,
                         ProjectServices::ImportDone done);
    // Ends every running and queued import job of the open project; `done` runs on the main queue afterwards (at
    // once without a project).
    void cancelImports(Done done);

    // --- Import runs (project_session_import.cpp) -----------------------------------------------------------------
    // Media received for an import, removed from the incoming folder unless a project adopts it.
    using ReceivedMedia = editor::ReceivedMedia;
    // Receives `incoming` for an import, pasted pictures named by the time on the session's clock; the error
    // that stopped it.
    [[nodiscard]] IncomingResult<std::shared_ptr<ReceivedMedia>> receiveMedia(const IncomingMedia& incoming) const;
    // The clock that dates pasted pictures' names: the system clock unless a driver (a test) sets another.
    void setClock(std::function<std::chrono::system_clock::time_point()> clock) { m_clock = std::move(clock); }
    // A committed import: the project after it and the assets it imported, in selection order.
    struct Imported {
        SnapshotPtr snapshot;
        std::vector<std::string> importedAssetIDs;
    };
    using ImportRunDone = std::function<void(const Imported&)>;
    // Imports received media into the open project at `destination` as one selection, kept until it is answered
    // (a selection cut short and chosen again continues, nothing is added twice): the files are adopted into the
    // project folder, then committed as a store task after the current event. A failure goes to the observers
    // (importMedia while adopting, edit while committing); `done` gets the import once committed, while the same
    // project is open and the session is not closing. Nothing happens without a project.
    void importReceived(std::shared_ptr<ReceivedMedia> media, project::ImportDestination destination,
                        ImportRunDone done);
    // Receives `incoming` and imports it as importReceived does; a failure to receive goes to the observers.
    void importMedia(const IncomingMedia& incoming, project::ImportDestination destination, ImportRunDone done);

    // --- Outside edits and sources -------------------------------------------------------------------------
    // The watch for other writers' edits of project.json: it ticks from an install until the project winds down.
    // What it takes in shows as any snapshot does, and goes to outsideEditTakenIn; a refusal to outsideEditRefused.
    [[nodiscard]] OutsideEdits& outsideEdits() { return m_outsideEdits; }
    // The sources' scans, checks, searches and relinks; each tick of the watch checks the composition a driver
    // says is playing, and a failed check goes to sourcesUnavailable.
    [[nodiscard]] SourceWatch& sources() { return m_sources; }

    // --- Tighten Pauses (project_session_tighten.cpp) ------------------------------------------------------------
    struct TightenRequest {
        std::optional<std::set<std::string>> scope = std::nullopt;  // the selected units; none: the whole project
        bool includeSilence = false;  // the dead air the sources' measured sound shows goes too
        SnapshotPtr plannedOn = {};   // the snapshot the driver shows; none: the newest
        std::optional<std::string> errorStatus = std::nullopt;  // the edit failure on show when asked
    };
    struct Tightened {
        enum class Outcome {
            tightened,         // its edits are queued, one undo step named "Tighten Pauses"
            nothingToTighten,  // no pause in scope is longer than it would become
            projectChanged,    // the project changed while the silence-aware plan was made: nothing was queued
            superseded,        // a later Tighten Pauses took this one's place
        };
        Outcome outcome = Outcome::tightened;
        bool silenceMeasured = false;  // the sources' sound was measured (silence could be removed)
    };
    // Plans Tighten Pauses (the silence-aware plan off the main queue) and queues its edits in the edit chain;
    // `done` gets the outcome, or the edit core's refusal of the plan. "no_project" without a project.
    void tightenPauses(TightenRequest request, std::function<void(project::Result<Tightened>)> done);

    // --- Export ------------------------------------------------------------------------------------------------
    // One export attempt's inputs and writer (export_jobs.hpp).
    using ExportWriter = editor::ExportWriter;
    using ExportJob = editor::ExportJob;
    using ExportDone = std::function<void(std::expected<media::MediaExportReceipt, OperationError>)>;
    // Composes and writes the job on the export worker, one export at a time; `done` gets the receipt or the
    // failure ("cancelled" when stopped).
    void writeExport(ExportJob job, ExportDone done);
    // After a failed attempt of an export that has had `retries` retries: when the failure may pass (a read, a
    // write or a publication cut short; never a full disk, a refused permission, a taken destination or a missing
    // source) and the export had fewer than two retries, `again` runs on the main queue after a short wait unless
    // the returned wait is dropped or cancelled first; none when the export ends with this failure.
    [[nodiscard]] std::unique_ptr<Timers::Token> retryExport(const OperationError& error, int retries,
                                                             std::function<void()> again);
    // Finds the tracks of the followed subjects `missing` from `held` on the export worker; `done` gets all of
    // them, or the failure.
    void findSubjects(SnapshotPtr snapshot, std::filesystem::path directory, std::vector<std::string> missing,
                      SubjectTrackMap held, std::stop_token stop,
                      std::function<void(std::expected<SubjectTrackMap, OperationError>)> done);
    // Starts an export of the open project with its automatic retries (see ExportRun); `done` gets its end. None,
    // and "no_project" at once, without a project.
    std::shared_ptr<ExportRun> startExport(ExportRun::Request request, ExportRun::Events events, ExportRun::Done done);
    // Exports the newest snapshot of the open project to `destination` in one attempt, its finished file
    // published through the store (drivers without a window).
    void exportProject(std::filesystem::path destination, media::MediaExportOptions options, ExportDone done);
    // The same, answered with the media layer's own error (its asset and what the platform reported kept, for
    // the command line) and stopped through `stop`.
    using MediaExportDone = editor::MediaExportDone;
    void exportProject(std::filesystem::path destination, media::MediaExportOptions options, std::stop_token stop,
                       MediaExportDone done);

    // Drops a value off the main queue (a long project's snapshot takes a while to free).
    void release(std::shared_ptr<const void> value);

    // Whether the open project is being served to agents on its socket.
    [[nodiscard]] bool servesAgents() const { return m_agents.serves(); }
    // Keeps `slot` holding the agent server of the open project (none while none is served), so the
    // application's own socket forwards to it.
    void publishAgentServers(std::shared_ptr<agent::ServerSlot> slot);

private:
    struct Workers;
    struct Life;

    // Serves the project just installed to agents; a failure is reported and leaves the project open.
    void startAgentEndpoint();
    // An agent's edit request, from its request thread: joins the edit chain on the main queue and waits for its
    // answer ("cancelled" once `stop` is requested; "no_project" when that project is no longer open).
    project::Result<std::pair<SnapshotPtr, project::StoreResult>> applyAgentEdit(
        std::weak_ptr<Life> life, std::weak_ptr<ProjectEditorStore> store, MainQueue& main, std::string request,
        std::stop_token stop);
    // Stops the agent endpoint off the main queue (its requests end first), then runs `then` on the main queue.
    void stopAgentEndpoint(Done then);

    [[nodiscard]] std::shared_ptr<ProjectServices> makeServices(const std::shared_ptr<ProjectEditorStore>& store);
    void writeMediaExport(ExportJob job, MediaExportDone done);
    void deliver(SnapshotPtr snapshot);
    // Queues one command built against the project as it is when its turn comes (undo, redo).
    void submitAsIs(model::CommandDictionary command, std::function<void(bool)> completion);
    // Queues commands built against `plannedOn`, carried over what lands before their turn.
    void submitOn(SnapshotPtr plannedOn, std::vector<model::CommandDictionary> commands,
                  std::optional<std::string> undoGroup, std::optional<std::string> actionName,
                  std::optional<std::string> errorStatus, std::function<void(bool)> completion);
    // Runs `job` on the planning worker (nothing once the workers have stopped).
    void submitPlanning(std::function<void()> job);
    // Queues a Tighten Pauses plan made on `plannedOn`.
    void submitTightened(SnapshotPtr plannedOn, std::vector<model::CommandDictionary> commands,
                         std::optional<std::string> errorStatus);
    // The outside-edit watch and the source checks begin for the project just installed, and end.
    void startWatching();
    void stopWatching();
    void windDown(std::function<void()> then);
    void finishInstall(Opened opened, std::shared_ptr<ProjectServices> services, std::function<void()> atInstall);
    void drainWriters(std::shared_ptr<std::vector<std::shared_ptr<Completion>>> steps, Done done);
    void stopWorkers();
    // Runs `then` on the main queue once no services made by this session are alive (at once when none are).
    void whenServicesGone(Done then);
    template <class Call> void notify(Call call);
    void reportFailure(OperationKind kind, const OperationError& error);

    MainQueue& m_main;
    Timers& m_timers;
    Options m_options;
    std::function<std::chrono::system_clock::time_point()> m_clock = [] { return std::chrono::system_clock::now(); };
    std::shared_ptr<Life> m_life;  // the main-queue answers hold it weakly: a late one finds the session gone
    std::vector<SessionObserver*> m_observers;

    std::shared_ptr<ProjectEditorStore> m_store;
    std::shared_ptr<project::ProjectOwner> m_owner;  // holds the lock of the project in m_store
    std::shared_ptr<ProjectServices> m_services;
    ProjectAgentEndpoint m_agents;  // stopped before the services and the store it serves go
    std::optional<std::filesystem::path> m_directory;
    SnapshotPtr m_snapshot;
    bool m_isClosing = false;
    bool m_isClosed = false;

    std::unique_ptr<Workers> m_workers;  // before the chain and the tasks: their releases go there
    EditChain m_edits;
    StoreTasks m_storeTasks;
    OutsideEdits m_outsideEdits;
    SourceWatch m_sources;
    std::uint64_t m_tightenRuns = 0;  // the silence-aware Tighten Pauses whose plan counts
};

}  // namespace tessary::editor
