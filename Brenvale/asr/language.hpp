#pragma once

#include "Brenvale/asr/asr_config.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// Writing systems a language hint keeps the output in.
enum class Script { latin, cyrillic, greek };

// Language hints, by their ISO 639-1 codes.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek,
};
inline constexpr int kLanguageCount = 28;

// "en", "es", … (lower case).
[[nodiscard]] std::string_view rawValue(Language language);
// The language of a code, compared exactly.
[[nodiscard]] std::optional<Language> language_from_raw_value(std::string_view code);
[[nodiscard]] Script script(Language language);
[[nodiscard]] const std::array<Language, kLanguageCount>& all_languages();

// Whether any code point of the UTF-8 text lies outside the script's ranges (false for empty text).
[[nodiscard]] bool hasForeignCharacter(Script script, std::string_view text);

namespace TokenLanguageFilter {
// The best top-K candidate whose piece (markers removed) is empty or of the script, with its softmax
// probability over all the candidates' logits; nothing when none qualifies.
[[nodiscard]] std::optional<std::pair<std::int64_t, float>> selectScriptCandidate(const std::vector<std::int64_t>& ids,
                                                                                  const std::vector<float>& logits,
                                                                                  const Vocabulary& vocabulary,
                                                                                  Script script);
}  // namespace TokenLanguageFilter

}  // namespace tessary::brenvale
