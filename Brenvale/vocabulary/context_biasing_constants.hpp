#pragma once

// Every fixed threshold, weight and identifier of context biasing, the rule that picks the rescorer's
// similarity threshold and weight from the vocabulary's size, and the five defaults the environment may
// override ("QUILM_…", read afresh on every access).

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessary::brenvale {

// The rescorer's similarity threshold and context-biasing weight for a vocabulary of some size.
class VocabSizeConfig {
public:
    VocabSizeConfig(float minSimilarity, float cbw) : m_minSimilarity(minSimilarity), m_cbw(cbw) {}
    [[nodiscard]] float minSimilarity() const { return m_minSimilarity; }
    [[nodiscard]] float cbw() const { return m_cbw; }

private:
    float m_minSimilarity;
    float m_cbw;
};

namespace ContextBiasingConstants {

inline constexpr std::int64_t wildcardTokenId = -1;
inline constexpr std::int64_t defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0F;
inline constexpr float defaultMinVocabCtcScore = -12.0F;
inline constexpr float ctcTemperature = 1.0F;
inline constexpr float blankBias = 0.0F;
inline constexpr float minSimilarityFloor = 0.5F;
inline constexpr float defaultMinSimilarity = 0.52F;
inline constexpr float defaultMinCombinedConfidence = 0.54F;
inline constexpr float lengthRatioThreshold = 0.75F;
inline constexpr float shortWordSimilarity = 0.8F;
inline constexpr float stopwordSpanSimilarity = 0.85F;
inline constexpr float confidentWordMinConfidence = 0.99F;
inline constexpr float closeSpellingSimilarity = 0.8F;
inline constexpr float defaultCbw = 3.0F;
inline constexpr float defaultAlpha = 0.5F;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr std::int64_t largeVocabThreshold = 10;
inline constexpr std::int64_t extraLargeVocabThreshold = 100;
inline constexpr std::int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0F;
inline constexpr std::int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr std::int64_t shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr std::int64_t bkTreeMaxDistance = 3;

// 0.5 up to 10 terms, 0.55 up to 100, 0.6 beyond; the weight is 4.5 for every size.
[[nodiscard]] VocabSizeConfig rescorerConfig(std::int64_t forVocabSize);

// "QUILM_CBW_TAPER_PIVOT" (1), "QUILM_CBW_TAPER_EXP" (2.0), "QUILM_SPOTTER_MIN_SIM" (0.0),
// "QUILM_SPOTTER_MIN_SIM_MULTI" (0.0) and "QUILM_SPOTTER_RESCUE" (true), each read from the environment now.
[[nodiscard]] std::int64_t defaultShortTermCbwTaperPivot();
[[nodiscard]] float defaultShortTermCbwTaperExponent();
[[nodiscard]] float defaultSpotterRescueMinSimilarity();
[[nodiscard]] float defaultSpotterRescueMultiWordMinSimilarity();
[[nodiscard]] bool defaultSpotterRescueEnabled();

// The parsers of those values: nothing where a value is invalid (the Bool one: neither a true nor a false word).
[[nodiscard]] std::optional<std::int64_t> parseIntSetting(std::string_view value);
[[nodiscard]] std::optional<float> parseFloatSetting(std::string_view value);
[[nodiscard]] std::optional<bool> parseBoolSetting(std::string_view value);

}  // namespace ContextBiasingConstants
}  // namespace tessary::brenvale
