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

constexpr int kCommitAttempts = 40;
constexpr std::chrono::milliseconds kBusyWait{10};
constexpr std::string_view kRetryNotice = "Captions hit a snag. Trying again\u2026";

StoreError cancelled() { return cancelled_error(); }

Result<std::string> compact(const JsonValue& value) {
    auto text = platform::write_json(value, platform::JsonStyle::compact);
    if (!text)
        return std::unexpected(
            StoreError{"invalid_request", "The import could not be written down.", text.error().message});
    return *text;
}

const model::Asset* asset_with_id(const model::Project& project, std::string_view id) {
    for (const model::Asset& asset : project.assets)
        if (asset.id == id) return &asset;
    return nullptr;
}

const model::Transcript* transcript_of(const model::Project& project, std::string_view assetID) {
    for (const model::Transcript& transcript : project.transcripts)
        if (transcript.assetId == assetID) return &transcript;
    return nullptr;
}

bool hasWords(const model::Transcript& transcript) {
    return std::any_of(transcript.atoms.begin(), transcript.atoms.end(),
                       [](const model::Atom& atom) { return atom.kind == "word"; });
}

std::set<std::string> usedAssetIDs(const model::Project& project, const std::set<std::string>& library) {
    std::set<std::string> used = library;
    for (const model::MainSegment& segment : project.main) used.insert(segment.assetId);
    for (const model::Overlay& overlay : project.overlays)
        if (overlay.content.assetId) used.insert(*overlay.content.assetId);
    return used;
}

}  // namespace

const std::set<std::string, std::less<>> ImportCoordinator::automaticRetryCodes = {
    "speech_failed",     "speech_timeout", "speech_load_timeout", "invalid_speech_result",
    "recognitionFailed", "helperFailure",  "project_busy",        "stale_revision"};
const std::vector<std::chrono::milliseconds> ImportCoordinator::automaticRetryWaits = {std::chrono::seconds(2),
                                                                                       std::chrono::seconds(8)};

// --- Helpers ----------------------------------------------------------------------------------------------------

Result<std::vector<std::string>> importedAssetIDs(std::string_view request) {
    const auto json = platform::parse_json(request);
    if (!json)
        return std::unexpected(
            StoreError{"invalid_request", "The import request does not read.", json.error().message});
    const StoreError unbounded{"invalid_operation", "The prepared import has no bounded source selection."};
    const JsonValue* commands = json->is_object() ? json->find("commands") : nullptr;
    if (!commands || !commands->is_array() || commands->as_array().empty() ||
        commands->as_array().size() > kImportMaxFiles)
        return std::unexpected(unbounded);
    std::vector<std::string> ids;
    for (const JsonValue& command : commands->as_array()) {
        if (!command.is_object()) return std::unexpected(unbounded);
        const JsonValue* type = command.find("type");
        const JsonValue* asset = command.find("asset");
        const JsonValue* id = asset && asset->is_object() ? asset->find("id") : nullptr;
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
      m_speech(speech),
      m_libraryCatalog(store.directory()),
      m_onChange(std::move(onChange)),
      m_onStatus(std::move(onStatus)) {}

ImportCoordinator::~ImportCoordinator() {
    {
        std::scoped_lock lock(m_mutex);
        m_cancel.request_stop();
    }
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_speech.cancel();
        m_worker.join();
    }
}

std::vector<ImportStatus> ImportCoordinator::statuses() const {
    std::scoped_lock lock(m_mutex);
    std::vector<ImportStatus> list;
    for (const auto& [id, status] : m_statusByAsset) list.push_back(status);
    return list;
}

void ImportCoordinator::setRetryWaitsOverride(std::vector<std::chrono::milliseconds> waits) {
    std::scoped_lock lock(m_mutex);
    m_retryWaitsOverride = std::move(waits);
}

void ImportCoordinator::setBeforeSourceCommit(std::function<Result<void>()> hook) {
    std::scoped_lock lock(m_mutex);
    m_beforeSourceCommit = std::move(hook);
}

void ImportCoordinator::setHooks(Hooks hooks) {
    std::scoped_lock lock(m_mutex);
    m_hooks = std::move(hooks);
}

ImportCoordinator::Hooks ImportCoordinator::hooks() const {
    std::scoped_lock lock(m_mutex);
    return m_hooks;
}

void ImportCoordinator::publish(ImportStatus status) {
    import_log("status " + status.assetID + " " + status.state + (status.code ? " " + *status.code : ""));
    m_statusByAsset[status.assetID] = status;
    if (m_onStatus) m_onStatus(status);
    m_changed.notify_all();
}

void ImportCoordinator::enqueue(Job job) {
    publish(ImportStatus{job.assetID, "queued", std::nullopt, std::nullopt, std::nullopt});
    m_pending.push_back(std::move(job));
    m_changed.notify_all();
}

void ImportCoordinator::fail(const std::string& assetID, const StoreError& error, std::optional<std::int64_t> attempt) {
    publish(ImportStatus{assetID, "failed", error.message, error.code, attempt});
}

Result<void> ImportCoordinator::checkEpoch(std::uint64_t epoch) const {
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return std::unexpected(cancelled());
    return {};
}

void ImportCoordinator::cancelAll() {
    std::scoped_lock lock(m_mutex);
    ++m_epoch;
    m_cancel.request_stop();
    m_cancel = std::stop_source();
    m_speech.cancel();
    for (const Job& job : m_pending)
        publish(ImportStatus{job.assetID, "cancelled", std::nullopt, std::nullopt, std::nullopt});
    m_pending.clear();
    m_retryWaits.clear();
    if (m_activeAsset) publish(ImportStatus{*m_activeAsset, "cancelled", std::nullopt, std::nullopt, std::nullopt});
    m_changed.notify_all();
}

void ImportCoordinator::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_pending.empty() && !m_activeAsset; });
}

