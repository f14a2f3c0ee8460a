#pragma once

// The vocabulary rescorer's set-up: its configuration with the adaptive context-biasing weight, the rescorer
// value and its creation, and the text helpers every rescoring pass shares.

#include "Brenvale/asr/vocabulary_boosting.hpp"
#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/bk_tree.hpp"
#include "Brenvale/vocabulary/ctc_keyword_spotter.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"
#include "Brenvale/vocabulary/custom_vocabulary.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale::VocabularyRescorer {

struct Config {
    bool useAdaptiveThresholds = true;
    std::int64_t referenceTokenCount = 3;
    std::int64_t shortTermCbwTaperPivot = 1;
    float shortTermCbwTaperExponent = 2.0F;
    float spotterRescueMinSimilarity = 0.0F;
    float spotterRescueMultiWordMinSimilarity = 0.0F;
    bool spotterRescueEnabled = true;
    bool confidentWordBiasGate = true;

    // The default, read once from the environment on first use (later changes do not reach it).
    [[nodiscard]] static const Config& defaultConfig();
    // The weight for a term of `tokenCount` tokens: tapered below the pivot (from 2 on), grown logarithmically
    // above the reference count, else the base.
    [[nodiscard]] float adaptiveCbw(float baseCbw, std::int64_t tokenCount) const;
    friend bool operator==(const Config&, const Config&) = default;
};

// A term as the forms dictionary knows it: its text as written and its own aliases.
struct TermFormKey {
    std::string text;
    std::vector<std::string> aliases;
    friend auto operator<=>(const TermFormKey&, const TermFormKey&) = default;
};

struct NormalizedForm {
    std::string normalized;
    std::int64_t wordCount = 0;
    std::optional<std::string> matchedAlias;
    friend bool operator==(const NormalizedForm&, const NormalizedForm&) = default;
};

using NormalizedTermForms = std::map<TermFormKey, std::vector<NormalizedForm>>;

// Lower-cased; letters, marks, digits, apostrophes and hyphens kept; runs of spaces, tabs and line feeds as one
// space (none leading); everything else dropped; trimmed.
[[nodiscard]] std::string normalizeText(std::string_view text);
// The distinct non-empty normalisations of the text and then each alias, the earlier winning.
[[nodiscard]] std::vector<NormalizedForm> normalizedForms(std::string_view text,
                                                          const std::vector<std::string>& aliases);
// Every term's forms; terms that differ only in letter case share each other's aliases.
[[nodiscard]] NormalizedTermForms buildNormalizedTermForms(const std::vector<CustomVocabularyTerm>& terms);
// 1 − edit distance ÷ the longer length, over lower-cased user-perceived characters; 1 for two empty texts.
[[nodiscard]] float stringSimilarity(std::string_view a, std::string_view b);

// The rescorer: spotter, vocabulary, tokenizer, every term's normalised forms and the configuration. Immutable
// once created; shared freely.
struct Rescorer {
    AppLogger logger{"VocabularyRescorer"};
    CtcKeywordSpotter spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;
    bool debugMode = false;
    NormalizedTermForms normalizedTermForms;
    std::set<std::string, std::less<>> vocabularyNormalizedSet;
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    std::int64_t bkTreeMaxDistance = 3;
    Config config;

    // Loads the tokenizer from the folder (the small CTC model's cache folder when none is given) and builds
    // the forms; the tokenizer's errors come back unchanged.
    [[nodiscard]] static std::expected<Rescorer, CtcTokenizerError> create(
        CtcKeywordSpotter spotter, CustomVocabularyContext vocabulary, Config config,
        const std::optional<std::filesystem::path>& ctcModelDirectory);
};

}  // namespace tessary::brenvale::VocabularyRescorer
