#pragma once

// The multilingual engine's models and stream state, shared by its source files. Only this target includes it.

#include "Brenvale/nemotron/streaming_nemotron_multilingual_asr_manager.hpp"
#include "model-runtime/multi_array.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tessary::brenvale {

// The loaded models with their prediction options (output backings of this engine's own, so engines that share
// models never share an output array) and the reusable step buffers.
struct StreamingNemotronMultilingualAsrManager::Models {
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    std::optional<model_runtime::Model> encoder;
    std::optional<model_runtime::Model> decoder;
    std::optional<model_runtime::Model> joint;
    std::optional<model_runtime::Model> decoderJoint;
    std::optional<model_runtime::Model> decoderJointArgmax;
    std::optional<model_runtime::Model> decoderJointNoEncProj;
    std::optional<model_runtime::Model> jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;

    std::optional<model_runtime::PredictionOptions> encoderOptions;
    std::optional<model_runtime::PredictionOptions> decoderOptions;
    std::optional<model_runtime::PredictionOptions> jointOptions;
    std::optional<model_runtime::PredictionOptions> decoderJointOptions;
    std::optional<model_runtime::PredictionOptions> decoderJointArgmaxOptions;
    std::optional<model_runtime::PredictionOptions> decoderJointNoEncProjOptions;
    std::optional<model_runtime::PredictionOptions> jointNoEncProjBatchedOptions;

    std::optional<model_runtime::MultiArray> encoderStepBuf;
    std::optional<model_runtime::MultiArray> encoderProjStepBuf;
    std::optional<model_runtime::MultiArray> encProjBatchReusable;
    std::optional<model_runtime::MultiArray> tokenInputBuf;
    std::optional<model_runtime::MultiArray> tokenLenBuf;

    // Builds the options of every loaded model and the four step buffers.
    void prepareBuffers(const NemotronMultilingualStreamingConfig& config);
};

// Everything a chunk advances. A chunk works on a copy (arrays are shared handles that no model writes into, so
// the copy is cheap) and the engine keeps the copy only when the chunk succeeds.
struct StreamingNemotronMultilingualAsrManager::StreamState {
    std::optional<model_runtime::MultiArray> cacheChannel;
    std::optional<model_runtime::MultiArray> cacheTime;
    std::optional<model_runtime::MultiArray> cacheLen;
    // The caches of a stateful encoder live in its state, which a prediction updates in place: a chunk runs on a
    // copy of it, so that the state it started from is still there when it fails.
    std::shared_ptr<model_runtime::ModelState> encoderState;
    std::optional<model_runtime::MultiArray> melCache;
    std::optional<model_runtime::MultiArray> prefetchedEncoded;
    std::optional<model_runtime::MultiArray> prefetchedEncoderProj;
    std::optional<model_runtime::MultiArray> hState;
    std::optional<model_runtime::MultiArray> cState;
    std::int32_t lastToken = 13087;

    std::vector<std::int64_t> accumulatedTokenIds;
    std::vector<TokenTiming> accumulatedTokenTimings;
    std::int64_t absoluteFrameBase = 0;
    std::int64_t processedChunks = 0;
    std::optional<std::string> firstDetectedLanguage;
    std::optional<NemotronVocabularyBias> vocabularyBias;  // shared tables, this stream's history

    // Publication.
    std::int64_t partialPublicationSuppressionDepth = 0;
    std::optional<std::string> lastDeliveredPartialText;

    // Blank-span rescue.
    std::int64_t rescueFrameCursor = 0;
    bool rescueSpanOpen = false;
    std::int64_t rescueSpanStartFrame = 0;
    std::int64_t rescueSpanLastSpeechFrame = 0;
    std::int64_t rescueSpanSpeechWindows = 0;
    std::int64_t rescueSpanPreRollFrames = 0;
    std::int64_t rescueSilentWindowRun = 0;
    std::vector<float> rescueSpanAudio;
    bool rescueSpanOverflowed = false;
    std::vector<float> rescuePreRollTail;
    bool inBlankRescue = false;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;

    void resetBlankRescueState();
};

