/*
 * Runs transcription jobs one after another on a worker thread and keeps the latest status of each
 * asset. Callers prove jobs without the lock and append them to m_pending under it; the worker
 * takes the front job, releases the lock, and either transcribes or replaces a fallback
 * transcript. m_mutex guards the lists, statuses and epoch, while m_changed wakes the worker and
 * whoever waits for idle. cancelAll raises the epoch, by which work begun earlier can tell that it
 * was cancelled. Results reach the project through applyCommand.
 */
#include "TessaryProject/import/transcription_queue.hpp"

#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/fallback_transcript_record.hpp"
#include "TessaryProject/import/fallback_upgrade_rules.hpp"
#include "TessaryProject/import/import_log.hpp"
#include "TessaryProject/import/import_rules.hpp"
#include "TessaryProject/import/source_hashing.hpp"
#include "TessaryProject/import/transcription_job.hpp"
#include "TessaryProject/store_json.hpp"
#include "base/try.hpp"
#include "project-model/edit_command.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::project {
namespace {

namespace fs = std::filesystem;

// The last attempt returns without sleeping, so a busy project is waited for at most 39 times 10
// ms, or 390 ms, plus the time of the attempts themselves.
constexpr int kApplyAttempts = 40;
constexpr std::chrono::milliseconds kApplyBusyWait{10};
constexpr std::string_view kRetryNotice = "Captions hit a snag. Trying again\u2026";

// The pointer leads into the given project, so that project has to outlive it. Null when no asset
// has the id.
const model::Asset* asset_in(const model::Project& project, std::string_view id) {
    for (const model::Asset& asset : project.assets)
        if (asset.id == id) return &asset;
    return nullptr;
}

const model::Transcript* transcript_of(const model::Project& project, std::string_view assetID) {
    for (const model::Transcript& transcript : project.transcripts)
        if (transcript.assetId == assetID) return &transcript;
    return nullptr;
}

// Decides between "complete" and "noSpeech": a transcript that is empty or has only atoms of other
// kinds counts as having no words.
bool hasWords(const model::Transcript& transcript) {
    return std::any_of(transcript.atoms.begin(), transcript.atoms.end(),
                       [](const model::Atom& atom) { return atom.kind == "word"; });
}

// An asset that is in the project but neither placed in the main track or an overlay nor in the
// library is left out, and so gets no automatic transcription.
std::set<std::string> usedAssetIDs(const model::Project& project, const std::set<std::string>& library) {
    std::set<std::string> used = library;
    for (const model::MainSegment& segment : project.main) used.insert(segment.assetId);
    for (const model::Overlay& overlay : project.overlays)
        if (overlay.content.assetId) used.insert(*overlay.content.assetId);
    return used;
}

void keep_fallback(std::string_view reason) { import_log("Keeping fallback transcript (" + std::string(reason) + ")"); }

}  // namespace

// Failures that runJob tries again by itself; others, such as changed_source, are final at once. A
// project_busy error gets this far only after applyCommand has used up its own attempts.
const std::set<std::string, std::less<>> TranscriptionQueue::automaticRetryCodes = {
    "speech_failed",     "speech_timeout", "speech_load_timeout", "invalid_speech_result",
    "recognitionFailed", "helperFailure",  "project_busy",        "stale_revision"};
// Two waits mean up to three runs: the first, one after 2 seconds and one after 8 more.
const std::vector<std::chrono::milliseconds> TranscriptionQueue::automaticRetryWaits = {std::chrono::seconds(2),
                                                                                        std::chrono::seconds(8)};

TranscriptionQueue::TranscriptionQueue(ProjectStoreActor& store, SpeechService& speech,
                                       std::function<void(const model::Snapshot&)> onChange,
                                       std::function<void(const ImportStatus&)> onStatus)
    : m_store(store), m_speech(speech), m_onChange(std::move(onChange)), m_onStatus(std::move(onStatus)) {}

