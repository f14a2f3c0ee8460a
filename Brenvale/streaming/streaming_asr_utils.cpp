/*
 * Buffer helpers for chunked recognition: audio is converted and appended, the rest is drained in
 * fixed-size windows, and shared state is cleared for a new run. The caller owns the vectors and
 * the counter, and the functions change them in place without locking.
 */
#include "Brenvale/streaming/streaming_asr_utils.hpp"

#include <algorithm>

namespace tessary::brenvale::StreamingAsrUtils {

AudioResult<void> appendAudio(const PcmBuffer& buffer, const AudioConverter& converter,
                              std::vector<float>& audioBuffer) {
    // Conversion finishes before anything is appended, so a failure leaves the buffer unchanged.
    auto samples = converter.resampleBuffer(buffer);
    if (!samples) return std::unexpected(samples.error());
    audioBuffer.insert(audioBuffer.end(), samples->begin(), samples->end());
    return {};
}

void resetSharedState(std::vector<float>& audioBuffer, std::vector<std::int64_t>& accumulatedTokenIds,
                      int& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

AsrResult<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::int64_t chunkSamples,
                                      std::int64_t shiftSamples, const ChunkOperation& processChunk) {
    // False means there was nothing to process; true means that the buffer was drained.
    if (audioBuffer.empty()) return false;
    const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(1, chunkSamples));
    // A shift of 0 would never consume anything.
    const auto shift = static_cast<std::size_t>(std::clamp<std::int64_t>(shiftSamples, 1, chunkSamples));
    while (!audioBuffer.empty()) {
        std::vector<float> window(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(
                                                                                 std::min(chunk, audioBuffer.size())));
        // Short windows are padded with silence to the full size. With chunk 4, shift 3 and 5
        // samples, the second window holds 2 samples and 2 zeros.
        window.resize(chunk, 0.0F);
        // An error returns before the erase, so the failed window's samples stay in the buffer.
        if (auto processed = processChunk(window); !processed) return std::unexpected(processed.error());
        audioBuffer.erase(audioBuffer.begin(),
                          audioBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer.size())));
    }
    return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace tessary::brenvale::StreamingAsrUtils
