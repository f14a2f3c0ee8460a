#include "Brenvale/vad/vad_types.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {

VadState VadState::initial() {
    return {std::vector<float>(128, 0.0f), std::vector<float>(128, 0.0f), std::vector<float>(contextLength, 0.0f)};
}

std::string VadError::errorDescription() const {
    switch (kind) {
    case Kind::modelProcessingFailed: return "Model processing failed: " + message;
    case Kind::notInitialized: return "VAD system not initialized";
    case Kind::modelLoadingFailed: return "Failed to load VAD model";
    case Kind::hubFailed: return hubError ? hubError->localizedDescription() : std::string();
    case Kind::audioConversionFailed: return audioError ? audioError->errorDescription() : std::string();
    }
    return message;
}

bool VadSegmentationConfig::isValid() const {
    // Written so that a NaN fails every test.
    const auto within = [](double value, double low, double high) { return value >= low && value <= high; };
    return minSpeechDuration >= 0 && minSilenceDuration >= 0 && maxSpeechDuration > 0 && speechPadding >= 0 &&
           within(silenceThresholdForSplit, 0, 1) && negativeThresholdOffset >= 0 && minSilenceAtMaxSpeech >= 0 &&
           (!negativeThreshold || within(*negativeThreshold, 0, 1));
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold) return defaultThreshold;
    return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    const float lower = baseThreshold - negativeThresholdOffset;
    return lower <= 0.01f ? 0.01f : lower;
}

std::int64_t VadSegment::startSample(int sampleRate) const {
    return static_cast<std::int64_t>(std::trunc(startTime * sampleRate));
}

std::int64_t VadSegment::endSample(int sampleRate) const {
    return static_cast<std::int64_t>(std::trunc(endTime * sampleRate));
}

}  // namespace tessary::brenvale