bool ImportCoordinator::waitUntilIdle(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait(lock, std::move(stop), [&] { return m_pending.empty() && !m_activeAsset; });
}

// --- Importing --------------------------------------------------------------------------------------------------

Result<ImportSelectionResult> ImportCoordinator::importFilesWithResult(const std::vector<fs::path>& files,
                                                                       const ImportDestination& destination,
                                                                       const std::string& operationID,
                                                                       std::optional<std::uint64_t> expectedRevision) {
    return importAt(files, destination, operationID, expectedRevision, std::nullopt);
}

Result<ImportSelectionResult> ImportCoordinator::importAt(const std::vector<fs::path>& files,
                                                          const ImportDestination& destination,
                                                          const std::string& operationID,
                                                          std::optional<std::uint64_t> expectedRevision,
                                                          std::optional<model::Snapshot> inspected) {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock lock(m_mutex);
        if (m_importing) return std::unexpected(StoreError{"import_busy", "Another import is still being prepared."});
        if (files.empty() || files.size() > maxFiles) return std::unexpected(tooManyFiles(files.size()));
        m_importing = true;
        epoch = m_epoch;
    }
    auto result = run(files, destination, operationID, expectedRevision, epoch,
                      inspected ? std::move(*inspected) : m_store.committedSnapshot());
    std::scoped_lock lock(m_mutex);
    m_importing = false;
    if (!result) import_log("import " + operationID + " failed: " + result.error().log_line());
    return result;
}

Result<void> ImportCoordinator::readMembership(const std::string& projectID) {
    auto library = m_libraryCatalog.read(projectID);
    if (!library) return std::unexpected(library.error());
    std::scoped_lock lock(m_mutex);
    if (library->assetIDs != m_libraryIDs) ++m_membershipVersion;
    m_libraryIDs = std::move(library->assetIDs);
    return {};
}

