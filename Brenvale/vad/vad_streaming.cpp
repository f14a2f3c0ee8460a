/*
 * Scores one live-stream chunk and turns its probability into speech start and end events by
 * two-threshold hysteresis. Everything remembered between chunks travels in VadStreamState: the
 * caller passes in the state returned for the previous chunk, in stream order. Positions count the
 * samples the caller supplied since the stream began.
 */
#include "Brenvale/vad/vad_manager.hpp"

#include <cmath>

namespace tessary::brenvale {

VadResultOr<VadStreamResult> VadManager::processStreamingChunk(std::span<const float> chunk,
                                                               const VadStreamState& state,
                                                               const VadSegmentationConfig& config, bool returnSeconds,
                                                               int timeResolution) {
    if (auto invalid = config.rangeError()) return std::unexpected(VadError::invalidConfiguration(std::move(*invalid)));
    auto scored = processChunk(chunk, state.modelState);
    if (!scored) return std::unexpected(std::move(scored).error());
    const float p = scored->probability;
    // The caller's chunk length, not the 4096 samples the model sees, so positions stay true for
    // short and long chunks.
    const auto chunkLength = static_cast<std::int64_t>(chunk.size());
    const std::int64_t count = state.processedSamples + chunkLength;
    const float speech = config.speechThreshold(m_config.defaultThreshold);
    const float lower = config.effectiveNegativeThreshold(speech);
    const auto padding = static_cast<std::int64_t>(config.speechPadding * sampleRate);
    const auto minimumSilence = static_cast<std::int64_t>(config.minSilenceDuration * sampleRate);

    // Works on a copy, so `state` below still tells how things stood before this chunk.
    VadStreamResult result{state, std::nullopt, p};
    result.state.modelState = std::move(scored->outputState);
    result.state.processedSamples = count;
    const auto clearPendingSilence = [&] {
        result.state.tempEndSample.reset();
        result.state.tempEndChunkLength = 0;
    };
    const auto emit = [&](VadStreamEvent::Kind kind, std::int64_t sampleIndex) {
        // Padding can put a start before the stream, such as 0 - 1600, so it is held at 0.
        VadStreamEvent event{kind, std::max<std::int64_t>(0, sampleIndex), std::nullopt};
        if (returnSeconds) {
            const double scale = std::pow(10.0, timeResolution);
            event.time = std::round(static_cast<double>(event.sampleIndex) / sampleRate * scale) / scale;
        }
        result.event = event;
    };
    if (p >= speech) {
        // An event is emitted on the change to speech alone; the start is this chunk's first
        // sample less the padding.
        if (!state.triggered) emit(VadStreamEvent::Kind::speechStart, state.processedSamples - padding);
        result.state.triggered = true;
        clearPendingSilence();
    } else if (p < lower && state.triggered) {
        // The first quiet chunk stores its end position and length. Chunks between the thresholds
        // reach neither branch and leave this as it is.
        if (!result.state.tempEndSample) {
            result.state.tempEndSample = count;
            result.state.tempEndChunkLength = chunkLength;
        }
        const std::int64_t silenceEnd = *result.state.tempEndSample;
        // Silence is counted from the end of its first quiet chunk, so that chunk adds nothing.
        // With a minimum of 12000, a first quiet chunk ending at 45056 leads to an end event when
        // the count reaches 57344, and the event sits at 45056 + 1600 - 4096 = 42560.
        if (count - silenceEnd >= minimumSilence) {
            // The end sits at the start of the silence's first chunk, whatever the chunks after it measure.
            emit(VadStreamEvent::Kind::speechEnd, silenceEnd + padding - result.state.tempEndChunkLength);
            result.state.triggered = false;
            clearPendingSilence();
        }
    }
    return result;
}

}  // namespace tessary::brenvale
