/*
 * Analyses the project's sources on one background thread and hands out the results that still fit
 * them. Reconcile, retry and indexPictures fill the queues from the store's snapshot, the worker
 * drains them as numbered runs, and restoreCached brings back results from earlier sessions.
 * m_mutex guards the queues, result maps and run state; it is released while a job runs and while
 * the listener is called. Pausing or playback cancels the current run but keeps the queues, so a
 * later run carries on with them. Once stop has closed the coordinator, no new run begins.
 */
#include "TessaryProject/library/library_coordinator.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryMedia/audio_envelope.hpp"
#include "TessaryMedia/source_metadata_reader.hpp"
#include "TessaryProject/library/library_audio.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_picture_search.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "TessaryProject/library/picture_search_index.hpp"

namespace tessary::project {

namespace {

// The background band of the process: analysis yields to playback, the window and the edit queue.
constexpr int kWorkerNice = 10;

// Works on the maps keyed by asset id and drops the entries of sources that are no longer in the
// project.
template <class Map> void keep_only(Map& map, const std::set<std::string>& ids) {
    std::erase_if(map, [&](const auto& entry) { return !ids.contains(entry.first); });
}

}  // namespace

// The readers that do the real media work; the constructors take the set as a parameter, so
// another one can stand in. The silence and shot readers also turn the raw reading into the
// library's own form, using the source's duration.
LibraryReaders LibraryReaders::standard() {
    LibraryReaders readers;
    // The capture is a shared pointer, so copies of this function use one reader.
    readers.readMetadata = [reader = std::make_shared<const media::SourceMetadataReader>()](
                               const std::filesystem::path& file, std::stop_token stop) {
        return reader->read(file.string(), std::move(stop));
    };
    readers.readSilences = [](const std::filesystem::path& file, model::MediaTime duration,
                              std::stop_token stop) -> media::MediaResult<std::vector<model::TimeRange>> {
        auto envelope = media::AudioEnvelope::read(file, std::move(stop));
        // A failed read returns before silences are derived, so it cannot pass for a source that
        // has none.
        if (!envelope) return std::unexpected(std::move(envelope).error());
        return librarySilences(*envelope, duration);
    };
    readers.readShots = [](const std::filesystem::path& file, model::MediaTime duration,
                           std::stop_token stop) -> media::MediaResult<std::vector<ShotSignal>> {
        auto shots = media::ShotAnalysis::read(file, std::move(stop));
        if (!shots) return std::unexpected(std::move(shots).error());
        return libraryShotSignals(*shots, duration);
    };
    readers.readPictures = [](const std::filesystem::path& file, const std::vector<ShotSignal>& shots,
                              const media::PictureEncoder& encoder, std::stop_token stop) {
        return readPictureFrames(file, shots, encoder, std::move(stop));
    };
    readers.verify = [](const std::filesystem::path& file, const std::string& assetID, const std::string& hash,
                        std::stop_token stop) {
        return media::MediaSourceValidation::verify(file, assetID, hash, std::move(stop));
    };
    return readers;
}

LibraryCoordinator::LibraryCoordinator(CollectionStore& store, const LibraryCatalog& catalog, OnChange onChange,
                                       LibraryReaders readers)
    : LibraryCoordinator(store, catalog, std::nullopt, std::move(onChange), std::move(readers)) {}

// No thread is started here; the first run creates it in startWorkerIfNeeded.
LibraryCoordinator::LibraryCoordinator(CollectionStore& store, const LibraryCatalog& catalog,
                                       std::optional<media::PictureSearchModel> pictureModel, OnChange onChange,
                                       LibraryReaders readers)
    : m_store(store),
      m_catalog(catalog),
      m_onChange(std::move(onChange)),
      m_readers(std::move(readers)),
      m_pictureModel(std::move(pictureModel)),
      m_root(store.directory()) {}

// The worker's function captures `this`, so its thread has to end before the members are
// destroyed.
LibraryCoordinator::~LibraryCoordinator() { stop(); }

// Forms the path without touching the disk; none when the asset yields no key.
std::optional<std::filesystem::path> LibraryCoordinator::directory(const model::Asset& asset) const {
    const auto key = sourceIdentity(asset);
    if (!key) return std::nullopt;
    return m_root / ".tessary" / "cache" / "library" / *key;
}

std::optional<LibraryCoordinator::State> LibraryCoordinator::state(const std::string& assetID) const {
    std::scoped_lock lock(m_mutex);
    const auto found = m_states.find(assetID);
    if (found == m_states.end()) return std::nullopt;
    return found->second;
}

// In the order the worker will take them. The source being identified has already left the queue
// and is not in the list.
std::vector<std::string> LibraryCoordinator::pendingIdentification() const {
    std::scoped_lock lock(m_mutex);
    return {m_pending.begin(), m_pending.end()};
}

// Takes no lock, so the caller must hold m_mutex. The whole entry is replaced, so a message from
// an earlier state does not survive.
void LibraryCoordinator::setState(const std::string& id, std::string state, std::optional<std::string> message) {
    m_states[id] = State{std::move(state), std::move(message)};
}

// Builds the rows and hands them on unless the coordinator was stopped (or the run cancelled) before or while
// they were built.
void LibraryCoordinator::publish(const std::stop_token& cancel) {
    if (!m_onChange) return;  // nobody listens: the rows (a stat of every source) are not built
    {
        // The mutex is taken here, so callers must release it first. It is released again before
        // the rows are built, hence the second check afterwards.
        std::scoped_lock lock(m_mutex);
        if (m_closed || cancel.stop_requested()) return;
    }
    std::vector<LibraryItem> list = rows("");
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || cancel.stop_requested()) return;
    }
    // Called without the lock, so the listener may call back into methods that take it, such as
    // `state`.
    m_onChange(list);
}

