/*
 * Turns one chunk of audio samples into new transcript tokens and an end-of-utterance decision. A
 * chunk becomes mel features, passes through the encoder together with the caches left by the
 * chunk before it, and is then decoded. Encoder caches and decoder state move forward together,
 * and only after both models succeed. The text, timestamps and end-of-utterance state are then
 * updated under m_stateLock, and callbacks run once the lock is released. The caches must exist
 * before the first chunk; resetEncoderCaches creates them.
 */
#include "Brenvale/asr/encoder_frame_view.hpp"
#include "Brenvale/streaming/streaming_eou_asr_manager.hpp"
#include "base/try.hpp"

#include <cmath>
#include <cstring>

namespace tessary::brenvale {

using model_runtime::DataType;
using model_runtime::MultiArray;

namespace {

// Shared by the pre-cache and the audio signal, so both tensors agree on their second dimension.
constexpr std::int64_t kMelBins = 128;

// A model failure keeps its own kind; every other decoder error becomes a processing failure with
// the same text.
ASRError decoderFailure(const RnntDecoderError& error) {
    if (error.kind == RnntDecoderError::Kind::modelFailed)
        return ASRError{ASRError::Kind::modelFailed, error.errorDescription(), {}, {}};
    return ASRError::processingFailed(error.errorDescription());
}

}  // namespace

// Replaces the whole cache set at once. Only the pre-cache width depends on the chunk size, so
// caches made for one chunk size don't fit another.
void StreamingEouAsrManager::resetEncoderCaches() {
    const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    m_caches =
        EncoderCaches{EncoderCacheManager::createZeroArray({1, kMelBins, preCacheSize(m_chunkSize)}, DataType::float32),
                      caches.channel, caches.time, caches.len};
}

AsrResult<void> StreamingEouAsrManager::processChunk(const std::vector<float>& chunk) {
    if (!m_streamingEncoder || !m_caches || !m_rnntDecoder) return std::unexpected(ASRError::notInitialized());

    const AudioMelSpectrogram::Flat features = m_melProcessor->computeFlat(chunk, 0);
    MultiArray audioSignal = MultiArray::make({1, kMelBins, features.numFrames}, DataType::float32);
    // Bounded by the smaller element count, so neither the feature vector nor the tensor is
    // overrun.
    std::memcpy(
        audioSignal.data(), features.mel.data(),
        std::min<std::size_t>(features.mel.size(), static_cast<std::size_t>(audioSignal.count())) * sizeof(float));
    MultiArray audioLength = MultiArray::make({1}, DataType::int32);
    audioLength.set_value(0, static_cast<double>(features.melLength));

    model_runtime::FeatureProvider inputs;
    inputs.set("audio_signal", audioSignal);
    inputs.set("audio_length", audioLength);
    inputs.set("pre_cache", m_caches->preCache);
    inputs.set("cache_last_channel", m_caches->cacheLastChannel);
    inputs.set("cache_last_time", m_caches->cacheLastTime);
    inputs.set("cache_last_channel_len", m_caches->cacheLastChannelLen);
    const model_runtime::FeatureProvider outputs = TRY(from_model(m_streamingEncoder->predict_finite(inputs)));

    // Everything below is staged and kept only when the whole chunk succeeds, so a failed chunk that stays
    // buffered is retried from the state it first saw.
    EncoderCaches caches = *m_caches;
    // An output the encoder doesn't return leaves the earlier cache in place; only the encoded
    // output is mandatory.
    const auto replace = [&](MultiArray& cache, const char* name) {
        if (const MultiArray* next = outputs.find(name)) cache = *next;
    };
    replace(caches.preCache, "new_pre_cache");
    replace(caches.cacheLastChannel, "new_cache_last_channel");
    replace(caches.cacheLastTime, "new_cache_last_time");
    replace(caches.cacheLastChannelLen, "new_cache_last_channel_len");
    const MultiArray* encoded = outputs.find("encoded_output");
    if (encoded == nullptr) return std::unexpected(ASRError::processingFailed("Missing encoder output"));
    RnntDecoder decoder = *m_rnntDecoder;
    const auto decoded = decoder.decodeWithEOU(*encoded, 0, 0, validOutputLen(m_chunkSize));
    if (!decoded) return std::unexpected(decoderFailure(decoded.error()));

    m_caches = std::move(caches);
    *m_rnntDecoder = std::move(decoder);
    const std::int64_t shift = shiftSamples(m_chunkSize);
    const std::int64_t validFrames = validOutputLen(m_chunkSize);
    // Whole milliseconds per encoder frame at 16 kHz: a shift of 5120 samples over 4 frames gives
    // 5120000 / 64000 = 80.
    const auto msPerFrame = static_cast<std::int64_t>(
        std::lround(static_cast<float>(shift * 1000) / static_cast<float>(validFrames * 16000)));
    const bool hasTokens = !decoded->tokenIds.empty();
    m_totalSamplesProcessed += shift;
    const std::int64_t position = m_totalSamplesProcessed;

    // Callbacks are copied under the lock but called after it, so a callback that needs
    // m_stateLock itself doesn't block on this call.
    TextCallback partial;
    TextCallback confirmed;
    std::string transcript;
    {
        const std::scoped_lock lock(m_stateLock);
        if (m_debugFeatures)
            m_debugFeatureBuffer.insert(m_debugFeatureBuffer.end(), features.mel.begin(), features.mel.end());
        m_accumulatedTokenIds.insert(m_accumulatedTokenIds.end(), decoded->tokenIds.begin(), decoded->tokenIds.end());
        // An id without a raw token is stored as, say, "<id:5>", which keeps one string per token
        // id.
        if (m_tokenizer && hasTokens)
            for (const std::int64_t id : decoded->tokenIds)
                m_accumulatedRawTokenStrings.push_back(
                    m_tokenizer->rawToken(id).value_or("<id:" + std::to_string(id) + ">"));
        // m_processedChunks still counts only earlier chunks here. With 3 of them, 4 frames per
        // chunk and 80 ms per frame, frame 2 lands at (12 + 2) * 80 = 1120 ms.
        for (const std::int64_t frame : decoded->tokenFrames)
            m_accumulatedTokenTimestampsMs.push_back((m_processedChunks * validFrames + frame) * msPerFrame);
        if (m_tokenizer) transcript = m_tokenizer->decode(m_accumulatedTokenIds);
        if (m_partialCallback && m_tokenizer && hasTokens) partial = m_partialCallback;

        // The end of an utterance: marked by the model in a chunk without tokens, confirmed once no token
        // followed for the debounce time; once per reset.
        if (hasTokens) {
            m_eouFirstDetectedAt.reset();
        } else {
            if (!m_eouFirstDetectedAt && decoded->eouDetected) m_eouFirstDetectedAt = position;
            // With a debounce of 1280 ms, a mark at sample 16000 is confirmed once the position
            // reaches 36480. A debounce of 0 confirms in the marking chunk itself.
            if (m_eouFirstDetectedAt && !m_eouDetected &&
                (position - *m_eouFirstDetectedAt) * 1000 / 16000 >= m_eouDebounceMs) {
                m_eouDetected = true;
                // The time of confirmation, not of the first mark: sample 36480 gives 2280 ms.
                const std::int64_t eouMs = position * 1000 / 16000;
                m_logger.info("EOU confirmed at chunk " + std::to_string(m_processedChunks) + " (" +
                              std::to_string(eouMs) + "ms)");
                m_accumulatedEouTimestampsMs.push_back(eouMs);
                if (m_eouCallback && m_tokenizer) confirmed = m_eouCallback;
            }
        }
    }
    ++m_processedChunks;
    // At most one of the two runs per chunk, since a partial needs tokens and a confirmation needs
    // their absence. Both receive the whole transcript so far.
    if (partial) partial(transcript);
    if (confirmed) confirmed(transcript);
    return {};
}

}  // namespace tessary::brenvale
