#pragma once

#include "Brenvale/asr/asr_config.hpp"
#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/asr_models.hpp"
#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/language.hpp"
#include "Brenvale/asr/progress_emitter.hpp"
#include "Brenvale/asr/tdt_decoder.hpp"
#include "Brenvale/asr/tdt_decoder_state.hpp"
#include "Brenvale/asr/token_timings.hpp"
#include "Brenvale/audio/audio_sample_source.hpp"
#include "Brenvale/model-hub/app_logger.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary::brenvale {

// How the valid length of a window is told to the models (bits 1, 2, 4).
struct LengthPolicy {
    static constexpr unsigned encoderFull = 1;
    static constexpr unsigned preprocessorFull = 2;
    static constexpr unsigned trimmedTail = 4;
    unsigned rawValue = 0;
    [[nodiscard]] bool contains(unsigned member) const { return (rawValue & member) != 0; }
    friend bool operator==(const LengthPolicy&, const LengthPolicy&) = default;
};
// The policies tried, in order, after a window with sound decodes to nothing.
inline constexpr LengthPolicy kRecoverySequence[] = {{1}, {2}, {4}, {5}, {6}};

// The arguments of one window decode besides the samples, the policy and the state.
struct WindowDecodeArguments {
    std::optional<std::int64_t> validLength;
    std::optional<std::int64_t> frameCountOverride;
    std::int64_t contextFrameAdjustment = 0;
    bool isLastChunk = true;
    std::int64_t globalFrameOffset = 0;
    std::optional<Language> language;
    std::int64_t emissionStartFrame = 0;
    bool emitAllTokens = true;
    std::int64_t startFrame = 0;
    bool resumeFromTimeJump = true;
};

struct WindowInference {
    TdtHypothesis hypothesis;
    std::int64_t encoderLength = 0;
};

// What one streaming window adds: drop `droppedPreviousCount` tokens from the end of the accumulated ones, then
// append these (frames counted from the window's start).
struct StreamingChunkResult {
    std::vector<std::int64_t> emittedTokens;
    std::vector<std::int64_t> emittedFrames;
    std::vector<float> emittedConfidences;
    std::int64_t encoderLength = 0;
    std::size_t droppedPreviousCount = 0;
};

struct WindowSeam;

