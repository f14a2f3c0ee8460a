#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/import/import_rules.hpp"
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

// The project's source library catalogue as far as importing extends it: a list of asset ids in
// .tessary/library.json, written atomically.
class LibraryCatalog {
public:
    explicit LibraryCatalog(std::filesystem::path root) : m_root(std::move(root)) {}
    // The ids the library lists; invalid_library for a file of another project or that does not read.
    [[nodiscard]] Result<std::set<std::string>> read(const std::string& projectID) const;
    [[nodiscard]] Result<void> include(const std::vector<std::string>& assetIDs, const std::string& projectID) const;

private:
    std::filesystem::path m_root;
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

    // Waits used instead of the standard ones before automatic retries (tests).
    void setRetryWaitsOverride(std::vector<std::chrono::milliseconds> waits);
    // Called before the source checks of a commit are verified; a failure stops the commit (tests).
    void setBeforeSourceCommit(std::function<Result<void>()> hook);

    [[nodiscard]] const LibraryCatalog& libraryCatalog() const { return m_libraryCatalog; }

private:
    struct Planned {
        model::Asset asset;
        SourceStamp stamp;
    };
    [[nodiscard]] Result<ImportSelectionResult> run(const std::vector<std::filesystem::path>& files,
                                                    const ImportDestination& destination,
                                                    const std::string& operationID,
                                                    std::optional<std::uint64_t> expectedRevision, std::uint64_t epoch);
    [[nodiscard]] Result<model::Snapshot> commit(const std::string& request, const model::Project& inspected,
                                                 const std::vector<SourceCheck>& checks,
                                                 const std::function<Result<void>(std::string_view)>& record,
                                                 std::uint64_t epoch);
    [[nodiscard]] Result<void> checkEpoch(std::uint64_t epoch) const;
    void complete(const model::Snapshot& snapshot, const std::vector<Job>& jobs, const ImportDestination& destination,
                  std::uint64_t epoch);
    void publish(ImportStatus status);                                                                    // lock held
    void enqueue(Job job);                                                                                // lock held
    void fail(const std::string& assetID, const StoreError& error, std::optional<std::int64_t> attempt);  // held
    void startWorkerIfNeeded();                                                                           // lock held
    void runWorker(std::stop_token stop);
    void runJob(const Job& job, std::uint64_t epoch, std::stop_token stop);
    [[nodiscard]] Result<model::Snapshot> applyCommand(const model::CommandDictionary& command,
                                                       const std::string& operationID);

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
    std::stop_source m_cancel;  // replaced by cancelAll
    std::jthread m_worker;      // last: stopped and joined before the state goes
};

// The job-level helpers of importing, exposed for tests.
// "relative" assets/<name> for a regular file directly in the project's assets folder (links resolved), else
// "external" with the standardised absolute path.
[[nodiscard]] model::Locator importLocator(const std::filesystem::path& file, const std::filesystem::path& project);
// The asset ids an import request places, in command order; invalid_operation for a request that is not one.
[[nodiscard]] Result<std::vector<std::string>> importedAssetIDs(std::string_view request);

}  // namespace tessary::project