std::vector<LibraryItem> LibraryCoordinator::items(std::string_view query) { return rows(query); }

// --- Reconcile and control --------------------------------------------------------------------------------------

void LibraryCoordinator::reconcile() {
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
    }
    // Holding the snapshot keeps the `assets` reference valid to the end, even if the store moves
    // on to a newer one meanwhile.
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    const std::vector<model::Asset>& assets = snapshot->project.assets;
    std::set<std::string> ids;
    for (const model::Asset& asset : assets) ids.insert(asset.id);
    // The file stamps of failed sources, read before the lock is taken.
    std::map<std::string, std::optional<SourceStamp>> presentStamps;
    {
        std::scoped_lock lock(m_mutex);
        // Indexing inserts an empty stamp. A source whose file is gone or cannot be located keeps
        // it, so a failure recorded without a stamp still matches and is not tried again at each
        // reconcile.
        for (const model::Asset& asset : assets)
            if (m_sourceFailures.contains(asset.id)) presentStamps[asset.id];
    }
    for (const model::Asset& asset : assets) {
        const auto entry = presentStamps.find(asset.id);
        if (entry == presentStamps.end()) continue;
        const auto file = asset.locator.resolve(m_root);
        if (!file) continue;
        if (auto stamp = source_stamp_of(*file)) entry->second = *stamp;
    }

    std::unique_lock lock(m_mutex);
    // The lock was free while the stamps were read, so stop may have run since the first check.
    if (m_closed) return;
    m_reconcileDue = false;
    for (std::deque<std::string>* queue : {&m_pending, &m_audioPending, &m_shotsPending, &m_picturesPending})
        std::erase_if(*queue, [&](const std::string& id) { return !ids.contains(id); });
    keep_only(m_silences, ids);
    keep_only(m_audioSettled, ids);
    keep_only(m_shots, ids);
    keep_only(m_shotsSettled, ids);
    keep_only(m_pictures, ids);
    keep_only(m_picturesSettled, ids);
    keep_only(m_analyses, ids);
    keep_only(m_bindings, ids);
    keep_only(m_sourceFailures, ids);
    keep_only(m_settled, ids);
    keep_only(m_states, ids);
    for (const model::Asset& asset : assets) {
        // Without a content hash there is nothing to analyse yet: the source leaves the queue, its
        // results are forgotten and it shows as identifying. It is queued by a later reconcile
        // that finds the hash.
        if (!asset.contentHash) {
            std::erase(m_pending, asset.id);
            forgetAnalysis(asset.id);
            setState(asset.id, "identifying");
            continue;
        }
        (void)currentBinding(asset);  // drops the records of a source whose file or companions changed
        // A failure stands as long as both the asset and the file stamp equal those recorded with
        // it. If the file was replaced, its stamp differs, so the failure and the settled mark are
        // dropped and the source is queued below.
        if (const auto failed = m_sourceFailures.find(asset.id); failed != m_sourceFailures.end()) {
            const auto present = presentStamps.find(asset.id);
            // A failure recorded after the ids were gathered has no entry and counts as having no
            // stamp.
            const std::optional<SourceStamp> stamp = present == presentStamps.end() ? std::nullopt : present->second;
            if (failed->second.asset == asset && failed->second.stamp == stamp) {
                setState(asset.id, std::string(libraryState(failed->second.failure.code)),
                         failed->second.failure.message);
                continue;
            }
            m_sourceFailures.erase(failed);
            m_settled.erase(asset.id);
        }
        // The settled map holds the asset as it was when settled, so a change to the asset that
        // makes the two unequal queues it again.
        if (const auto settled = m_settled.find(asset.id); settled != m_settled.end() && settled->second == asset)
            continue;
        // A source being identified or already waiting is not queued a second time.
        if (m_active != asset.id && !queued(m_pending, asset.id)) {
            m_pending.push_back(asset.id);
            setState(asset.id, "queued");
        }
    }
    // Publish takes the mutex itself. Publishing first also lets the listener see "queued" before
    // a run is started from here.
    lock.unlock();
    publish({});
    lock.lock();
    startWorkerIfNeeded();
}

