#pragma once

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/asr/unified_config.hpp"
#include "Brenvale/asr/unified_decoding.hpp"
#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/vocabulary/vocabulary_boosting_session.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tessary::brenvale {

// Streaming recognition with the unified transducer models: each window of left context, chunk and right
// context frames is encoded whole, and only the frames not decoded before and not in the right context are
// decoded, with the decoder state carried from window to window. Token timings never overlap: an earlier
// token's end is pulled back to the next one's start. The retained audio is cut back to one window behind the
// consumed position after every window.
// With vocabulary boosting the tokens wait beside the audio since a moving segment start; once a processing
// call runs out of windows with 15 s gathered (and at the end of finish), the completed words and that audio
// go to the boosting session and the result is committed. The last word stays open until the final flush.
// One call at a time (the call lock); buffering and the readers take a short lock of their own.
class StreamingUnifiedAsrManager : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    // Without a configuration: all compute units but the graphics processor, low-precision accumulation allowed.
    StreamingUnifiedAsrManager(std::optional<model_runtime::ModelConfiguration> configuration, UnifiedConfig config,
                               UnifiedEncoderPrecision encoderPrecision);
    StreamingUnifiedAsrManager(const StreamingUnifiedAsrManager&) = delete;
    StreamingUnifiedAsrManager& operator=(const StreamingUnifiedAsrManager&) = delete;

    // The family's name and the latency: "Parakeet Unified 0.6B (1120ms)".
    [[nodiscard]] std::string displayName() const override;
    [[nodiscard]] const UnifiedConfig& config() const { return m_config; }
    [[nodiscard]] UnifiedEncoderPrecision encoderPrecision() const { return m_encoderPrecision; }
    [[nodiscard]] model_runtime::ModelConfiguration mlConfiguration() const;

    // Loads the streaming encoder of this geometry, the prediction and joint networks (on the processor only)
    // and vocab.json; the multilingual family also gets its language prompt. A failure is passed on.
    [[nodiscard]] AsrResult<void> loadModels(const std::filesystem::path& folder);
    // Loads the family's repository folder below `modelsRoot` (the per-user models folder when absent),
    // downloading missing files first, with the hub's one recovery.
    [[nodiscard]] AsrResult<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                             std::optional<model_runtime::ModelConfiguration> configuration,
                                             const ProgressHandler& progressHandler, std::stop_token stop = {});
    [[nodiscard]] AsrResult<void> loadModels() override;

    [[nodiscard]] AsrResult<void> appendAudio(std::span<const float> samples) override;
    // Converts to 16 kHz mono and buffers; a conversion failure appends nothing.
    [[nodiscard]] AsrResult<void> appendAudio(const PcmBuffer& buffer);
    // Processes every complete window.
    [[nodiscard]] AsrResult<void> processBufferedAudio() override;
    // Processes the remaining windows as the final flush (the last without right context) and returns the
    // transcript. Later windows come only after reset.
    [[nodiscard]] AsrResult<std::string> finish() override;
    [[nodiscard]] AsrResult<void> reset() override;
    void cleanup() override;

    void setPartialTranscriptCallback(TextCallback callback) override;
    [[nodiscard]] std::string getPartialTranscript() const override;
    // The timings since the last call, emptied.
    [[nodiscard]] std::vector<TokenTiming> consumeTokenTimings();
    [[nodiscard]] std::vector<WordTiming> consumeWordTimings();

    // A boosting session over the CTC models (the unified engines' rescorer set-up when none is given); on
    // failure the previous boosting state stays. Audio from now on is kept for rescoring; the transcript so
    // far stays as committed text.
    [[nodiscard]] std::expected<void, CtcTokenizerError> configureVocabularyBoosting(
        const CustomVocabularyContext& vocabulary, std::shared_ptr<const CtcModels> ctcModels,
        std::optional<VocabularyRescorer::Config> config = std::nullopt,
        CtcVocabularyBoostingSession::Thresholds thresholds = {});
    // Any session, replacing an earlier one; `termCount` only for the log line. Boosting stays on across
    // reset and clean-up.
    void setVocabularyBoosting(std::shared_ptr<VocabularyBoostingSession> session, std::size_t termCount);
    // The accepted replacements since the last call, emptied.
    [[nodiscard]] std::vector<VocabularyRescorer::RescoringResult> consumeVocabularyReplacements();

    static constexpr double kVocabSegmentSeconds = 15.0;
    static constexpr double kVocabPreRollSeconds = 1.0;

private:
    [[nodiscard]] AsrResult<void> loadModelsLocked(const std::filesystem::path& folder);
    [[nodiscard]] AsrResult<void> runWindows(bool isFinal);
    [[nodiscard]] AsrResult<void> processWindow(const UnifiedStreamingWindower::Window& window);
    void trimConsumedSamples();
    void resetLocked();
    void flushVocabularyRescoring(bool isFinal);
    // Both with the state lock held.
    void dropVocabAudio(std::int64_t count);
    [[nodiscard]] std::string currentTranscriptLocked() const;

    AppLogger m_logger{"UnifiedStreaming"};
    const UnifiedConfig m_config;
    const UnifiedEncoderPrecision m_encoderPrecision;
    AudioConverter m_audioConverter;

    // Serialises loading, windows, finish, reset and clean-up; guards the models, the decoder and windower.
    mutable std::mutex m_callLock;
    model_runtime::ModelConfiguration m_mlConfiguration;
    std::optional<model_runtime::Model> m_encoder;
    std::optional<model_runtime::Model> m_decoder;
    std::optional<model_runtime::Model> m_jointDecision;
    std::unique_ptr<UnifiedMelExtractor> m_melExtractor;
    std::optional<model_runtime::MultiArray> m_promptIdArray;
    std::optional<UnifiedRnntDecoder> m_rnntDecoder;
    UnifiedStreamingWindower m_windower;
    int m_processedChunks = 0;

    // Guards what the capture thread and the readers touch; never held across a model call or a callback.
    mutable std::mutex m_stateLock;
    std::vector<float> m_samples;
    std::int64_t m_samplesGlobalStart = 0;
    std::vector<std::int64_t> m_accumulatedTokenIds;
    std::string m_transcriptCache;
    std::vector<TokenTiming> m_pendingTokenTimings;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    TextCallback m_partialCallback;
    // Boosting: set under both locks, so either one suffices to read it.
    std::shared_ptr<VocabularyBoostingSession> m_vocabularyBoosting;
    std::string m_rescoredTranscript;
    std::vector<TokenTiming> m_vocabTimings;
    std::vector<float> m_vocabAudio;
    std::int64_t m_vocabAudioGlobalStart = 0;
    std::vector<VocabularyRescorer::RescoringResult> m_pendingVocabReplacements;
};

}  // namespace tessary::brenvale
