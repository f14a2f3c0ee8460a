#pragma once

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

#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/picture/picture_search_model.hpp"
#include "TessaryMedia/source_metadata.hpp"
#include "TessaryProject/collection_store.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "TessaryProject/library/library_analysis.hpp"
#include "TessaryProject/library/library_failure.hpp"
#include "TessaryProject/library/library_item.hpp"
#include "TessaryProject/library/library_pictures.hpp"
#include "TessaryProject/library/library_search_result.hpp"
#include "TessaryProject/library/metadata_companion_stamp.hpp"
#include "TessaryProject/library/source_signals_registry.hpp"
#include "TessaryProject/source_stamp.hpp"
#include "project-model/project.hpp"

namespace tessary::project {

// The file behind a library source, proven to hold the asset's content: the asset it was proven for, where its
// locator led, its stamp after hashing, the proof that re-checks it, and its subtitle companions before hashing.
struct VerifiedSource {
    model::Asset asset;
    std::filesystem::path url;
    SourceStamp stamp;
    media::MediaSourceVerification proof;
    MetadataCompanionStamp companions;
};

// The last failure of a source's verification and the stamp of the file it was seen on (none when the file could
// not be stamped).
struct FailedSource {
    model::Asset asset;
    std::optional<SourceStamp> stamp;
    LibraryFailure failure;
};

// Why a library job ended early: a failure to record, or one of the ways a job is steered (cancelled by a stop or
// a suspension, suspended at a checkpoint, superseded by a changed asset, companions changed while read).
struct LibraryJobStop {
    enum class Kind { failure, cancelled, suspended, superseded, companionChanged };
    Kind kind = Kind::failure;
    LibraryFailure failure{};
};

// The readers the library analyses with. Each runs on the coordinator's worker thread (or a caller's thread for
// verification during a query) with the stop token of its run, and must return soon after a stop is requested.
struct LibraryReaders {
    using Metadata =
        std::function<media::MediaResult<media::SourceMetadata>(const std::filesystem::path&, std::stop_token)>;
    using Silences = std::function<media::MediaResult<std::vector<model::TimeRange>>(
        const std::filesystem::path&, model::MediaTime, std::stop_token)>;
    using Shots = std::function<media::MediaResult<std::vector<ShotSignal>>(const std::filesystem::path&,
                                                                            model::MediaTime, std::stop_token)>;
    using Pictures = std::function<media::PictureResult<std::vector<PictureFrame>>(
        const std::filesystem::path&, const std::vector<ShotSignal>&, const media::PictureEncoder&, std::stop_token)>;
    // Proves the file holds the content of `expectedHash` for the asset id.
    using Verify = std::function<media::MediaResult<media::MediaSourceVerification>(
        const std::filesystem::path&, const std::string& assetID, const std::string& expectedHash, std::stop_token)>;

    Metadata readMetadata;
    Silences readSilences;  // empty: silences are never looked for
    Shots readShots;        // empty: shots are never looked for
    Pictures readPictures;  // empty: pictures are never embedded
    Verify verify;

    // The media layer's metadata reader, audio envelope with the library's silence rule, shot analysis, the
    // picture frames of the shots and the library's verification cache.
    [[nodiscard]] static LibraryReaders standard();
};

// The source library of one open project: verifies every asset's file against its content hash in the
// background, reads its file details, silences, shots and (with a picture model) the picture embeddings of its
// shots once per content, keeps them in the project's cache folder and answers the library rows, signal queries
// and picture search. Every public call may come from any thread. One lock
// guards the state; long work (hashing, readers, cache files, the store's snapshot) runs without it on the one
// worker thread (nice 10), which re-reads the state and re-checks the project, its stop token and the switches
// after every such step.
class LibraryCoordinator {
public:
    using OnChange = std::function<void(const std::vector<LibraryItem>&)>;

    // Reads nothing and starts no work. `onChange` gets every row after a change, on the thread that made it
    // (never under the lock); it must only hand the rows on. Without a picture model no picture is embedded.
    LibraryCoordinator(CollectionStore& store, const LibraryCatalog& catalog, OnChange onChange,
                       LibraryReaders readers = LibraryReaders::standard());
    LibraryCoordinator(CollectionStore& store, const LibraryCatalog& catalog,
                       std::optional<media::PictureSearchModel> pictureModel, OnChange onChange,
                       LibraryReaders readers = LibraryReaders::standard());
    // Stops as stop() does.
    ~LibraryCoordinator();
    LibraryCoordinator(const LibraryCoordinator&) = delete;
    LibraryCoordinator& operator=(const LibraryCoordinator&) = delete;

