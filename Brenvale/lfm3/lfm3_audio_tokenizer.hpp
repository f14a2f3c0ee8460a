#pragma once

// The byte-level BPE tokenizer of the audio language model, read from the pack's "assets/tokenizer.json".

#include "Brenvale/lfm3/lfm3_audio_error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessary::brenvale {

// Not safe for concurrent use: encoding fills the piece cache.
class LFM3AudioTokenizer {
public:
    // The pre-tokenizer pattern used when the file names none.
    static constexpr std::string_view kDefaultPattern =
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";
    static constexpr std::size_t kCacheLimit = 50'000;

    // Reads the file: a read failure (`fileFailed`) and JSON that does not parse (`decodingFailed`) unchanged;
    // no `model` object or a `model.vocab` with other than integer values is `invalidModel` "<file name> is
    // not a BPE tokenizer.json"; a pattern that does not compile is `expressionFailed`.
    [[nodiscard]] static LFM3Result<std::unique_ptr<LFM3AudioTokenizer>> load(const std::filesystem::path& path);
    ~LFM3AudioTokenizer();
    LFM3AudioTokenizer(const LFM3AudioTokenizer&) = delete;
    LFM3AudioTokenizer& operator=(const LFM3AudioTokenizer&) = delete;

    // Text to ids: added tokens found by exact search, the text between them pre-tokenized and merged. Never
    // fails: a symbol missing from the vocabulary after merging becomes id 0.
    [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text);
    // Ids to text; unknown ids are skipped, characters outside the byte alphabet dropped and broken UTF-8
    // becomes U+FFFD. With `skipSpecial` the special added tokens are left out.
    [[nodiscard]] std::string decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const;

    [[nodiscard]] std::size_t cachedPieces() const { return m_cache.size(); }
    [[nodiscard]] const std::set<std::int32_t>& specialIds() const { return m_specialIds; }
    // The merge rank of "left right", or -1.
    [[nodiscard]] std::int64_t mergeRank(std::string_view key) const;

    struct AddedToken {
        std::string content;
        std::int32_t id = 0;
    };

private:
    LFM3AudioTokenizer();
    void encodeOrdinary(std::string_view text, std::vector<std::int32_t>& ids);
    [[nodiscard]] std::vector<std::int32_t> merge(const std::string& mapped) const;

    std::unordered_map<std::string, std::int32_t> m_vocab;
    std::unordered_map<std::int32_t, std::string> m_idToToken;
    std::unordered_map<std::string, std::int64_t> m_ranks;
    std::vector<AddedToken> m_added;
    std::set<std::int32_t> m_addedIds;
    std::set<std::int32_t> m_specialIds;
    struct Expression;
    std::unique_ptr<Expression> m_regex;
    std::array<std::string, 256> m_byteToChar;  // UTF-8 text of each byte's alphabet character
    std::unordered_map<char32_t, std::uint8_t> m_charToByte;
    bool m_ignoreMerges = false;
    std::unordered_map<std::string, std::vector<std::int32_t>> m_cache;
};

}  // namespace tessary::brenvale
