/*
 * Holds the numbers that the feature, decoding and windowing code share, and derives sample counts
 * and latency from them. Context sizes are kept in encoder frames, and multiplying by the samples
 * per frame turns them into sample counts.
 */
#pragma once

#include "Brenvale/model-hub/speech_enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::brenvale {

// The geometry and decoding settings of a unified model family. The context frames serve streaming windows;
// the offline manager uses the rest.
struct UnifiedConfig {
    UnifiedModelFamily family = UnifiedModelFamily::parakeetEnglish();
    std::int64_t leftFrames = 0;
    std::int64_t chunkFrames = 0;
    std::int64_t rightFrames = 0;
    std::int64_t sampleRate = 16000;
    // Samples per encoder frame: 1280 at 16 kHz is 80 ms. It also serves as a divisor, so it must
    // not be zero.
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    // A config built without `make` keeps this value whatever its family is.
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;
    bool seamTimingRealignment = true;

    // Without `blankIdx` the family's is stored.
    [[nodiscard]] static UnifiedConfig make(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                                            std::int64_t sampleRate, std::int64_t frameSamples,
                                            std::int64_t melFeatures, std::int64_t decoderLayers,
                                            std::int64_t decoderHidden, std::optional<std::int64_t> blankIdx,
                                            std::int64_t maxSymbolsPerFrame, bool seamTimingRealignment,
                                            UnifiedModelFamily family);
    // The English family's settings with the offline manager's context (70, 13, 13).
    [[nodiscard]] static UnifiedConfig englishOffline();

    // With 70, 13 and 13 frames of 1280 samples this is 96 * 1280 = 122880 samples, or 7.68 s at
    // 16 kHz.
    [[nodiscard]] std::int64_t windowSamples() const { return (leftFrames + chunkFrames + rightFrames) * frameSamples; }
    [[nodiscard]] std::int64_t chunkSamples() const { return chunkFrames * frameSamples; }
    [[nodiscard]] std::int64_t rightSamples() const { return rightFrames * frameSamples; }
    // Left context is past audio and adds no wait. For 13 chunk and 13 right frames: 26 * 1280 *
    // 1000 / 16000 = 2080 ms. Multiplying before dividing keeps the integer result from losing
    // precision early.
    [[nodiscard]] std::int64_t latencyMs() const {
        return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate;
    }
    // "70_13_13".
    [[nodiscard]] std::string contextSuffix() const;

    friend bool operator==(const UnifiedConfig&, const UnifiedConfig&) = default;
};

}  // namespace tessary::brenvale