Result<ImportSelectionResult> ImportCoordinator::resume(const PreparedRequest& stored, const model::Snapshot& snapshot,
                                                        const ImportDestination& destination, std::uint64_t epoch) {
    // The stored plan is committed as it is, after its sources are proven unchanged again.
    const std::vector<Job> jobs = TRY(import_jobs_from_json(stored.payload));
    std::stop_token stop;
    {
        std::scoped_lock lock(m_mutex);
        stop = m_cancel.get_token();
    }
    const PreparedChecks proven = TRY(verifyPreparedImport(stored.request, jobs, snapshot, epoch, stop));
    const std::vector<std::string> imported = TRY(importedAssetIDs(stored.request));
    const model::Snapshot committed = TRY(commit(
        stored.request, snapshot.project, proven.checks, proven.proofs,
        [](std::string_view) -> Result<void> { return {}; }, epoch, true));
    TRY_VOID(complete(committed, jobs, destination, epoch, true));
    return ImportSelectionResult{committed, imported};
}

Result<ImportSelectionResult> ImportCoordinator::commitPlan(ImportPlan& plan, const ImportSelection& selection,
                                                            std::optional<std::uint64_t> expectedRevision,
                                                            std::uint64_t epoch, const OperationFile& operation) {
    const model::Project& project = selection.snapshot.project;
    const fs::path& root = selection.root;
    const std::string request =
        TRY(compact(model::to_json(model::EditRequest{project.id,
                                                      expectedRevision.value_or(project.revision),
                                                      selection.operationID,
                                                      std::move(plan.commands),
                                                      {},
                                                      {}})));
    const std::vector<std::string> imported = TRY(importedAssetIDs(request));

    bool wroteRecords = false;
    for (const Job& job : plan.jobs) {
        if (asset_with_id(project, job.assetID)) continue;
        TRY_VOID((ImportSourceRecord{1, project.id, job.assetID, job.source, job.trackID, job.stamp}.persist(
            root, platform::FolderSync::no)));
        wroteRecords = true;
    }
    // One folder sync makes every record written above durable before the commit that relies on them.
    if (wroteRecords) TRY_VOID(syncDirectory(root / ".tessary" / "import-sources"));
    const JsonValue payload = to_json(plan.jobs);
    const auto record = [&](std::string_view finalRequest) -> Result<void> {
        if (!expectedRevision) return {};
        TRY(operation.write(std::string(finalRequest), payload));
        return {};
    };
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
    TRY_VOID(readMembership(project.id));
    if (const auto hook = hooks().afterMembershipRead) TRY_VOID(hook());

    // The intent: what was asked, before anything was inspected.
    JsonValue::Array paths;
    for (const fs::path& file : files) paths.emplace_back(file.lexically_normal().string());
    const JsonValue intent(
        JsonValue::Object{{"paths", std::move(paths)},
                          {"destination", to_json(destination)},
                          {"expectedRevision", expectedRevision ? JsonValue(*expectedRevision) : JsonValue()}});
    const OperationFile operation =
        TRY(OperationFile::create(root, "import", project.id, operationID, TRY(compact(intent))));
    if (auto stored = TRY(operation.read())) return resume(*stored, snapshot, destination, epoch);

    if (expectedRevision && *expectedRevision != project.revision)
        return std::unexpected(StoreError{"stale_revision", "The project changed. Inspect it before importing."});
    std::stop_token stop;
    {
        std::scoped_lock lock(m_mutex);
        stop = m_cancel.get_token();
    }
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
    TRY_VOID(checkEpoch(epoch));
    if (stop.stop_requested()) return std::unexpected(cancelled());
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
    std::stop_token stop;
    {
        std::scoped_lock lock(m_mutex);
        beforeSourceCommit = m_beforeSourceCommit;
        stop = m_cancel.get_token();
    }
    // Runs inside the store's commit, under its write lock, before anything is written.
    const auto guard = [&]() -> Result<void> {
        if (beforeSourceCommit) TRY_VOID(beforeSourceCommit());
        return verifySources(root, checks, proofs);
    };
    for (int attempt = 1;; ++attempt) {
        TRY_VOID(checkEpoch(epoch));
        if (stop.stop_requested()) return std::unexpected(cancelled());
        auto result = m_store
                          .submit([&](ProjectStore& store, std::stop_token) -> Result<StoreResult> {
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
                                  TRY_VOID(guard());
                                  return store.apply(request);
                              }
                              // Planned against `inspected`: the store tells background work from edits by it.
                              return store.commitImport(request, inspected, record, guard, stop);
                          })
                          .get();
        if (result) {
            if (m_onChange) m_onChange(*result->snapshot);
            return *result->snapshot;
        }
        if (result.error().code != "project_busy" || attempt == kCommitAttempts) return std::unexpected(result.error());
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
        TRY_VOID(m_libraryCatalog.include(ids, snapshot.project.id));
        std::scoped_lock lock(m_mutex);
        ++m_membershipVersion;
        m_libraryIDs.insert(ids.begin(), ids.end());
    }
    // A stored job whose asset now points at another file is prepared again for that file (it may probe, so
    // before the lock); a locator that does not resolve fails the call when its job's turn comes.
    std::vector<std::optional<StoreError>> unresolved(jobs.size());
    std::vector<std::optional<Result<Job>>> replacements(jobs.size());
    std::set<std::string> used;
    std::stop_token stop;
    {
        std::scoped_lock lock(m_mutex);
        if (resumed) used = usedAssetIDs(snapshot.project, m_libraryIDs);
        stop = m_cancel.get_token();
    }
    if (resumed) {
        const fs::path root = m_store.directory();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            const model::Asset* asset = asset_with_id(snapshot.project, jobs[i].assetID);
            if (!asset || !used.contains(jobs[i].assetID)) continue;
            const auto location = from_model(asset->locator.resolve(root));
            if (!location)
                unresolved[i] = location.error();
            else if (location->lexically_normal() != jobs[i].source.lexically_normal())
                replacements[i] = transcriptionJob(*asset, jobs[i].verifyIdentity, stop);
        }
    }
    std::scoped_lock lock(m_mutex);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        if (m_epoch != epoch) return {};
        if (resumed && !used.contains(job.assetID)) continue;
        const model::Asset* asset = asset_with_id(snapshot.project, job.assetID);
        if (!asset) continue;
        const auto queue = [&]() -> Result<void> {
            if (unresolved[i]) {
                startWorkerIfNeeded();  // the jobs queued before this one still run
                return std::unexpected(*unresolved[i]);
            }
            if (!replacements[i])
                enqueue(job);
            else if (*replacements[i])
                enqueue(**replacements[i]);
            else
                fail(job.assetID, replacements[i]->error(), std::nullopt);
            return {};
        };
        if (asset->projection == "insta360_dual_fisheye" && asset->contentHash && job.verifyIdentity != true) {
            publish(ImportStatus{job.assetID, "needsPreparation", std::nullopt, std::nullopt, std::nullopt});
        } else if (job.verifyIdentity == true) {
            TRY_VOID(queue());
        } else if (const model::Transcript* transcript = transcript_of(snapshot.project, job.assetID)) {
            publish(ImportStatus{job.assetID, hasWords(*transcript) ? "complete" : "noSpeech", std::nullopt,
                                 std::nullopt, std::nullopt});
        } else if (asset->hasAudio || !asset->contentHash) {
            TRY_VOID(queue());
        } else {
            publish(ImportStatus{job.assetID, "noAudio", std::nullopt, std::nullopt, std::nullopt});
        }
    }
    startWorkerIfNeeded();
    return {};
}

