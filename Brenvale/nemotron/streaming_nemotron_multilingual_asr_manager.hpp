#pragma once

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/audio/audio_converter.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/model-hub/download_types.hpp"
#include "Brenvale/nemotron/nemotron_config.hpp"
#include "Brenvale/nemotron/nemotron_mel_extractor.hpp"
#include "Brenvale/nemotron/nemotron_multilingual_tokenizer.hpp"
#include "Brenvale/nemotron/nemotron_vocabulary_bias.hpp"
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
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// A multilingual model set loaded once for several engines: the models, configuration and tokenizer are shared
// (predictions on one model may run from many threads), while every engine that adopts the set keeps its own
// stream state, encoder state, output backings and step buffers. Holds no per-stream state; immutable.
struct SharedNemotronMultilingualModels {
    model_runtime::Model encoder;
    std::optional<model_runtime::Model> decoder;
    std::optional<model_runtime::Model> joint;
    std::optional<model_runtime::Model> decoderJoint;
    std::optional<model_runtime::Model> decoderJointArgmax;
    std::optional<model_runtime::Model> decoderJointNoEncProj;
    std::optional<model_runtime::Model> jointNoEncProjBatched;
    bool encoderIsStateful = false;
    NemotronMultilingualStreamingConfig config;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    model_runtime::ModelConfiguration mlConfiguration;
};

// Streaming recognition in 25 languages with the cache-aware multilingual Nemotron transducer. The encoder takes
// a prompt id that picks a language (or detection); the decoder emits language-tag tokens among the text.
// Audio is cut into chunks of the model's length; each chunk passes a silence gate, is encoded (or takes the
// encoder output computed for it while the chunk before was decoded) and decoded greedily with whichever step
// models the folder holds: the fused model with the argmax inside, the fused model fed the projected encoder
// frame, the fused model with logits, or the bare prediction and joint networks; a batched joint scans runs of
// blank frames in windows. Speech the stream heard as blank is decoded again from a fresh state and merged back
// by time. A chunk works on a copy of the stream state that is kept only when the whole chunk succeeds, so a
// failed chunk stays buffered and its retry gives what an unfailed run gives.
// One call at a time (the call lock). The partial callback runs inside a call and must not call the engine.
class StreamingNemotronMultilingualAsrManager {
public:
    using TextCallback = std::function<void(const std::string&)>;

    // Without a configuration: the CPU and the neural engine, low-precision accumulation allowed.
    explicit StreamingNemotronMultilingualAsrManager(
        std::optional<model_runtime::ModelConfiguration> configuration = std::nullopt);
    ~StreamingNemotronMultilingualAsrManager();
    StreamingNemotronMultilingualAsrManager(const StreamingNemotronMultilingualAsrManager&) = delete;
    StreamingNemotronMultilingualAsrManager& operator=(const StreamingNemotronMultilingualAsrManager&) = delete;

    [[nodiscard]] NemotronMultilingualStreamingConfig config() const;
    [[nodiscard]] model_runtime::ModelConfiguration mlConfiguration() const;

    // Counters over the engine's whole life (reset keeps them; the two rescue counts are per stream).
    struct Statistics {
        std::uint64_t prepNanos = 0;
        std::uint64_t encNanos = 0;
        std::uint64_t decNanos = 0;
        std::int64_t chunkCount = 0;
        std::int64_t vadSkipCount = 0;
        std::int64_t specWindowsTotal = 0;
        std::int64_t specWindowsAllBlank = 0;
        std::int64_t specWindowsHitNonBlank = 0;
        std::int64_t detectedBlankSpanCount = 0;
        std::int64_t blankRescueCount = 0;
    };
    [[nodiscard]] Statistics statistics() const;

    // Whether finish() capitalises the text and completes its sentence.
    [[nodiscard]] bool appendTerminalPunctuation() const;
    void setAppendTerminalPunctuation(bool append);

    void setPartialCallback(TextCallback callback);
    // The prompt of a language code (absent: detection); seeds the decoder when the forced prefix is on.
    void setLanguage(std::optional<std::string> code);
    // Primes the decoder with the language's tag after every reset (bare decoder only).
    void setForcedPrefix(bool enabled);
    [[nodiscard]] bool forcedPrefixEnabled() const;
    // Sets the prompt directly; an id that does not fit 32 bits is refused with a warning and changes nothing.
    void setPromptId(std::int64_t id);
    [[nodiscard]] std::int64_t promptId() const;
    // The first language detected or forced since the last reset.
    [[nodiscard]] std::optional<std::string> detectedLanguage() const;

