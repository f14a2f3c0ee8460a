#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// Token id to vocabulary piece.
using Vocabulary = std::map<std::int64_t, std::string>;

// Settings of the token-and-duration decoder. Stored as given: no validation, no clamping.
struct TdtConfig {
    bool includeTokenDuration = true;
    // Non-blank tokens at one frame before a forced advance; also the passes of the last-window flush (< 1: no flush).
    int maxSymbolsPerStep = 10;
    // The joint's duration output indexes this list; the value is the number of frames to advance.
    std::vector<int> durationBins{0, 1, 2, 3, 4};
    std::int64_t blankId = 8192;
    int boundarySearchFrames = 20;
    // The main loop stops a window instead of emitting a token beyond this count.
    int maxTokensPerChunk = 150;
    // Blanks in a row that end the last-window flush (< 1: no flush).
    int consecutiveBlankLimit = 5;

    [[nodiscard]] static const TdtConfig& defaultConfig();
    friend bool operator==(const TdtConfig&, const TdtConfig&) = default;
};

// Settings of the recognition manager. Built only through `make`, which clamps the chunk concurrency to at
// least 1 and the seam gap to at least 0.5 s.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig;
    int encoderHiddenSize = 1024;
    int parallelChunkConcurrency = 4;
    bool streamingEnabled = true;
    std::int64_t streamingThreshold = 480000;
    std::optional<bool> melChunkContextOverride;
    bool dualDecodeArbitration = false;
    bool seamGapRepair = true;
    double seamGapRepairMinGapSeconds = 0.5;
    bool seamTimingRealignment = true;

    [[nodiscard]] static ASRConfig make(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize,
                                        int parallelChunkConcurrency, bool streamingEnabled,
                                        std::int64_t streamingThreshold, std::optional<bool> melChunkContextOverride,
                                        bool dualDecodeArbitration, bool seamGapRepair,
                                        double seamGapRepairMinGapSeconds, bool seamTimingRealignment);
    [[nodiscard]] static const ASRConfig& defaultConfig();

    // The override when set, else true.
    [[nodiscard]] bool melChunkContext() const { return melChunkContextOverride.value_or(true); }
    // The same configuration with blank id 1024 (rebuilt through `make`, so the clamps apply again).
    [[nodiscard]] ASRConfig withBlankId1024() const;
    // Rebuilt through `make` with another blank id or hidden size.
    [[nodiscard]] ASRConfig withBlankId(std::int64_t blankId) const;
    [[nodiscard]] ASRConfig withEncoderHiddenSize(int hiddenSize) const;

    friend bool operator==(const ASRConfig&, const ASRConfig&) = default;
};

namespace ASRConstants {
inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr double highWERThreshold = 0.15;
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
inline constexpr std::string_view sentencePieceUnknownToken = "<unk>";
inline constexpr std::int64_t punctuationTokens[] = {7883, 7956, 8020};
[[nodiscard]] const std::set<std::string, std::less<>>& sentenceFinalPunctuation();

// ceil(samples / 1280); aborts when the result does not fit 64 bits.
[[nodiscard]] std::int64_t calculateEncoderFrames(std::int64_t samples);
// rate * 0.3, truncated.
[[nodiscard]] std::int64_t minimumRequiredSamples(int sampleRate);
// Ids whose piece, less one leading marker or space, is sentence-final punctuation.
[[nodiscard]] std::set<std::int64_t> punctuationTokenIds(const Vocabulary& vocabulary);
}  // namespace ASRConstants

// Samples per encoder frame as the 64-bit count that sample arithmetic uses.
inline constexpr std::int64_t kFrameSamples = ASRConstants::samplesPerEncoderFrame;

}  // namespace tessary::brenvale
