/*
 * Supplies the recognition settings and a few values derived from audio lengths and the
 * vocabulary. Changed copies are rebuilt through make, which holds the clamps, while the defaults
 * are function-local statics built on first use and handed out by reference.
 */
#include "Brenvale/asr/asr_config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tessary::brenvale {

const TdtConfig& TdtConfig::defaultConfig() {
    static const TdtConfig config;
    return config;
}

ASRConfig ASRConfig::make(int sampleRate, TdtConfig tdtConfig, int encoderHiddenSize, int parallelChunkConcurrency,
                          bool streamingEnabled, std::int64_t streamingThreshold,
                          std::optional<bool> melChunkContextOverride, bool dualDecodeArbitration, bool seamGapRepair,
                          double seamGapRepairMinGapSeconds, bool seamTimingRealignment) {
    ASRConfig config;
    config.sampleRate = sampleRate;
    config.tdtConfig = std::move(tdtConfig);
    config.encoderHiddenSize = encoderHiddenSize;
    // Zero or a negative number becomes 1.
    config.parallelChunkConcurrency = std::max(1, parallelChunkConcurrency);
    config.streamingEnabled = streamingEnabled;
    config.streamingThreshold = streamingThreshold;
    config.melChunkContextOverride = melChunkContextOverride;
    config.dualDecodeArbitration = dualDecodeArbitration;
    config.seamGapRepair = seamGapRepair;
    // A gap of 0.2 s becomes 0.5 s; 0.8 s stays.
    config.seamGapRepairMinGapSeconds = std::max(seamGapRepairMinGapSeconds, 0.5);
    config.seamTimingRealignment = seamTimingRealignment;
    return config;
}

const ASRConfig& ASRConfig::defaultConfig() {
    // Built from the member initializers without make; the defaults 4 and 0.5 already meet its
    // clamps.
    static const ASRConfig config;
    return config;
}

ASRConfig ASRConfig::withBlankId(std::int64_t blankId) const {
    TdtConfig tdt = tdtConfig;
    tdt.blankId = blankId;
    return make(sampleRate, std::move(tdt), encoderHiddenSize, parallelChunkConcurrency, streamingEnabled,
                streamingThreshold, melChunkContextOverride, dualDecodeArbitration, seamGapRepair,
                seamGapRepairMinGapSeconds, seamTimingRealignment);
}

ASRConfig ASRConfig::withBlankId1024() const {
    // A matching id returns a plain copy and skips make.
    if (tdtConfig.blankId == 1024) return *this;
    return withBlankId(1024);
}

ASRConfig ASRConfig::withEncoderHiddenSize(int hiddenSize) const {
    return make(sampleRate, tdtConfig, hiddenSize, parallelChunkConcurrency, streamingEnabled, streamingThreshold,
                melChunkContextOverride, dualDecodeArbitration, seamGapRepair, seamGapRepairMinGapSeconds,
                seamTimingRealignment);
}

namespace ASRConstants {

// The transparent comparator lets punctuationTokenIds look up a string_view without building a
// string.
const std::set<std::string, std::less<>>& sentenceFinalPunctuation() {
    static const std::set<std::string, std::less<>> marks{".", "?", "!", "\u3002", "\uFF1F", "\uFF01"};
    return marks;
}

std::int64_t calculateEncoderFrames(std::int64_t samples) {
    // 1280 samples give 1 frame, 1281 give 2 and 0 gives 0.
    const double frames = std::ceil(static_cast<double>(samples) / 1280.0);
    // Converting an out-of-range double to an integer is undefined, so the check stands before the
    // cast; the negated form also catches NaN.
    if (!(frames < 9.2233720368547758e18) || frames < -9.2233720368547758e18) std::abort();
    return static_cast<std::int64_t>(frames);
}

// At 16000 Hz this is 4800 samples.
std::int64_t minimumRequiredSamples(int sampleRate) { return static_cast<std::int64_t>(sampleRate * 0.3); }

std::set<std::int64_t> punctuationTokenIds(const Vocabulary& vocabulary) {
    std::set<std::int64_t> ids;
    for (const auto& [id, piece] : vocabulary) {
        std::string_view rest = piece;
        // One prefix at most is removed, and the whole remainder must equal a mark, so a piece of
        // two full stops does not count.
        if (rest.starts_with(sentencePieceWordBoundary))
            rest.remove_prefix(sentencePieceWordBoundary.size());
        else if (rest.starts_with(' '))
            rest.remove_prefix(1);
        if (sentenceFinalPunctuation().contains(rest)) ids.insert(id);
    }
    return ids;
}

}  // namespace ASRConstants
}  // namespace tessary::brenvale
