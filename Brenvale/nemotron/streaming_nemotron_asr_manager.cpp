/*
 * Runs a streaming recognition session: it loads the models, collects audio, hands it to
 * processChunk() in chunks of fixed length and decodes the gathered tokens. Two locks divide the
 * state. The call lock is held through a whole load, process, finish or reset and covers the
 * models, the configuration and the stream state. The buffer lock is held briefly and covers the
 * audio buffer, tokens, timings, tokenizer, callback and display name, so audio can arrive and
 * partial text be read while a chunk is being computed. Where both are held, the call lock is
 * taken first.
 */
#include "Brenvale/nemotron/streaming_nemotron_asr_manager.hpp"

#include "Brenvale/asr/encoder_frame_view.hpp"
#include "Brenvale/asr/hub_loading.hpp"
#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "base/try.hpp"

#include <algorithm>
#include <limits>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;

namespace {

constexpr std::string_view kEncoderFile = "encoder/encoder_int8.mlmodelc";
constexpr std::string_view kDecoderFile = "decoder.mlmodelc";
constexpr std::string_view kJointFile = "joint.mlmodelc";
// Optional: it is not among the files a download requires, and loading goes on without it.
constexpr std::string_view kDecoderJointFile = "decoder_joint.mlmodelc";
constexpr std::string_view kTokenizerFile = "tokenizer.json";

model_runtime::ModelConfiguration defaultConfiguration() {
    model_runtime::ModelConfiguration configuration;
    configuration.compute_units = model_runtime::ComputeUnits::cpu_and_neural_engine;
    configuration.allow_low_precision_accumulation_on_gpu = true;
    return configuration;
}

// Numbers from a metadata file that no engine can run with, caught before they size an array.
std::optional<std::string> unusable(const NemotronStreamingConfig& config) {
    // Zero dimensions pass; only negative ones are refused.
    const auto negative = [](const std::vector<std::int64_t>& shape) {
        return std::ranges::any_of(shape, [](std::int64_t dimension) { return dimension < 0; });
    };
    if (negative(config.cacheChannelShape) || negative(config.cacheTimeShape)) return "a cache shape is negative";
    if (config.decoderLayers < 1 || config.decoderHidden < 1) return "the decoder has no state";
    // The total counts the cached frames too, so it cannot be smaller than the cache.
    if (config.chunkMelFrames < 1 || config.preEncodeCache < 0 || config.totalMelFrames < config.preEncodeCache)
        return "the chunk has no mel frames to encode";
    // resetStates() narrows the id to 32 bits, and this check is what keeps that cast exact.
    if (config.blankIdx < 0 || config.blankIdx > std::numeric_limits<std::int32_t>::max())
        return "the blank id does not fit 32 bits";
    return std::nullopt;
}

}  // namespace

// Loads nothing. Until loadModels() succeeds, the processing calls answer that the manager is not
// initialized.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<model_runtime::ModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : m_requestedChunkSize(requestedChunkSize), m_mlConfiguration(configuration.value_or(defaultConfiguration())) {}

// Guarded by the buffer lock, so the name can be read while a long call runs; config() and
// mlConfiguration() wait for that call to end.
std::string StreamingNemotronAsrManager::displayName() const {
    const std::scoped_lock lock(m_bufferLock);
    return m_displayName;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    const std::scoped_lock lock(m_callLock);
    return m_config;
}

model_runtime::ModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    const std::scoped_lock lock(m_callLock);
    return m_mlConfiguration;
}

AsrResult<void> StreamingNemotronAsrManager::loadModels(const fs::path& folder) {
    const std::scoped_lock lock(m_callLock);
    return loadModelsLocked(folder);
}

