#pragma once

#include "TessaryProject/import/import_records.hpp"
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
    // A stage with what more is known of it: the share of the recording recognised (`recognizing` only, when the
    // engine says) and whether the built-in English recogniser serves the job.
    struct Progress {
        Stage stage = Stage::recognizing;
        std::optional<double> fraction;
        bool builtinRecognizer = false;
    };
    // As recognize, reporting progress; a service that knows no more reports its stages alone.
    [[nodiscard]] virtual Result<Recognition> recognizeWithProgress(
        const model::Asset& asset, const std::filesystem::path& source, const std::string& audioTrackID,
        std::uint64_t generation, bool defaultModelOnly, const std::function<void(const Progress&)>& onProgress,
        std::stop_token stop) {
        std::function<void(Stage)> stages;
        if (onProgress) stages = [&onProgress](Stage stage) { onProgress(Progress{stage, std::nullopt, false}); };
        return recognize(asset, source, audioTrackID, generation, defaultModelOnly, stages, std::move(stop));
    }
    // Stops the active recognition, if any.
    virtual void cancel() = 0;
    [[nodiscard]] virtual bool defaultModelReady() const = 0;
};

// Transcribes the project's imported recordings on one worker, one job at a time, in queue order: identifies each
// by its bytes, attaches its transcript, retries what failed for a passing reason, and later replaces the fallback
// engine's transcripts nobody edited. It keeps every asset's caption status and the cancellation that imports share
// (an epoch that cancelAll moves on, and a stop token it requests). Every public call may come from any thread; the
// state is serialised by one lock, and long work (probing, hashing, speech, store commits) runs without it.
class TranscriptionQueue {
public:
    using Job = ImportJob;
    // Codes retried automatically, and the waits before the first and second retry.
    static const std::set<std::string, std::less<>> automaticRetryCodes;
    static const std::vector<std::chrono::milliseconds> automaticRetryWaits;
    static constexpr std::string_view preparingSpeechMessage = "Preparing speech model\u2026";
    static constexpr std::string_view upgradingSpeechMessage = "Updating captions with the accurate speech model\u2026";
    // The notice shown while the basic speech engine serves a job because the accurate one failed to load.
    [[nodiscard]] static std::string fallbackSpeechMessage(std::string_view reason);
    // The message of a job the built-in English recogniser serves: with the share done, in whole percent, once
    // it is known ("Transcribing with the built-in English recognizer, 42%").
    [[nodiscard]] static std::string builtinProgressMessage(std::optional<double> fraction);

    TranscriptionQueue(ProjectStoreActor& store, SpeechService& speech,
                       std::function<void(const model::Snapshot&)> onChange,
                       std::function<void(const ImportStatus&)> onStatus);
    // Stops the running job and the worker.
    ~TranscriptionQueue();
    TranscriptionQueue(const TranscriptionQueue&) = delete;
    TranscriptionQueue& operator=(const TranscriptionQueue&) = delete;

    // The statuses by ascending asset id.
    [[nodiscard]] std::vector<ImportStatus> statuses() const;
    // Ends the running job and every queued one ("cancelled"), moves the epoch on and stops the current token.
    void cancelAll();
    // Blocks until no job is queued or running.
    void waitUntilIdle();
    // As waitUntilIdle, but a stop through `stop` ends the wait early: false then.
    [[nodiscard]] bool waitUntilIdle(std::stop_token stop);

    // The epoch now: work started under it is cancelled once it moves on.
    [[nodiscard]] std::uint64_t epoch() const;
    // "cancelled" once cancelAll moved the epoch on from `epoch`.
    [[nodiscard]] Result<void> checkEpoch(std::uint64_t epoch) const;
    // The token cancelAll stops next.
    [[nodiscard]] std::stop_token cancelToken() const;

    // The library's members as last read, and those an import added: their recordings are transcribed too, and
    // probed as library sources.
    void setLibrary(std::set<std::string> assetIDs);
    void addToLibrary(const std::vector<std::string>& assetIDs);