// The running job watches a token of m_cancel and the worker loop watches the thread's own, so
// both are stopped before the join. The speech service is cancelled too, as the worker may be
// inside a recognition. Jobs still pending are dropped without a status.
TranscriptionQueue::~TranscriptionQueue() {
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

// A caller reads this before it prepares jobs and hands it to queueImported, which queues nothing
// if cancelAll ran in between.
std::uint64_t TranscriptionQueue::epoch() const {
    std::scoped_lock lock(m_mutex);
    return m_epoch;
}

// Belongs to the present stop source. After cancelAll an older token stays stopped for good, so
// fetch a new one for new work.
std::stop_token TranscriptionQueue::cancelToken() const {
    std::scoped_lock lock(m_mutex);
    return m_cancel.get_token();
}

void TranscriptionQueue::setLibrary(std::set<std::string> assetIDs) {
    std::scoped_lock lock(m_mutex);
    m_libraryIDs = std::move(assetIDs);
}

void TranscriptionQueue::addToLibrary(const std::vector<std::string>& assetIDs) {
    std::scoped_lock lock(m_mutex);
    m_libraryIDs.insert(assetIDs.begin(), assetIDs.end());
}

void TranscriptionQueue::setBeforeIdentityCommit(std::function<void(const std::string&)> hook) {
    std::scoped_lock lock(m_mutex);
    m_beforeIdentityCommit = std::move(hook);
}

std::vector<ImportStatus> TranscriptionQueue::statuses() const {
    std::scoped_lock lock(m_mutex);
    std::vector<ImportStatus> list;
    for (const auto& [id, status] : m_statusByAsset) list.push_back(status);
    return list;
}

void TranscriptionQueue::setRetryWaitsOverride(std::vector<std::chrono::milliseconds> waits) {
    std::scoped_lock lock(m_mutex);
    m_retryWaitsOverride = std::move(waits);
}

// The lock must be held. m_onStatus is called under it, so a slow callback holds up the worker and
// every other user of the queue.
void TranscriptionQueue::publish(ImportStatus status) {
    import_log("status " + status.assetID + " " + status.state + (status.code ? " " + *status.code : ""));
    m_statusByAsset[status.assetID] = status;
    if (m_onStatus) m_onStatus(status);
    m_changed.notify_all();
}

// The lock must be held. It neither looks for an earlier job of the same asset nor starts the
// worker; both are left to the caller.
void TranscriptionQueue::enqueue(Job job) {
    publish(ImportStatus{job.assetID, "queued", std::nullopt, std::nullopt, std::nullopt});
    m_pending.push_back(std::move(job));
    m_changed.notify_all();
}

// The attempt is the number of automatic retries already used, left empty when there were none.
void TranscriptionQueue::fail(const std::string& assetID, const StoreError& error,
                              std::optional<std::int64_t> attempt) {
    publish(ImportStatus{assetID, "failed", error.message, error.code, attempt});
}

Result<void> TranscriptionQueue::checkEpoch(std::uint64_t epoch) const {
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return std::unexpected(cancelled_error());
    return {};
}

// Everything happens under one lock, so the worker sees either the old epoch with its jobs or the
// new one without them.
void TranscriptionQueue::cancelAll() {
    std::scoped_lock lock(m_mutex);
    ++m_epoch;
    m_cancel.request_stop();
    // A stop source cannot be reset once stopped; without a new one, later jobs would start out
    // cancelled.
    m_cancel = std::stop_source();
    m_speech.cancel();
    for (const Job& job : m_pending)
        publish(ImportStatus{job.assetID, "cancelled", std::nullopt, std::nullopt, std::nullopt});
    m_pending.clear();
    m_retryWaits.clear();
    // m_activeAsset is not cleared here. The worker does that once the job has really returned,
    // and until then waitUntilIdle keeps waiting.
    if (m_activeAsset) publish(ImportStatus{*m_activeAsset, "cancelled", std::nullopt, std::nullopt, std::nullopt});
    m_changed.notify_all();
}

void TranscriptionQueue::waitUntilIdle() {
    std::unique_lock lock(m_mutex);
    // An empty list is not enough, since the worker removes a job before running it. A job sitting
    // out a retry wait is the active asset too and counts as busy.
    m_changed.wait(lock, [&] { return m_pending.empty() && !m_activeAsset; });
}

// False when the stop ended the wait before the queue was idle.
bool TranscriptionQueue::waitUntilIdle(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait(lock, std::move(stop), [&] { return m_pending.empty() && !m_activeAsset; });
}

// With resumed set, jobs of assets no longer in use are passed over without a status and stored
// paths are compared with where the asset lies now; otherwise the jobs are taken as given. The
// first pass works without the lock, the second decides under it.
Result<void> TranscriptionQueue::queueImported(const model::Snapshot& snapshot, const std::vector<Job>& jobs,
                                               std::uint64_t epoch, bool resumed) {
    // A stored job whose asset now points at another file is prepared again for that file (it may probe, so
    // before the lock); a locator that does not resolve fails the call when its job's turn comes.
    std::vector<std::optional<StoreError>> unresolved(jobs.size());
    // Runs parallel to jobs. Empty means the given job is kept; otherwise it holds the newly
    // prepared job or the error of preparing it.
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
            const model::Asset* asset = asset_in(snapshot.project, jobs[i].assetID);
            if (!asset || !used.contains(jobs[i].assetID)) continue;
            // The comparison is purely textual: /p/x/../talk.mov equals /p/talk.mov, but a link is
            // not followed.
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
        // A cancelled import queues nothing and still returns success.
        if (m_epoch != epoch) return {};
        if (resumed && !used.contains(job.assetID)) continue;
        const model::Asset* asset = asset_in(snapshot.project, job.assetID);
        if (!asset) continue;
        // Called just from the branches that need a run, so an unresolved locator does no harm to
        // an asset whose status can be told without its file.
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
        // The order of the cases matters. An unset verifyIdentity counts as not requested. When it
        // is true, the job is queued even if a transcript exists, which is why that case comes
        // before the transcript lookup.
        if (asset->projection == "insta360_dual_fisheye" && asset->contentHash && job.verifyIdentity != true) {
            publish(ImportStatus{job.assetID, "needsPreparation", std::nullopt, std::nullopt, std::nullopt});
        } else if (job.verifyIdentity == true) {
            TRY_VOID(queue());
        } else if (const model::Transcript* transcript = transcript_of(snapshot.project, job.assetID)) {
            publish(ImportStatus{job.assetID, hasWords(*transcript) ? "complete" : "noSpeech", std::nullopt,
                                 std::nullopt, std::nullopt});
        } else if (asset->hasAudio || !asset->contentHash) {
            // An asset without a digest is queued even when it has no audio, because the run also
            // commits its identity. It then ends as "noAudio" if the job has no track.
            TRY_VOID(queue());
        } else {
            publish(ImportStatus{job.assetID, "noAudio", std::nullopt, std::nullopt, std::nullopt});
        }
    }
    startWorkerIfNeeded();
    return {};
}