    // Loads a local variant folder: metadata.json, the encoder, the step models by their priority, the batched
    // joint, tokenizer.json; packages are compiled once and kept beside them. Models loaded before a failure
    // stay. A second load starts from no models, so nothing of an earlier set lingers.
    [[nodiscard]] AsrResult<void> loadModels(const std::filesystem::path& folder);
    // Uses a preloaded set: its models, tokenizer and configuration, with this engine's own stream state. The
    // prompt goes back to the set's default; the custom vocabulary applies from the next setCustomVocabulary.
    [[nodiscard]] AsrResult<void> loadFromShared(const SharedNemotronMultilingualModels& shared);
    // Loads a local variant folder once for several engines; refuses sets without a usable decode path.
    [[nodiscard]] static AsrResult<SharedNemotronMultilingualModels> preloadShared(
        const std::filesystem::path& folder, std::optional<model_runtime::ModelConfiguration> configuration = {});
    // "latin" for codes beginning en, es, fr, it, pt or de (any case); "multilingual" otherwise.
    [[nodiscard]] static std::string languageDirectory(std::string_view languageCode);
    // <root>/nemotron-multilingual/<family>/<chunkMs>ms, downloading its compiled models when it is not complete
    // (metadata.json, tokenizer.json and every compiled model whole), and replacing a tokenizer.json that marks
    // "<blank>" at another id than the blank. The root is the per-user models folder when absent.
    [[nodiscard]] static AsrResult<std::filesystem::path> downloadVariant(
        std::string_view languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> root = {},
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    [[nodiscard]] static AsrResult<SharedNemotronMultilingualModels> downloadAndPreloadShared(
        std::string_view languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> root = {},
        std::optional<model_runtime::ModelConfiguration> configuration = {},
        const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // Whether a cached tokenizer.json marks "<blank>" at an id other than the configuration's blank.
    [[nodiscard]] static bool hasCorruptDuplicateBlank(const std::filesystem::path& tokenizer,
                                                       const std::filesystem::path& metadata);

    // A new stream with the loaded models. Never fails (a failed state rebuild is logged).
    void reset();
    // Resets and releases the front end, encoder, bare decoder and joint, tokenizer and stream state.
    void cleanup();

    // Converts to 16 kHz mono and buffers without processing.
    [[nodiscard]] AsrResult<void> appendAudio(const PcmBuffer& buffer);
    [[nodiscard]] AsrResult<std::string> process(const PcmBuffer& buffer, std::stop_token stop = {});
    // Buffers 16 kHz mono samples and processes every complete chunk (each with the next one as lookahead when
    // it is buffered). Always the empty text. A failed chunk stays buffered for the next call.
    [[nodiscard]] AsrResult<std::string> process(std::span<const float> samples, std::stop_token stop = {});
    // Processes every complete chunk, then the rest zero-padded to one chunk, closes an open rescue span and
    // returns the utterance's text. Caches, decoder state and time base stay: audio after it continues the stream.
    [[nodiscard]] AsrResult<std::string> finish(std::stop_token stop = {});
    struct FinishedUtterance {
        std::string text;
        std::vector<TokenTiming> timings;
    };
    [[nodiscard]] AsrResult<FinishedUtterance> finishWithTokenTimings(std::stop_token stop = {});
    struct DecodeStats {
        std::int64_t tokenCount = 0;
        std::optional<std::string> detectedLanguage;
        std::int64_t processedChunks = 0;
        friend bool operator==(const DecodeStats&, const DecodeStats&) = default;
    };
    [[nodiscard]] DecodeStats lastDecodeStats() const;
    // The text of the tokens since the last finish or reset (records the detected language when none is yet).
    [[nodiscard]] std::string getPartialTranscript();
    [[nodiscard]] std::vector<TokenTiming> getTokenTimings() const;

    // The custom vocabulary that biases step decoding; applied to the loaded models at once and again at load.
    void setCustomVocabulary(std::vector<CustomVocabularyTerm> terms);
    // Whether the bias can act through logits (a fused logits model, or the bare decoder and joint).
    [[nodiscard]] bool vocabularyBiasActive() const;

    // What is loaded, for callers that report it.
    struct LoadedModels {
        bool encoder = false;
        bool decoder = false;
        bool joint = false;
        bool decoderJoint = false;
        bool decoderJointArgmax = false;
        bool decoderJointNoEncProj = false;
        bool jointNoEncProjBatched = false;
        bool statefulEncoder = false;
        bool tokenizer = false;
        std::int64_t batchedFrames = 8;
        friend bool operator==(const LoadedModels&, const LoadedModels&) = default;
    };
    [[nodiscard]] LoadedModels loadedModels() const;

    // "hello world" → "Hello world."; "。" for zh and ja; a text of white space comes back unchanged.
    [[nodiscard]] static std::string applyTerminalPunctuation(std::string_view text,
                                                              std::optional<std::string_view> language);
    // The configuration a BRENVALE_*_CU variable asks for ("CPU", "CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE",
    // any case); `base` when unset or unknown (logged). Read on every call.
    [[nodiscard]] static model_runtime::ModelConfiguration computeUnitOverride(
        std::string_view variable, const model_runtime::ModelConfiguration& base, const AppLogger& logger);
    // Output backings for every fixed-shape output but the carried states; nothing when none qualifies.
    [[nodiscard]] static std::optional<model_runtime::PredictionOptions> makePredictionOptions(
        const model_runtime::Model* model);
    // The compiled model of a pair: the compiled folder, or the package compiled once and kept beside it (a
    // rename that never replaces; compiles of one package wait on a lock file beside it).
    [[nodiscard]] AsrResult<std::filesystem::path> resolveCompiledModel(const std::filesystem::path& folder,
                                                                        std::string_view compiledName,
                                                                        std::string_view packageName) const;

private:
    struct Models;
    struct StreamState;
    struct ChunkRun;
    struct StepOutcome;
    struct StepFailures;

    // All of these expect the call lock held.
    [[nodiscard]] AsrResult<void> loadModelsLocked(const std::filesystem::path& folder);
    [[nodiscard]] AsrResult<void> finishLoading(const std::string& chunkLine);
    [[nodiscard]] AsrResult<void> resetStates();
    // Zero caches (a new state for a stateful encoder), no carried mel frames or prefetched output, zero decoder
    // state and the blank as the last token.
    void freshStreamState(StreamState& state) const;
    void resetLocked();
    [[nodiscard]] AsrResult<void> seedForcedPrefix();
    void seedForcedPrefixLogged();
    void rebuildVocabularyBias();
    void loadDecoderJointForCustomVocabulary();
    void warmUpModels() const;
    [[nodiscard]] bool hasDecodePath() const;
    [[nodiscard]] bool ready() const;
    [[nodiscard]] AsrResult<void> processBuffered(std::stop_token stop);
    [[nodiscard]] AsrResult<std::string> finishLocked(std::stop_token stop);

    // The chunk step on a working copy of the stream state.
    [[nodiscard]] AsrResult<void> processChunk(StreamState& state, const std::vector<float>& chunk,
                                               const std::vector<float>* nextChunk);
    [[nodiscard]] AsrResult<void> decodeFrames(ChunkRun& run);
    [[nodiscard]] AsrResult<void> speculativeDecode(ChunkRun& run);
    [[nodiscard]] AsrResult<void> drainFrame(ChunkRun& run, std::int64_t frame, const model_runtime::MultiArray& slice,
                                             const std::optional<model_runtime::MultiArray>& projected);
    // One decoding step on a frame with the first arrangement that serves.
    [[nodiscard]] AsrResult<StepOutcome> decodeStep(ChunkRun& run, const model_runtime::MultiArray& slice,
                                                    const std::optional<model_runtime::MultiArray>& projected,
                                                    bool reuseTokens, const StepFailures& failures);
    // The prediction network's inputs for the current token and state.
    [[nodiscard]] model_runtime::FeatureProvider stepInputs(const ChunkRun& run, bool reuseTokens);
    void emit(ChunkRun& run, std::int64_t token, std::int64_t frame, model_runtime::MultiArray hOut,
              model_runtime::MultiArray cOut);
    [[nodiscard]] std::int64_t biasedArgmax(StreamState& state, const model_runtime::MultiArray& logits) const;
    [[nodiscard]] bool gateSkips(StreamState& state, const std::vector<float>& chunk);

    // The rescue-aware wrapper and the rescue itself.
    [[nodiscard]] AsrResult<void> processChunkWithRescue(StreamState& state, const std::vector<float>& chunk,
                                                         const std::vector<float>* nextChunk);
    [[nodiscard]] AsrResult<void> observeRescueWindows(StreamState& state, std::span<const float> samples,
                                                       std::int64_t baseFrame);
    [[nodiscard]] AsrResult<void> closeRescueSpan(StreamState& state);
    [[nodiscard]] AsrResult<void> rescueBlankSpan(StreamState& state, const std::vector<float>& audio,
                                                  std::int64_t fromFrame, std::int64_t toFrame);
    void publishPartial(StreamState& state, bool unfiltered);
    [[nodiscard]] std::vector<std::int64_t> visibleTokenIds(const StreamState& state) const;

    AppLogger m_logger{"NemotronMultilingualStreaming"};
    AudioConverter m_audioConverter;

    mutable std::mutex m_callLock;  // serialises every operation and guards every field below
    model_runtime::ModelConfiguration m_mlConfiguration;
    NemotronMultilingualStreamingConfig m_config;
    std::unique_ptr<Models> m_models;
    std::unique_ptr<StreamState> m_stream;
    std::optional<std::filesystem::path> m_modelDirectory;
    std::vector<CustomVocabularyTerm> m_vocabularyTerms;
    TextCallback m_partialCallback;
    std::int32_t m_currentPromptId = 101;
    std::optional<std::string> m_currentLanguageCode;
    bool m_useForcedPrefix = false;
    bool m_appendTerminalPunctuation = false;
    std::vector<float> m_audioBuffer;
    std::size_t m_audioBufferOffset = 0;
    Statistics m_statistics;
    std::int64_t m_vadConsecutiveLowChunks = 0;
    DecodeStats m_lastFinish;
    std::vector<TokenTiming> m_lastFinishTokenTimings;
};

}  // namespace tessary::brenvale
