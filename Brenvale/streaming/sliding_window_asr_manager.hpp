#pragma once

#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/streaming/sliding_window_config.hpp"
#include "Brenvale/streaming/sliding_window_token_revision.hpp"
#include "Brenvale/streaming/update_stream.hpp"
#include "Brenvale/vocabulary/vocabulary_boosting_session.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace tessary::brenvale {

// Everything a sliding-window operation or stream can end with.
using SlidingWindowFailure = std::variant<SlidingWindowAsrError, SlidingWindowTokenStreamError, ASRError,
                                          AudioConverterError, AsrModelsError, CtcTokenizerError>;
template <class T> using SlidingWindowResult = std::expected<T, SlidingWindowFailure>;
// The failure's description for people (a token stream error by its case name).
[[nodiscard]] std::string describeFailure(const SlidingWindowFailure& failure);
// Whether the failure is a cancellation.
[[nodiscard]] bool isCancellation(const SlidingWindowFailure& failure);

// Streaming recognition of one live source with the batch recogniser over overlapping windows of at most
// 15 s: text is published as volatile, then confirmed, and one subscriber may hold an exact, revisable token
// list. One recognition thread per job reads the input queue and decodes one window after the other; the
// state sits behind one mutex that is never held across a model call, so intake, readers, `reset` and
// `cancel` never wait for a window to decode. Made only through `create` (its stream ends reach it weakly).
class SlidingWindowAsrManager : public std::enable_shared_from_this<SlidingWindowAsrManager> {
public:
    using TranscriptionStream = UpdateStream<SlidingWindowTranscriptionUpdate, SlidingWindowFailure>;
    using TokenStream = UpdateStream<SlidingWindowTokenUpdate, SlidingWindowFailure>;

    // Does not validate the configuration (`startStreaming` does).
    [[nodiscard]] static std::shared_ptr<SlidingWindowAsrManager> create(
        SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
    // Stops the recognition thread and waits for it; the streams are not finished.
    ~SlidingWindowAsrManager();
    SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
    SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

    // A boosting session over the CTC models; on failure the previous session (or none) stays.
    [[nodiscard]] SlidingWindowResult<void> configureVocabularyBoosting(
        const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
        std::optional<VocabularyRescorer::Config> config = std::nullopt,
        CtcVocabularyBoostingSession::Thresholds thresholds = {});
    // Any session (each window uses the one set when it is rescored); `termCount` only for the log line.
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t termCount);

    // Fetches (if needed) and loads the v3 int8 model set into `folder` (the default cache folder when none).
    [[nodiscard]] SlidingWindowResult<void> loadModels(std::optional<std::filesystem::path> folder,
                                                       const ProgressHandler& progressHandler = {});
    // Takes a loaded model set: a new batch recogniser with the configured decoder settings.
    void loadModels(AsrModels models);

    // Validates, starts a new job (fresh token cursor and job id; transcripts and window position kept) and its
    // recognition thread. invalidConfiguration, notInitialized without models, streamAlreadyExists while the
    // previous job's thread still reads the input.
    [[nodiscard]] SlidingWindowResult<void> startStreaming(AudioSource source);
    // Queues one buffer for the recognition thread (without limit; also before the start).
    void streamAudio(PcmBuffer buffer);
    // A new stream receiving every later transcription update; an earlier one receives nothing more.
    [[nodiscard]] TranscriptionStream transcriptionUpdates();
    // The one token subscription of the manager's life: multipleSubscribers for a second, unavailableJob once
    // audio was accepted or the subscription was closed (those streams end at once).
    [[nodiscard]] TokenStream tokenUpdates();
    // Ends the input, waits for the last window and returns the final text; the recorded window error when
    // every window failed, invalidLineage when the job cannot be closed.
    [[nodiscard]] SlidingWindowResult<std::string> finish();
    // Forgets the transcripts, tokens and window position; the running job goes on with the next buffer.
    void reset();
    // Stops everything without a final text.
    void cancel();
    // `cancel`, then drops the batch recogniser.
    void cleanup();