// --- Reconciliation and retries ---------------------------------------------------------------------------------

Result<void> ImportCoordinator::reconcile() {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock lock(m_mutex);
        epoch = m_epoch;
    }
    TRY_VOID(reconcileTranscripts());
    {
        std::scoped_lock lock(m_mutex);
        if (m_epoch != epoch) return {};
    }
    upgradeFallbackTranscripts();
    return {};
}

Result<void> ImportCoordinator::reconcileTranscripts() {
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const std::set<std::string> library = TRY(m_libraryCatalog.read(snapshot.project.id)).assetIDs;
    const auto queued = [&](const std::string& assetID) {  // lock held
        return m_activeAsset == assetID ||
               std::any_of(m_pending.begin(), m_pending.end(), [&](const Job& job) { return job.assetID == assetID; });
    };
    std::vector<const model::Asset*> wanted;
    std::uint64_t epoch = 0;
    std::stop_token stop;
    {
        std::scoped_lock lock(m_mutex);
        epoch = m_epoch;
        stop = m_cancel.get_token();
        m_libraryIDs = library;
        const std::set<std::string> used = usedAssetIDs(snapshot.project, m_libraryIDs);
        for (const model::Asset& asset : snapshot.project.assets) {
            if (!used.contains(asset.id) || transcript_of(snapshot.project, asset.id) || queued(asset.id)) continue;
            if (asset.contentHash && !asset.hasAudio) continue;
            wanted.push_back(&asset);
        }
    }
    // Proving may probe files: done without the lock, then kept only if nothing was cancelled meanwhile.
    std::vector<Result<Job>> jobs;
    for (const model::Asset* asset : wanted) jobs.push_back(transcriptionJob(*asset, std::nullopt, stop));
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return {};
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (queued(wanted[i]->id)) continue;
        if (jobs[i])
            enqueue(std::move(*jobs[i]));
        else
            fail(wanted[i]->id, jobs[i].error(), std::nullopt);
    }
    startWorkerIfNeeded();
    return {};
}