void LibraryCoordinator::retry(const std::string& assetID) {
    {
        std::scoped_lock lock(m_mutex);
        // A source being identified right now is left alone; its run is not restarted.
        if (m_closed || m_active == assetID) return;
    }
    const std::optional<model::Asset> asset = committedAsset(assetID);
    std::unique_lock lock(m_mutex);
    if (!asset || m_closed) return;
    // Clearing the settled marks of each step as well as the failure lets all the steps run again.
    // Results already held stay available meanwhile.
    m_settled.erase(assetID);
    m_sourceFailures.erase(assetID);
    m_audioSettled.erase(assetID);
    m_shotsSettled.erase(assetID);
    m_picturesSettled.erase(assetID);
    if (asset->contentHash) {
        // Goes ahead of the other sources, unless it is already waiting, in which case it keeps
        // its place.
        if (!queued(m_pending, assetID)) m_pending.push_front(assetID);
        setState(assetID, "queued");
    } else {
        std::erase(m_pending, assetID);
        setState(assetID, "identifying");
    }
    lock.unlock();
    publish({});
    if (!asset->contentHash) return;
    lock.lock();
    startWorkerIfNeeded();
}

void LibraryCoordinator::setPaused(bool paused) {
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
        m_paused = paused;
        // Cancels only the current run. The queues stay as they are, for the run that follows when
        // the pause ends.
        if (paused) suspendWorker();
    }
    publish({});
    std::scoped_lock lock(m_mutex);
    // startWorkerIfNeeded checks m_paused itself, so a pause that another thread set during
    // publish still holds.
    if (!paused) startWorkerIfNeeded();
}

void LibraryCoordinator::setPlaybackActive(bool active) {
    std::scoped_lock lock(m_mutex);
    if (m_closed) return;
    // Kept apart from the pause: when playback ends while the user has paused, startWorkerIfNeeded
    // still declines.
    m_playbackActive = active;
    if (active)
        suspendWorker();
    else
        startWorkerIfNeeded();
}

bool LibraryCoordinator::isPaused() const {
    std::scoped_lock lock(m_mutex);
    return m_paused;
}

// Needs the mutex held. The mark is set before the token is stopped, so code that notices the stop
// and then takes the lock finds it. m_workerID stays set until the worker has really returned,
// which keeps a second run from overlapping this one.
void LibraryCoordinator::suspendWorker() {
    if (!m_workerID) return;
    m_suspensions.insert(*m_workerID);
    m_runCancel.request_stop();
}

void LibraryCoordinator::wait() { (void)wait(std::stop_token{}); }  // a token that is never stopped

bool LibraryCoordinator::wait(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    // True once no run is active, false when the token was stopped while one still was. Idle does
    // not mean empty: a paused coordinator with sources in its queues also ends the wait.
    return m_changed.wait(lock, stop, [&] { return !m_workerID; });
}

void LibraryCoordinator::stop() {
    {
        std::unique_lock lock(m_mutex);
        // Set before waiting: finishWorker tries to start another run, and this flag together with
        // the emptied queues makes it decline.
        m_closed = true;
        m_pending.clear();
        m_audioPending.clear();
        m_shotsPending.clear();
        m_picturesPending.clear();
        m_runCancel.request_stop();
        m_changed.wait(lock, [&] { return !m_workerID; });
    }
    // The worker thread is idle now; it and the watch are ended outside the lock, which their loops take.
    m_watch.request_stop();
    // A thread cannot join itself, hence the id check. After a join the thread is no longer
    // joinable, so a second stop, such as the destructor's, passes straight through.
    if (m_watch.joinable() && m_watch.get_id() != std::this_thread::get_id()) m_watch.join();
    m_thread.request_stop();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    std::scoped_lock lock(m_mutex);
    m_workerID.reset();
    m_active.reset();
    m_suspensions.clear();
}