// Works in three steps: choose assets under the lock, prove them without it, then queue them under
// it again. wanted points into the snapshot and runs parallel to jobs.
void TranscriptionQueue::queueUntranscribed(const model::Snapshot& snapshot, std::set<std::string> library) {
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
        m_libraryIDs = std::move(library);
        const std::set<std::string> used = usedAssetIDs(snapshot.project, m_libraryIDs);
        for (const model::Asset& asset : snapshot.project.assets) {
            if (!used.contains(asset.id) || transcript_of(snapshot.project, asset.id) || queued(asset.id)) continue;
            // An identified source without audio has nothing left to do, while an unidentified one
            // still needs its digest.
            if (asset.contentHash && !asset.hasAudio) continue;
            wanted.push_back(&asset);
        }
    }
    // Proving may probe files: done without the lock, then kept only if nothing was cancelled meanwhile.
    std::vector<Result<Job>> jobs;
    for (const model::Asset* asset : wanted) jobs.push_back(transcriptionJob(*asset, std::nullopt, stop));
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Another call may have queued the same asset while the lock was free.
        if (queued(wanted[i]->id)) continue;
        // A failed proof becomes the status of that asset, and the remaining ones are still
        // queued.
        if (jobs[i])
            enqueue(std::move(*jobs[i]));
        else
            fail(wanted[i]->id, jobs[i].error(), std::nullopt);
    }
    startWorkerIfNeeded();
}

Result<void> TranscriptionQueue::retry(const std::string& assetID) {
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const model::Asset* asset = asset_in(snapshot.project, assetID);
    if (!asset) return std::unexpected(StoreError{"missing_asset", "That source is no longer in this project."});
    // Has to come before the lock, which transcriptionJob takes itself. Passing true makes runJob
    // transcribe again even if a transcript exists. If the proof fails, the error is returned and
    // the status stays as it was.
    Job job = TRY(transcriptionJob(*asset, true));
    std::scoped_lock lock(m_mutex);
    // An explicit retry gives the asset its automatic retries back.
    m_automaticRetries.erase(assetID);
    enqueue(std::move(job));
    startWorkerIfNeeded();
    return {};
}