Result<void> ImportCoordinator::retry(const std::string& assetID) {
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const model::Asset* asset = asset_with_id(snapshot.project, assetID);
    if (!asset) return std::unexpected(StoreError{"missing_asset", "That source is no longer in this project."});
    Job job = TRY(transcriptionJob(*asset, true));
    std::scoped_lock lock(m_mutex);
    m_automaticRetries.erase(assetID);
    enqueue(std::move(job));
    startWorkerIfNeeded();
    return {};
}

// --- The worker -------------------------------------------------------------------------------------------------

void ImportCoordinator::startWorkerIfNeeded() {
    if (m_worker.joinable()) return;
    m_worker = std::jthread([this](std::stop_token stop) { runWorker(stop); });
}

void ImportCoordinator::runWorker(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        m_changed.wait(lock, stop, [&] { return !m_pending.empty(); });
        if (stop.stop_requested()) return;
        Job job = m_pending.front();
        m_pending.pop_front();
        const std::uint64_t epoch = m_epoch;
        if (const auto wait = m_retryWaits.find(job.assetID); !job.upgradeFrom && wait != m_retryWaits.end()) {
            const auto until = std::chrono::steady_clock::now() + wait->second;
            m_retryWaits.erase(wait);
            m_activeAsset = job.assetID;
            m_changed.wait_until(lock, stop, until, [&] { return m_epoch != epoch; });
            if (m_epoch != epoch || stop.stop_requested()) {
                m_activeAsset.reset();
                m_changed.notify_all();
                continue;
            }
        }
        m_activeAsset = job.assetID;
        const std::stop_token cancel = m_cancel.get_token();
        lock.unlock();
        if (job.upgradeFrom)
            upgrade(job, *job.upgradeFrom, epoch, cancel);
        else
            runJob(job, epoch, cancel);
        lock.lock();
        m_activeAsset.reset();
        m_changed.notify_all();
    }
}

Result<model::Snapshot> ImportCoordinator::applyCommand(
    const model::CommandDictionary& command, const std::string& operationID,
    const std::function<Result<void>(const model::Project&)>& check) {
    for (int attempt = 1;; ++attempt) {
        auto result = m_store
                          .submit([&](ProjectStore& store, std::stop_token) -> Result<model::Snapshot> {
                              if (check) TRY_VOID(check(store.snapshot().project));
                              return store.apply(std::vector<model::CommandDictionary>{command}, operationID);
                          })
                          .get();
        if (result) {
            if (m_onChange) m_onChange(*result);
            return result;
        }
        if (result.error().code != "project_busy" || attempt == kCommitAttempts) return result;
        std::this_thread::sleep_for(kBusyWait);
    }
}