// The caller holds m_callLock. Kept apart from the public overload because the download path runs
// it as a callback while already holding that lock.
AsrResult<void> StreamingNemotronAsrManager::loadModelsLocked(const fs::path& folder) {
    m_logger.info("Loading Nemotron CoreML models from " + folder.string() + "...");
    const fs::path metadata = folder / "metadata.json";
    std::error_code error;
    if (fs::exists(metadata, error)) {
        m_config = TRY(NemotronStreamingConfig::load(metadata));
        m_logger.info("Loaded config: " + std::to_string(m_config.chunkMs) + "ms chunks, " +
                      std::to_string(m_config.chunkMelFrames) + " mel frames");
    } else if (m_requestedChunkSize && m_requestedChunkSize != NemotronChunkSize::ms2240) {
        // The built-in numbers describe the 2240 ms model only: a shorter model read with them would be fed
        // chunks of the wrong length.
        return std::unexpected(ASRError::processingFailed("metadata.json not found at " + metadata.string() + "."));
    }
    {
        // The inner block lets go of the buffer lock before the slow loading begins.
        const std::scoped_lock lock(m_bufferLock);
        m_displayName = "Nemotron 0.6B (" + std::to_string(m_config.chunkMs) + "ms)";
    }
    // Has to come before the mel extractor, the caches and the decoder state, which are all sized
    // from these numbers.
    if (const auto reason = unusable(m_config))
        return std::unexpected(ASRError::processingFailed(metadata.string() + ": " + *reason));
    m_melExtractor = TRY(NemotronMelExtractor::create(m_config.melFeatures));
    const auto loadModel = [&](std::string_view name) -> AsrResult<model_runtime::Model> {
        return from_model(model_runtime::Model::load(folder / name, m_mlConfiguration));
    };
    m_encoder = TRY(loadModel(kEncoderFile));
    m_decoder = TRY(loadModel(kDecoderFile));
    m_joint = TRY(loadModel(kJointFile));
    // The fused model adds a path and replaces nothing: the separate decoder and joint are loaded
    // in any case, and modelsLoaded() does not ask for this one.
    if (fs::exists(folder / kDecoderJointFile, error)) {
        m_decoderJoint = TRY(loadModel(kDecoderJointFile));
        m_logger.info("Loaded fused decoder_joint (B1) — merged inner-loop path enabled");
    }
    auto tokenizer = Tokenizer::load(folder / kTokenizerFile);
    if (!tokenizer) return std::unexpected(ASRError::processingFailed(tokenizer.error()));
    {
        // The tokenizer belongs to the buffer lock because getPartialTranscript() reads it without
        // the call lock.
        const std::scoped_lock lock(m_bufferLock);
        m_tokenizer = std::make_shared<const Tokenizer>(std::move(*tokenizer));
    }
    // States are built before the probe and again after it, so the session starts from the initial
    // caches whatever the probe leaves behind.
    TRY(resetStates());
    // Two outcomes are kept apart: a probe that fails to run returns its own error, while one that
    // runs and finds only zeros gives the error below.
    if (!TRY(probeEncoder()))
        return std::unexpected(ASRError{
            ASRError::Kind::encoderInstantiationFailed,
            "Nemotron int8 encoder returned all-zero output on a load-time probe — the encoder program did not "
            "come up; re-download or update the encoder model.",
            {},
            {}});
    TRY(resetStates());
    m_logger.info("Nemotron models loaded successfully (" + std::to_string(m_config.chunkMs) + "ms chunks).");
    return {};
}

AsrResult<void> StreamingNemotronAsrManager::loadModels(std::optional<fs::path> modelsRoot,
                                                        std::optional<model_runtime::ModelConfiguration> configuration,
                                                        const ProgressHandler& progressHandler, std::stop_token stop) {
    // Held through the download as well, so other calls that need this lock wait until loading is
    // over.
    const std::scoped_lock lock(m_callLock);
    // Replaces the stored configuration, so later loads use it too.
    if (configuration) m_mlConfiguration = *configuration;
    const Repo repo = NemotronChunkSizes::repo(m_requestedChunkSize.value_or(NemotronChunkSize::ms2240));
    const fs::path root = modelsRoot ? *modelsRoot : TRY(perUserModelsRoot());
    const fs::path modelFolder = root / fs::path(std::string(folderName(repo)));
    // Neither metadata.json nor the fused model is listed, so a folder without them counts as
    // complete. A missing metadata.json is judged later, by the requested chunk size.
    const NameSet required{std::string(kEncoderFile), std::string(kDecoderFile), std::string(kJointFile),
                           std::string(kTokenizerFile)};
    // The load is passed as a callback, so that the recovery can run it again after fetching the
    // files anew.
    return loadRepositoryWithRecovery(
        repo, root, required, std::nullopt, progressHandler, [&] { return loadModelsLocked(modelFolder); }, stop);
}

