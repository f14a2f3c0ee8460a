#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/transcript.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessary::project {

class OperationFile;
struct PreparedRequest;
struct ImportPlan;
struct ImportSelection;

// What the import coordinator needs of the project's speech service: one recognition at a time.
class SpeechService {
public:
    enum class Stage { preparingModel, recognizing, awaitingDefaultModel, usingFallback };
    struct Recognition {
        model::Transcript transcript;  // of the asset, with the generation asked for
        std::int64_t omittedWords = 0;
        bool awaitedDefaultModel = false;
    };
    virtual ~SpeechService() = default;
    // Transcribes the audio track of the asset's source; the asset must carry its content hash. Fails with the
    // service's codes ("speech_failed", "speech_timeout", ...) or "cancelled" once `stop` is requested.
    [[nodiscard]] virtual Result<Recognition> recognize(const model::Asset& asset, const std::filesystem::path& source,
                                                        const std::string& audioTrackID, std::uint64_t generation,
                                                        bool defaultModelOnly,
                                                        const std::function<void(Stage)>& onStage,
                                                        std::stop_token stop) = 0;
    // Stops the active recognition, if any.
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool defaultModelReady() const = 0;
};

struct ImportSelectionResult {
    model::Snapshot snapshot;
    std::vector<std::string> importedAssetIDs;
};

// Brings files into one open project (the main sequence, an overlay or the library) as one journalled commit
// with ids that repeat on a retry, and transcribes every imported recording on one worker, one job at a time,
// in queue order. Every public call may come from any thread; the coordinator's state is serialised by its
// own lock, and long work (probing, hashing, speech, store commits) runs without it.
class ImportCoordinator {
public:
    using Job = ImportJob;
    static constexpr std::size_t maxFiles = kImportMaxFiles;
    static constexpr std::int64_t stillImageSeconds = kStillImageSeconds;
    // Codes retried automatically, and the waits before the first and second retry.
    static const std::set<std::string, std::less<>> automaticRetryCodes;
    static const std::vector<std::chrono::milliseconds> automaticRetryWaits;

    ImportCoordinator(ProjectStoreActor& store, SpeechService& speech,
                      std::function<void(const model::Snapshot&)> onChange,
                      std::function<void(const ImportStatus&)> onStatus);
    ~ImportCoordinator();
    ImportCoordinator(const ImportCoordinator&) = delete;
    ImportCoordinator& operator=(const ImportCoordinator&) = delete;

    // Imports up to 128 files as one operation. import_busy while another import is planned; invalid_import for
    // an empty or oversized selection; stale_revision when `expectedRevision` is not the committed revision.
    // With an expected revision the plan is kept under the operation id, and the same id with the same
    // arguments later commits exactly that plan (operation_conflict for other arguments).
    [[nodiscard]] Result<ImportSelectionResult> importFilesWithResult(const std::vector<std::filesystem::path>& files,
                                                                      const ImportDestination& destination,
                                                                      const std::string& operationID,
                                                                      std::optional<std::uint64_t> expectedRevision);
    // Imports the files as importFilesWithResult does, under an operation kept until the import has been answered
    // (ImportAttempt): the same files, unchanged, into the same place after an import that was cut short, or whose
    // failure was reported after its commit went through, continue that operation and add nothing twice. Its
    // errors and importFilesWithResult's pass through.
    [[nodiscard]] Result<ImportSelectionResult> importFilesOnce(const std::vector<std::filesystem::path>& files,
                                                                const ImportDestination& destination);
    // The statuses by ascending asset id.
    [[nodiscard]] std::vector<ImportStatus> statuses() const;
    // Ends the running job and every queued one ("cancelled") and stops imports at their next check.
    void cancelAll();
    // Queues the transcription of every placed or library asset that has no transcript and no job.
    [[nodiscard]] Result<void> reconcile();
    // Queues the asset's transcription again, rebuilt from its import identity record.
    [[nodiscard]] Result<void> retry(const std::string& assetID);
    // Blocks until no job is queued or running (tests and the command line).
    void waitUntilIdle();
    // As waitUntilIdle, but a stop through `stop` ends the wait early: false then.
    [[nodiscard]] bool waitUntilIdle(std::stop_token stop);