// --- The worker -------------------------------------------------------------------------------------------------

bool LibraryCoordinator::queued(const std::deque<std::string>& queue, const std::string& id) {
    return std::find(queue.begin(), queue.end(), id) != queue.end();
}

bool LibraryCoordinator::anyQueued() const {
    return !m_pending.empty() || !m_audioPending.empty() || !m_shotsPending.empty() || !m_picturesPending.empty();
}

// Needs the mutex held. Calling it too often does no harm: it returns at once while a run is
// active, when nothing is queued, or while paused, playing or closed.
void LibraryCoordinator::startWorkerIfNeeded() {
    if (m_workerID || !anyQueued() || m_paused || m_playbackActive || m_closed) return;
    m_workerID = ++m_lastRun;
    m_runStarted = false;
    // A stop source that has been stopped stays stopped, so each run needs a new one.
    m_runCancel = std::stop_source();
    // The thread is made once and then waits between runs; later runs only wake it.
    if (!m_thread.joinable()) m_thread = std::jthread([this](std::stop_token stop) { workerThread(stop); });
    m_changed.notify_all();
}

void LibraryCoordinator::workerThread(std::stop_token stop) {
    // Per-thread niceness on Linux; staying at normal priority only makes analysis compete harder.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
    std::unique_lock lock(m_mutex);
    for (;;) {
        // False only when the thread was asked to stop and no run is waiting to be taken.
        if (!m_changed.wait(lock, stop, [&] { return m_workerID && !m_runStarted; })) return;
        m_runStarted = true;
        const RunID run = *m_workerID;
        // Taken under the lock, because m_runCancel is replaced when the next run is set up.
        const std::stop_token cancel = m_runCancel.get_token();
        lock.unlock();
        runWorker(run, cancel);
        lock.lock();
        finishWorker(run);
    }
}

void LibraryCoordinator::runWorker(RunID run, std::stop_token cancel) {
    for (;;) {
        std::unique_lock lock(m_mutex);
        // Looked at again before each job, as the lock was free during the last one. The queues
        // are tried in a fixed order, so a source added while shots are analysed is identified
        // before the next shots job begins.
        if (!anyQueued() || m_paused || m_playbackActive || m_closed || cancel.stop_requested()) return;
        if (!m_pending.empty()) {
            const std::string id = m_pending.front();
            m_pending.pop_front();
            // Set before the lock is released, so a reconcile in between sees the source in work
            // and does not queue it again.
            m_active = id;
            lock.unlock();
            identify(id, run, cancel);
        } else if (!m_audioPending.empty()) {
            const std::string id = m_audioPending.front();
            m_audioPending.pop_front();
            lock.unlock();
            analyze(Step::silences, id, run, cancel);
        } else if (!m_shotsPending.empty()) {
            const std::string id = m_shotsPending.front();
            m_shotsPending.pop_front();
            lock.unlock();
            analyze(Step::shots, id, run, cancel);
        } else {
            const std::string id = m_picturesPending.front();
            m_picturesPending.pop_front();
            lock.unlock();
            analyze(Step::pictures, id, run, cancel);
        }
    }
}

// Called with the mutex held. If a pause began and ended while the run was winding down, setPaused
// could not start a new one, so the last line here does. Waiters wake only after the lock is
// released, and go on waiting if that new run exists.
void LibraryCoordinator::finishWorker(RunID run) {
    m_suspensions.erase(run);
    m_workerID.reset();
    m_active.reset();
    m_changed.notify_all();
    startWorkerIfNeeded();
}

// --- Cached restore and signal queries --------------------------------------------------------------------------