void ImportCoordinator::runJob(const Job& job, std::uint64_t epoch, std::stop_token stop) {
    const auto setStatus = [&](std::string state, std::optional<std::string> message = std::nullopt) {
        std::scoped_lock lock(m_mutex);
        if (m_epoch != epoch) return false;
        publish(ImportStatus{job.assetID, std::move(state), std::move(message), std::nullopt, std::nullopt});
        return true;
    };
    const auto work = [&]() -> Result<void> {
        if (!setStatus("identifying")) return std::unexpected(cancelled());
        model::Snapshot snapshot = m_store.committedSnapshot();
        const model::Asset* found = asset_with_id(snapshot.project, job.assetID);
        if (!found) return {};
        model::Asset asset = *found;
        if (job.verifyIdentity != true) {
            if (const model::Transcript* transcript = transcript_of(snapshot.project, asset.id)) {
                setStatus(hasWords(*transcript) ? "complete" : "noSpeech");
                return {};
            }
        }
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        const std::string hash = TRY(hash_regular_file(job.source, stop));
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        if (const auto hook = hooks().beforeIdentityCommit; hook && !asset.contentHash) hook(asset.id);
        TRY_VOID(checkEpoch(epoch));
        if (asset.contentHash && *asset.contentHash != hash) return std::unexpected(recording_changed());
        if (!asset.contentHash) {
            snapshot = TRY(applyCommand(model::to_command(model::commands::IdentifyAsset{asset.id, hash}),
                                        "identify-" + digest(asset.id + std::string(1, '\0') + hash)));
            asset.contentHash = hash;
        }
        if (!job.trackID) {
            setStatus("noAudio");
            return {};
        }
        if (!setStatus("transcribing")) return std::unexpected(cancelled());
        {
            std::scoped_lock lock(m_mutex);
            m_speechFallbackNotice.reset();
        }
        std::uint64_t generation = 1;
        for (const model::Transcript& transcript : snapshot.project.transcripts)
            if (transcript.assetId == asset.id) generation = std::max(generation, transcript.generation + 1);
        const auto recognition = TRY(m_speech.recognize(
            asset, job.source, *job.trackID, generation, false,
            [&](SpeechService::Stage stage) { handleSpeechStage(stage, job.assetID, epoch); }, stop));
        TRY_VOID(checkEpoch(epoch));
        TRY(applyCommand(model::to_command(model::commands::AttachTranscript{recognition.transcript}),
                         "transcript-" + digest(asset.id + std::string(1, '\0') + std::to_string(generation))));
        // A fallback transcript is remembered so the default engine's may replace it later; a failure to record
        // it only forgoes that upgrade.
        if (recognition.awaitedDefaultModel)
            (void)FallbackTranscriptRecord::add(recognition.transcript.id, snapshot.project.id, m_store.directory());
        const bool words = hasWords(recognition.transcript);
        setStatus(words ? "complete" : "noSpeech", omittedWordsNotice(recognition.omittedWords, words));
        return {};
    };
    const auto done = work();
    if (done) return;
    const StoreError& error = done.error();
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return;  // cancelAll has already said "cancelled"
    import_log("job " + job.assetID + " failed: " + error.log_line());
    if (error.code == "cancelled") {
        publish(ImportStatus{job.assetID, "cancelled", std::nullopt, std::nullopt, std::nullopt});
        return;
    }
    const auto& waits = m_retryWaitsOverride ? *m_retryWaitsOverride : automaticRetryWaits;
    std::int64_t& count = m_automaticRetries[job.assetID];
    if (automaticRetryCodes.contains(error.code) && count < static_cast<std::int64_t>(waits.size())) {
        m_retryWaits[job.assetID] = waits[static_cast<std::size_t>(count)];
        ++count;
        publish(ImportStatus{job.assetID, "queued", std::string(kRetryNotice), error.code, count});
        m_pending.push_back(job);
        m_changed.notify_all();
        return;
    }
    fail(job.assetID, error, count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
}

// --- Speech stages ----------------------------------------------------------------------------------------------

std::string ImportCoordinator::fallbackSpeechMessage(std::string_view reason) {
    const auto edge = reason.find_first_not_of(". \n");
    reason = edge == std::string_view::npos ? std::string_view() : reason.substr(edge);
    reason = reason.substr(0, reason.find_last_not_of(". \n") + 1);
    // The speech service names no reason through this interface; the sentence then ends without one.
    if (reason.empty()) return "Using the basic speech model \u2014 the accurate model couldn\u2019t load.";
    return "Using the basic speech model \u2014 the accurate model couldn\u2019t load (" + std::string(reason) + ").";
}

void ImportCoordinator::handleSpeechStage(SpeechService::Stage stage, const std::string& assetID, std::uint64_t epoch) {
    std::scoped_lock lock(m_mutex);
    const auto status = m_statusByAsset.find(assetID);
    if (m_epoch != epoch || m_activeAsset != assetID || status == m_statusByAsset.end() ||
        status->second.state != "transcribing")
        return;
    const auto transcribing = [&](std::optional<std::string> message) {
        publish(ImportStatus{assetID, "transcribing", std::move(message), std::nullopt, std::nullopt});
    };
    switch (stage) {
    case SpeechService::Stage::preparingModel: transcribing(std::string(preparingSpeechMessage)); break;
    case SpeechService::Stage::usingFallback:
        m_speechFallbackNotice = fallbackSpeechMessage({});
        transcribing(m_speechFallbackNotice);
        break;
    case SpeechService::Stage::recognizing: transcribing(m_speechFallbackNotice); break;
    case SpeechService::Stage::awaitingDefaultModel: m_speechFallbackNotice.reset(); break;
    }
}

// --- Fallback transcript upgrades -------------------------------------------------------------------------------

namespace {

void keep_fallback(std::string_view reason) { import_log("Keeping fallback transcript (" + std::string(reason) + ")"); }

}  // namespace

void ImportCoordinator::setFallbackModelIdentity(std::string identity) {
    std::scoped_lock lock(m_mutex);
    m_fallbackModel = std::move(identity);
}

Result<ImportCoordinator::Job> ImportCoordinator::upgradeJob(const model::Asset& asset,
                                                             const std::string& projectID) const {
    const fs::path root = m_store.directory();
    const fs::path location = TRY(from_model(asset.locator.resolve(root)));
    auto record = ImportSourceRecord::read(root, projectID, asset.id);
    if (record && *record) {
        const ImportSourceRecord& found = (*record)->record;
        const auto stamp = source_stamp_of(location);
        if (resolvedPath(found.source) == resolvedPath(location) && stamp && *stamp == found.stamp)
            return Job{asset.id, location, found.trackID, found.stamp, {}, {}, {}, {}, {}, {}};
    }
    // The record does not settle it (gone, or of another file): prove the file as any transcription is.
    return transcriptionJob(asset, std::nullopt);
}

void ImportCoordinator::upgradeFallbackTranscripts() {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock lock(m_mutex);
        epoch = m_epoch;
    }
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const model::Project& project = snapshot.project;
    const fs::path root = m_store.directory();
    const auto recorded = FallbackTranscriptRecord::read(project.id, root);
    if (!recorded || recorded->empty() || !m_speech.defaultModelReady()) return;

    std::scoped_lock lock(m_mutex);
    // Without the fallback model's identity no transcript can be told to be a fallback one: keep the record.
    if (m_epoch != epoch || m_fallbackModel.empty()) return;
    const std::set<std::string> used = usedAssetIDs(project, m_libraryIDs);
    const auto forget = [&](const std::string& id, std::string_view reason) {
        keep_fallback(reason);
        (void)FallbackTranscriptRecord::remove(id, project.id, root);
    };
    for (const std::string& id : *recorded) {
        const auto transcript = std::find_if(project.transcripts.begin(), project.transcripts.end(),
                                             [&](const model::Transcript& t) { return t.id == id; });
        const model::Asset* asset =
            transcript == project.transcripts.end() ? nullptr : asset_with_id(project, transcript->assetId);
        if (!asset || !used.contains(asset->id) || fallback_upgrade_blocker(project, asset->id, id, m_fallbackModel)) {
            forget(id, "edited or unused");
            continue;
        }
        if (m_activeAsset == asset->id ||
            std::any_of(m_pending.begin(), m_pending.end(), [&](const Job& job) { return job.assetID == asset->id; }))
            continue;
        auto job = upgradeJob(*asset, project.id);
        if (!job) {
            forget(id, "source unavailable");
            continue;
        }
        job->upgradeFrom = id;
        m_pending.push_back(std::move(*job));
    }
    m_changed.notify_all();
    startWorkerIfNeeded();
}

