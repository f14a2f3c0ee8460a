#pragma once

#include "Brenvale/vocabulary/ctc_models.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessary::brenvale {

// One term of a custom vocabulary: its canonical text and optional weight, aliases, token ids and similarity
// threshold. `minSimilarity` is always within 0...1 and `textLowercased` is `text` lower-cased: every
// construction keeps both true.
struct CustomVocabularyTerm {
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> tokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    std::string text;
    std::optional<float> weight;
    std::optional<std::vector<std::string>> aliases;
    std::optional<std::vector<std::int64_t>> tokenIds;
    std::optional<std::vector<std::int64_t>> ctcTokenIds;
    std::optional<float> minSimilarity;
    std::string textLowercased;
    friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;
};

// Why a vocabulary file did not load: the file could not be read, is too large (64 MiB at most), is not
// UTF-8 (line format), or is no JSON vocabulary (JSON format). `message` says what and where.
struct CustomVocabularyError {
    enum class Kind { readFailed, tooLarge, invalidUTF8, decodingFailed };
    Kind kind = Kind::readFailed;
    std::string message;
    friend bool operator==(const CustomVocabularyError&, const CustomVocabularyError&) = default;
};

struct VocabularyWithCtcModels;
// The first error of the combined loader's steps: the models, the vocabulary file, the tokenizer.
using VocabularyWithCtcModelsError = std::variant<AsrModelsError, CustomVocabularyError, CtcTokenizerError>;

// A loaded vocabulary: cleaned terms and the thresholds matching uses. An immutable value.
class CustomVocabularyContext {
public:
    using LoadResult = std::expected<CustomVocabularyContext, CustomVocabularyError>;

    explicit CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha = 0.5F,
                                     float minCtcScore = -12.0F, float minSimilarity = 0.52F,
                                     float minCombinedConfidence = 0.54F, std::int64_t minTermLength = 3);

    // The JSON format: {"terms": [{"text": ..}, ..], "alpha": .., ..}; terms cleaned, warnings logged.
    [[nodiscard]] static LoadResult load(const std::filesystem::path& file);
    // The line format: "Term" or "Term: alias, alias" per line, "#" comments; weight 10 each.
    [[nodiscard]] static LoadResult loadFromSimpleFormat(const std::filesystem::path& file);
    // JSON when the first byte past blanks is "{", else the line format.
    [[nodiscard]] static LoadResult loadVocabularyFile(const std::filesystem::path& file);
    // The variant's CTC models through the model hub (into its cache folder), the vocabulary file at `path` and
    // the tokenizer of that folder, the terms given their CTC token ids as `withCtcTokens` does. A repository
    // whose pin is unrecorded is refused before anything is read.
    [[nodiscard]] static std::expected<VocabularyWithCtcModels, VocabularyWithCtcModelsError> loadWithCtcTokens(
        const std::string& path, CtcModelVariant ctcVariant);

    // The context with every term's CTC token ids from the tokenizer (word-boundary form); terms without ids
    // are dropped and no term keeps file-supplied `tokenIds`.
    [[nodiscard]] CustomVocabularyContext withCtcTokens(const CtcTokenizer& tokenizer) const;

    [[nodiscard]] const std::vector<CustomVocabularyTerm>& terms() const { return m_terms; }
    [[nodiscard]] float alpha() const { return m_alpha; }
    [[nodiscard]] float minCtcScore() const { return m_minCtcScore; }
    [[nodiscard]] float minSimilarity() const { return m_minSimilarity; }
    [[nodiscard]] float minCombinedConfidence() const { return m_minCombinedConfidence; }
    [[nodiscard]] std::int64_t minTermLength() const { return m_minTermLength; }
    friend bool operator==(const CustomVocabularyContext&, const CustomVocabularyContext&) = default;

private:
    std::vector<CustomVocabularyTerm> m_terms;
    float m_alpha;
    float m_minCtcScore;
    float m_minSimilarity;
    float m_minCombinedConfidence;
    std::int64_t m_minTermLength;
};

struct VocabularyWithCtcModels {
    CustomVocabularyContext vocab;
    std::shared_ptr<const CtcModels> models;
};

// The cleaned text of a term and the warnings about it, in order of the checks: control characters (white
// space other than the plain space dropped then), diacritics, numbers, unusual characters.
[[nodiscard]] std::pair<std::string, std::vector<std::string>> sanitizeTerm(std::string_view text);

// The top level of the JSON vocabulary file, as written (terms not yet cleaned).
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<std::int64_t> minTermLength;
    friend bool operator==(const CustomVocabularyConfig&, const CustomVocabularyConfig&) = default;
};

// The file's JSON object: "terms" always, every other key only when it has a value.
[[nodiscard]] std::string encodeConfig(const CustomVocabularyConfig& config);
// From the file's JSON text: "terms" and each term's "text" required; absent or null values give none; other
// keys are ignored; a value of the wrong type fails.
[[nodiscard]] std::expected<CustomVocabularyConfig, CustomVocabularyError> decodeConfig(std::string_view json);

// A term as its JSON object; keys only for the values it has.
[[nodiscard]] std::string encodeTerm(const CustomVocabularyTerm& term);
// A term from its JSON object text.
[[nodiscard]] std::expected<CustomVocabularyTerm, CustomVocabularyError> decodeTerm(std::string_view json);

}  // namespace tessary::brenvale
