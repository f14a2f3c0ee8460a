#pragma once

#include "Brenvale/asr/rnnt_decoder.hpp"
#include "Brenvale/asr/streaming_asr_manager.hpp"
#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/audio/audio_mel_spectrogram.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/streaming/streaming_chunk_size.hpp"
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

// Streaming recognition with the cache-aware transducer that marks the end of an utterance: audio is cut into
// chunks of a fixed geometry, each encoded with the encoder caches of the chunks before it and decoded with
// the decoder state carried along; tokens accumulate with their start times, partial transcripts go to a
// callback, and an end of utterance is confirmed once the model has marked it and no token followed for the
// debounce time. A chunk's changes (caches, decoder state, tokens, times, counters) are kept only when it
// succeeds, so a failed chunk that stays buffered is retried from the same state.
// One call at a time (the call lock); buffering audio and the readers take only a short lock of their own, so
// a capture thread never waits for a model call. Callbacks run on the calling thread inside chunk processing.
class StreamingEouAsrManager : public StreamingAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    explicit StreamingEouAsrManager(model_runtime::ModelConfiguration configuration = {},
                                    StreamingChunkSize chunkSize = StreamingChunkSize::ms160, int eouDebounceMs = 1280,
                                    bool debugFeatures = false);
    StreamingEouAsrManager(const StreamingEouAsrManager&) = delete;
    StreamingEouAsrManager& operator=(const StreamingEouAsrManager&) = delete;

    // "Parakeet EOU 120M (<duration>ms)".
    [[nodiscard]] std::string displayName() const override;
    [[nodiscard]] StreamingChunkSize chunkSize() const { return m_chunkSize; }
    [[nodiscard]] bool debugFeatures() const { return m_debugFeatures; }
    [[nodiscard]] model_runtime::ModelConfiguration configuration() const;
    [[nodiscard]] bool eouDetected() const;
    [[nodiscard]] int eouDebounceMs() const;
    void setEouDebounceMs(int debounceMs);

    // Loads "streaming_encoder", "decoder", "joint_decision" and "vocab.json" from the folder, and with
    // QUILM_EOU_FUSED=1 the fused prediction-and-joint model when the folder has it; zeroes the caches and
    // empties the buffer. A failure is passed on; what loaded before it stays.
    [[nodiscard]] AsrResult<void> loadModels(const std::filesystem::path& folder);
    // Loads from `<base>/<repository folder>` (base: the given folder, else the per-user models folder's
    // "parakeet-eou-streaming"), downloading missing files first, with the hub's one recovery.
    [[nodiscard]] AsrResult<void> loadModels(std::optional<std::filesystem::path> baseFolder,
                                             std::optional<model_runtime::ModelConfiguration> configuration,
                                             const ProgressHandler& progressHandler, std::stop_token stop = {});
    [[nodiscard]] AsrResult<void> loadModels() override;

    // Buffers 16 kHz mono samples without processing them; samples holding a NaN or an infinity are refused
    // (`processingFailed`, naming the first) and nothing is buffered.
    [[nodiscard]] AsrResult<void> appendAudio(std::span<const float> samples) override;
    // Converts the buffer to 16 kHz mono and buffers it; a conversion failure leaves the buffer as it was.
    [[nodiscard]] AsrResult<void> appendAudio(const PcmBuffer& buffer);
    // Buffers `seconds` × 16000 zeros (truncated). Refuses (`processingFailed`, buffering nothing) a time that
    // is negative, not finite or longer than `kLongestSilence` seconds.
    [[nodiscard]] AsrResult<void> injectSilence(double seconds);
    static constexpr double kLongestSilence = 3600;
    // Buffers the converted audio and processes every complete chunk. Always the empty text: transcripts
    // reach the caller through the callbacks and getPartialTranscript.
    [[nodiscard]] AsrResult<std::string> process(const PcmBuffer& buffer);
    // Processes every complete chunk, advancing by the geometry's shift. The first failing chunk stops the
    // loop and stays buffered.
    [[nodiscard]] AsrResult<void> processBufferedAudio() override;
    // Processes every buffered sample (complete chunks, then the zero-padded rest) and returns the text of the
    // tokens since the last finish or reset, emptying the token, time and end-of-utterance lists (kept, and
    // the empty text returned, without a tokenizer). Caches, decoder state, counters and position stay.
    [[nodiscard]] AsrResult<std::string> finish() override;
    // Clears the stream (buffer, tokens, times, debug features, counters, end of utterance, caches, decoder
    // state); keeps models, callbacks, configuration and debounce.
    [[nodiscard]] AsrResult<void> reset() override;
    // Resets, then releases the models and tokenizer; the engine can be loaded again.
    void cleanup() override;

    void setPartialCallback(TextCallback callback);
    void setPartialTranscriptCallback(TextCallback callback) override { setPartialCallback(std::move(callback)); }
    void setEouCallback(TextCallback callback);
    // The text of the tokens so far; empty without a tokenizer.
    [[nodiscard]] std::string getPartialTranscript() const override;
    [[nodiscard]] std::vector<std::int64_t> getTokenTimestampsMs() const;
    [[nodiscard]] std::vector<std::string> getRawTokenStrings() const;
    [[nodiscard]] std::vector<std::int64_t> getEouTimestampsMs() const;

    // Writes {"count": n, "mel_features": [...]} (the features collected with debug features on), atomically.
    [[nodiscard]] AsrResult<void> saveDebugFeatures(const std::filesystem::path& path) const;

