/*
 * Moves audio from a shared buffer through chunk processing to accumulated tokens and their text.
 * The append methods add samples under m_stateLock; processBufferedAudio and finish take them out
 * and hand them to processChunk under m_callLock. Where both locks are needed, m_callLock is taken
 * first and m_stateLock is held only for short steps, so buffering goes on during a model call.
 * Models are loaded before audio is appended, because loading empties the buffer. Methods ending
 * in Locked expect the caller to hold m_callLock.
 */
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"

#include "Brenvale/asr/hub_loading.hpp"
#include "Brenvale/asr/per_user_models_root.hpp"
#include "Brenvale/audio/finite_samples.hpp"
#include "Brenvale/model-hub/model_cache.hpp"
#include "Brenvale/model-hub/model_names.hpp"
#include "Brenvale/streaming/sliding_window_config.hpp"
#include "Brenvale/streaming/streaming_asr_utils.hpp"
#include "base/try.hpp"
#include "platform/atomic_write.hpp"
#include "platform/json/json_value.hpp"

#include <cassert>
#include <cmath>
#include <cstdlib>

namespace tessary::brenvale {

namespace fs = std::filesystem;
using model_runtime::DataType;
using model_runtime::MultiArray;

namespace {

// Without a default case a compiler can warn about an enumerator that has no repository; a value
// outside the enum reaches the abort.
Repo repositoryOf(StreamingChunkSize size) {
    switch (size) {
    case StreamingChunkSize::ms160: return Repo::parakeetEou160;
    case StreamingChunkSize::ms320: return Repo::parakeetEou320;
    case StreamingChunkSize::ms1280: return Repo::parakeetEou1280;
    }
    std::abort();
}

}  // namespace

StreamingEouAsrManager::StreamingEouAsrManager(model_runtime::ModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs, bool debugFeatures)
    : m_chunkSize(chunkSize),
      m_debugFeatures(debugFeatures),
      m_configuration(std::move(configuration)),
      m_melProcessor(AudioMelSpectrogram::create()),
      m_eouDebounceMs(eouDebounceMs) {
    // The front end's defaults are this model's: 128 bands, 512-point FFT, 10 ms hop, 400-sample window.
    assert(m_melProcessor && "the default mel front end always builds");
    m_logger.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize)) +
                  "ms, EOU debounce: " + std::to_string(eouDebounceMs) + "ms");
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(m_chunkSize)) + "ms)";
}

// Takes the call lock, since loading can replace the configuration, and so waits for a running
// model call. Do not call it from a callback: that runs with this non-recursive lock already held.
model_runtime::ModelConfiguration StreamingEouAsrManager::configuration() const {
    const std::scoped_lock lock(m_callLock);
    return m_configuration;
}

bool StreamingEouAsrManager::eouDetected() const {
    const std::scoped_lock lock(m_stateLock);
    return m_eouDetected;
}

int StreamingEouAsrManager::eouDebounceMs() const {
    const std::scoped_lock lock(m_stateLock);
    return m_eouDebounceMs;
}

void StreamingEouAsrManager::setEouDebounceMs(int debounceMs) {
    const std::scoped_lock lock(m_stateLock);
    m_eouDebounceMs = debounceMs;
}

AsrResult<void> StreamingEouAsrManager::loadModels(const fs::path& folder) {
    const std::scoped_lock lock(m_callLock);
    return loadModelsLocked(folder);
}