void LibraryCoordinator::restoreCached() {
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
    }
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    const std::vector<model::Asset>& assets = snapshot->project.assets;
    // Restoring happens on the caller's thread and cannot be cancelled.
    const std::stop_token never;
    for (const model::Asset& asset : assets) {
        {
            std::scoped_lock lock(m_mutex);
            if (m_analyses.contains(asset.id) || !asset.contentHash) continue;
        }
        struct stat status {};
        // A quick look first: a source without an analysis record is passed over before its file
        // is verified.
        if (::lstat((*directory(asset) / LibraryAnalysis::kFileName).c_str(), &status) != 0) continue;
        // Tells the loop whether to go on: true moves to the next source, false ends the whole
        // restore. A changed companion clears the settled mark, so the next reconcile queues the
        // source again; a failure is shown as its state.
        const auto handle = [&](const JobStop& stop) {
            std::scoped_lock lock(m_mutex);
            if (stop.kind == JobStop::Kind::companionChanged) {
                m_settled.erase(asset.id);
                setState(asset.id, "queued");
                return true;
            }
            if (stop.kind == JobStop::Kind::superseded) return true;  // the next reconcile looks at it again
            if (stop.kind != JobStop::Kind::failure) return false;
            setState(asset.id, std::string(libraryState(stop.failure.code)), stop.failure.message);
            return true;
        };
        const auto source = verifiedSource(asset, *asset.contentHash, never);
        if (!source) {
            if (!handle(source.error())) return;
            continue;
        }
        {
            std::scoped_lock lock(m_mutex);
            // Verification ran without the lock, so the worker may have stored an analysis
            // meanwhile; that one is kept.
            if (m_analyses.contains(asset.id)) continue;
        }
        auto cached = cachedAnalysis(m_root, asset, *asset.contentHash);
        if (!cached) {
            if (!handle(JobStop{JobStop::Kind::failure, LibraryFailure::from(cached.error())})) return;
            continue;
        }
        if (!*cached) continue;
        std::scoped_lock lock(m_mutex);
        // An analysis made with other companions is still loaded, but shown as queued and not
        // ready. With matching companions, a dual-fisheye source becomes needsPreparation and
        // others become ready.
        const bool current = (*cached)->metadataCompanionIdentity == companionIdentity(source->companions.components);
        const bool camera = asset.projection == "insta360_dual_fisheye";
        m_analyses[asset.id] = std::move(**cached);
        setState(asset.id, !current ? "queued" : camera ? "needsPreparation" : "ready");
    }
    // The lock covers only this check and is free again when the restore functions are called.
    const auto bound = [&](const model::Asset& asset, const auto& map) {
        std::scoped_lock lock(m_mutex);
        return !map.contains(asset.id) && currentBinding(asset).has_value();
    };
    for (const model::Asset& asset : assets)
        if (bound(asset, m_silences)) restoreSilences(asset);
    for (const model::Asset& asset : assets)
        if (bound(asset, m_shots)) restoreShots(asset);
    for (const model::Asset& asset : assets)
        if (bound(asset, m_pictures)) restorePictures(asset);
}

// `map` is one of the members and is passed unlocked, but it is read only under the lock below.
// The caller gets a copy that the worker cannot change.
template <class Map> Map LibraryCoordinator::currentEntries(const Map& map) {
    restoreCached();
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    const std::vector<model::Asset>& assets = snapshot->project.assets;
    Map result;
    std::scoped_lock lock(m_mutex);
    for (const model::Asset& asset : assets) {
        // Has to come before the lookup, since checking the binding can drop the records of a
        // changed source. A source without an entry is left out instead of getting an empty list.
        if (!currentBinding(asset)) continue;
        if (const auto found = map.find(asset.id); found != map.end()) result.emplace(asset.id, found->second);
    }
    return result;
}

std::map<std::string, std::vector<model::TimeRange>> LibraryCoordinator::sourceSignals() {
    return currentEntries(m_silences);
}

std::map<std::string, std::vector<ShotSignal>> LibraryCoordinator::shotSignals() { return currentEntries(m_shots); }

std::map<std::string, std::vector<PictureSearchFrame>> LibraryCoordinator::pictureFrames() {
    return currentEntries(m_pictures);
}

LibraryCoordinator::PictureSearch LibraryCoordinator::searchPictures(const std::vector<float>& embedding,
                                                                     std::int64_t limit, float minimumScore) {
    const std::map<std::string, std::vector<PictureSearchFrame>> current = pictureFrames();
    const std::unordered_map<std::string, std::vector<PictureSearchFrame>> frames(current.begin(), current.end());
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    // Built anew for each search from frames that are current now, so the hits and the source
    // count describe the same set.
    const PictureSearchIndex index(snapshot->project, frames);
    return PictureSearch{index.search(embedding, limit, minimumScore), index.sourceCount()};
}

void LibraryCoordinator::indexPictures() {
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
    }
    restoreCached();
    // Asked once before the lock is taken, and the answer is used for all the sources.
    const bool available = picturesAvailable();
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    std::scoped_lock lock(m_mutex);
    if (m_closed) return;
    for (const model::Asset& asset : snapshot->project.assets)
        if (m_shots.contains(asset.id) && currentBinding(asset)) queuePictures(asset, available);
    // While paused or playing this starts nothing; what was queued waits for the next run.
    startWorkerIfNeeded();
}

std::int64_t LibraryCoordinator::picturesRevision() const {
    std::scoped_lock lock(m_mutex);
    return m_picturesRevision;
}

}  // namespace tessary::project
