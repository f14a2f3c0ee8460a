/*
 * Turns a selection of files into one committed project edit and then hands the assets to
 * transcription. A call claims the single import slot, reads the library and opens the operation's
 * file; a plan stored there is verified and committed again, otherwise a new one is made. Both
 * paths meet in commit, which rechecks the sources inside the store's commit, and in complete,
 * which updates the library and queues the jobs. The epoch taken at the start travels along, so
 * later steps can tell that the import was cancelled. m_mutex guards the busy flag and the hooks,
 * and is released while the import works.
 */
#include "TessaryProject/import/import_coordinator.hpp"

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/fallback_transcript_record.hpp"
#include "TessaryProject/import/fallback_upgrade_rules.hpp"
#include "TessaryProject/import/import_log.hpp"
#include "TessaryProject/import/import_plan.hpp"
#include "TessaryProject/import/origin_reuse.hpp"
#include "TessaryProject/import/source_hashing.hpp"
#include "TessaryProject/operation_file.hpp"
#include "TessaryProject/safe_files.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"
#include "project-model/edit_command.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tessary::project {
namespace {

using platform::JsonValue;
namespace fs = std::filesystem;

// A commit that keeps meeting a busy project is tried 40 times with 39 waits of 10 ms between, so
// it gives up after at least 390 ms.
constexpr int kCommitAttempts = 40;
constexpr std::chrono::milliseconds kBusyWait{10};

StoreError cancelled() { return cancelled_error(); }

Result<std::string> compact(const JsonValue& value) {
    auto text = platform::write_json(value, platform::JsonStyle::compact);
    if (!text)
        return std::unexpected(
            StoreError{"invalid_request", "The import could not be written down.", text.error().message});
    return *text;
}

// The pointer leads into project.assets, so it is valid as long as that vector lives unchanged;
// null when no asset has the id.
const model::Asset* asset_with_id(const model::Project& project, std::string_view id) {
    for (const model::Asset& asset : project.assets)
        if (asset.id == id) return &asset;
    return nullptr;
}

}  // namespace

// --- Helpers ----------------------------------------------------------------------------------------------------

Result<std::vector<std::string>> importedAssetIDs(std::string_view request) {
    // Works on the request's text and not on the plan, so a stored request and a new one are read
    // the same way.
    const auto json = platform::parse_json(request);
    if (!json)
        return std::unexpected(
            StoreError{"invalid_request", "The import request does not read.", json.error().message});
    const StoreError unbounded{"invalid_operation", "The prepared import has no bounded source selection."};
    // A request that is not an object is treated like one without commands and gets the same
    // refusal.
    const JsonValue* commands = json->is_object() ? json->find("commands") : nullptr;
    if (!commands || !commands->is_array() || commands->as_array().empty() ||
        commands->as_array().size() > kImportMaxFiles)
        return std::unexpected(unbounded);
    std::vector<std::string> ids;
    // Ids come out in command order, one per command, and repeats are kept.
    for (const JsonValue& command : commands->as_array()) {
        if (!command.is_object()) return std::unexpected(unbounded);
        const JsonValue* type = command.find("type");
        const JsonValue* asset = command.find("asset");
        const JsonValue* id = asset && asset->is_object() ? asset->find("id") : nullptr;
        // One unsuitable command refuses the whole request instead of being skipped. An "append"
        // whose asset has the id "a1" yields "a1"; the same command with an empty id, or with a
        // type outside these three, is an error.
        if (!type || !type->is_string() ||
            (type->as_string() != "register_asset" && type->as_string() != "append" &&
             type->as_string() != "add_overlay") ||
            !id || !id->is_string() || id->as_string().empty())
            return std::unexpected(
                StoreError{"invalid_operation", "The prepared import has an invalid source selection."});
        ids.push_back(id->as_string());
    }
    return ids;
}

// --- Construction and state -------------------------------------------------------------------------------------