    // Gives each job of a committed import its asset's first status and queues its job; after a resumed import only
    // jobs of used assets count, and a job whose asset moved is prepared again. Nothing once the epoch moved on
    // from `epoch`; a job whose asset's locator does not resolve fails the call at its turn.
    [[nodiscard]] Result<void> queueImported(const model::Snapshot& snapshot, const std::vector<Job>& jobs,
                                             std::uint64_t epoch, bool resumed);
    // Takes `library` as the library's members and queues the transcription of every placed or library asset of
    // the snapshot that has no transcript and no job.
    void queueUntranscribed(const model::Snapshot& snapshot, std::set<std::string> library);
    // Queues the asset's transcription again, rebuilt from its import identity record.
    [[nodiscard]] Result<void> retry(const std::string& assetID);

    // Queues the replacement of every recorded fallback transcript that nobody edited, once the default speech
    // model is ready; edited, superseded or unused ones are forgotten. Never fails.
    void upgradeFallbackTranscripts();
    // The fallback engine's model identity as the speech service stamps it on its transcripts; only transcripts
    // of that model are replaced, and none is looked for until it is set.
    void setFallbackModelIdentity(std::string identity);

    // The transcription job of an asset of the committed project, proven still to be the file the project
    // registered: by its import identity record while the asset has no digest, else by probing it again (same
    // media, one audio track at most, unchanged while probed). missing_import_identity, changed_source or
    // multiple_audio_tracks otherwise; the locator's, stamp's, record's and probe's failures pass through.
    [[nodiscard]] Result<Job> transcriptionJob(const model::Asset& asset, std::optional<bool> verifyIdentity,
                                               std::stop_token stop = {}) const;

    // Waits used instead of the standard ones before automatic retries (tests).
    void setRetryWaitsOverride(std::vector<std::chrono::milliseconds> waits);
    // Called before a job commits the digest of an asset (given its id), so tests can change the world there.
    void setBeforeIdentityCommit(std::function<void(const std::string&)> hook);

private:
    void publish(ImportStatus status);                                                                    // lock held
    void enqueue(Job job);                                                                                // lock held
    void fail(const std::string& assetID, const StoreError& error, std::optional<std::int64_t> attempt);  // held
    void startWorkerIfNeeded();                                                                           // lock held
    void runWorker(std::stop_token stop);
    void runJob(const Job& job, std::uint64_t epoch, std::stop_token stop);
    // Turns a stage of the running recognition into the asset's "transcribing" message.
    void handleSpeechStage(const SpeechService::Progress& progress, const std::string& assetID, std::uint64_t epoch);
    // Whether the asset is a member of the library as last read or added.
    [[nodiscard]] bool inLibrary(const std::string& assetID) const;
    void upgrade(const Job& job, const std::string& transcriptID, std::uint64_t epoch, std::stop_token stop);
    // Commits one command; `check` runs on the store's thread against its latest project just before.
    [[nodiscard]] Result<model::Snapshot> applyCommand(
        const model::CommandDictionary& command, const std::string& operationID,
        const std::function<Result<void>(const model::Project&)>& check = nullptr);

    ProjectStoreActor& m_store;
    SpeechService& m_speech;
    std::function<void(const model::Snapshot&)> m_onChange;
    std::function<void(const ImportStatus&)> m_onStatus;

    mutable std::mutex m_mutex;  // guards everything below
    std::condition_variable_any m_changed;
    std::deque<Job> m_pending;
    std::map<std::string, ImportStatus> m_statusByAsset;
    std::optional<std::string> m_activeAsset;
    std::uint64_t m_epoch = 0;
    std::set<std::string> m_libraryIDs;
    std::map<std::string, std::int64_t> m_automaticRetries;
    std::map<std::string, std::chrono::milliseconds> m_retryWaits;
    std::optional<std::vector<std::chrono::milliseconds>> m_retryWaitsOverride;
    std::function<void(const std::string&)> m_beforeIdentityCommit;
    std::string m_fallbackModel;
    std::optional<std::string> m_speechFallbackNotice;
    std::stop_source m_cancel;  // replaced by cancelAll
    std::jthread m_worker;      // last: stopped and joined before the state goes
};

}  // namespace tessary::project
