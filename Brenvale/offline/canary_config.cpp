/*
 * Turns the language, precision and pause settings a caller picks into what the Canary models run
 * with: prompt tokens, model names, compute units and a segmentation preset. One table indexed by
 * the enum's value serves the code and token lookups, and the reverse lookup walks the same table,
 * so the two directions agree. makePrompt fills its language slots from it.
 */
#include "Brenvale/offline/canary_config.hpp"

#include <limits>

namespace tessary::brenvale {
namespace {

// A row does not name its enumerator: position is the only link, so a language added to the enum
// needs its row at the same place.
struct CanaryLanguageRow {
    std::string_view code;
    std::int32_t token;
};

// In `CanaryLanguage` order.
constexpr std::array<CanaryLanguageRow, 25> kCanaryLanguages{
    {{"bg", 46},  {"hr", 58},  {"cs", 59},  {"da", 60},  {"nl", 62},  {"en", 64},  {"et", 66},
     {"fi", 70},  {"fr", 71},  {"de", 78},  {"el", 79},  {"hu", 89},  {"it", 99},  {"lv", 117},
     {"lt", 120}, {"mt", 127}, {"pl", 150}, {"pt", 151}, {"ro", 154}, {"ru", 157}, {"sk", 167},
     {"sl", 168}, {"es", 171}, {"sv", 175}, {"uk", 192}}};

}  // namespace

namespace CanaryLanguages {

const std::array<CanaryLanguage, 25>& allCases() {
    static const std::array<CanaryLanguage, 25> cases = [] {
        std::array<CanaryLanguage, 25> all{};
        // Needs enumerators numbered from 0 without gaps; index 5, for example, is `english`,
        // whose row is "en", 64.
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<CanaryLanguage>(i);
        return all;
    }();
    return cases;
}

std::string_view rawValue(CanaryLanguage language) { return kCanaryLanguages[static_cast<std::size_t>(language)].code; }
std::int32_t tokenId(CanaryLanguage language) { return kCanaryLanguages[static_cast<std::size_t>(language)].token; }

// The match is exact: "en" is found, while "EN" and "en-US" give nullopt.
std::optional<CanaryLanguage> fromRawValue(std::string_view code) {
    for (CanaryLanguage language : allCases())
        if (rawValue(language) == code) return language;
    return std::nullopt;
}

}  // namespace CanaryLanguages

namespace CanaryConfig {

AsrResult<std::vector<std::int32_t>> makePrompt(CanaryLanguage source, CanaryLanguage target, bool pnc) {
    // German to German, German to English and English to French pass; German to French meets all
    // three conditions and is refused.
    if (target != CanaryLanguage::english && source != CanaryLanguage::english && source != target)
        return std::unexpected(
            ASRError::processingFailed("canary-1b-v2 only supports translation to or from English; " +
                                       std::string(CanaryLanguages::rawValue(source)) + "\u2192" +
                                       std::string(CanaryLanguages::rawValue(target)) + " is not a trained task"));
    // Indices 4 and 5 hold source and target. English to English with `pnc` gives exactly
    // `promptEnTranscribePnc`; without it only index 6 changes, from 5 to 6.
    return std::vector<std::int32_t>{
        16053, 7, 4, 16, CanaryLanguages::tokenId(source), CanaryLanguages::tokenId(target), pnc ? 5 : 6, 9, 11, 13};
}

VadSegmentationConfig vadSegmentation(double minSilence) {
    VadSegmentationConfig config;
    config.minSpeechDuration = 0.15;
    config.minSilenceDuration = minSilence;
    // Speech is not cut by length here; the manager splits a stretch beyond its window into
    // overlapping ones.
    config.maxSpeechDuration = std::numeric_limits<double>::infinity();
    config.speechPadding = 0.1;
    config.silenceThresholdForSplit = 0.3f;
    config.negativeThreshold = std::nullopt;
    config.negativeThresholdOffset = 0.15f;
    config.minSilenceAtMaxSpeech = 0.098;
    config.useMaxPossibleSilenceAtMaxSpeech = true;
    return config;
}

}  // namespace CanaryConfig

namespace CanaryPrecisions {

std::string_view encoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return "EncoderInt4";
    case CanaryPrecision::fp16: return "Encoder";
    case CanaryPrecision::int8: return "EncoderInt8";
    }
    return "Encoder";
}

std::string_view decoderName(CanaryPrecision precision) {
    switch (precision) {
    case CanaryPrecision::int4: return "DecoderInt4";
    case CanaryPrecision::fp16: return "Decoder";
    case CanaryPrecision::int8: return "DecoderInt8";
    }
    return "Decoder";
}

model_runtime::ComputeUnits computeUnits(CanaryPrecision precision) {
    return precision == CanaryPrecision::int8 ? model_runtime::ComputeUnits::cpu_only
                                              : model_runtime::ComputeUnits::cpu_and_neural_engine;
}

}  // namespace CanaryPrecisions
}  // namespace tessary::brenvale