private:
    struct EncoderCaches {
        model_runtime::MultiArray preCache;
        model_runtime::MultiArray cacheLastChannel;
        model_runtime::MultiArray cacheLastTime;
        model_runtime::MultiArray cacheLastChannelLen;
    };
    [[nodiscard]] AsrResult<void> loadModelsLocked(const std::filesystem::path& folder);
    [[nodiscard]] AsrResult<void> processBufferedAudioLocked();
    void resetLocked();
    void resetEncoderCaches();
    // One chunk of exactly chunkSamples samples; the call lock is held.
    [[nodiscard]] AsrResult<void> processChunk(const std::vector<float>& chunk);

    AppLogger m_logger{"StreamingEOU"};
    const StreamingChunkSize m_chunkSize;
    const bool m_debugFeatures;
    AudioConverter m_audioConverter;

    // Serialises loading, chunk processing, finish, reset and clean-up; guards the models, the tokenizer,
    // the mel front end, the caches and the decoder.
    mutable std::mutex m_callLock;
    model_runtime::ModelConfiguration m_configuration;
    std::optional<model_runtime::Model> m_streamingEncoder;
    std::optional<model_runtime::Model> m_decoder;
    std::optional<model_runtime::Model> m_joint;
    std::optional<RnntDecoder> m_rnntDecoder;
    std::unique_ptr<AudioMelSpectrogram> m_melProcessor;
    std::optional<EncoderCaches> m_caches;
    // Advanced only by the call-lock holder.
    int m_processedChunks = 0;
    std::int64_t m_totalSamplesProcessed = 0;
    std::optional<std::int64_t> m_eouFirstDetectedAt;

    // Guards what the capture thread and the readers touch; never held across a model call or a callback.
    mutable std::mutex m_stateLock;
    std::vector<float> m_audioBuffer;
    std::vector<std::int64_t> m_accumulatedTokenIds;
    std::vector<std::int64_t> m_accumulatedTokenTimestampsMs;
    std::vector<std::string> m_accumulatedRawTokenStrings;
    std::vector<std::int64_t> m_accumulatedEouTimestampsMs;
    std::vector<float> m_debugFeatureBuffer;
    bool m_eouDetected = false;
    int m_eouDebounceMs = 1280;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    TextCallback m_eouCallback;
    TextCallback m_partialCallback;
};

}  // namespace tessary::brenvale
