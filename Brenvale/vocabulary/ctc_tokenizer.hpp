#pragma once

#include "Brenvale/vocabulary/bpe_tokenizer.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// Why the CTC tokenizer did not load.
struct CtcTokenizerError {
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
    Kind kind = Kind::tokenizerNotFound;
    std::filesystem::path directory;  // tokenizerNotFound, missingFile
    std::string fileName;             // missingFile
    std::string underlying;           // initializationFailed: the underlying error's description

    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const CtcTokenizerError&, const CtcTokenizerError&) = default;
};

// The token ids of words and terms in the CTC models' subword vocabulary, with and without a leading
// word-boundary mark. Immutable once loaded; shared freely between threads.
class CtcTokenizer {
public:
    using LoadResult = std::expected<std::shared_ptr<const CtcTokenizer>, CtcTokenizerError>;
    // From the 110M CTC model's cache folder in the models folder; `applicationSupportNotFound` without a
    // per-user models folder.
    [[nodiscard]] static LoadResult load();
    // From "tokenizer.json" in a model folder.
    [[nodiscard]] static LoadResult load(const std::filesystem::path& directory);

    // With a leading word-boundary mark: as a word that starts after a space.
    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text) const;
    [[nodiscard]] std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;
    // Both forms, the marked one first; one list when they are equal.
    [[nodiscard]] std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

    [[nodiscard]] const BpeTokenizer& bpeTokenizer() const { return *m_bpeTokenizer; }

private:
    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpe) : m_bpeTokenizer(std::move(bpe)) {}
    std::shared_ptr<const BpeTokenizer> m_bpeTokenizer;
};

}  // namespace tessary::brenvale