    // Fills analyses, states, silences, shots and pictures from the cache folders of sources not yet in memory,
    // verifying each source that has cached file details. A pause or playback ends it early. Nothing after stop().
    void restoreCached();
    // The silences / shots of the sources whose files are still the verified ones, by asset id (restores first).
    [[nodiscard]] std::map<std::string, std::vector<model::TimeRange>> sourceSignals();
    [[nodiscard]] std::map<std::string, std::vector<ShotSignal>> shotSignals();
    // The picture frames of the sources whose files are still the verified ones, by asset id (restores first).
    [[nodiscard]] std::map<std::string, std::vector<PictureSearchFrame>> pictureFrames();

    // A picture search's hits and the number of sources its index covers.
    struct PictureSearch {
        std::vector<LibraryPictureHit> hits;
        std::int64_t indexedSources = 0;
        friend bool operator==(const PictureSearch&, const PictureSearch&) = default;
    };
    // The current frames (pictureFrames) searched with a text embedding: at most `limit` hits of at least
    // `minimumScore`, best first. Never fails; no frames give no hits.
    [[nodiscard]] PictureSearch searchPictures(const std::vector<float>& embedding, std::int64_t limit,
                                               float minimumScore);
    // Queues the picture embedding of every source whose shots are known and whose pictures are due, while the
    // picture model is available (restores first). Nothing after stop().
    void indexPictures();
    // The model the pictures are embedded with, and so the one a search's text must be embedded with; none
    // without one.
    [[nodiscard]] const std::optional<media::PictureSearchModel>& pictureModel() const { return m_pictureModel; }
    // Grows by one whenever freshly embedded pictures of a source are stored (restored ones leave it).
    [[nodiscard]] std::int64_t picturesRevision() const;
    // The library rows in project order, those matching `query`; every row "failed" when library.json cannot be
    // read. Never fails.
    [[nodiscard]] std::vector<LibraryItem> items(std::string_view query);

    // Brings the queues and records in line with the project's assets and queues what is due.
    void reconcile();
    // How soon the library notices, by itself, that a source's file or companions changed, went missing or came
    // back: the watch looks at every source once per interval.
    static constexpr std::chrono::seconds kSourceNoticeInterval{2};
    // Looks at the files of the verified and the failed sources once per `interval` on a thread of its own and
    // reconciles when one differs from what was seen (its listener then hears of it); no second watch, nothing
    // after stop().
    void watchSources(std::chrono::milliseconds interval = kSourceNoticeInterval);
    // Whether a verified or failed source's file (or a verified one's companions) differs from what was seen, its
    // asset record changed, or a read of the rows dropped a source that no reconcile has queued since. Reads only
    // file status; changes nothing.
    [[nodiscard]] bool sourcesChanged();
    // Clears the source's settled records and failure and queues it first; nothing for its running job or an id
    // not in the project.
    void retry(const std::string& assetID);
    // While paused or while playback runs no job starts, and setting either suspends the running job, which puts
    // its source back at the front.
    void setPaused(bool paused);
    void setPlaybackActive(bool active);
    [[nodiscard]] bool isPaused() const;
    // Blocks until no worker run is left: every queue empty, or analysis held back (paused, playback, stopped).
    void wait();
    // As wait(), but gives up as soon as `stop` is requested: false then (the analysis goes on), true once no
    // worker run is left.
    [[nodiscard]] bool wait(std::stop_token stop);
    // Stops for good: empties the queues, stops the running job and waits for it. Keeps what is known; no
    // callback after it returns.
    void stop();
    // The asset's cache folder, <project>/.tessary/cache/library/<library key>; none without a content hash.
    // Touches nothing.
    [[nodiscard]] std::optional<std::filesystem::path> directory(const model::Asset& asset) const;

    // Inspection for tests and the editor: a source's state and message, and the identification queue.
    struct State {
        std::string state;
        std::optional<std::string> message;
        friend bool operator==(const State&, const State&) = default;
    };
    [[nodiscard]] std::optional<State> state(const std::string& assetID) const;
    [[nodiscard]] std::vector<std::string> pendingIdentification() const;

private:
    using JobStop = LibraryJobStop;
    template <class T> using Job = std::expected<T, JobStop>;
    enum class Step { silences, shots, pictures };
    using RunID = std::uint64_t;

