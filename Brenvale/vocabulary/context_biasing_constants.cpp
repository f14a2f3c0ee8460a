#include "Brenvale/vocabulary/context_biasing_constants.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <locale.h>
#include <clocale>
#include <cstdlib>

#include <charconv>
#include <cmath>
#include <string>

namespace tessary::brenvale::ContextBiasingConstants {
namespace {

// The variable's value read by `parse`, or the default when it is not set or not valid.
template <class T> T setting(const char* name, std::optional<T> (*parse)(std::string_view), T fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fallback;
    return parse(value).value_or(fallback);
}

// A number setting, refused (with the reason in the log, and the default taken) when it reads as NaN or an
// infinity: a weight or a floor of no size would make every comparison of the rescorer come out one way.
float finiteSetting(const char* name, float fallback) {
    const float value = setting(name, parseFloatSetting, fallback);
    if (std::isfinite(value)) return value;
    static const AppLogger logger("ContextBiasing");
    logger.warning(std::string(name) + " holds " + std::getenv(name) + ", which is no finite number; " +
                   std::to_string(fallback) + " is used");
    return fallback;
}

// The C locale, whatever locale the process runs in, so a decimal point is always ".".
locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

VocabSizeConfig rescorerConfig(std::int64_t forVocabSize) {
    const float similarity = forVocabSize > extraLargeVocabThreshold ? 0.6F
                             : forVocabSize > largeVocabThreshold    ? 0.55F
                                                                     : 0.5F;
    return {similarity, 4.5F};
}

std::optional<std::int64_t> parseIntSetting(std::string_view value) {
    // An optional sign, then ASCII digits only (from_chars alone would take a "-" after a "+").
    std::string_view digits = value;
    const bool negative = digits.starts_with('-');
    if (negative || digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t parsed = 0;
    const std::string_view number = negative ? value : digits;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
    if (error != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return parsed;
}

std::optional<float> parseFloatSetting(std::string_view value) {
    if (value.empty() || std::string_view(" \t\n\v\f\r").find(value.front()) != std::string_view::npos)
        return std::nullopt;
    const std::string text(value);
    const locale_t locale = c_locale();
    if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
    char* end = nullptr;
    const float parsed = ::strtof_l(text.c_str(), &end, locale);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
}

std::optional<bool> parseBoolSetting(std::string_view value) {
    const std::string lowered = lower_root(value);
    for (std::string_view word : {"1", "true", "yes", "on"})
        if (lowered == word) return true;
    for (std::string_view word : {"0", "false", "no", "off"})
        if (lowered == word) return false;
    return std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() {
    return setting("QUILM_CBW_TAPER_PIVOT", parseIntSetting, std::int64_t{1});
}

float defaultShortTermCbwTaperExponent() { return finiteSetting("QUILM_CBW_TAPER_EXP", 2.0F); }

float defaultSpotterRescueMinSimilarity() { return finiteSetting("QUILM_SPOTTER_MIN_SIM", 0.0F); }

float defaultSpotterRescueMultiWordMinSimilarity() { return finiteSetting("QUILM_SPOTTER_MIN_SIM_MULTI", 0.0F); }

bool defaultSpotterRescueEnabled() { return setting("QUILM_SPOTTER_RESCUE", parseBoolSetting, true); }

}  // namespace tessary::brenvale::ContextBiasingConstants