// The lock must be held, or two callers could each start a thread. The worker stays joinable until
// the destructor joins it, so one thread serves the queue from its first job on.
void TranscriptionQueue::startWorkerIfNeeded() {
    if (m_worker.joinable()) return;
    m_worker = std::jthread([this](std::stop_token stop) { runWorker(stop); });
}

// Holds the lock except while waiting and while a job runs.
void TranscriptionQueue::runWorker(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        m_changed.wait(lock, stop, [&] { return !m_pending.empty(); });
        if (stop.stop_requested()) return;
        Job job = m_pending.front();
        m_pending.pop_front();
        // Read under the same lock as the removal from the list, so a cancelAll from here on shows
        // as a different number.
        const std::uint64_t epoch = m_epoch;
        // The wait is served once and by the worker itself, so jobs behind this one wait as well.
        // Upgrades skip it and leave the entry for the ordinary job.
        if (const auto wait = m_retryWaits.find(job.assetID); !job.upgradeFrom && wait != m_retryWaits.end()) {
            const auto until = std::chrono::steady_clock::now() + wait->second;
            m_retryWaits.erase(wait);
            // The job is in no list during the wait. Naming it active lets cancelAll publish its
            // cancellation and keeps queued() from missing it.
            m_activeAsset = job.assetID;
            // Newly queued jobs also notify m_changed, but only a changed epoch, a stop or the
            // deadline ends this wait.
            m_changed.wait_until(lock, stop, until, [&] { return m_epoch != epoch; });
            if (m_epoch != epoch || stop.stop_requested()) {
                m_activeAsset.reset();
                m_changed.notify_all();
                // The job is dropped here; after a cancelAll its status has already been
                // published.
                continue;
            }
        }
        m_activeAsset = job.assetID;
        const std::stop_token cancel = m_cancel.get_token();
        // Both calls take the lock themselves and may run for long, so it cannot be held across
        // them.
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

// Blocks until the store has run the edit, then passes the new snapshot to m_onChange. Call it
// without the lock. The check runs in the same submitted task as the edit, so it judges the
// project as it is then and not an older snapshot.
Result<model::Snapshot> TranscriptionQueue::applyCommand(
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
        // Other errors go straight back; a stale_revision, for instance, is left to the retries of
        // runJob.
        if (result.error().code != "project_busy" || attempt == kApplyAttempts) return result;
        std::this_thread::sleep_for(kApplyBusyWait);
    }
}