    // Queues the replacement of every recorded fallback transcript that nobody edited, once the default speech
    // model is ready; edited, superseded or unused ones are forgotten. Never fails.
    void upgradeFallbackTranscripts();
    // The fallback engine's model identity as the speech service stamps it on its transcripts; only transcripts
    // of that model are replaced, and none is looked for until it is set.
    void setFallbackModelIdentity(std::string identity);
    static constexpr std::string_view preparingSpeechMessage = "Preparing speech model\u2026";
    // The notice shown while the basic speech engine serves a job because the accurate one failed to load.
    [[nodiscard]] static std::string fallbackSpeechMessage(std::string_view reason);
    static constexpr std::string_view upgradingSpeechMessage = "Updating captions with the accurate speech model\u2026";

    // The transcription job of an asset of the committed project, proven still to be the file the project
    // registered: by its import identity record while the asset has no digest, else by probing it again (same
    // media, one audio track at most, unchanged while probed). missing_import_identity, changed_source or
    // multiple_audio_tracks otherwise; the locator's, stamp's, record's and probe's failures pass through.
    [[nodiscard]] Result<Job> transcriptionJob(const model::Asset& asset, std::optional<bool> verifyIdentity,
                                               std::stop_token stop = {}) const;

    // What must still hold when a stored prepared import is committed: a source check per file it relies on and
    // the proofs of its origin reuses. Nothing to check when the stored request was planned at another revision
    // or its dry run finds it stale; invalid_operation when it names no revision; missing_asset when an asset it
    // needs is gone; a job's failed proof otherwise. Cancelled by `cancelAll` or `stop` between jobs.
    struct PreparedChecks {
        std::vector<SourceCheck> checks;
        std::vector<OriginReuseProof> proofs;
    };
    [[nodiscard]] Result<PreparedChecks> verifyPreparedImport(std::string_view request, const std::vector<Job>& jobs,
                                                              const model::Snapshot& snapshot, std::uint64_t epoch,
                                                              std::stop_token stop = {});

    // Waits used instead of the standard ones before automatic retries (tests).
    void setRetryWaitsOverride(std::vector<std::chrono::milliseconds> waits);
    // Called before the source checks of a commit are verified; a failure stops the commit (tests).
    void setBeforeSourceCommit(std::function<Result<void>()> hook);
    // Calls at fixed points of an import and of a job, so tests can change the world there: after each probe
    // and after the library membership is read (a failure ends the import), and before a job commits the
    // digest of an asset (given its id).
    struct Hooks {
        std::function<Result<void>()> afterProbe;
        std::function<Result<void>()> afterMembershipRead;
        std::function<void(const std::string&)> beforeIdentityCommit;
    };
    void setHooks(Hooks hooks);