void ImportCoordinator::upgrade(const Job& job, const std::string& transcriptID, std::uint64_t epoch,
                                std::stop_token stop) {
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const model::Project& project = snapshot.project;
    const fs::path root = m_store.directory();
    std::string fallbackModel;
    {
        std::scoped_lock lock(m_mutex);
        fallbackModel = m_fallbackModel;
    }
    const auto old = std::find_if(project.transcripts.begin(), project.transcripts.end(),
                                  [&](const model::Transcript& t) { return t.id == transcriptID; });
    const model::Asset* asset = asset_with_id(project, job.assetID);
    if (old == project.transcripts.end() || !asset || !asset->contentHash || !job.trackID ||
        fallback_upgrade_blocker(project, job.assetID, transcriptID, fallbackModel)) {
        keep_fallback("edited before upgrade");
        (void)FallbackTranscriptRecord::remove(transcriptID, project.id, root);
        return;
    }
    const std::string kept = hasWords(*old) ? "complete" : "noSpeech";
    const auto restore = [&] { publish(ImportStatus{job.assetID, kept, std::nullopt, std::nullopt, std::nullopt}); };
    const auto work = [&]() -> Result<model::Transcript> {
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        {
            std::scoped_lock lock(m_mutex);
            publish(ImportStatus{job.assetID, "transcribing", std::string(upgradingSpeechMessage), std::nullopt,
                                 std::nullopt});
        }
        auto recognition = TRY(m_speech.recognize(
            *asset, job.source, *job.trackID, old->generation + 1, true, [](SpeechService::Stage) {}, stop));
        if (stop.stop_requested()) return std::unexpected(cancelled());
        TRY_VOID(checkEpoch(epoch));
        const std::string hash = *asset->contentHash;
        const auto check = [&](const model::Project& current) -> Result<void> {
            const model::Asset* now = asset_with_id(current, job.assetID);
            if (!now || now->contentHash != hash)
                return std::unexpected(
                    StoreError{"changed_source", "This transcription belongs to different source bytes."});
            return require_fallback_upgradable(current, job.assetID, transcriptID, fallbackModel);
        };
        TRY(applyCommand(model::to_command(model::commands::AttachTranscript{recognition.transcript}),
                         "transcript-" + digest(job.assetID + std::string(1, '\0') +
                                                std::to_string(recognition.transcript.generation)),
                         check));
        import_log("Replaced fallback transcript with the default model's");
        (void)FallbackTranscriptRecord::remove(transcriptID, project.id, root);
        const bool words = hasWords(recognition.transcript);
        std::scoped_lock lock(m_mutex);
        publish(ImportStatus{job.assetID, words ? "complete" : "noSpeech",
                             omittedWordsNotice(recognition.omittedWords, words), std::nullopt, std::nullopt});
        return recognition.transcript;
    };
    const auto done = work();
    if (done) return;
    if (done.error().code == "cancelled") {
        // The id stays recorded, so a later look for upgrades tries again.
        std::scoped_lock lock(m_mutex);
        if (m_epoch == epoch) restore();
        return;
    }
    import_log("Default-model upgrade failed (" + done.error().code + "); keeping the fallback transcript");
    keep_fallback(done.error().code);
    (void)FallbackTranscriptRecord::remove(transcriptID, project.id, root);
    std::scoped_lock lock(m_mutex);
    restore();
}

}  // namespace tessary::project