// The batch recognition service over one loaded transducer model set. Its models, vocabulary and configuration
// form an immutable snapshot that each call takes once, so no lock is held across a prediction and
// `loadModels`/`cleanup` may run while a transcription goes on (it finishes with the models it started with).
class AsrManager {
public:
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig(), std::optional<AsrModels> models = std::nullopt);

    // Installs a model set, replacing any other.
    void loadModels(AsrModels models);
    // Drops the models; the vocabulary stays.
    void cleanup();
    // Empties the process-wide array cache; nothing else changes.
    void reset();

    [[nodiscard]] bool isAvailable() const;
    // 1 for tdtCtc110m, else 2 (also without models).
    [[nodiscard]] int decoderLayerCount() const;
    [[nodiscard]] bool usesMelChunkContext() const;
    [[nodiscard]] std::vector<double> encoderLadderSeconds() const;
    [[nodiscard]] const ASRConfig& config() const { return m_config; }
    // The loaded model set (sharing its models) and its version; nothing without models.
    [[nodiscard]] std::optional<AsrModels> asrModels() const;
    [[nodiscard]] std::optional<AsrModelVersion> modelVersion() const;
    // The window handler set now (null when none).
    [[nodiscard]] std::shared_ptr<const WindowHandler> windowHandler() const;

    // The progress stream of long transcriptions (a fresh manager's already holds 0.0); each transcription of
    // more than one window opens one if none is open and ends it: 1.0 then the end, or its error.
    [[nodiscard]] ProgressStream transcriptionProgressStream() { return m_progressEmitter.ensureStream(); }
    // Called with every window a windowed transcription finishes (from the transcribing thread); none removes it.
    void setWindowHandler(WindowHandler handler);

    // Recognises 16 kHz mono samples: up to one window (240,000 samples) in one pass with the empty-decode
    // recovery; longer audio in overlapping windows (see `processSource`). Fails with notInitialized without
    // models and invalidAudioData below 0.3 s.
    [[nodiscard]] AsrResult<ASRResult> transcribe(std::vector<float> samples, TdtDecoderState& decoderState,
                                                  std::optional<Language> language = std::nullopt,
                                                  std::stop_token stop = {});

    // An audio file: through a disk-backed source (bounded memory, any length) when streaming is enabled,
    // else converted in memory. Conversion and source failures come as processingFailed with their description.
    [[nodiscard]] AsrResult<ASRResult> transcribe(const std::filesystem::path& path, TdtDecoderState& decoderState,
                                                  std::optional<Language> language = std::nullopt,
                                                  std::stop_token stop = {});
    // An audio file through a disk-backed source, whatever its length; the source's temporary file is removed
    // afterwards, on success and failure alike. The decoder state is not used.
    [[nodiscard]] AsrResult<ASRResult> transcribeDiskBacked(const std::filesystem::path& path,
                                                            std::optional<Language> language = std::nullopt,
                                                            std::stop_token stop = {});
    // Windowed recognition of a source of any length (see `ChunkProcessor`): windows decoded in parallel on
    // `parallelChunkConcurrency` managers over these models, merged and repaired at their seams. The progress
    // stream receives the launched fraction and ends with 1.0 (or the error); fails with notInitialized without
    // models and invalidAudioData below 0.3 s.
    [[nodiscard]] AsrResult<ASRResult> processSource(const AudioSampleSource& source,
                                                     std::optional<Language> language = std::nullopt,
                                                     std::stop_token stop = {});

    // One window: preprocessor, encoder (or a ladder function) and decoder, under a length policy.
    [[nodiscard]] AsrResult<WindowInference> runWindowInference(const std::vector<float>& samples,
                                                                const WindowDecodeArguments& arguments,
                                                                LengthPolicy policy, TdtDecoderState& decoderState,
                                                                std::stop_token stop = {});
    // One window with the empty-decode recovery: a window with sound that decodes to nothing is decoded again
    // under the recovery policies (each from a copy of the state before); the first confident answer wins.
    [[nodiscard]] AsrResult<WindowInference> decodeWindowWithRecovery(const std::vector<float>& samples,
                                                                      const WindowDecodeArguments& arguments,
                                                                      TdtDecoderState& decoderState,
                                                                      std::stop_token stop = {});

    // One window of a live stream. Without previous tokens (or their frames) the caller's state carries on and
    // every token is emitted; with both, the state starts afresh, the window is decoded from its first frame,
    // tokens before the previous last word's start (less 5 frames) come back suppressed, and the seam between
    // the previous and current tokens is repaired (see `repairWindowSeam`) before their overlap is removed.
    // `minimumCutIndex` protects previous tokens already published. Model and state-copy errors pass through.
    [[nodiscard]] AsrResult<StreamingChunkResult> transcribeStreamingChunk(
        std::vector<float> samples, TdtDecoderState& decoderState, const std::vector<std::int64_t>& previousTokens,
        const std::optional<std::vector<std::int64_t>>& previousFrames, std::int64_t chunkStartFrame, bool isLastChunk,
        std::optional<Language> language, std::size_t minimumCutIndex, std::stop_token stop = {});
    // (trailing previous tokens to drop, leading current tokens to drop) at a seam cut at the previous last
    // word: fragments of a word begun before, words heard again, a tail heard as another word, tokens already
    // held. (0, 0) when the lists' counts disagree or the cut is not inside the previous tokens.
    [[nodiscard]] static std::pair<std::size_t, std::size_t> repairWindowSeam(const WindowSeam& seam);
    // The index of the last piece opening a word ("▁" or a space); none when there is none or it is the first.
    [[nodiscard]] static std::optional<std::size_t> lastWordStartIndex(std::span<const std::string> pieces);
    // The text of the tokens from the last word start on (all of them when none).
    [[nodiscard]] std::string lastWordText(const std::vector<std::int64_t>& tokens) const;

    // Cuts a repeat of the previous tokens off the front of the current ones: a repeated punctuation token,
    // then an exact tail-head overlap, else a repeated run within the first boundarySearchFrames positions.
    // Returns the current ids left and how many were removed from the front.
    [[nodiscard]] std::pair<std::vector<std::int64_t>, std::size_t> removeDuplicateTokenSequence(
        const std::vector<std::int64_t>& previous, std::vector<std::int64_t> current, std::size_t maximumOverlap,
        const std::optional<std::vector<std::int64_t>>& previousFrames,
        std::optional<std::vector<std::int64_t>> currentFrames, std::int64_t frameTolerance,
        const std::optional<std::set<std::int64_t>>& punctuationTokenIds) const;

    [[nodiscard]] std::string convertTokensToText(const std::vector<std::int64_t>& ids) const;
    [[nodiscard]] const Vocabulary& vocabulary() const;

    // More than one token with a mean confidence of at least 0.7.
    [[nodiscard]] static bool isConfidentHypothesis(const TdtHypothesis& hypothesis);
    // At least 2 s within `length` whose RMS reaches 0.003.
    [[nodiscard]] static bool hasAudibleSignal(const std::vector<float>& samples, std::int64_t length);
    // "actual", or the members joined with "+".
    [[nodiscard]] static std::string variantLabel(LengthPolicy policy);
    // Pads to a whole number of frames when that stays below 188 frames; returns the valid length.
    [[nodiscard]] static std::int64_t padToFrameMultiple(std::vector<float>& samples, bool enabled);
    // The preprocessor output itself when it has every encoder input, else those inputs from it and the
    // preprocessor input.
    [[nodiscard]] static AsrResult<model_runtime::FeatureProvider> makeEncoderInput(
        const model_runtime::Model& encoder, const model_runtime::FeatureProvider& preprocessorOutput,
        const model_runtime::FeatureProvider& preprocessorInput);
    // "mel" cut to its first `frames` frames ([1, B, N] float only).
    [[nodiscard]] static AsrResult<model_runtime::FeatureProvider> sliceMel(model_runtime::FeatureProvider provider,
                                                                            std::int64_t frames);
    // "mel_length" set to the mel's frame count.
    [[nodiscard]] static model_runtime::FeatureProvider markFullMelLength(model_runtime::FeatureProvider provider);
    // "audio_signal" (a [1, n] array from the shared cache holding the samples) and "audio_length" (n when
    // `useFullLength`, else the valid length). Fails with processingFailed when no array can be had.
    [[nodiscard]] static AsrResult<model_runtime::FeatureProvider> makePreprocessorInput(
        const std::vector<float>& samples, std::int64_t validLength, bool useFullLength);

