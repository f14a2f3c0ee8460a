#pragma once

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/nemotron/nemotron_config.hpp"
#include "Brenvale/nemotron/nemotron_mel_extractor.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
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

// English streaming recognition with the cache-aware Nemotron transducer: audio is cut into chunks of the
// model's length, each chunk's mel frames follow the last frames of the chunk before it into one encoder call
// that advances the encoder caches, and greedy decoding with the carried prediction state emits tokens timed
// at 80 ms per encoder frame. After every chunk with tokens the whole transcript so far goes to the partial
// callback. A chunk's changes (caches, mel frames, decoder state, tokens, timings, counters) are kept only
// when it succeeds, so a failed chunk that stays buffered is retried from the state it first saw.
// One call at a time (the call lock); buffering and the readers take a short lock of their own.
class StreamingNemotronAsrManager : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    // Without a configuration: all compute units but the graphics processor, low-precision accumulation allowed.
    explicit StreamingNemotronAsrManager(std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt,
                                         std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    StreamingNemotronAsrManager(const StreamingNemotronAsrManager&) = delete;
    StreamingNemotronAsrManager& operator=(const StreamingNemotronAsrManager&) = delete;

    // "Nemotron 0.6B (<chunk ms>ms)" of the loaded configuration (2240 before a folder says otherwise).
    [[nodiscard]] std::string displayName() const override;
    [[nodiscard]] NemotronStreamingConfig config() const;
    [[nodiscard]] model_runtime::ModelConfiguration mlConfiguration() const;
    // The size whose repository the hub path loads (2240 ms when absent).
    [[nodiscard]] std::optional<NemotronChunkSize> requestedChunkSize() const { return m_requestedChunkSize; }

    // Loads metadata.json (when present), the int8 encoder, prediction and joint networks, the fused step model
    // when the folder has one, and tokenizer.json; then probes the encoder. A folder without metadata.json keeps
    // the built-in 2240 ms numbers, so an engine asked for 1120 or 560 ms refuses it ("metadata.json not found
    // at <path>."). An encoder that answers the probe with zeros fails with encoderInstantiationFailed. What
    // loaded before a failure stays.
    [[nodiscard]] AsrResult<void> loadModels(const std::filesystem::path& folder);
    // Loads the requested size's repository folder below `modelsRoot` (the per-user models folder when absent),
    // downloading missing files first, with the hub's one recovery.
    [[nodiscard]] AsrResult<void> loadModels(std::optional<std::filesystem::path> modelsRoot,
                                             std::optional<model_runtime::ModelConfiguration> configuration,
                                             const ProgressHandler& progressHandler, std::stop_token stop = {});
    [[nodiscard]] AsrResult<void> loadModels() override;

    // Buffers 16 kHz mono samples; no model needed.
    [[nodiscard]] AsrResult<void> appendAudio(std::span<const float> samples) override;
    // Converts to 16 kHz mono and buffers; a conversion failure leaves the buffer as it was.
    [[nodiscard]] AsrResult<void> appendAudio(const PcmBuffer& buffer);
    // Buffers the converted audio and processes every complete chunk; always the empty text. notInitialized
    // (nothing buffered) without models.
    [[nodiscard]] AsrResult<std::string> process(const PcmBuffer& buffer);
    // Processes every complete chunk; the first failing chunk stays buffered and ends the call.
    [[nodiscard]] AsrResult<void> processBufferedAudio() override;
    // Processes every buffered sample (complete chunks, then the zero-padded rest) and returns the utterance's
    // text; its timings move to `finishWithTokenTimings`'s list. Caches, decoder state and time base stay.
    [[nodiscard]] AsrResult<std::string> finish() override;
    struct FinishedUtterance {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    [[nodiscard]] AsrResult<FinishedUtterance> finishWithTokenTimings();
    // A new stream: buffer, tokens, timings and time base cleared, fresh caches and states. Never fails.
    [[nodiscard]] AsrResult<void> reset() override;
    // Resets, then releases the models, tokenizer, mel front end and states; loading again is allowed.
    void cleanup() override;

    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(TextCallback callback) override { setPartialCallback(std::move(callback)); }
    // The text of the tokens since the last finish or reset; empty without a tokenizer.
    [[nodiscard]] std::string getPartialTranscript() const override;
    [[nodiscard]] std::vector<TokenTiming> getTokenTimings() const;

private:
    // The stream state a chunk advances, replaced whole when the chunk succeeds.
    struct StreamState {
        model_runtime::MultiArray cacheChannel;
        model_runtime::MultiArray cacheTime;
        model_runtime::MultiArray cacheLen;
        std::optional<model_runtime::MultiArray> melCache;
        model_runtime::MultiArray hState;
        model_runtime::MultiArray cState;
        std::int32_t lastToken = 1024;
    };
    struct DecodeStep {
        std::int64_t token = 0;
        model_runtime::MultiArray hOut;
        model_runtime::MultiArray cOut;
    };
    [[nodiscard]] AsrResult<void> loadModelsLocked(const std::filesystem::path& folder);
    [[nodiscard]] AsrResult<void> resetStates();
    [[nodiscard]] AsrResult<void> processBufferedAudioLocked();
    void resetLocked();
    [[nodiscard]] bool modelsLoaded() const;
    // One chunk of samples; the call lock is held.
    [[nodiscard]] AsrResult<void> processChunk(const std::vector<float>& chunk);
    // One decoding step on an encoder frame with the fused model or the two networks.
    [[nodiscard]] AsrResult<DecodeStep> decodeStep(const model_runtime::MultiArray& frame, std::int32_t token,
                                                   const model_runtime::MultiArray& hState,
                                                   const model_runtime::MultiArray& cState) const;
    // Whether the encoder gives anything but zeros for a synthetic input with the current caches.
    [[nodiscard]] AsrResult<bool> probeEncoder() const;

    AppLogger m_logger{"NemotronStreaming"};
    AudioConverter m_audioConverter;
    const std::optional<NemotronChunkSize> m_requestedChunkSize;

    // Serialises loading, chunks, finish, reset and clean-up; guards the models, the front end and the state.
    mutable std::mutex m_callLock;
    model_runtime::ModelConfiguration m_mlConfiguration;
    NemotronStreamingConfig m_config;
    std::optional<NemotronMelExtractor> m_melExtractor;
    std::optional<model_runtime::Model> m_encoder;
    std::optional<model_runtime::Model> m_decoder;
    std::optional<model_runtime::Model> m_joint;
    std::optional<model_runtime::Model> m_decoderJoint;
    std::optional<StreamState> m_state;
    std::int64_t m_absoluteFrameBase = 0;
    int m_processedChunks = 0;

    // Guards what the capture thread and the readers touch; never held across a model call or a callback.
    mutable std::mutex m_bufferLock;
    std::vector<float> m_audioBuffer;
    std::vector<std::int64_t> m_accumulatedTokenIds;
    std::vector<TokenTiming> m_accumulatedTokenTimings;
    std::vector<TokenTiming> m_lastFinishTokenTimings;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    TextCallback m_partialCallback;
    std::string m_displayName = "Nemotron 0.6B (2240ms)";
};

}  // namespace tessary::brenvale
