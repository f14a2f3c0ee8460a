#pragma once

#include "TessaryProject/import/import_records.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "TessaryProject/import/prepared_import.hpp"
#include "TessaryProject/import/transcription_queue.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "TessaryProject/store_error.hpp"
#include "project-model/snapshot.hpp"
#include "project-model/transcript.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::project {

class OperationFile;
struct PreparedRequest;
struct ImportPlan;
struct ImportSelection;

struct ImportSelectionResult {
    model::Snapshot snapshot;
    std::vector<std::string> importedAssetIDs;
};

// Brings files into one open project (the main sequence, an overlay or the library) as one journalled commit
// with ids that repeat on a retry, and hands every imported recording to its transcription queue, whose
// statuses, retries and cancellation it answers for. Every public call may come from any thread; the
// coordinator's state is serialised by its own lock, and long work (probing, hashing, store commits) runs
// without it.
class ImportCoordinator {
public:
    using Job = ImportJob;
    static constexpr std::size_t maxFiles = kImportMaxFiles;
    static constexpr std::int64_t stillImageSeconds = kStillImageSeconds;

    ImportCoordinator(ProjectStoreActor& store, SpeechService& speech,
                      std::function<void(const model::Snapshot&)> onChange,
                      std::function<void(const ImportStatus&)> onStatus);
    ~ImportCoordinator();
    ImportCoordinator(const ImportCoordinator&) = delete;
    ImportCoordinator& operator=(const ImportCoordinator&) = delete;

    // Imports up to 128 files as one operation. import_busy while another import is planned; invalid_import for
    // an empty or oversized selection; stale_revision when `expectedRevision` is not the committed revision.
    // With an expected revision the plan is kept under the operation id, and the same id with the same
    // arguments later commits exactly that plan (operation_conflict for other arguments). The plan is made
    // against `inspected` when given (else the committed snapshot once the import may start): a caller that
    // recorded the revision it plans at hands the very snapshot it read it from.
    [[nodiscard]] Result<ImportSelectionResult> importFilesWithResult(
        const std::vector<std::filesystem::path>& files, const ImportDestination& destination,
        const std::string& operationID, std::optional<std::uint64_t> expectedRevision,
        std::optional<model::Snapshot> inspected = std::nullopt);
    // The statuses by ascending asset id.
    [[nodiscard]] std::vector<ImportStatus> statuses() const;
    // Ends the running job and every queued one ("cancelled") and stops imports at their next check.
    void cancelAll();
    // Queues the transcription of every placed or library asset that has no transcript and no job.
    [[nodiscard]] Result<void> reconcile();
    // Queues the asset's transcription again, rebuilt from its import identity record.
    [[nodiscard]] Result<void> retry(const std::string& assetID);

    // Queues the replacement of every recorded fallback transcript that nobody edited, once the default speech
    // model is ready; edited, superseded or unused ones are forgotten. Never fails.
    void upgradeFallbackTranscripts();

    // The transcription job of an asset of the committed project, proven still to be the file the project
    // registered: by its import identity record while the asset has no digest, else by probing it again (same
    // media, one audio track at most, unchanged while probed). missing_import_identity, changed_source or
    // multiple_audio_tracks otherwise; the locator's, stamp's, record's and probe's failures pass through.
    [[nodiscard]] Result<Job> transcriptionJob(const model::Asset& asset, std::optional<bool> verifyIdentity,
                                               std::stop_token stop = {}) const;

    // What must still hold when a stored prepared import is committed (verify_prepared_import against this
    // coordinator's store and queue). Cancelled by `cancelAll` or `stop` between jobs.
    using PreparedChecks = project::PreparedChecks;
    [[nodiscard]] Result<PreparedChecks> verifyPreparedImport(std::string_view request, const std::vector<Job>& jobs,
                                                              const model::Snapshot& snapshot, std::uint64_t epoch,
                                                              std::stop_token stop = {});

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
    // The queue that transcribes what this coordinator imports: its waits, the fallback engine's identity and the
    // retry waits are set there.
    [[nodiscard]] TranscriptionQueue& transcriptions() { return m_transcriptions; }

private:
    [[nodiscard]] Result<ImportSelectionResult> run(const std::vector<std::filesystem::path>& files,
                                                    const ImportDestination& destination,
                                                    const std::string& operationID,
                                                    std::optional<std::uint64_t> expectedRevision, std::uint64_t epoch,
                                                    const model::Snapshot& snapshot);
    // Reads the library's membership as it is now, for the transcription queue.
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
    // Records a library import's members, then gives each job's asset its first status and queues its job.
    [[nodiscard]] Result<void> complete(const model::Snapshot& snapshot, const std::vector<Job>& jobs,
                                        const ImportDestination& destination, std::uint64_t epoch, bool resumed);
    [[nodiscard]] Hooks hooks() const;

    ProjectStoreActor& m_store;
    LibraryCatalog m_libraryCatalog;
    std::function<void(const model::Snapshot&)> m_onChange;
    TranscriptionQueue m_transcriptions;  // also the epoch and the stop token cancelAll ends imports with

    mutable std::mutex m_mutex;  // guards everything below
    bool m_importing = false;
    std::function<Result<void>()> m_beforeSourceCommit;
    Hooks m_hooks;
};

// The asset ids an import request places, in command order; invalid_operation for a request that is not one.
[[nodiscard]] Result<std::vector<std::string>> importedAssetIDs(std::string_view request);

}  // namespace tessary::project