ImportCoordinator::ImportCoordinator(ProjectStoreActor& store, SpeechService& speech,
                                     std::function<void(const model::Snapshot&)> onChange,
                                     std::function<void(const ImportStatus&)> onStatus)
    : m_store(store),
      m_libraryCatalog(store.directory()),
      m_onChange(onChange),
      m_transcriptions(store, speech, std::move(onChange), std::move(onStatus)) {}

ImportCoordinator::~ImportCoordinator() = default;

std::vector<ImportStatus> ImportCoordinator::statuses() const { return m_transcriptions.statuses(); }

void ImportCoordinator::cancelAll() { m_transcriptions.cancelAll(); }

Result<void> ImportCoordinator::retry(const std::string& assetID) { return m_transcriptions.retry(assetID); }

void ImportCoordinator::upgradeFallbackTranscripts() { m_transcriptions.upgradeFallbackTranscripts(); }

Result<ImportCoordinator::Job> ImportCoordinator::transcriptionJob(const model::Asset& asset,
                                                                   std::optional<bool> verifyIdentity,
                                                                   std::stop_token stop) const {
    return m_transcriptions.transcriptionJob(asset, verifyIdentity, std::move(stop));
}

// commit copies the hook once at its start, so a hook set while a commit is under way takes effect
// with the next one.
void ImportCoordinator::setBeforeSourceCommit(std::function<Result<void>()> hook) {
    std::scoped_lock lock(m_mutex);
    m_beforeSourceCommit = std::move(hook);
}

void ImportCoordinator::setHooks(Hooks hooks) {
    // Copied out before hooks is moved from below, and passed on before m_mutex is taken.
    m_transcriptions.setBeforeIdentityCommit(hooks.beforeIdentityCommit);
    std::scoped_lock lock(m_mutex);
    m_hooks = std::move(hooks);
}

Result<ImportCoordinator::PreparedChecks> ImportCoordinator::verifyPreparedImport(std::string_view request,
                                                                                  const std::vector<Job>& jobs,
                                                                                  const model::Snapshot& snapshot,
                                                                                  std::uint64_t epoch,
                                                                                  std::stop_token stop) {
    return verify_prepared_import(m_store, m_transcriptions, request, jobs, snapshot, epoch, std::move(stop));
}

Result<void> ImportCoordinator::checkEpoch(std::uint64_t epoch) const { return m_transcriptions.checkEpoch(epoch); }

// Returns a copy, so callers run a hook without holding m_mutex and the hook may itself use
// methods that lock it.
ImportCoordinator::Hooks ImportCoordinator::hooks() const {
    std::scoped_lock lock(m_mutex);
    return m_hooks;
}

// --- Importing --------------------------------------------------------------------------------------------------

Result<ImportSelectionResult> ImportCoordinator::importFilesWithResult(const std::vector<fs::path>& files,
                                                                       const ImportDestination& destination,
                                                                       const std::string& operationID,
                                                                       std::optional<std::uint64_t> expectedRevision,
                                                                       std::optional<model::Snapshot> inspected) {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock lock(m_mutex);
        // A second import is refused at once instead of waiting for the first.
        if (m_importing) return std::unexpected(StoreError{"import_busy", "Another import is still being prepared."});
        // Checked before the flag is set, so a refused selection leaves the slot free.
        if (files.empty() || files.size() > maxFiles) return std::unexpected(tooManyFiles(files.size()));
        m_importing = true;
        // Taken together with the slot and before any work, so the checks further down compare
        // against the state at the start of the import.
        epoch = m_transcriptions.epoch();
    }
    // run takes m_mutex itself, through hooks and commit, so it must be called with the lock
    // released. A snapshot from the caller becomes the base of the plan; without one the store's
    // latest commit is used.
    auto result = run(files, destination, operationID, expectedRevision, epoch,
                      inspected ? std::move(*inspected) : m_store.committedSnapshot());
    std::scoped_lock lock(m_mutex);
    // Reached for a failed result as well, because run reports failures as values; otherwise one
    // failed import would leave later ones refused as busy.
    m_importing = false;
    if (!result) import_log("import " + operationID + " failed: " + result.error().log_line());
    return result;
}

