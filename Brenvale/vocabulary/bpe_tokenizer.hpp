#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessary::brenvale {

// Why a byte-pair-encoding tokenizer did not load. The first four kinds are the tokenizer's own; a file that
// cannot be read or is no JSON comes as `readFailed` or `parseFailed` with the reader's own description.
struct BpeTokenizerError {
    enum class Kind { fileNotFound, invalidJSON, missingField, unsupportedTokenizerType, readFailed, parseFailed };
    Kind kind = Kind::fileNotFound;
    std::string payload;  // the file's path, the JSON problem, the dotted field, the model type, or the description

    [[nodiscard]] std::string errorDescription() const;
    friend bool operator==(const BpeTokenizerError&, const BpeTokenizerError&) = default;
};

// A string hash that also takes views, so lookups need no copy of the key.
struct StringHash {
    using is_transparent = void;
    [[nodiscard]] std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Turns text into the subword token ids of a CTC model from the byte-pair-encoding part of its "tokenizer.json":
// vocabulary, merge list and added tokens. Immutable once loaded; shared freely between threads.
class BpeTokenizer {
public:
    // Reads "tokenizer.json" in the model folder.
    [[nodiscard]] static std::expected<std::shared_ptr<const BpeTokenizer>, BpeTokenizerError> load(
        const std::filesystem::path& directory);

    // The ids of the text: lower-cased (root locale), NFKC, spaces as word-boundary marks (one more in front when
    // `prependWordBoundary`), cut into user-perceived characters and merged by the merge list. `addSpecialTokens`
    // adds nothing: this model has no special tokens at either end.
    [[nodiscard]] std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens,
                                                   bool prependWordBoundary) const;

    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& merges() const { return m_merges; }
    [[nodiscard]] std::size_t vocabularySize() const { return m_vocab.size(); }
    [[nodiscard]] std::size_t addedTokenCount() const { return m_addedTokens.size(); }

    // The merge priority of a pair: the position of its first entry in the merge list; -1 without one.
    [[nodiscard]] std::int64_t priority(std::string_view left, std::string_view right) const;

private:
    using Table = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;
    [[nodiscard]] std::int64_t idOf(std::string_view symbol) const;

    // Pairs of pieces hashed and compared as views, so a lookup builds no key.
    using PieceView = std::pair<std::string_view, std::string_view>;
    struct PairHash {
        using is_transparent = void;
        [[nodiscard]] std::size_t operator()(PieceView pair) const {
            const std::size_t left = std::hash<std::string_view>{}(pair.first);
            return left ^
                   (std::hash<std::string_view>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (left << 6) + (left >> 2));
        }
        [[nodiscard]] std::size_t operator()(const std::pair<std::string, std::string>& pair) const {
            return (*this)(PieceView(pair.first, pair.second));
        }
    };
    struct PairEqual {
        using is_transparent = void;
        [[nodiscard]] bool operator()(PieceView a, PieceView b) const { return a == b; }
    };

    Table m_vocab;
    std::vector<std::pair<std::string, std::string>> m_merges;
    Table m_addedTokens;
    // Pair to its first position in the merge list.
    std::unordered_map<std::pair<std::string, std::string>, std::int64_t, PairHash, PairEqual> m_ranks;
};

}  // namespace tessary::brenvale