// Takes a job from file to transcript: confirm the stamp, hash the file, commit the digest if the
// asset has none, recognise, attach. The steps run inside work, whose error is turned into a
// status or another try at the end.
void TranscriptionQueue::runJob(const Job& job, std::uint64_t epoch, std::stop_token stop) {
    // Returns false, publishing nothing, once cancelAll has moved the epoch; a late result thus
    // cannot overwrite "cancelled".
    const auto setStatus = [&](std::string state, std::optional<std::string> message = std::nullopt) {
        std::scoped_lock lock(m_mutex);
        if (m_epoch != epoch) return false;
        publish(ImportStatus{job.assetID, std::move(state), std::move(message), std::nullopt, std::nullopt});
        return true;
    };
    const auto work = [&]() -> Result<void> {
        if (!setStatus("identifying")) return std::unexpected(cancelled_error());
        model::Snapshot snapshot = m_store.committedSnapshot();
        const model::Asset* found = asset_in(snapshot.project, job.assetID);
        if (!found) return {};
        // Copied because snapshot is reassigned after the identity commit, which would leave found
        // dangling.
        model::Asset asset = *found;
        if (job.verifyIdentity != true) {
            if (const model::Transcript* transcript = transcript_of(snapshot.project, asset.id)) {
                setStatus(hasWords(*transcript) ? "complete" : "noSpeech");
                return {};
            }
        }
        // The stamp dates from when the job was prepared, so this also catches a change made while
        // it was queued. The comparison after hashing covers the read itself.
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        const std::string hash = TRY(hash_regular_file(job.source, stop));
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        std::function<void(const std::string&)> beforeIdentityCommit;
        {
            std::scoped_lock lock(m_mutex);
            // Copied under the lock and called without it, so the hook may use the queue.
            beforeIdentityCommit = m_beforeIdentityCommit;
        }
        if (beforeIdentityCommit && !asset.contentHash) beforeIdentityCommit(asset.id);
        // Hashing can take long; a job cancelled meanwhile must not commit an identity.
        TRY_VOID(checkEpoch(epoch));
        if (asset.contentHash && *asset.contentHash != hash) return std::unexpected(recording_changed());
        if (!asset.contentHash) {
            // The operation ID depends on asset and digest alone, so a repeat for the same bytes
            // gets the same ID. The zero byte keeps the parts apart: "a" with "bc" and "ab" with
            // "c" would otherwise both give "abc".
            snapshot = TRY(applyCommand(model::to_command(model::commands::IdentifyAsset{asset.id, hash}),
                                        "identify-" + digest(asset.id + std::string(1, '\0') + hash)));
            // The speech service is handed this copy and should see the digest just committed.
            asset.contentHash = hash;
        }
        // Tested after the commit, so a silent source is identified all the same.
        if (!job.trackID) {
            setStatus("noAudio");
            return {};
        }
        if (!setStatus("transcribing")) return std::unexpected(cancelled_error());
        {
            std::scoped_lock lock(m_mutex);
            // A notice left by an earlier job must not show up in this one's progress.
            m_speechFallbackNotice.reset();
        }
        std::uint64_t generation = 1;
        // One above the highest generation the asset has: with 1 and 3 the new one is 4, with none
        // it is 1.
        for (const model::Transcript& transcript : snapshot.project.transcripts)
            if (transcript.assetId == asset.id) generation = std::max(generation, transcript.generation + 1);
        const auto recognition = TRY(m_speech.recognizeWithProgress(
            asset, job.source, *job.trackID, generation, false,
            [&](const SpeechService::Progress& progress) { handleSpeechStage(progress, job.assetID, epoch); }, stop));
        // A recognition that finished after a cancellation is thrown away before it reaches the
        // project.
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
    // With waits of 2 and 8 seconds, the first failure sets 2 seconds and count 1, the second 8
    // seconds and count 2. At the third, 2 is not below 2, so the job fails and reports attempt 2.
    if (automaticRetryCodes.contains(error.code) && count < static_cast<std::int64_t>(waits.size())) {
        m_retryWaits[job.assetID] = waits[static_cast<std::size_t>(count)];
        ++count;
        publish(ImportStatus{job.assetID, "queued", std::string(kRetryNotice), error.code, count});
        // Goes to the back of the list. enqueue is not used because it would publish a plain
        // "queued" over the retry notice.
        m_pending.push_back(job);
        m_changed.notify_all();
        return;
    }
    fail(job.assetID, error, count > 0 ? std::optional<std::int64_t>(count) : std::nullopt);
}

// Strips dots, spaces and line breaks from both ends, so " out of memory.\n" becomes "out of
// memory" and the sentence gets a single full stop. If nothing is left, the search gives npos, and
// npos + 1 wraps to 0, which yields an empty reason.
std::string TranscriptionQueue::fallbackSpeechMessage(std::string_view reason) {
    const auto edge = reason.find_first_not_of(". \n");
    reason = edge == std::string_view::npos ? std::string_view() : reason.substr(edge);
    reason = reason.substr(0, reason.find_last_not_of(". \n") + 1);
    // The speech service names no reason through this interface; the sentence then ends without one.
    if (reason.empty()) return "Using the basic speech model \u2014 the accurate model couldn\u2019t load.";
    return "Using the basic speech model \u2014 the accurate model couldn\u2019t load (" + std::string(reason) + ").";
}

std::string TranscriptionQueue::builtinProgressMessage(std::optional<double> fraction) {
    std::string text = "Transcribing with the built-in English recognizer";
    if (!fraction) return text + "\u2026";
    // Clamped before rounding: 0.424 gives 42%, and 1.7 gives 100%.
    return text + ", " + std::to_string(std::lround(std::clamp(*fraction, 0.0, 1.0) * 100)) + "%";
}

void TranscriptionQueue::handleSpeechStage(const SpeechService::Progress& progress, const std::string& assetID,
                                           std::uint64_t epoch) {
    std::scoped_lock lock(m_mutex);
    const auto status = m_statusByAsset.find(assetID);
    // Drops a report that comes after a cancellation, for an asset that is not the active one, or
    // once the status has moved on from "transcribing".
    if (m_epoch != epoch || m_activeAsset != assetID || status == m_statusByAsset.end() ||
        status->second.state != "transcribing")
        return;
    const auto transcribing = [&](std::optional<std::string> message) {
        publish(ImportStatus{assetID, "transcribing", std::move(message), std::nullopt, std::nullopt});
    };
    // The built-in recogniser says how far it has come; another engine's notice stays as it was.
    const auto recognizing = [&] {
        transcribing(progress.builtinRecognizer ? std::optional(builtinProgressMessage(progress.fraction))
                                                : m_speechFallbackNotice);
    };
    switch (progress.stage) {
    case SpeechService::Stage::preparingModel: transcribing(std::string(preparingSpeechMessage)); break;
    case SpeechService::Stage::usingFallback:
        // Kept as well as published, so that later recognizing reports repeat it instead of
        // clearing the message.
        m_speechFallbackNotice = fallbackSpeechMessage({});
        transcribing(m_speechFallbackNotice);
        break;
    case SpeechService::Stage::recognizing: recognizing(); break;
    // Publishes nothing; the next recognizing report of an engine other than the built-in one then
    // carries no message.
    case SpeechService::Stage::awaitingDefaultModel: m_speechFallbackNotice.reset(); break;
    }
}

void TranscriptionQueue::setFallbackModelIdentity(std::string identity) {
    std::scoped_lock lock(m_mutex);
    m_fallbackModel = std::move(identity);
}

// Call without the lock, since inLibrary takes it. It is free again before the probing starts.
Result<TranscriptionQueue::Job> TranscriptionQueue::transcriptionJob(const model::Asset& asset,
                                                                     std::optional<bool> verifyIdentity,
                                                                     std::stop_token stop) const {
    return transcription_job(m_store, asset, verifyIdentity, inLibrary(asset.id), std::move(stop));
}

bool TranscriptionQueue::inLibrary(const std::string& assetID) const {
    std::scoped_lock lock(m_mutex);
    return m_libraryIDs.contains(assetID);
}

// Looks through the recorded fallback transcripts and queues a replacement for those still
// unedited and in use. The epoch is read before the snapshot, so a cancellation during the later
// steps is noticed.
void TranscriptionQueue::upgradeFallbackTranscripts() {
    std::uint64_t epoch = 0;
    {
        std::scoped_lock lock(m_mutex);
        epoch = m_epoch;
    }
    const model::Snapshot snapshot = m_store.committedSnapshot();
    const model::Project& project = snapshot.project;
    const fs::path root = m_store.directory();
    // If the record cannot be read or the default model is not ready, the ids stay recorded for a
    // later call.
    const auto recorded = FallbackTranscriptRecord::read(project.id, root);
    if (!recorded || recorded->empty() || !m_speech.defaultModelReady()) return;

    // Gives up the upgrade by dropping the id from the record; the transcript in the project is
    // left alone.
    const auto forget = [&](const std::string& id, std::string_view reason) {
        keep_fallback(reason);
        (void)FallbackTranscriptRecord::remove(id, project.id, root);
    };
    const auto queued = [&](const std::string& assetID) {  // lock held
        return m_activeAsset == assetID ||
               std::any_of(m_pending.begin(), m_pending.end(), [&](const Job& job) { return job.assetID == assetID; });
    };
    std::vector<std::pair<std::string, const model::Asset*>> wanted;  // transcript id, asset
    {
        std::scoped_lock lock(m_mutex);
        // Without the fallback model's identity no transcript can be told to be a fallback one: keep the record.
        if (m_epoch != epoch || m_fallbackModel.empty()) return;
        const std::set<std::string> used = usedAssetIDs(project, m_libraryIDs);
        for (const std::string& id : *recorded) {
            const auto transcript = std::find_if(project.transcripts.begin(), project.transcripts.end(),
                                                 [&](const model::Transcript& t) { return t.id == id; });
            const model::Asset* asset =
                transcript == project.transcripts.end() ? nullptr : asset_in(project, transcript->assetId);
            if (!asset || !used.contains(asset->id) ||
                fallback_upgrade_blocker(project, asset->id, id, m_fallbackModel)) {
                forget(id, "edited or unused");
                continue;
            }
            // A busy asset is passed over but its id stays recorded, so a later call can take it
            // up.
            if (!queued(asset->id)) wanted.emplace_back(id, asset);
        }
    }
    // Proving may probe files, and proving takes the lock: done without it, then kept only if nothing was
    // cancelled meanwhile.
    std::vector<Result<Job>> jobs;
    for (const auto& [id, asset] : wanted)
        jobs.push_back(upgrade_job(m_store, *asset, project.id, inLibrary(asset->id)));
    std::scoped_lock lock(m_mutex);
    if (m_epoch != epoch) return;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& [id, asset] = wanted[i];
        if (queued(asset->id)) continue;
        if (!jobs[i]) {
            forget(id, "source unavailable");
            continue;
        }
        // This mark makes the worker call upgrade instead of runJob. The job is pushed without
        // enqueue, so the asset keeps its present status until the upgrade starts.
        jobs[i]->upgradeFrom = id;
        m_pending.push_back(std::move(*jobs[i]));
    }
    m_changed.notify_all();
    startWorkerIfNeeded();
}