    // --- state and control (lock held where marked) ---
    void startWorkerIfNeeded();  // lock held
    void suspendWorker();        // lock held
    void workerThread(std::stop_token stop);
    void runWorker(RunID run, std::stop_token cancel);
    void finishWorker(RunID run);  // lock held
    void publish(const std::stop_token& cancel);
    [[nodiscard]] bool anyQueued() const;  // lock held
    [[nodiscard]] static bool queued(const std::deque<std::string>& queue, const std::string& id);
    void setState(const std::string& id, std::string state, std::optional<std::string> message = std::nullopt);

    // --- verification and checkpoints ---
    [[nodiscard]] std::optional<VerifiedSource> currentBinding(const model::Asset& asset);  // lock held
    void resetSource(const std::string& id);                                                // lock held
    void forgetAnalysis(const std::string& id);                                             // lock held
    [[nodiscard]] Job<VerifiedSource> verifiedSource(const model::Asset& asset, const std::string& hash,
                                                     std::stop_token cancel);
    [[nodiscard]] Job<void> checkpoint(const model::Asset& asset, std::stop_token cancel);
    [[nodiscard]] std::optional<model::Asset> committedAsset(const std::string& id);

    // --- file details ---
    [[nodiscard]] Job<LibraryCacheFolder> cacheDirectory(const model::Asset& asset) const;
    [[nodiscard]] Job<void> acceptAnalysis(LibraryAnalysis analysis, const model::Asset& asset,
                                           const VerifiedSource& source, const LibraryCacheFolder& folder,
                                           std::stop_token cancel);
    void identify(const std::string& id, RunID run, std::stop_token cancel);
    [[nodiscard]] Job<void> identifySteps(const model::Asset& asset, std::stop_token cancel);
    void settleIdentification(const model::Asset& asset, RunID run, const JobStop& stop);

    // --- analysis steps ---
    void queueSilences(const model::Asset& asset);  // lock held
    void queueShots(const model::Asset& asset);     // lock held
    // `available`: the picture model's answer, asked before the lock was taken.
    void queuePictures(const model::Asset& asset, bool available);          // lock held
    void storeShots(std::vector<ShotSignal> shots, const std::string& id);  // lock held
    [[nodiscard]] bool picturesAvailable() const;
    // Fill the step's result from the source's cache record; true when the coordinator holds a result after it.
    bool restoreSilences(const model::Asset& asset);
    bool restoreShots(const model::Asset& asset);
    bool restorePictures(const model::Asset& asset);
    void analyze(Step step, const std::string& id, RunID run, std::stop_token cancel);
    [[nodiscard]] Job<void> analyzeSteps(Step step, const model::Asset& asset, std::stop_token cancel);

    [[nodiscard]] std::vector<LibraryItem> rows(std::string_view query);
    template <class Map> [[nodiscard]] Map currentEntries(const Map& map);

    CollectionStore& m_store;
    const LibraryCatalog& m_catalog;
    const OnChange m_onChange;
    const LibraryReaders m_readers;
    const std::optional<media::PictureSearchModel> m_pictureModel;
    const std::filesystem::path m_root;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable_any m_changed;
    std::map<std::string, LibraryAnalysis> m_analyses;
    std::map<std::string, State> m_states;
    std::map<std::string, model::Asset> m_settled;
    std::map<std::string, VerifiedSource> m_bindings;
    std::map<std::string, FailedSource> m_sourceFailures;
    std::deque<std::string> m_pending;
    std::map<std::string, std::vector<model::TimeRange>> m_silences;
    std::deque<std::string> m_audioPending;
    std::map<std::string, model::Asset> m_audioSettled;
    std::map<std::string, std::vector<ShotSignal>> m_shots;
    std::deque<std::string> m_shotsPending;
    std::map<std::string, model::Asset> m_shotsSettled;
    std::map<std::string, std::vector<PictureSearchFrame>> m_pictures;
    std::deque<std::string> m_picturesPending;
    std::map<std::string, model::Asset> m_picturesSettled;
    std::int64_t m_picturesRevision = 0;
    std::optional<RunID> m_workerID;  // the current worker run; none while idle
    RunID m_lastRun = 0;
    bool m_runStarted = false;            // the worker thread has taken up m_workerID
    std::stop_source m_runCancel;         // cancels the current run (pause, playback, stop)
    std::set<RunID> m_suspensions;        // runs told to suspend rather than to end
    std::optional<std::string> m_active;  // the source whose job runs
    bool m_paused = false;
    bool m_playbackActive = false;
    bool m_closed = false;
    bool m_reconcileDue = false;  // a source's binding was dropped since the last reconcile
    std::jthread m_watch;         // the file watch once started; stopped and joined by stop()
    std::jthread m_thread;        // last: stopped and joined before the state goes
};

}  // namespace tessary::project