// Loads the decoder's parts first and builds m_rnntDecoder only once all of them are there. Any
// failing step returns at once through TRY.
AsrResult<void> StreamingEouAsrManager::loadModelsLocked(const fs::path& folder) {
    m_logger.info("Loading CoreML models from " + folder.string() + "...");
    const auto loadModel = [&](std::string_view name) -> AsrResult<model_runtime::Model> {
        return from_model(model_runtime::Model::load(folder / name, m_configuration));
    };
    m_streamingEncoder = TRY(loadModel(ModelNames::ParakeetEOU::encoderFile));
    m_decoder = TRY(loadModel(ModelNames::ParakeetEOU::decoderFile));
    m_joint = TRY(loadModel(ModelNames::ParakeetEOU::jointFile));
    auto tokenizer = Tokenizer::load(folder / ModelNames::ParakeetEOU::vocab);
    if (!tokenizer) return std::unexpected(ASRError::processingFailed(tokenizer.error()));
    {
        // The readers use the tokenizer under the state lock alone, so the swap needs it although
        // the call lock is held.
        const std::scoped_lock lock(m_stateLock);
        m_tokenizer = std::make_shared<const Tokenizer>(std::move(*tokenizer));
    }
    std::optional<model_runtime::Model> fused;
    const char* fusedSetting = std::getenv("QUILM_EOU_FUSED");
    // Only the exact text "1" turns the fused model on; "true" or " 1" leaves it off without a
    // warning.
    if (fusedSetting != nullptr && std::string_view(fusedSetting) == "1") {
        constexpr std::string_view fusedName = "decoder_joint_decision_fused.mlmodelc";
        std::error_code error;
        // The overload with an error code does not throw; a folder that can't be examined counts
        // as one without the file and takes the warning branch.
        if (fs::exists(folder / fusedName, error)) {
            fused = TRY(loadModel(fusedName));
            m_logger.info("QUILM_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            m_logger.warning("QUILM_EOU_FUSED=1 set but " + std::string(fusedName) + " not found in " +
                             folder.string() + "; using reference decoder+joint path");
        }
    }
    // An empty `fused` means the separate decoder and joint are used. Replacing the object also
    // drops the former decoder's state.
    m_rnntDecoder.emplace(*m_decoder, *m_joint, std::move(fused));
    resetEncoderCaches();
    {
        const std::scoped_lock lock(m_stateLock);
        // Samples appended before a load are dropped here, so a caller loads first and appends
        // afterwards.
        m_audioBuffer.clear();
    }
    m_logger.info("Models loaded successfully.");
    return {};
}

AsrResult<void> StreamingEouAsrManager::loadModels(std::optional<fs::path> baseFolder,
                                                   std::optional<model_runtime::ModelConfiguration> configuration,
                                                   const ProgressHandler& progressHandler, std::stop_token stop) {
    // Held through the download as well, so processing, finish and reset wait for it while
    // appending does not. The lambda below therefore has to call the Locked variant; the public
    // one would lock the same mutex again.
    const std::scoped_lock lock(m_callLock);
    // Stored before loading, because loadModelsLocked reads m_configuration; it stays in force for
    // later loads that pass none.
    if (configuration) m_configuration = *configuration;
    const fs::path base = baseFolder ? *baseFolder : TRY(perUserModelsRoot()) / "parakeet-eou-streaming";
    const Repo repo = repositoryOf(m_chunkSize);
    const fs::path modelFolder = base / fs::path(std::string(folderName(repo)));
    return loadRepositoryWithRecovery(
        repo, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, progressHandler,
        [&] { return loadModelsLocked(modelFolder); }, stop);
}

AsrResult<void> StreamingEouAsrManager::loadModels() { return loadModels(std::nullopt, std::nullopt, {}); }

AsrResult<void> StreamingEouAsrManager::appendAudio(std::span<const float> samples) {
    // The whole span is checked before the lock is taken, so a refused span adds not even its
    // valid beginning.
    if (auto invalid = nonFiniteSampleError(samples)) return std::unexpected(ASRError::processingFailed(*invalid));
    const std::scoped_lock lock(m_stateLock);
    m_audioBuffer.insert(m_audioBuffer.end(), samples.begin(), samples.end());
    return {};
}

AsrResult<void> StreamingEouAsrManager::appendAudio(const PcmBuffer& buffer) {
    // Converted outside the lock: the capture thread's work, not the readers'.
    auto samples = m_audioConverter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(ASRError::processingFailed(samples.error().errorDescription()));
    // Passing through the span overload gives converted samples the same check for finite values.
    return appendAudio(std::span<const float>(*samples));
}