    [[nodiscard]] std::string volatileTranscript() const;
    [[nodiscard]] std::string confirmedTranscript() const;
    [[nodiscard]] AudioSource source() const;
    [[nodiscard]] int processedChunks() const;
    [[nodiscard]] int failedWindowCount() const;
    // The stream's accumulated token ids, special tokens included.
    [[nodiscard]] std::vector<std::int64_t> accumulatedTokens() const;

private:
    using InputStream = UpdateStream<PcmBuffer, SlidingWindowFailure>;
    explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config);
    SlidingWindowAsrManager(SlidingWindowAsrConfig config, std::pair<InputStream, InputStream::Continuation> input);
    // What one decoded window hands to its assembly and publication.
    struct DecodedWindow {
        std::shared_ptr<AsrManager> recognizer;
        Vocabulary vocabulary;  // a copy: the recogniser may take other models meanwhile
        std::int64_t windowStart = 0;
        std::int64_t windowEnd = 0;
        std::int64_t centerStart = 0;
        std::size_t previousCount = 0;
        std::size_t retainedCount = 0;
        std::vector<std::int64_t> newTokens;
        std::vector<std::int64_t> streamFrames;
        std::vector<float> confidences;
        std::string windowText;
        float confidence = 0;
        std::vector<TokenTiming> tokenTimings;
        bool shouldConfirm = false;
        std::string finalText;
        std::optional<std::vector<std::string>> detectedTerms;
        std::optional<std::vector<std::string>> appliedTerms;
        std::vector<VocabularyRescorer::RescoringResult> appliedReplacements;
    };

    void recognitionLoop(std::stop_token stop);
    void appendSamplesAndProcessWindows(std::vector<float> samples, std::stop_token stop);
    void flushRemainingAudio(std::stop_token stop);
    // Takes [windowStart, windowEnd) from the buffer, decodes it without the lock, then advances the centre
    // and trims; false (nothing done) when the buffer does not hold that window.
    [[nodiscard]] bool decodeBufferedWindow(std::unique_lock<std::mutex>& lock, std::int64_t windowStart,
                                            std::int64_t windowEnd, bool isLastChunk, std::int64_t advance,
                                            std::stop_token stop);
    void trimSampleBuffer();
    // Never fails: a failed window is handled inside.
    void processWindow(const std::vector<float>& samples, std::int64_t windowStartSample, bool isLastChunk,
                       std::stop_token stop);
    [[nodiscard]] SlidingWindowResult<void> decodeWindow(const std::vector<float>& samples,
                                                         std::int64_t windowStartSample, bool isLastChunk,
                                                         std::stop_token stop);
    void handleWindowFailure(const SlidingWindowFailure& failure, std::stop_token stop);
    // The rest of the window under the lock: assembly and publication.
    [[nodiscard]] SlidingWindowResult<void> publishWindow(const DecodedWindow& window);
    void retract(const AsrManager& recognizer, std::size_t replaceCount);
    [[nodiscard]] std::string mergeBoundaryWord(const std::string& windowText, const std::string& rawText,
                                                const std::string& previousLastWord);
    void applyWindowText(const std::string& mergedText, float confidence, bool shouldConfirm);
    [[nodiscard]] SlidingWindowResult<void> publishTokens(const DecodedWindow& window,
                                                          const SlidingWindowTranscriptionUpdate& update);
    void finishTokenStream(const SlidingWindowFailure& failure);
    void handleTokenStreamTermination(const std::string& subscriberID);
    void clearTranscriptionReceiver(const TranscriptionStream::Continuation& receiver);
    void attemptErrorRecovery(const SlidingWindowFailure& failure);
    void resetDecoderState();
    [[nodiscard]] std::int64_t received() const { return m_bufferStartIndex + std::ssize(m_sampleBuffer); }

    AppLogger m_logger{"SlidingWindowASR"};
    const AudioConverter m_audioConverter{16000, false};
    const SlidingWindowAsrConfig m_config;
    const std::int64_t m_chunk;
    const std::int64_t m_left;
    const std::int64_t m_right;
    // Read only by the recognition thread.
    InputStream m_inputSequence;
    const InputStream::Continuation m_inputBuilder;

    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable m_loopEnded;
    bool m_loopRunning = false;
    std::jthread m_recognizerTask;
    std::optional<TranscriptionStream::Continuation> m_updateContinuation;
    std::optional<TokenStream::Continuation> m_tokenContinuation;
    std::optional<std::string> m_tokenSubscriberID;
    SlidingWindowTokenCursor m_tokenCursor;
    std::int64_t m_publishedStableTokenCount = 0;
    bool m_tokenSubscriptionClosed = false;
    bool m_hasAcceptedAudio = false;
    bool m_hasStartedStreaming = false;
    std::shared_ptr<AsrManager> m_asrManager;
    AudioSource m_audioSource = AudioSource::microphone;
    std::optional<TdtDecoderState> m_decoderState;
    std::vector<std::int64_t> m_accumulatedTokens;
    std::vector<std::int64_t> m_accumulatedTokenTimestamps;
    std::optional<std::string> m_lastWindowRenderedLastWord;
    std::vector<float> m_sampleBuffer;
    std::int64_t m_bufferStartIndex = 0;
    std::int64_t m_nextWindowCenterStart = 0;
    std::string m_volatileTranscript;
    std::string m_confirmedTranscript;
    int m_processedChunks = 0;
    int m_failedWindowCount = 0;
    std::optional<SlidingWindowAsrError> m_lastWindowError;
    std::shared_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
};

}  // namespace tessary::brenvale