Result<void> ImportCoordinator::readMembership(const std::string& projectID) {
    // Read anew for each import. A catalog that does not read stops the import before anything is
    // planned, and leaves the membership held by m_transcriptions as it was.
    auto library = m_libraryCatalog.read(projectID);
    if (!library) return std::unexpected(library.error());
    m_transcriptions.setLibrary(std::move(library->assetIDs));
    return {};
}
Result<ImportSelectionResult> ImportCoordinator::resume(const PreparedRequest& stored, const model::Snapshot& snapshot,
                                                        const ImportDestination& destination, std::uint64_t epoch) {
    // The stored plan is committed as it is, after its sources are proven unchanged again.
    const std::vector<Job> jobs = TRY(import_jobs_from_json(stored.payload));
    const std::stop_token stop = m_transcriptions.cancelToken();
    // The stored jobs say what was planned, not that the files are still the same, so the checks
    // and proofs for the commit are built again here.
    const PreparedChecks proven = TRY(verifyPreparedImport(stored.request, jobs, snapshot, epoch, stop));
    const std::vector<std::string> imported = TRY(importedAssetIDs(stored.request));
    // The record callback does nothing because this plan came from the operation's file. The final
    // true lets commit send a request of an earlier revision to the store as a repeat.
    const model::Snapshot committed = TRY(commit(
        stored.request, snapshot.project, proven.checks, proven.proofs,
        [](std::string_view) -> Result<void> { return {}; }, epoch, true));
    // Runs even if the edit was committed by an earlier call, since that call may have ended
    // before the library and the jobs were dealt with.
    TRY_VOID(complete(committed, jobs, destination, epoch, true));
    return ImportSelectionResult{committed, imported};
}

// Moves the commands out of the plan, so the plan cannot be committed a second time afterwards.
Result<ImportSelectionResult> ImportCoordinator::commitPlan(ImportPlan& plan, const ImportSelection& selection,
                                                            std::optional<std::uint64_t> expectedRevision,
                                                            std::uint64_t epoch, const OperationFile& operation) {
    const model::Project& project = selection.snapshot.project;
    const fs::path& root = selection.root;
    // run has already refused an expected revision that differs from the snapshot's, so both
    // choices give the same number: with the project at 7, a missing revision and a 7 both write
    // 7, and a 6 does not get here.
    const std::string request =
        TRY(compact(model::to_json(model::EditRequest{project.id,
                                                      expectedRevision.value_or(project.revision),
                                                      selection.operationID,
                                                      std::move(plan.commands),
                                                      {},
                                                      {}})));
    // Done before any record is written, so a request whose ids do not read leaves no source
    // records behind.
    const std::vector<std::string> imported = TRY(importedAssetIDs(request));

    bool wroteRecords = false;
    for (const Job& job : plan.jobs) {
        // An asset that the inspected project already holds gets no new record; the loop writes
        // records just for the assets this import adds.
        if (asset_with_id(project, job.assetID)) continue;
        TRY_VOID((ImportSourceRecord{1, project.id, job.assetID, job.source, job.trackID, job.stamp}.persist(
            root, platform::FolderSync::no)));
        wroteRecords = true;
    }
    // One folder sync makes every record written above durable before the commit that relies on them.
    if (wroteRecords) TRY_VOID(syncDirectory(root / ".tessary" / "import-sources"));
    // The same jobs that resume reads back from the operation's file.
    const JsonValue payload = to_json(plan.jobs);
    // Called by the store with the final request text, which is what gets stored, not the text
    // built above. Without an expected revision nothing is written, so running that operation
    // again finds no stored plan and makes a new one.
    const auto record = [&](std::string_view finalRequest) -> Result<void> {
        if (!expectedRevision) return {};
        TRY(operation.write(std::string(finalRequest), payload));
        return {};
    };
    // Passing false for resumed sends the request to commitImport whatever revision the store has
    // reached.
    const model::Snapshot committed = TRY(commit(request, project, plan.checks, plan.proofs, record, epoch, false));
    TRY_VOID(complete(committed, plan.jobs, selection.destination, epoch, false));
    return ImportSelectionResult{committed, imported};
}