// Replaces one fallback transcript, or leaves it in place if anything stands in the way.
// Conditions are tested again from a new snapshot, since the project may have been edited while
// the job was queued. Unlike runJob, it makes no automatic retries.
void TranscriptionQueue::upgrade(const Job& job, const std::string& transcriptID, std::uint64_t epoch,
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
    const model::Asset* asset = asset_in(project, job.assetID);
    if (old == project.transcripts.end() || !asset || !asset->contentHash || !job.trackID ||
        fallback_upgrade_blocker(project, job.assetID, transcriptID, fallbackModel)) {
        keep_fallback("edited before upgrade");
        (void)FallbackTranscriptRecord::remove(transcriptID, project.id, root);
        return;
    }
    // The status to go back to if the upgrade does not succeed, since the old transcript then
    // still stands.
    const std::string kept = hasWords(*old) ? "complete" : "noSpeech";
    const auto restore = [&] { publish(ImportStatus{job.assetID, kept, std::nullopt, std::nullopt, std::nullopt}); };
    const auto work = [&]() -> Result<model::Transcript> {
        // Only the stamp is compared; the file is not hashed again here.
        if (TRY(source_stamp_of(job.source)) != job.stamp) return std::unexpected(recording_changed());
        {
            std::scoped_lock lock(m_mutex);
            publish(ImportStatus{job.assetID, "transcribing", std::string(upgradingSpeechMessage), std::nullopt,
                                 std::nullopt});
        }
        auto recognition = TRY(m_speech.recognize(
            *asset, job.source, *job.trackID, old->generation + 1, true, [](SpeechService::Stage) {}, stop));
        // Nothing has been written yet, so a cancellation at this point leaves the old transcript
        // untouched.
        if (stop.stop_requested()) return std::unexpected(cancelled_error());
        TRY_VOID(checkEpoch(epoch));
        const std::string hash = *asset->contentHash;
        // Recognition runs while the project stays editable, so the conditions are tested once
        // more inside the store, right before the edit. A failure here keeps the fallback
        // transcript.
        const auto check = [&](const model::Project& current) -> Result<void> {
            const model::Asset* now = asset_in(current, job.assetID);
            // An asset that has lost its digest also compares unequal to the hash.
            if (!now || now->contentHash != hash)
                return std::unexpected(
                    StoreError{"changed_source", "This transcription belongs to different source bytes."});
            return require_fallback_upgradable(current, job.assetID, transcriptID, fallbackModel);
        };
        // Builds the ID as runJob does, from the asset and the generation of the new transcript.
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
        // After cancelAll the status already reads "cancelled" and is left so; the old status
        // returns only when the epoch has not moved.
        if (m_epoch == epoch) restore();
        return;
    }
    import_log("Default-model upgrade failed (" + done.error().code + "); keeping the fallback transcript");
    // Any failure other than a cancellation is final: the id is removed, so later calls do not try
    // this transcript again.
    keep_fallback(done.error().code);
    (void)FallbackTranscriptRecord::remove(transcriptID, project.id, root);
    std::scoped_lock lock(m_mutex);
    restore();
}

}  // namespace tessary::project