AsrResult<void> StreamingNemotronAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

// Rebuilds the encoder caches and the decoder state from m_config, leaving buffered audio and
// tokens alone.
AsrResult<void> StreamingNemotronAsrManager::resetStates() {
    // Checked here as well, because reset() comes this way without loading anything.
    if (const auto reason = unusable(m_config)) return std::unexpected(ASRError::processingFailed(*reason));
    const auto caches = EncoderCacheManager::createInitialCaches(
        {m_config.cacheChannelShape, m_config.cacheTimeShape, std::vector<std::int64_t>{1}});
    // The encoder starts from a cache length of 1.
    caches.len.set_value(0, 1);
    // Both decoder arrays have the shape layers x 1 x hidden and start at zero. The blank id
    // closes the state as the starting token, since no real one has been emitted.
    const std::vector<std::int64_t> stateShape{m_config.decoderLayers, 1, m_config.decoderHidden};
    m_state = StreamState{caches.channel,
                          caches.time,
                          caches.len,
                          std::nullopt,
                          EncoderCacheManager::createZeroArray(stateShape, DataType::float32),
                          EncoderCacheManager::createZeroArray(stateShape, DataType::float32),
                          static_cast<std::int32_t>(m_config.blankIdx)};
    return {};
}

// Leaves out the tokenizer, which finish() checks for itself, and the optional fused model.
bool StreamingNemotronAsrManager::modelsLoaded() const { return m_melExtractor && m_encoder && m_decoder && m_joint; }

AsrResult<void> StreamingNemotronAsrManager::appendAudio(std::span<const float> samples) {
    // The whole block is checked before anything is stored, so one bad sample leaves the buffer as
    // it was.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    // Takes the buffer lock only, so a capture thread does not wait for a running chunk.
    const std::scoped_lock lock(m_bufferLock);
    m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
    return {};
}

AsrResult<void> StreamingNemotronAsrManager::appendAudio(const PcmBuffer& buffer) {
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    return appendAudio(std::span<const float>(*samples));
}

// The returned text is empty on success; what has been recognized so far comes from
// getPartialTranscript() or finish(). The models are checked first, so audio given before loading
// is refused and not buffered.
AsrResult<std::string> StreamingNemotronAsrManager::process(const PcmBuffer& buffer) {
    const std::scoped_lock lock(m_callLock);
    if (!modelsLoaded()) return std::unexpected(ASRError::notInitialized());
    TRY(appendAudio(buffer));
    TRY(processBufferedAudioLocked());
    return std::string();
}

AsrResult<void> StreamingNemotronAsrManager::processBufferedAudio() {
    const std::scoped_lock lock(m_callLock);
    if (!modelsLoaded()) return std::unexpected(ASRError::notInitialized());
    return processBufferedAudioLocked();
}