// What one chunk's decoding carries from step to step.
struct StreamingNemotronMultilingualAsrManager::ChunkRun {
    StreamState& state;
    const model_runtime::MultiArray& encoded;
    const model_runtime::MultiArray* encoderProj = nullptr;
    std::int64_t frames = 0;
    std::int32_t token = 0;
    model_runtime::MultiArray h;
    model_runtime::MultiArray c;
    std::vector<std::int64_t> chunkTokens;
    // The prediction network's answer for the current token and state, while nothing was emitted since: a window
    // after a blank window or a drained frame takes it instead of asking the same question again.
    std::optional<model_runtime::FeatureProvider> predicted;
};

// A step's choice and the state that produced it.
struct StreamingNemotronMultilingualAsrManager::StepOutcome {
    std::int64_t token = 0;
    model_runtime::MultiArray hOut;
    model_runtime::MultiArray cOut;
};

// What a step reports for each arrangement's missing outputs; the frame loop and the drain name theirs.
struct StreamingNemotronMultilingualAsrManager::StepFailures {
    const char* projected;  // decoder_joint_noencproj
    const char* argmax;     // decoder_joint_argmax
    const char* merged;     // decoder_joint
    const char* decoder;
    const char* joint;
    bool bareOptions;  // whether the bare networks use their prediction options
};

namespace multilingual {

inline constexpr double kSecondsPerFrame = 0.08;
inline constexpr std::int64_t kWindowSamples = 1280;
inline constexpr std::int64_t kProjectionWidth = 640;

// Process-wide settings, read once.
[[nodiscard]] float vadRmsThreshold();
[[nodiscard]] std::int64_t vadHangoverChunks();
[[nodiscard]] bool blankRescueActive();
[[nodiscard]] float rescueRmsThreshold();
[[nodiscard]] bool biasLogEnabled();
// Read where they are used, on every use.
[[nodiscard]] bool smartSpeculativeEnabled();
[[nodiscard]] bool tokenPreallocDisabled();
[[nodiscard]] bool tripleStageDisabled();

[[nodiscard]] float rms(std::span<const float> samples);
[[nodiscard]] std::uint64_t monotonicNanos();
// A copy of a state's tensors in a new state of the same model.
[[nodiscard]] std::shared_ptr<model_runtime::ModelState> cloneState(const model_runtime::Model& model,
                                                                    const model_runtime::ModelState& state);
[[nodiscard]] model_runtime::MultiArray int32Array(std::vector<std::int64_t> shape, std::int64_t value);

// Mel window: the cache in the first columns, the chunk's frames from `cacheFrames` on, zeros elsewhere.
[[nodiscard]] model_runtime::MultiArray makeEncoderMelInput(const std::optional<model_runtime::MultiArray>& cache,
                                                            const model_runtime::MultiArray& mel,
                                                            std::int64_t totalFrames, std::int64_t features,
                                                            std::int64_t cacheFrames);
// The last min(frames, cacheFrames) columns.
[[nodiscard]] model_runtime::MultiArray makeMelCache(const model_runtime::MultiArray& mel, std::int64_t features,
                                                     std::int64_t cacheFrames);
// Frame t of a [1, D, T] array as [1, D, 1]: into `buffer` when it holds exactly D elements, else a fresh array.
[[nodiscard]] model_runtime::MultiArray columnSlice(const model_runtime::MultiArray& source, std::int64_t frame,
                                                    const std::optional<model_runtime::MultiArray>& buffer);
// Row t of a [1, T, P] array as [1, 1, P], the same way.
[[nodiscard]] model_runtime::MultiArray rowSlice(const model_runtime::MultiArray& source, std::int64_t frame,
                                                 const std::optional<model_runtime::MultiArray>& buffer);
// Column 0 of a [1, H, ...] array as a fresh float32 [1, H, 1].
[[nodiscard]] model_runtime::MultiArray firstColumn(const model_runtime::MultiArray& source);
// Index of the largest element of a flat score vector (lowest index on ties); float16 widened.
[[nodiscard]] std::int64_t argmax(const model_runtime::MultiArray& logits);
// Shortest decimal form that reads back as the same float, with ".0" on whole numbers.
[[nodiscard]] std::string shortestFloat(float value);

// Whether a timing with letters, marks or digits starts within a span's search interval.
[[nodiscard]] bool spanHasLexicalTokens(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                                        std::int64_t lastSpeechFrame);
[[nodiscard]] bool containsAlphanumeric(std::string_view text);

}  // namespace multilingual

}  // namespace tessary::brenvale