private:
    struct Snapshot {
        std::optional<AsrModels> models;
        Vocabulary vocabulary;
        std::set<std::int64_t> punctuationTokenIds;
    };
    [[nodiscard]] std::shared_ptr<const Snapshot> snapshot() const;
    [[nodiscard]] AsrResult<WindowInference> runWindow(const Snapshot& snapshot, const std::vector<float>& samples,
                                                       const WindowDecodeArguments& arguments, LengthPolicy policy,
                                                       TdtDecoderState& decoderState, std::stop_token stop) const;
    [[nodiscard]] ASRResult makeResult(const Snapshot& snapshot, const TokenLists& lists, std::int64_t sampleCount,
                                       std::chrono::steady_clock::time_point started) const;

public:
    // The result of decoded token lists: special tokens dropped, text, timings and confidence.
    [[nodiscard]] ASRResult makeResult(const TokenLists& lists, std::int64_t sampleCount,
                                       std::chrono::steady_clock::time_point started) const {
        return makeResult(*snapshot(), lists, sampleCount, started);
    }

private:
    [[nodiscard]] AsrResult<WindowInference> recoverWindow(const Snapshot& snapshot, const std::vector<float>& samples,
                                                           const WindowDecodeArguments& arguments,
                                                           TdtDecoderState& decoderState, std::stop_token stop) const;

    AppLogger m_logger{"ASR"};
    const ASRConfig m_config;

    ProgressEmitter m_progressEmitter;
    mutable std::mutex m_mutex;  // guards m_snapshot (the pointer only; what it points to never changes) and
                                 // m_windowHandler
    std::shared_ptr<const Snapshot> m_snapshot;
    std::shared_ptr<const WindowHandler> m_windowHandler;
};

}  // namespace tessary::brenvale