AsrResult<void> StreamingEouAsrManager::injectSilence(double seconds) {
    // Written so that a NaN fails the test; an hour bounds the zeros buffered at once.
    if (!(seconds >= 0 && seconds <= kLongestSilence))
        return std::unexpected(ASRError::processingFailed("Silence must last from 0 to " +
                                                          std::to_string(static_cast<int>(kLongestSilence)) +
                                                          " seconds (it is " + shortestDecimal(seconds) + ")"));
    // The range check above makes this cast well defined. Half a second gives 8000 zeros; 0.00001
    // s gives 0.16, which truncates to none.
    const auto count = static_cast<std::size_t>(seconds * 16000);
    const std::scoped_lock lock(m_stateLock);
    m_audioBuffer.insert(m_audioBuffer.end(), count, 0.0f);
    return {};
}

// If processing fails, the converted audio is already buffered. Retry with processBufferedAudio,
// since a second call with the same buffer would append it twice.
AsrResult<std::string> StreamingEouAsrManager::process(const PcmBuffer& buffer) {
    TRY(appendAudio(buffer));
    TRY(processBufferedAudio());
    return std::string();
}

AsrResult<void> StreamingEouAsrManager::processBufferedAudio() {
    const std::scoped_lock lock(m_callLock);
    return processBufferedAudioLocked();
}

