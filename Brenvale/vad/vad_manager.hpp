#pragma once

#include "Brenvale/audio/ane_memory_optimizer.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/vad/vad_types.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::brenvale {

// Tells speech from non-speech in 16 kHz mono audio with a small recurrent model that scores 256 ms (4096
// samples) at a time, carrying its two state vectors and the last 64 samples between chunks. One call at a
// time: every model step holds the manager's call lock, under which the pooled model inputs are filled. The
// manager keeps no per-stream state, so several streams may share it by each keeping its own state.
class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr std::int64_t chunkSize = 4096;

    // Loads the model through the model hub (downloading it when missing, with the hub's one recovery) from
    // `<modelDirectory>/Models`, or from the per-user models folder when no directory is given. Fails with
    // the hub's error, or `modelLoadingFailed` when the loaded models lack the voice activity model.
    [[nodiscard]] static VadResultOr<std::unique_ptr<VadManager>> load(
        VadConfig config, std::optional<std::filesystem::path> modelDirectory = std::nullopt,
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Uses the given model. Never fails.
    VadManager(VadConfig config, model_runtime::Model vadModel);
    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    [[nodiscard]] bool isAvailable() const { return m_vadModel.has_value(); }
    [[nodiscard]] const VadConfig& currentConfig() const { return m_config; }

    // One result per 4096-sample chunk in order (the last chunk holds the rest), from the initial state on;
    // nothing for no samples. The first failing chunk fails the whole call.
    [[nodiscard]] VadResultOr<std::vector<VadResult>> process(const std::vector<float>& samples);
    // The same for a file or a buffer converted to 16 kHz mono; conversion errors are passed on.
    [[nodiscard]] VadResultOr<std::vector<VadResult>> process(const std::filesystem::path& audioFile);
    [[nodiscard]] VadResultOr<std::vector<VadResult>> process(const PcmBuffer& buffer);

    // One model step on the chunk fitted to 4096 samples (cut, or extended with copies of its last sample;
    // zeros when empty), from `inputState` or the initial state. Fails with `notInitialized` without a model,
    // `invalidAudio` for a chunk holding a NaN or an infinity, `invalidConfiguration` for a threshold out of its
    // range, and `modelProcessingFailed` when the prediction fails or an output is missing, NaN, infinite or of
    // too few values (naming the model); the manager stays usable.
    [[nodiscard]] VadResultOr<VadResult> processChunk(std::span<const float> chunk,
                                                      const std::optional<VadState>& inputState = std::nullopt);

    // A fresh live-stream state.
    [[nodiscard]] static VadStreamState makeStreamState() { return VadStreamState::initial(); }
    // Scores the next chunk of a live stream and runs the speech start/end hysteresis on it; at most one event
    // per chunk, padded by the configuration's speech padding (`time` in seconds rounded to `timeResolution`
    // places when `returnSeconds`). Fails like `processChunk`, and with `invalidConfiguration` for a
    // configuration out of its ranges, leaving the caller's state as it was.
    [[nodiscard]] VadResultOr<VadStreamResult> processStreamingChunk(std::span<const float> chunk,
                                                                     const VadStreamState& state,
                                                                     const VadSegmentationConfig& config,
                                                                     bool returnSeconds, int timeResolution);

    // The padded speech segments of a recording: scores it, then segments the results.
    [[nodiscard]] VadResultOr<std::vector<VadSegment>> segmentSpeech(const std::vector<float>& samples,
                                                                     const VadSegmentationConfig& config);
    // The padded speech segments of per-chunk results (results[i] covers samples i × 4096 on) of a recording
    // `totalSamples` long. Fails only with `invalidConfiguration`, for a configuration out of its ranges.
    [[nodiscard]] VadResultOr<std::vector<VadSegment>> segmentSpeech(const std::vector<VadResult>& results,
                                                                     std::int64_t totalSamples,
                                                                     const VadSegmentationConfig& config) const;
    // The audio of each segment of `segmentSpeech`.
    [[nodiscard]] VadResultOr<std::vector<std::vector<float>>> segmentSpeechAudio(const std::vector<float>& samples,
                                                                                  const VadSegmentationConfig& config);

private:
    struct ModelOutputs {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };
    [[nodiscard]] static const VadState& initialState();
    // One model step from `state` (the shared path of processChunk and process).
    [[nodiscard]] VadResultOr<VadResult> scoreChunk(std::span<const float> chunk, const VadState& state);
    // Runs the model on the fitted chunk and the state; takes the call lock.
    [[nodiscard]] VadResultOr<ModelOutputs> runModel(std::span<const float> audio, const VadState& state);

    AppLogger m_logger{"VadManager"};
    VadConfig m_config;
    AudioConverter m_audioConverter;
    std::mutex m_callLock;  // serialises model steps; guards the pooled inputs of m_memoryOptimizer
    ANEMemoryOptimizer m_memoryOptimizer;
    std::optional<model_runtime::Model> m_vadModel;
};

}  // namespace tessary::brenvale