// Caller holds m_callLock. Works through complete chunks and leaves a shorter rest for later: with
// chunks of 100 samples and 250 buffered, two passes leave 50.
AsrResult<void> StreamingNemotronAsrManager::processBufferedAudioLocked() {
    const auto chunk = static_cast<std::size_t>(m_config.chunkSamples());
    for (;;) {
        std::vector<float> samples;
        {
            const std::scoped_lock lock(m_bufferLock);
            if (m_audioBuffer.size() < chunk) return {};
            // Copied, so the buffer lock is free while the models run and appendAudio() can go on.
            samples.assign(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        // An error returns before the erase, so the failed chunk stays at the front and the next
        // call tries it again.
        TRY(processChunk(samples));
        // Only the call-lock holder removes samples: the chunk is still at the front.
        const std::scoped_lock lock(m_bufferLock);
        // Samples that arrived in the meantime were added at the end and are not touched.
        m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
    }
}

AsrResult<std::string> StreamingNemotronAsrManager::finish() {
    const std::scoped_lock lock(m_callLock);
    if (!modelsLoaded() || !m_tokenizer) return std::unexpected(ASRError::notInitialized());
    // Every buffered sample is processed: the complete chunks, then the rest padded to one.
    TRY(processBufferedAudioLocked());
    std::vector<float> rest;
    {
        const std::scoped_lock buffer(m_bufferLock);
        rest = m_audioBuffer;
    }
    // With nothing left over, no chunk of pure padding is run.
    if (!rest.empty()) {
        // Counted before the padding, so the erase below removes real samples only: 50 samples
        // padded to 100 take 50 from the buffer.
        const std::size_t taken = rest.size();
        rest.resize(static_cast<std::size_t>(m_config.chunkSamples()), 0.0f);
        TRY(processChunk(rest));
        const std::scoped_lock buffer(m_bufferLock);
        m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    const std::scoped_lock buffer(m_bufferLock);
    std::string text = m_tokenizer->decode(m_accumulatedTokenIds);
    // Moves the timings aside for finishWithTokenTimings() and leaves an empty list for the next
    // utterance.
    m_lastFinishTokenTimings = std::exchange(m_accumulatedTokenTimings, {});
    m_accumulatedTokenIds.clear();
    return text;
}

AsrResult<StreamingNemotronAsrManager::FinishedUtterance> StreamingNemotronAsrManager::finishWithTokenTimings() {
    // finish() takes both locks itself, so neither may be held here. By the time it returns, the
    // accumulated timings are empty and the last ones have to be read from
    // m_lastFinishTokenTimings.
    std::string text = TRY(finish());
    const std::scoped_lock lock(m_bufferLock);
    return FinishedUtterance{std::move(text), m_lastFinishTokenTimings};
}

AsrResult<void> StreamingNemotronAsrManager::reset() {
    const std::scoped_lock lock(m_callLock);
    resetLocked();
    return {};
}

// Caller holds m_callLock. Clears audio, tokens and timings together under one buffer lock, so a
// reader never sees tokens of the old session beside timings of the new one.
void StreamingNemotronAsrManager::resetLocked() {
    {
        const std::scoped_lock lock(m_bufferLock);
        m_audioBuffer.clear();
        m_accumulatedTokenIds.clear();
        m_accumulatedTokenTimings.clear();
        m_lastFinishTokenTimings.clear();
    }
    // The counters and the stream state belong to the call lock, so they are set outside the
    // buffer lock.
    m_processedChunks = 0;
    m_absoluteFrameBase = 0;
    if (auto done = resetStates(); !done) m_logger.error("Failed to reset states: " + done.error().errorDescription());
}

// After this the processing calls report that the manager is not initialized until models are
// loaded again.
void StreamingNemotronAsrManager::cleanup() {
    const std::scoped_lock lock(m_callLock);
    // Comes before the releases below because it builds a new stream state, which m_state.reset()
    // then drops.
    resetLocked();
    m_melExtractor.reset();
    m_encoder.reset();
    m_decoder.reset();
    m_joint.reset();
    m_decoderJoint.reset();
    m_state.reset();
    {
        const std::scoped_lock buffer(m_bufferLock);
        m_tokenizer.reset();
    }
    m_logger.info("StreamingNemotronAsrManager resources cleaned up");
}

void StreamingNemotronAsrManager::setPartialCallback(TextCallback callback) {
    const std::scoped_lock lock(m_bufferLock);
    m_partialCallback = std::move(callback);
}

// Decodes all tokens since the last finish() or reset() on each call. Empty before a tokenizer is
// loaded and again after finish(), which clears the tokens.
std::string StreamingNemotronAsrManager::getPartialTranscript() const {
    const std::scoped_lock lock(m_bufferLock);
    return m_tokenizer ? m_tokenizer->decode(m_accumulatedTokenIds) : std::string();
}

// Returns a copy made under the lock, which later chunks cannot change. finish() empties this
// list, so the timings of a finished utterance come from finishWithTokenTimings().
std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    const std::scoped_lock lock(m_bufferLock);
    return m_accumulatedTokenTimings;
}

}  // namespace tessary::brenvale