Result<ImportSelectionResult> ImportCoordinator::run(const std::vector<fs::path>& files,
                                                     const ImportDestination& destination,
                                                     const std::string& operationID,
                                                     std::optional<std::uint64_t> expectedRevision, std::uint64_t epoch,
                                                     const model::Snapshot& snapshot) {
    const fs::path root = m_store.directory();
    const model::Project& project = snapshot.project;
    // Comes before the operation's file is opened, so resumed and new imports both start from the
    // current library.
    TRY_VOID(readMembership(project.id));
    if (const auto hook = hooks().afterMembershipRead) TRY_VOID(hook());

    // The intent: what was asked, before anything was inspected.
    JsonValue::Array paths;
    for (const fs::path& file : files) paths.emplace_back(file.lexically_normal().string());
    // Built from the arguments alone, so repeating a call gives the same intent however the
    // project has changed since. A missing revision is written as null, which keeps it apart from
    // revision 0.
    const JsonValue intent(
        JsonValue::Object{{"paths", std::move(paths)},
                          {"destination", to_json(destination)},
                          {"expectedRevision", expectedRevision ? JsonValue(*expectedRevision) : JsonValue()}});
    const OperationFile operation =
        TRY(OperationFile::create(root, "import", project.id, operationID, TRY(compact(intent))));
    // Must come before the revision check below. Once a plan is committed the project has moved
    // past the expected revision, and a repeat of the call would be refused as stale instead of
    // being resumed.
    if (auto stored = TRY(operation.read())) return resume(*stored, snapshot, destination, epoch);

    if (expectedRevision && *expectedRevision != project.revision)
        return std::unexpected(StoreError{"stale_revision", "The project changed. Inspect it before importing."});
    const std::stop_token stop = m_transcriptions.cancelToken();
    // The callbacks refer to run's own parameters and locals, so the selection must not outlive
    // this call.
    const ImportSelection selection{.files = files,
                                    .destination = destination,
                                    .operationID = operationID,
                                    .root = root,
                                    .snapshot = snapshot,
                                    .stop = stop,
                                    .checkCancelled = [&] { return checkEpoch(epoch); },
                                    .afterProbe = [&]() -> Result<void> {
                                        if (const auto hook = hooks().afterProbe) return hook();
                                        return {};
                                    }};
    ImportPlan plan = TRY(plan_import(selection));
    // Asked again because a cancel may have arrived while the files were being inspected.
    TRY_VOID(checkEpoch(epoch));
    if (stop.stop_requested()) return std::unexpected(cancelled());
    // Finds a changed source before any record is written. commit runs the same check again, since
    // a file can still change in between.
    TRY_VOID(verifySources(root, plan.checks, plan.proofs));
    return commitPlan(plan, selection, expectedRevision, epoch, operation);
}

