/*
 * Builds the settings of a unified model family: a general factory that fills in the blank id, and
 * the English preset that goes through it. It also turns the context sizes into a string key.
 */
#include "Brenvale/asr/unified_config.hpp"

namespace tessary::brenvale {

UnifiedConfig UnifiedConfig::make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                                  std::int64_t sampleRate, std::int64_t frameSamples, std::int64_t melFeatures,
                                  std::int64_t decoderLayers, std::int64_t decoderHidden,
                                  std::optional<std::int64_t> blankIdx, std::int64_t maxSymbolsPerFrame,
                                  bool seamTimingRealignment, UnifiedModelFamily family) {
    const std::int64_t blank = blankIdx.value_or(family.blankIdx());
    // The values are matched by position with the fields' declaration order. Nearly all are int64,
    // so a swapped pair would still compile.
    return UnifiedConfig{family,        leftFrames,   chunkFrames,        rightFrames,
                         sampleRate,    frameSamples, melFeatures,        decoderLayers,
                         decoderHidden, blank,        maxSymbolsPerFrame, seamTimingRealignment};
}

UnifiedConfig UnifiedConfig::englishOffline() {
    // The nullopt lets the family supply the blank id.
    return make(70, 13, 13, 16000, 1280, 128, 2, 640, std::nullopt, 10, true, UnifiedModelFamily::parakeetEnglish());
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

}  // namespace tessary::brenvale
