#pragma once

// Voice activity by a feed-forward sequential memory network: a preprocessor turns 16 kHz audio into 400
// feature values per 10 ms frame, a scorer gives every frame a score that is low for speech, and a windowed
// hysteresis turns the scores into speech segments in milliseconds.

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "model-runtime/model.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// A stretch of speech; both ends are multiples of 10 ms and `endMs` lies after `startMs`.
struct FsmnVadSegment {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    friend bool operator==(const FsmnVadSegment&, const FsmnVadSegment&) = default;
};

namespace FsmnVad {
inline constexpr std::int64_t kChunkSamples = 488'320;  // 3,052 frames: within the largest bucket
inline constexpr std::int64_t kOverlapFrames = 2;
inline constexpr std::int64_t kFrameSamples = 160;
inline constexpr float kWaveformScale = 32768.0F;
inline constexpr std::int64_t kFrameBuckets[] = {512, 1024, 2048, 3072};
inline constexpr std::int64_t kFeaturesPerFrame = 400;
inline constexpr float kSpeechThreshold = 0.2F;
inline constexpr int kWindowFrames = 20;
inline constexpr int kTurnToSpeech = 15;
inline constexpr int kStayInSpeech = 16;
inline constexpr std::int64_t kStartLookBack = 35;
inline constexpr std::int64_t kSilenceToEnd = 80;
inline constexpr std::int64_t kEndBack = 70;
inline constexpr std::int64_t kLongestSegment = 6000;
inline constexpr std::int64_t kFrameMs = 10;
}  // namespace FsmnVad

// The two loaded models. A value: copies share them.
struct FsmnVadModels {
    model_runtime::Model preprocessor;
    model_runtime::Model scorer;

    // The per-user models folder (`perUserModelsRoot`).
    [[nodiscard]] static AsrResult<std::filesystem::path> modelsRootDirectory();
    // Makes both models available below the models folder and gives the repository folder: at once when both
    // compiled files are there (unless `force`, which deletes the folder first), else through the model hub at
    // the repository's recorded pin; a repository without one is refused before anything is fetched.
    [[nodiscard]] static AsrResult<std::filesystem::path> download(bool force = false,
                                                                   const ProgressHandler& progressHandler = {},
                                                                   std::stop_token stop = {});
    // Loads the preprocessor (CPU only) and the scorer (CPU and neural engine) from the folder.
    [[nodiscard]] static AsrResult<FsmnVadModels> load(const std::filesystem::path& directory);
    [[nodiscard]] static AsrResult<FsmnVadModels> downloadAndLoad(const ProgressHandler& progressHandler = {},
                                                                  std::stop_token stop = {});
    // Both compiled files exist in the folder (packages do not count).
    [[nodiscard]] static bool modelsExist(const std::filesystem::path& directory);
    // "<name>.mlmodelc", else "<name>.mlpackage" compiled into a private temporary folder that is removed once
    // the model is loaded; neither gives `processingFailed` "FSMN-VAD model not found: <name>".
    [[nodiscard]] static AsrResult<model_runtime::Model> loadModel(std::string_view name,
                                                                   const std::filesystem::path& directory,
                                                                   model_runtime::ComputeUnits computeUnits);
};

// Runs the models over audio of any length, one call at a time; every call starts afresh.
class FsmnVadManager {
public:
    explicit FsmnVadManager(FsmnVadModels models) : m_models(std::move(models)) {}

    // Downloads (when missing) and loads the models, and makes a manager over them.
    [[nodiscard]] static AsrResult<std::unique_ptr<FsmnVadManager>> load(const ProgressHandler& progressHandler = {},
                                                                         std::stop_token stop = {});

    [[nodiscard]] const FsmnVadModels& models() const { return m_models; }

    // Samples (16 kHz mono floats) to the speech segments in time order. A failure in any chunk fails the call.
    [[nodiscard]] AsrResult<std::vector<FsmnVadSegment>> detect(std::span<const float> audio);
    // The file converted to 16 kHz mono floats, then `detect`.
    [[nodiscard]] AsrResult<std::vector<FsmnVadSegment>> detect(const std::filesystem::path& audioPath);

    // One score per 10 ms frame: chunks of `kChunkSamples`, each after the first starting two frames before
    // the last one scored, whose first two scores are dropped. A full chunk that gives fewer than three
    // frames, more frames than the largest bucket, or fewer score rows than frames fails with
    // `processingFailed`.
    [[nodiscard]] AsrResult<std::vector<float>> frameScores(std::span<const float> audio);

    // Frame scores to segments: a 20-frame window with hysteresis, a 35-frame look-back at the start, an end
    // 70 frames before the 80th silent frame, and a cut at 6,000 frames.
    [[nodiscard]] static std::vector<FsmnVadSegment> segments(std::span<const float> scores);

private:
    [[nodiscard]] AsrResult<std::vector<float>> scoresOf(std::span<const float> audio);
    [[nodiscard]] AsrResult<std::vector<float>> scoreChunk(std::span<const float> chunk);

    FsmnVadModels m_models;
    std::mutex m_calls;  // serialises `detect` and `frameScores`, and guards the two buffers below
    // Inputs reused from chunk to chunk: fresh ones of this size cost a page fault for every 4 KiB each time.
    std::vector<float> m_waveform;
    std::map<std::int64_t, model_runtime::MultiArray> m_buckets;  // by frame count
};

}  // namespace tessary::brenvale
