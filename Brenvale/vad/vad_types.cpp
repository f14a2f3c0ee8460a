/*
 * Supplies the starting model state, the failure texts, the range checks on settings, the two
 * speech thresholds and the conversion from seconds to samples. Each range check stops at the
 * first bad value and returns a sentence about it, or nothing when the values pass. The threshold
 * methods do no checking themselves, so they rely on settings that have already passed.
 */
#include "Brenvale/vad/vad_types.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace tessary::brenvale {

// The vectors are listed in the order VadState declares its fields, so reordering those fields
// would silently change which one gets which length.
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
    case Kind::invalidAudio: return message;
    case Kind::invalidConfiguration: return "Invalid VAD configuration: " + message;
    }
    return message;
}

namespace {

// Gives the shortest text that reads back as the same double, which fits in 32 characters. A float
// widened on the way in shows extra digits: 1.2f becomes 1.2000000476837158.
std::string decimal(double value) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, written.ptr);
}

// Written so that a NaN fails every test.
bool within(double value, double low, double high) { return value >= low && value <= high; }

std::optional<std::string> outside(const char* name, double value, const char* range) {
    return std::string(name) + " must be " + range + " (it is " + decimal(value) + ")";
}

}  // namespace

std::optional<std::string> VadConfig::rangeError() const {
    if (!within(defaultThreshold, 0, 1)) return outside("defaultThreshold", defaultThreshold, "from 0 to 1");
    return std::nullopt;
}

std::optional<std::string> VadSegmentationConfig::rangeError() const {
    constexpr const char* kDuration = "a number of seconds from 0 to 1e9";
    const std::pair<const char*, double> durations[] = {{"minSpeechDuration", minSpeechDuration},
                                                        {"minSilenceDuration", minSilenceDuration},
                                                        {"speechPadding", speechPadding},
                                                        {"minSilenceAtMaxSpeech", minSilenceAtMaxSpeech}};
    for (const auto& [name, value] : durations)
        if (!within(value, 0, kLongestDuration)) return outside(name, value, kDuration);
    // The negated comparison also catches NaN and minus infinity; positive infinity gets through
    // because the upper bound exempts it.
    if (!(maxSpeechDuration > 0) || (maxSpeechDuration > kLongestDuration && !std::isinf(maxSpeechDuration)))
        return outside("maxSpeechDuration", maxSpeechDuration,
                       "a number of seconds above 0 and at most 1e9, or infinite (no limit)");
    if (!within(silenceThresholdForSplit, 0, 1))
        return outside("silenceThresholdForSplit", silenceThresholdForSplit, "from 0 to 1");
    if (!within(negativeThresholdOffset, 0, 1))
        return outside("negativeThresholdOffset", negativeThresholdOffset, "from 0 to 1");
    if (negativeThreshold && !within(*negativeThreshold, 0, 1))
        return outside("negativeThreshold", *negativeThreshold, "from 0 to 1 when set");
    return std::nullopt;
}

float VadSegmentationConfig::speechThreshold(float defaultThreshold) const {
    if (!negativeThreshold) return defaultThreshold;
    // A lower threshold of 0.3 with an offset of 0.15 gives 0.45; 0.9 with the same offset is
    // capped at 1, since no probability reaches 1.05.
    return std::min(*negativeThreshold + negativeThresholdOffset, 1.0f);
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    if (negativeThreshold) return *negativeThreshold;
    // A base of 0.85 less 0.15 gives 0.7. A base of 0.1 would give -0.05, which no probability can
    // fall below, so it is raised to 0.01.
    const float lower = baseThreshold - negativeThresholdOffset;
    return lower <= 0.01f ? 0.01f : lower;
}

// At 16000 samples a second, 0.99999 s is 15999.84 and gives 15999. endSample truncates the same
// way, so segments that share a boundary time share its sample index.
std::int64_t VadSegment::startSample(int sampleRate) const {
    return static_cast<std::int64_t>(std::trunc(startTime * sampleRate));
}

std::int64_t VadSegment::endSample(int sampleRate) const {
    return static_cast<std::int64_t>(std::trunc(endTime * sampleRate));
}

}  // namespace tessary::brenvale
