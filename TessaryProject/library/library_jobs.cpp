// The library coordinator's jobs: binding a source to its verified file, the checkpoints every job passes, the
// identification job that reads and accepts a source's file details, and the silence and shot steps.

#include <algorithm>

#include "TessaryProject/library/library_audio.hpp"
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/library/library_key.hpp"
#include "TessaryProject/library/library_pictures.hpp"
#include "TessaryProject/library/library_shots.hpp"
#include "base/try.hpp"

namespace tessary::project {

namespace {

using Kind = LibraryJobStop::Kind;

// Sources with this projection end identification as "needsPreparation" instead of "ready", and
// queueShots leaves them out.
constexpr const char* kCameraOriginal = "insta360_dual_fisheye";
constexpr const char* kCancelledMessage = "Reading file details stopped before finishing. Choose Retry to finish.";

StoreError changed_source() {
    return StoreError{"changed_source",
                      "The linked recording changed while it was being inspected. Import the new recording "
                      "separately; existing timings were preserved."};
}

LibraryJobStop stopped(Kind kind) { return LibraryJobStop{kind, {}}; }
LibraryJobStop failed(const StoreError& error) { return LibraryJobStop{Kind::failure, LibraryFailure::from(error)}; }
// A cancellation reported as a media error becomes a cancelled stop, not a failure, so a source
// the user merely stopped is not given a failure state.
LibraryJobStop failed(const media::MediaRenderError& error) {
    if (error.code == "cancelled") return stopped(Kind::cancelled);
    return LibraryJobStop{Kind::failure, LibraryFailure::from(error)};
}
// As with render errors, cancellation is split off first. The other kinds keep only their message.
LibraryJobStop failed(const media::PictureModelError& error) {
    if (error.kind == media::PictureModelError::Kind::cancelled) return stopped(Kind::cancelled);
    return LibraryJobStop{Kind::failure, LibraryFailure::analysisFailed(error.message)};
}

// Brings the different error types of the store, media and picture calls to the one LibraryJobStop
// that TRY can pass up; overload resolution on failed() picks the conversion. The void case needs
// its own branch because there is no value to move out.
template <class T, class E> std::expected<T, LibraryJobStop> job(std::expected<T, E> result) {
    if (!result) return std::unexpected(failed(result.error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

// Whether two shot lists cut the source at the same places.
bool sameRanges(const std::vector<ShotSignal>& a, const std::vector<ShotSignal>& b) {
    return std::ranges::equal(a, b, [](const ShotSignal& x, const ShotSignal& y) { return x.range == y.range; });
}

// True when the step has not settled this asset, or settled it in another form. Comparing the
// whole asset, not just its id, makes an edited asset eligible for queueing again.
bool differs(const std::map<std::string, model::Asset>& settled, const model::Asset& asset) {
    const auto found = settled.find(asset.id);
    return found == settled.end() || found->second != asset;
}

}  // namespace

// --- Verification and checkpoints -------------------------------------------------------------------------------

std::optional<model::Asset> LibraryCoordinator::committedAsset(const std::string& id) {
    // Holding the shared pointer keeps this one snapshot alive for the whole loop. The asset is
    // returned as a copy, so a job can later compare it with what is committed then.
    const std::shared_ptr<const model::Snapshot> snapshot = m_store.sharedSnapshot();
    for (const model::Asset& asset : snapshot->project.assets)
        if (asset.id == id) return asset;
    return std::nullopt;
}

// Gives the stored binding if the asset, the file's stamp and its companions are all unchanged,
// otherwise nothing. It reads and changes the shared maps without locking, so it runs with m_mutex
// held, as in verifiedSource.
std::optional<VerifiedSource> LibraryCoordinator::currentBinding(const model::Asset& asset) {
    const auto found = m_bindings.find(asset.id);
    if (found == m_bindings.end()) return std::nullopt;
    const VerifiedSource& binding = found->second;
    // A binding dropped here, by whichever call noticed, leaves the source for the next reconcile to queue.
    if (binding.asset != asset) {
        // resetSource erases the entry that the binding reference points to, so binding must not
        // be used after this call.
        resetSource(asset.id);
        m_reconcileDue = true;
        return std::nullopt;
    }
    const auto stamp = source_stamp_of(binding.url);
    if (!stamp || *stamp != binding.stamp) {
        resetSource(asset.id);
        m_reconcileDue = true;
        return std::nullopt;
    }
    if (MetadataCompanionStamp::of(binding.url) != binding.companions) {
        // The file is the same; only its details must be read again with the new companions.
        m_settled.erase(asset.id);
        // The binding itself stays in the map with its old companions. verifiedSource gets nothing
        // back, verifies the file in full and then replaces the entry.
        setState(asset.id, "queued");
        m_reconcileDue = true;
        return std::nullopt;
    }
    return binding;
}

// Drops what is known of the source and shows it as queued, unless its state already tells of a
// change, a missing file, a failure or a cancellation. Those stay visible rather than being
// covered by "queued".
void LibraryCoordinator::resetSource(const std::string& id) {
    forgetAnalysis(id);
    const auto state = m_states.find(id);
    static constexpr std::string_view kept[] = {"sourceChanged", "missing", "failed", "cancelled"};
    if (state != m_states.end() && std::ranges::find(kept, state->second.state) != std::end(kept)) return;
    setState(id, "queued");
}

// Clears the source from the in-memory maps, the three step queues and the shared registry; cache
// records on disk are not touched. m_pending, m_states and m_sourceFailures are left to the
// callers. It does not lock, so m_mutex must already be held.
void LibraryCoordinator::forgetAnalysis(const std::string& id) {
    m_analyses.erase(id);
    m_bindings.erase(id);
    m_settled.erase(id);
    // The registry is keyed by library key, not by asset id, and the key must come from the asset
    // as it was settled, since an edited asset gives another key. Each call therefore has to come
    // before the erase of the map it reads.
    const auto unregister = [&](const std::map<std::string, model::Asset>& settled) {
        const auto found = settled.find(id);
        if (found == settled.end() || !found->second.contentHash) return;
        const std::string key = libraryKey(found->second, *found->second.contentHash);
        SourceSignalsRegistry::shared().removeSilences(key);
        SourceSignalsRegistry::shared().removeShots(key);
    };
    unregister(m_audioSettled);
    m_silences.erase(id);
    m_audioSettled.erase(id);
    std::erase(m_audioPending, id);
    unregister(m_shotsSettled);
    m_shots.erase(id);
    m_shotsSettled.erase(id);
    std::erase(m_shotsPending, id);
    m_pictures.erase(id);
    m_picturesSettled.erase(id);
    std::erase(m_picturesPending, id);
}

// Returns the current binding if it still holds, otherwise verifies the file against the hash and
// binds it anew. The verification runs without m_mutex, which is taken just for the map accesses,
// so other threads can go on meanwhile. The checks after it catch what changed in that time.
LibraryCoordinator::Job<VerifiedSource> LibraryCoordinator::verifiedSource(const model::Asset& asset,
                                                                           const std::string& hash,
                                                                           std::stop_token cancel) {
    {
        std::scoped_lock lock(m_mutex);
        if (auto binding = currentBinding(asset)) return std::move(*binding);
    }
    // A failure of the file itself is kept with the stamp it was seen on, so that reconcile leaves the source
    // alone until the file changes.
    const auto record = [&](LibraryFailure failure, std::optional<SourceStamp> stamp) {
        std::scoped_lock lock(m_mutex);
        m_sourceFailures[asset.id] = FailedSource{asset, stamp, failure};
        m_analyses.erase(asset.id);
        m_bindings.erase(asset.id);
        return std::unexpected(LibraryJobStop{Kind::failure, std::move(failure)});
    };
    const auto url = asset.locator.resolve(m_root);
    if (!url) return record(LibraryFailure::analysisFailed(url.error().description()), std::nullopt);
    const auto first = source_stamp_of(*url);
    if (!first) return record(LibraryFailure::from(first.error()), std::nullopt);
    const MetadataCompanionStamp companions = MetadataCompanionStamp::of(*url);
    auto proof = m_readers.verify(*url, asset.id, hash, cancel);
    if (!proof) {
        // Cancellation says nothing about the file, so it is not recorded in m_sourceFailures and
        // existing entries stay.
        if (proof.error().code == "cancelled") return std::unexpected(stopped(Kind::cancelled));
        return record(LibraryFailure::from(proof.error()), *first);
    }
    // The stamps taken before and after the verification must match. Otherwise the proof might
    // belong to contents that were replaced while they were being read. The failure is kept with
    // the first stamp.
    const auto second = source_stamp_of(*url);
    if (!second) return record(LibraryFailure::from(second.error()), *first);
    if (*second != *first) return record(LibraryFailure::from(changed_source()), *first);
    // The asset may have been edited or work paused during a long verification; such a stop ends
    // the job before a binding is stored.
    TRY_VOID(checkpoint(asset, cancel));
    if (MetadataCompanionStamp::of(*url) != companions) return std::unexpected(stopped(Kind::companionChanged));
    const auto last = source_stamp_of(*url);
    if (!last) return record(LibraryFailure::from(last.error()), *first);
    std::scoped_lock lock(m_mutex);
    VerifiedSource source{asset, *url, *last, std::move(*proof), companions};
    // A new binding replaces an older one and clears the recorded failure under the same lock, so
    // no other holder of m_mutex sees the source both bound and failed.
    m_bindings.insert_or_assign(asset.id, source);
    m_sourceFailures.erase(asset.id);
    return source;
}

// Called between the stages of a job, it tells why the job should not go on. The order decides
// which reason wins: with the library paused and the asset edited, the result is superseded, not
// suspended, so the old form of the asset is dropped.
LibraryCoordinator::Job<void> LibraryCoordinator::checkpoint(const model::Asset& asset, std::stop_token cancel) {
    if (cancel.stop_requested()) return std::unexpected(stopped(Kind::cancelled));
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return std::unexpected(stopped(Kind::cancelled));
    }
    // The lock above has been released by now, so the store is read without m_mutex held.
    const std::optional<model::Asset> current = committedAsset(asset.id);
    // An asset that was removed and one that was changed in any field count alike: the job works
    // on a copy that is no longer the committed one.
    if (!current || *current != asset) return std::unexpected(stopped(Kind::superseded));
    std::scoped_lock lock(m_mutex);
    if (m_paused || m_playbackActive) return std::unexpected(stopped(Kind::suspended));
    return {};
}

// --- File details -----------------------------------------------------------------------------------------------

LibraryCoordinator::Job<LibraryCacheFolder> LibraryCoordinator::cacheDirectory(const model::Asset& asset) const {
    // The cache folder is named by the content hash among other things, so an asset without a hash
    // has no folder yet and the job fails here.
    const auto key = sourceIdentity(asset);
    if (!key) return std::unexpected(failed(StoreError{"missing_identity", "This source is still being identified."}));
    return job(LibraryCacheFolder::prepare(m_root, *key));
}

// The last gate before file details count as known. The source is checked again in full, the
// details are validated, written to the cache folder and then put in m_analyses. A failed check or
// write returns before the map is touched.
LibraryCoordinator::Job<void> LibraryCoordinator::acceptAnalysis(LibraryAnalysis analysis, const model::Asset& asset,
                                                                 const VerifiedSource& source,
                                                                 const LibraryCacheFolder& folder,
                                                                 std::stop_token cancel) {
    TRY_VOID(checkpoint(asset, cancel));
    const SourceStamp stamp = TRY(job(source_stamp_of(source.url)));
    if (stamp != source.stamp) return std::unexpected(failed(changed_source()));
    // An equal stamp is not taken as enough: the proof from the verification is checked too, and
    // it can be cancelled through the same token.
    TRY_VOID(job(source.proof.check(cancel)));
    if (MetadataCompanionStamp::of(source.url) != source.companions)
        return std::unexpected(stopped(Kind::companionChanged));
    // The details must carry the identity of exactly the companions the binding was made with;
    // details read with an older set are refused here.
    if (analysis.metadataCompanionIdentity != companionIdentity(source.companions.components) ||
        !analysis.isValid(asset, asset.contentHash.value_or("")))
        return std::unexpected(failed(
            StoreError{"invalid_analysis", "The file details read from this source were invalid. Choose Retry."}));
    TRY_VOID(job(analysis.write(folder)));
    // The companions are read again after writing: one that appeared meanwhile makes these details stale.
    if (MetadataCompanionStamp::of(source.url) != source.companions)
        return std::unexpected(stopped(Kind::companionChanged));
    {
        std::scoped_lock lock(m_mutex);
        m_analyses.insert_or_assign(asset.id, std::move(analysis));
    }
    publish(cancel);
    return {};
}

// Runs one identification from start to end. On both ways out it clears m_active, which it does
// not set itself, unlike analyze. An asset that was removed or has no content hash ends quietly,
// without a state change.
void LibraryCoordinator::identify(const std::string& id, RunID run, std::stop_token cancel) {
    const std::optional<model::Asset> asset = committedAsset(id);
    if (!asset || !asset->contentHash) {
        std::scoped_lock lock(m_mutex);
        m_active.reset();
        return;
    }
    // A success has already settled the source inside identifySteps, so just the other outcomes
    // are settled here, and before m_active is cleared.
    if (auto outcome = identifySteps(*asset, cancel); !outcome) settleIdentification(*asset, run, outcome.error());
    {
        std::scoped_lock lock(m_mutex);
        m_active.reset();
    }
    // Shown even after a suspension (the source now reads "paused"), but never once stopped.
    publish({});
}

// Binds the source, finds or reads its file details, has them accepted, and settles the source
// with its next steps queued. Each stop is returned to identify, which leaves its meaning to
// settleIdentification. The asset must have a content hash, as identify has checked.
LibraryCoordinator::Job<void> LibraryCoordinator::identifySteps(const model::Asset& asset, std::stop_token cancel) {
    const std::string& hash = *asset.contentHash;
    const VerifiedSource source = TRY(verifiedSource(asset, hash, cancel));
    TRY_VOID(checkpoint(asset, cancel));
    const LibraryCacheFolder folder = TRY(cacheDirectory(asset));
    std::optional<LibraryAnalysis> candidate;
    {
        // Details in memory are preferred, and the cache on disk is asked when there are none. The
        // copy is taken under the lock because the rest of the job works without it.
        std::scoped_lock lock(m_mutex);
        if (const auto found = m_analyses.find(asset.id); found != m_analyses.end()) candidate = found->second;
    }
    if (!candidate) candidate = TRY(job(cachedAnalysis(m_root, asset, hash)));
    const std::string identity = companionIdentity(source.companions.components);
    const auto companionsChanged = [&] { return MetadataCompanionStamp::of(source.url) != source.companions; };

    LibraryAnalysis description;
    // Details read with the same companions are used again, which skips both the "metadata" state
    // and the read. If a companion was added since, the identities differ and the metadata is read
    // anew.
    if (candidate && candidate->metadataCompanionIdentity == identity) {
        description = std::move(*candidate);
    } else {
        {
            std::scoped_lock lock(m_mutex);
            setState(asset.id, "metadata");
        }
        publish(cancel);
        if (companionsChanged()) return std::unexpected(stopped(Kind::companionChanged));
        auto metadata = m_readers.readMetadata(source.url, cancel);
        if (!metadata) {
            // A read that failed while a companion changed is reported as companionChanged. The
            // source is then queued again instead of being marked as failed for a half-written or
            // vanished companion.
            if (companionsChanged()) return std::unexpected(stopped(Kind::companionChanged));
            return std::unexpected(failed(metadata.error()));
        }
        TRY_VOID(checkpoint(asset, cancel));
        if (companionsChanged()) return std::unexpected(stopped(Kind::companionChanged));
        // An outdated candidate keeps its other parts; the metadata and the companion identity are
        // replaced below. Without a candidate a fresh record is built for this hash and key.
        description = candidate ? std::move(*candidate)
                                : LibraryAnalysis{LibraryAnalysis::kVersion, hash, libraryKey(asset, hash), {}, {}};
        description.metadata = std::move(*metadata);
        description.metadataCompanionIdentity = identity;
    }
    // Details taken from memory or the cache pass through here as well, so they are validated and
    // written again like new ones.
    TRY_VOID(acceptAnalysis(std::move(description), asset, source, folder, cancel));
    // Accepting the details wrote to disk and published, which leaves time for a change. The same
    // checks are therefore made once more before the source is settled.
    TRY_VOID(checkpoint(asset, cancel));
    if (TRY(job(source_stamp_of(source.url))) != source.stamp) return std::unexpected(failed(changed_source()));
    TRY_VOID(job(source.proof.check(cancel)));
    if (companionsChanged()) return std::unexpected(stopped(Kind::companionChanged));
    // Settling, the new state and the queueing of the next steps happen under one lock. The two
    // queue functions rely on that, as they do not lock themselves.
    std::scoped_lock lock(m_mutex);
    m_settled.insert_or_assign(asset.id, asset);
    setState(asset.id, asset.projection == kCameraOriginal ? "needsPreparation" : "ready");
    queueSilences(asset);
    queueShots(asset);
    return {};
}

// Turns the reason for a stop into a state and a place in the queue. Superseded, changed and
// suspended sources are to run again; cancelled and failed ones are settled with the state that
// says so. Once the library is closed, nothing is queued any more.
void LibraryCoordinator::settleIdentification(const model::Asset& asset, RunID run, const JobStop& stop) {
    std::scoped_lock lock(m_mutex);
    const std::string& id = asset.id;
    const auto putBackFirst = [&] {
        if (!queued(m_pending, id)) m_pending.push_front(id);
    };
    if (stop.kind == Kind::superseded) {
        // What was learned belongs to an older form of the asset, so it is dropped before the new
        // form goes to the front of the queue.
        forgetAnalysis(id);
        if (m_closed) return;
        putBackFirst();
        setState(id, "queued");
    } else if (stop.kind == Kind::companionChanged) {
        // Unlike the other repeats this one goes to the back, so a source whose companions keep
        // changing does not hold up those waiting.
        if (!m_closed && !queued(m_pending, id)) m_pending.push_back(id);
        m_settled.erase(id);
        setState(id, "queued");
    } else if (stop.kind == Kind::suspended || m_suspensions.contains(run)) {
        if (m_closed) return;
        putBackFirst();
        setState(id, m_paused ? "paused" : "queued");
    } else if (stop.kind == Kind::cancelled) {
        if (m_closed) return;
        // Settled here means finished with this form of the asset, not successful: cancellations
        // and failures are entered like successes, and the state tells them apart.
        m_settled.insert_or_assign(id, asset);
        setState(id, "cancelled", kCancelledMessage);
    } else {
        m_settled.insert_or_assign(id, asset);
        setState(id, std::string(libraryState(stop.failure.code)), stop.failure.message);
    }
}

// --- Analysis steps ---------------------------------------------------------------------------------------------

void LibraryCoordinator::queueSilences(const model::Asset& asset) {
    // Leaves out sources without sound, still images, sources already settled in this form and
    // those already waiting, so an id is queued at most once. m_mutex must be held.
    if (!m_readers.readSilences || !asset.hasAudio || asset.kind == "image" || !differs(m_audioSettled, asset) ||
        queued(m_audioPending, asset.id))
        return;
    m_audioPending.push_back(asset.id);
}

void LibraryCoordinator::queueShots(const model::Asset& asset) {
    if (!m_readers.readShots || asset.kind != "video" || asset.projection == kCameraOriginal ||
        !differs(m_shotsSettled, asset) || queued(m_shotsPending, asset.id))
        return;
    m_shotsPending.push_back(asset.id);
}

// Pictures depend on shots, so a source with no shots, or an empty list of them, is not queued.
// Availability is passed in because both callers here ask the model for it before they take
// m_mutex.
void LibraryCoordinator::queuePictures(const model::Asset& asset, bool available) {
    const auto shots = m_shots.find(asset.id);
    if (!available || shots == m_shots.end() || shots->second.empty() || !differs(m_picturesSettled, asset) ||
        queued(m_picturesPending, asset.id))
        return;
    m_picturesPending.push_back(asset.id);
}

bool LibraryCoordinator::picturesAvailable() const {
    return m_readers.readPictures && m_pictureModel && m_pictureModel->isAvailable();
}

void LibraryCoordinator::storeShots(std::vector<ShotSignal> shots, const std::string& id) {
    // Pictures are embedded per shot: other cuts make them stale, the same cuts keep them.
    if (const auto held = m_shots.find(id); held != m_shots.end() && !sameRanges(held->second, shots)) {
        m_pictures.erase(id);
        m_picturesSettled.erase(id);
    }
    m_shots.insert_or_assign(id, std::move(shots));
}

// Fills the silences from the cache record if there is a usable one, and reports whether the step
// can be skipped. The file is read before the lock is taken.
bool LibraryCoordinator::restoreSilences(const model::Asset& asset) {
    if (const auto key = sourceIdentity(asset)) {
        if (const auto folder = LibraryCacheFolder::existing(m_root, *key)) {
            if (auto silences = LibraryAudio::read(*folder, *key, asset.duration)) {
                std::scoped_lock lock(m_mutex);
                // The map takes a copy first because the registry call below moves the value away.
                m_silences.insert_or_assign(asset.id, *silences);
                m_audioSettled.insert_or_assign(asset.id, asset);
                SourceSignalsRegistry::shared().setSilences(*key, std::move(*silences));
                return true;
            }
        }
    }
    // Without a usable record the answer depends on whether silences are already held in memory.
    std::scoped_lock lock(m_mutex);
    return m_silences.contains(asset.id);
}

// Works like restoreSilences, but for video alone, and on success it also queues the picture step
// that depends on the shots.
bool LibraryCoordinator::restoreShots(const model::Asset& asset) {
    if (const auto key = sourceIdentity(asset); key && asset.kind == "video") {
        if (const auto folder = LibraryCacheFolder::existing(m_root, *key)) {
            if (auto shots = LibraryShots::read(*folder, *key, asset.duration)) {
                const bool available = picturesAvailable();
                std::scoped_lock lock(m_mutex);
                // The shots must be stored before queuePictures runs: it looks them up in m_shots,
                // and other cuts clear the settled pictures that would otherwise keep the source
                // out of the queue.
                storeShots(*shots, asset.id);
                m_shotsSettled.insert_or_assign(asset.id, asset);
                SourceSignalsRegistry::shared().setShots(*key, std::move(*shots));
                queuePictures(asset, available);
                return true;
            }
        }
    }
    std::scoped_lock lock(m_mutex);
    return m_shots.contains(asset.id);
}

// The shots are copied under one lock, the record is read without it, and a second lock stores the
// result. The record also has to match the current model's identity and the digest of these shots.
bool LibraryCoordinator::restorePictures(const model::Asset& asset) {
    if (const auto key = sourceIdentity(asset); key && asset.kind == "video" && m_pictureModel) {
        std::optional<std::vector<ShotSignal>> shots;
        {
            std::scoped_lock lock(m_mutex);
            if (const auto found = m_shots.find(asset.id); found != m_shots.end()) shots = found->second;
        }
        const auto folder = shots ? LibraryCacheFolder::existing(m_root, *key) : std::nullopt;
        if (folder) {
            if (auto frames = LibraryPictures::read(*folder, *key, m_pictureModel->identity, *shots, asset.duration)) {
                std::scoped_lock lock(m_mutex);
                // Kept only for the shots they were read for: other cuts meanwhile made them stale.
                if (const auto now = m_shots.find(asset.id); now != m_shots.end() && sameRanges(now->second, *shots)) {
                    m_pictures.insert_or_assign(asset.id, std::move(*frames));
                    m_picturesSettled.insert_or_assign(asset.id, asset);
                    return true;
                }
            }
        }
    }
    std::scoped_lock lock(m_mutex);
    return m_pictures.contains(asset.id);
}

// Runs one of the three steps for a source and decides what happens to its queue entry. A step
// without its reader, asset, hash or, for pictures, its shots returns at once, before m_active is
// set.
void LibraryCoordinator::analyze(Step step, const std::string& id, RunID run, std::stop_token cancel) {
    const bool present = step == Step::silences ? bool(m_readers.readSilences)
                         : step == Step::shots  ? bool(m_readers.readShots)
                                                : m_readers.readPictures && m_pictureModel;
    if (!present) return;
    const std::optional<model::Asset> asset = committedAsset(id);
    if (!asset || !asset->contentHash) return;
    {
        std::scoped_lock lock(m_mutex);
        if (step == Step::pictures && !m_shots.contains(id)) return;
        m_active = id;
    }
    const auto outcome = analyzeSteps(step, *asset, cancel);
    std::scoped_lock lock(m_mutex);
    m_active.reset();
    // A success needs nothing more, as analyzeSteps does its own settling. A superseded result is
    // neither settled nor put back, since it belonged to an older asset or older shots.
    if (outcome || outcome.error().kind == Kind::superseded) return;
    std::deque<std::string>& pending = step == Step::silences ? m_audioPending
                                       : step == Step::shots  ? m_shotsPending
                                                              : m_picturesPending;
    // As in settleIdentification, a suspended run is recognised whatever reason it ended with. It
    // goes back to the front of its queue so that it is the next to resume.
    if (outcome.error().kind == Kind::suspended || m_suspensions.contains(run)) {
        if (!m_closed && !queued(pending, id)) pending.push_front(id);
        return;
    }
    // Any other end, a failure among them, waits for a change of the asset or a retry.
    (step == Step::silences ? m_audioSettled
     : step == Step::shots  ? m_shotsSettled
                            : m_picturesSettled)
        .insert_or_assign(id, *asset);
}

// Verifies the source, tries the cache, and reads the file only if that gives nothing. Each step
// then follows the same order: read, check the source again, write the record, and last update
// memory and settle. A record on disk thus always comes before the result in memory.
LibraryCoordinator::Job<void> LibraryCoordinator::analyzeSteps(Step step, const model::Asset& asset,
                                                               std::stop_token cancel) {
    const std::string& hash = *asset.contentHash;
    const std::string key = libraryKey(asset, hash);
    const VerifiedSource source = TRY(verifiedSource(asset, hash, cancel));
    TRY_VOID(checkpoint(asset, cancel));
    if (step == Step::silences && restoreSilences(asset)) return {};
    if (step == Step::shots && restoreShots(asset)) {
        publish({});
        return {};
    }
    if (step == Step::pictures && restorePictures(asset)) return {};
    std::shared_ptr<media::PictureEncoder> encoder;
    if (step == Step::pictures) {
        encoder = TRY(job(m_pictureModel->encoder()));
        // Not installed (any more): neither settled nor queued again, so a later indexing may queue it anew.
        if (!encoder) return {};
    }
    const LibraryCacheFolder folder = TRY(cacheDirectory(asset));
    // Run after each read and before its record is written. Results from a file that changed
    // during the read would otherwise be cached under the key of the old contents.
    const auto checkSource = [&]() -> Job<void> {
        TRY_VOID(checkpoint(asset, cancel));
        if (TRY(job(source_stamp_of(source.url))) != source.stamp) return std::unexpected(failed(changed_source()));
        return job(source.proof.check(cancel));
    };
    if (step == Step::silences) {
        std::vector<model::TimeRange> silences = TRY(job(m_readers.readSilences(source.url, asset.duration, cancel)));
        TRY_VOID(checkSource());
        // The record gets a copy of the silences, as does the map below; the registry, served
        // last, takes the original.
        TRY_VOID(job(LibraryAudio{LibraryAudio::kVersion, key, silences}.write(folder)));
        std::scoped_lock lock(m_mutex);
        m_silences.insert_or_assign(asset.id, silences);
        m_audioSettled.insert_or_assign(asset.id, asset);
        SourceSignalsRegistry::shared().setSilences(key, std::move(silences));
        return {};
    }
    if (step == Step::pictures) {
        std::vector<ShotSignal> shots;
        {
            // The frames are read for this copy of the shots without holding the lock. The
            // record's digest is made from the same copy, so frames and digest belong together
            // even if m_shots changes meanwhile.
            std::scoped_lock lock(m_mutex);
            const auto found = m_shots.find(asset.id);
            if (found == m_shots.end()) return std::unexpected(stopped(Kind::superseded));
            shots = found->second;
        }
        const std::vector<PictureFrame> frames = TRY(job(m_readers.readPictures(source.url, shots, *encoder, cancel)));
        TRY_VOID(checkSource());
        const LibraryPictures record = LibraryPictures::make(key, m_pictureModel->identity, shots, frames);
        TRY_VOID(job(record.write(folder)));
        // The frames to search are rebuilt from the record just written, so they have the same
        // rounding as frames restored from disk later. If the record does not yield valid frames,
        // the list is empty and the step still settles.
        std::vector<PictureSearchFrame> searchable =
            record.searchFrames(asset.duration).value_or(std::vector<PictureSearchFrame>{});
        {
            std::scoped_lock lock(m_mutex);
            // Other cuts stored meanwhile dropped this source's pictures: these frames belong to the old ones.
            const auto now = m_shots.find(asset.id);
            if (now == m_shots.end() || !sameRanges(now->second, shots))
                return std::unexpected(stopped(Kind::superseded));
            m_pictures.insert_or_assign(asset.id, std::move(searchable));
            m_picturesSettled.insert_or_assign(asset.id, asset);
            ++m_picturesRevision;
        }
        publish({});
        return {};
    }
    std::vector<ShotSignal> shots = TRY(job(m_readers.readShots(source.url, asset.duration, cancel)));
    TRY_VOID(checkSource());
    TRY_VOID(job(LibraryShots{LibraryShots::kVersion, key, shots}.write(folder)));
    // Asked before the lock is taken, since it calls into the picture model.
    const bool available = picturesAvailable();
    {
        std::scoped_lock lock(m_mutex);
        // Same order as in restoreShots: store, settle, register, then queue the pictures, which
        // need the stored shots.
        storeShots(shots, asset.id);
        m_shotsSettled.insert_or_assign(asset.id, asset);
        SourceSignalsRegistry::shared().setShots(key, std::move(shots));
        queuePictures(asset, available);
    }
    publish({});
    return {};
}

}  // namespace tessary::project