// Takes windows from the front until less than a chunk is left. With ms160, 3840 samples give two
// windows, at 0 and 1280, and 1280 samples stay for the next call.
AsrResult<void> StreamingEouAsrManager::processBufferedAudioLocked() {
    const auto chunk = static_cast<std::size_t>(chunkSamples(m_chunkSize));
    const auto shift = static_cast<std::size_t>(shiftSamples(m_chunkSize));
    for (;;) {
        std::vector<float> window;
        {
            const std::scoped_lock lock(m_stateLock);
            if (m_audioBuffer.size() < chunk) return {};
            // A copy, because an append on another thread may reallocate the buffer while the
            // window is being processed without the state lock.
            window.assign(m_audioBuffer.begin(), m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        // A failure returns before the erase below, which is what keeps the chunk buffered for a
        // retry.
        TRY(processChunk(window));
        // Only the call-lock holder removes samples, so the chunk is still at the front.
        const std::scoped_lock lock(m_stateLock);
        m_audioBuffer.erase(m_audioBuffer.begin(),
                            m_audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(shift, m_audioBuffer.size())));
    }
}

AsrResult<std::string> StreamingEouAsrManager::finish() {
    const std::scoped_lock lock(m_callLock);
    std::vector<float> remaining;
    {
        const std::scoped_lock state(m_stateLock);
        // Swapping takes all samples in one short step. Audio appended during the flush goes to
        // the now empty member and is not part of this finish.
        remaining.swap(m_audioBuffer);
    }
    // Every buffered sample is processed; a failing chunk puts back what it did not consume.
    const AsrResult<bool> flushed =
        StreamingAsrUtils::processRemainingAudio(remaining, chunkSamples(m_chunkSize), shiftSamples(m_chunkSize),
                                                 [&](const std::vector<float>& chunk) { return processChunk(chunk); });
    if (!flushed) {
        const std::scoped_lock state(m_stateLock);
        // The leftover goes to the front because samples appended meanwhile are newer. If the
        // second ms160 chunk of 3000 samples fails, 1720 samples return ahead of them.
        m_audioBuffer.insert(m_audioBuffer.begin(), remaining.begin(), remaining.end());
        return std::unexpected(flushed.error());
    }
    const std::scoped_lock state(m_stateLock);
    if (!m_tokenizer) return std::string();
    // Decoded before the ids are cleared, under the same lock, so no reader sees the lists half
    // emptied. m_eouDetected is not touched here; resetLocked clears it.
    std::string text = StreamingAsrUtils::decodeTokens(m_accumulatedTokenIds, *m_tokenizer);
    m_accumulatedTokenIds.clear();
    m_accumulatedTokenTimestampsMs.clear();
    m_accumulatedRawTokenStrings.clear();
    m_accumulatedEouTimestampsMs.clear();
    return text;
}

AsrResult<void> StreamingEouAsrManager::reset() {
    const std::scoped_lock lock(m_callLock);
    resetLocked();
    return {};
}

// The stream fields shared with readers are cleared in one locked step; the fields after it belong
// to the call-lock holder and need no state lock.
void StreamingEouAsrManager::resetLocked() {
    {
        const std::scoped_lock state(m_stateLock);
        m_audioBuffer.clear();
        m_accumulatedTokenIds.clear();
        m_accumulatedTokenTimestampsMs.clear();
        m_accumulatedRawTokenStrings.clear();
        m_accumulatedEouTimestampsMs.clear();
        m_debugFeatureBuffer.clear();
        m_eouDetected = false;
    }
    m_processedChunks = 0;
    m_totalSamplesProcessed = 0;
    m_eouFirstDetectedAt.reset();
    // The two checks let reset and cleanup work on an engine that has no models loaded.
    if (m_streamingEncoder) resetEncoderCaches();
    if (m_rnntDecoder) m_rnntDecoder->resetState();
}

void StreamingEouAsrManager::cleanup() {
    const std::scoped_lock lock(m_callLock);
    // Runs while the models still exist, because it resets caches and decoder state only for
    // loaded ones; m_caches is dropped after it for that reason.
    resetLocked();
    m_streamingEncoder.reset();
    m_decoder.reset();
    m_joint.reset();
    m_rnntDecoder.reset();
    m_caches.reset();
    {
        const std::scoped_lock state(m_stateLock);
        // From here getPartialTranscript and finish return empty text until the next load.
        m_tokenizer.reset();
    }
    m_logger.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::setPartialCallback(TextCallback callback) {
    const std::scoped_lock lock(m_stateLock);
    m_partialCallback = std::move(callback);
}

void StreamingEouAsrManager::setEouCallback(TextCallback callback) {
    const std::scoped_lock lock(m_stateLock);
    m_eouCallback = std::move(callback);
}

// Ids and tokenizer are read under one lock, so the text matches a single moment. The decoding
// also happens under it, and an append waits that long.
std::string StreamingEouAsrManager::getPartialTranscript() const {
    const std::scoped_lock lock(m_stateLock);
    if (!m_tokenizer) return {};
    return StreamingAsrUtils::decodeTokens(m_accumulatedTokenIds, *m_tokenizer);
}

// Returns a copy, as the other list getters do. Each getter locks separately, so two lists fetched
// one after the other can differ in length when a chunk completes in between.
std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    const std::scoped_lock lock(m_stateLock);
    return m_accumulatedTokenTimestampsMs;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    const std::scoped_lock lock(m_stateLock);
    return m_accumulatedRawTokenStrings;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    const std::scoped_lock lock(m_stateLock);
    return m_accumulatedEouTimestampsMs;
}

AsrResult<void> StreamingEouAsrManager::saveDebugFeatures(const fs::path& path) const {
    platform::JsonValue::Array features;
    {
        // Only the copying is done under the lock; formatting and writing the file happen after
        // it, so they don't hold up appends.
        const std::scoped_lock lock(m_stateLock);
        features.reserve(m_debugFeatureBuffer.size());
        for (const float value : m_debugFeatureBuffer) features.emplace_back(static_cast<double>(value));
    }
    // Taken before `features` is moved into the document, since the count is needed both there and
    // in the log line.
    const auto count = static_cast<std::int64_t>(features.size());
    const platform::JsonValue document(
        platform::JsonValue::Object{{"count", platform::JsonValue(count)}, {"mel_features", std::move(features)}});
    auto text = platform::write_json(document, platform::JsonStyle::pretty);
    if (!text) return std::unexpected(ASRError::processingFailed(text.error().message));
    if (auto written = platform::write_file_atomically(path, *text, 0644, platform::FolderSync::no); !written)
        return std::unexpected(ASRError::processingFailed(written.error().message()));
    m_logger.info("Dumped " + std::to_string(count) + " features to " + path.string());
    return {};
}

}  // namespace tessary::brenvale