    [[nodiscard]] const LibraryCatalog& libraryCatalog() const { return m_libraryCatalog; }

private:
    [[nodiscard]] Result<ImportSelectionResult> run(const std::vector<std::filesystem::path>& files,
                                                    const ImportDestination& destination,
                                                    const std::string& operationID,
                                                    std::optional<std::uint64_t> expectedRevision, std::uint64_t epoch,
                                                    const model::Snapshot& snapshot);
    // importFilesWithResult planned against `inspected` when given (else the committed snapshot once the import
    // may start): a caller that recorded the revision it plans at hands the very snapshot it read it from.
    [[nodiscard]] Result<ImportSelectionResult> importAt(const std::vector<std::filesystem::path>& files,
                                                         const ImportDestination& destination,
                                                         const std::string& operationID,
                                                         std::optional<std::uint64_t> expectedRevision,
                                                         std::optional<model::Snapshot> inspected);
    // The library's membership as it is now; a change since the last read counts as a new membership version.
    [[nodiscard]] Result<void> readMembership(const std::string& projectID);
    // Commits a selection whose operation record survived an interrupted run, once its sources are proven again.
    [[nodiscard]] Result<ImportSelectionResult> resume(const PreparedRequest& stored, const model::Snapshot& snapshot,
                                                       const ImportDestination& destination, std::uint64_t epoch);
    // Writes the source records, commits the plan's request and queues its jobs.
    [[nodiscard]] Result<ImportSelectionResult> commitPlan(ImportPlan& plan, const ImportSelection& selection,
                                                           std::optional<std::uint64_t> expectedRevision,
                                                           std::uint64_t epoch, const OperationFile& operation);
    [[nodiscard]] Result<model::Snapshot> commit(const std::string& request, const model::Project& inspected,
                                                 const std::vector<SourceCheck>& checks,
                                                 const std::vector<OriginReuseProof>& proofs,
                                                 const std::function<Result<void>(std::string_view)>& record,
                                                 std::uint64_t epoch, bool resumed);
    [[nodiscard]] Result<void> checkEpoch(std::uint64_t epoch) const;
    // Records a library import's members, then gives each job's asset its first status and queues its job;
    // after a resumed import only jobs of used assets count, and a job whose asset moved is prepared again.
    [[nodiscard]] Result<void> complete(const model::Snapshot& snapshot, const std::vector<Job>& jobs,
                                        const ImportDestination& destination, std::uint64_t epoch, bool resumed);
    void publish(ImportStatus status);                                                                    // lock held
    void enqueue(Job job);                                                                                // lock held
    void fail(const std::string& assetID, const StoreError& error, std::optional<std::int64_t> attempt);  // held
    void startWorkerIfNeeded();                                                                           // lock held
    void runWorker(std::stop_token stop);
    [[nodiscard]] Result<void> reconcileTranscripts();
    void runJob(const Job& job, std::uint64_t epoch, std::stop_token stop);
    [[nodiscard]] Hooks hooks() const;
    // Turns a stage of the running recognition into the asset's "transcribing" message.
    void handleSpeechStage(SpeechService::Stage stage, const std::string& assetID, std::uint64_t epoch);
    // The job that transcribes the asset again: from its import identity record when that names the file as it
    // is, else proven as any transcription job is.
    [[nodiscard]] Result<Job> upgradeJob(const model::Asset& asset, const std::string& projectID) const;
    void upgrade(const Job& job, const std::string& transcriptID, std::uint64_t epoch, std::stop_token stop);
    // Commits one command; `check` runs on the store's thread against its latest project just before.
    [[nodiscard]] Result<model::Snapshot> applyCommand(
        const model::CommandDictionary& command, const std::string& operationID,
        const std::function<Result<void>(const model::Project&)>& check = nullptr);

    ProjectStoreActor& m_store;
    SpeechService& m_speech;
    LibraryCatalog m_libraryCatalog;
    std::function<void(const model::Snapshot&)> m_onChange;
    std::function<void(const ImportStatus&)> m_onStatus;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable_any m_changed;
    std::deque<Job> m_pending;
    std::map<std::string, ImportStatus> m_statusByAsset;
    std::optional<std::string> m_activeAsset;
    std::uint64_t m_epoch = 0;
    bool m_importing = false;
    std::set<std::string> m_libraryIDs;
    std::uint64_t m_membershipVersion = 0;
    std::map<std::string, std::int64_t> m_automaticRetries;
    std::map<std::string, std::chrono::milliseconds> m_retryWaits;
    std::optional<std::vector<std::chrono::milliseconds>> m_retryWaitsOverride;
    std::function<Result<void>()> m_beforeSourceCommit;
    Hooks m_hooks;
    std::string m_fallbackModel;
    std::optional<std::string> m_speechFallbackNotice;
    std::stop_source m_cancel;  // replaced by cancelAll
    std::jthread m_worker;      // last: stopped and joined before the state goes
};

// The asset ids an import request places, in command order; invalid_operation for a request that is not one.
[[nodiscard]] Result<std::vector<std::string>> importedAssetIDs(std::string_view request);

}  // namespace tessary::project