Result<model::Snapshot> ImportCoordinator::commit(const std::string& request, const model::Project& inspected,
                                                  const std::vector<SourceCheck>& checks,
                                                  const std::vector<OriginReuseProof>& proofs,
                                                  const std::function<Result<void>(std::string_view)>& record,
                                                  std::uint64_t epoch, bool resumed) {
    const fs::path root = m_store.directory();
    std::function<Result<void>()> beforeSourceCommit;
    {
        // Copied under the lock and called without it, so the hook may use methods that take
        // m_mutex.
        std::scoped_lock lock(m_mutex);
        beforeSourceCommit = m_beforeSourceCommit;
    }
    const std::stop_token stop = m_transcriptions.cancelToken();
    // Runs inside the store's commit, under its write lock, before anything is written.
    const auto guard = [&]() -> Result<void> {
        // The hook runs first, so a source changed while it runs is still caught by the check
        // after it.
        if (beforeSourceCommit) TRY_VOID(beforeSourceCommit());
        return verifySources(root, checks, proofs);
    };
    for (int attempt = 1;; ++attempt) {
        // Repeated for each attempt, so a cancel also ends an import that is waiting for a busy
        // project.
        TRY_VOID(checkEpoch(epoch));
        if (stop.stop_requested()) return std::unexpected(cancelled());
        auto result = m_store
                          .submit([&](ProjectStore& store, std::stop_token) -> Result<StoreResult> {
                              // Parsed inside the submitted work so that the revision is compared
                              // with the store's state at that moment, not with the older snapshot
                              // the import began from.
                              const auto requestJson = platform::parse_json(request);
                              const JsonValue* revision = requestJson && requestJson->is_object()
                                                              ? requestJson->find("expectedRevision")
                                                              : nullptr;
                              // A stored plan of an earlier revision was committed already or has gone stale:
                              // the store answers a repeated operation from its receipt and refuses a stale one.
                              // A fresh plan instead moves onto the current revision when only background work
                              // (transcripts, digests) committed meanwhile.
                              if (resumed && revision && revision->is_unsigned() &&
                                  revision->as_uint64() != store.snapshot().project.revision) {
                                  // apply takes the request alone, so the guard has to be run by
                                  // hand first; commitImport below receives it as an argument. A
                                  // resumed request of revision 5 takes this branch when the store
                                  // is at 6, and goes to commitImport when the store is still at
                                  // 5.
                                  TRY_VOID(guard());
                                  return store.apply(request);
                              }
                              // Planned against `inspected`: the store tells background work from edits by it.
                              return store.commitImport(request, inspected, record, guard, stop);
                          })
                          .get();
        if (result) {
            // Called on the importing thread before complete runs, so a listener sees the new
            // assets before this import has added them to the library or queued their jobs.
            if (m_onChange) m_onChange(*result->snapshot);
            return *result->snapshot;
        }
        // A busy project is the one error worth another attempt; others are returned at once, and
        // the last attempt returns the busy error itself.
        if (result.error().code != "project_busy" || attempt == kCommitAttempts) return std::unexpected(result.error());
        // The wait happens here and not inside the submitted work, so it does not hold up other
        // work given to the store.
        std::this_thread::sleep_for(kBusyWait);
    }
}

Result<void> ImportCoordinator::complete(const model::Snapshot& snapshot, const std::vector<Job>& jobs,
                                         const ImportDestination& destination, std::uint64_t epoch, bool resumed) {
    // The import is committed either way. A library that cannot record its members fails the call before any
    // status or job: the assets stay in the project outside the library until they are imported again.
    if (std::holds_alternative<ImportDestination::Library>(destination.value)) {
        std::vector<std::string> ids;
        for (const Job& job : jobs) ids.push_back(job.assetID);
        // The catalog is written before the membership held by m_transcriptions, so a failed write
        // does not leave that copy ahead of the catalog.
        TRY_VOID(m_libraryCatalog.include(ids, snapshot.project.id));
        m_transcriptions.addToLibrary(ids);
    }
    return m_transcriptions.queueImported(snapshot, jobs, epoch, resumed);
}

// --- Reconciliation ---------------------------------------------------------------------------------------------

Result<void> ImportCoordinator::reconcile() {
    // Noted before the reads so that the comparison below covers everything done in between.
    const std::uint64_t epoch = m_transcriptions.epoch();
    const model::Snapshot snapshot = m_store.committedSnapshot();
    std::set<std::string> library = TRY(m_libraryCatalog.read(snapshot.project.id)).assetIDs;
    // Assets without a transcript are queued before replacements for existing fallback transcripts
    // are started.
    m_transcriptions.queueUntranscribed(snapshot, std::move(library));
    // A changed epoch means the work was cancelled meanwhile, so no upgrades are started; this
    // counts as success, not as an error.
    if (m_transcriptions.epoch() != epoch) return {};
    m_transcriptions.upgradeFallbackTranscripts();
    return {};
}

}  // namespace tessary::project
