#pragma once

#include "Brenvale/asr/asr_error.hpp"
#include "Brenvale/asr/tokenizer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The text of a multilingual token sequence and the language of its first language tag.
struct NemotronMultilingualDecoded {
    std::string text;
    std::optional<std::string> detectedLanguage;
    friend bool operator==(const NemotronMultilingualDecoded&, const NemotronMultilingualDecoded&) = default;
};

// Token ids of the multilingual model to text, with its language-tag tokens ("<en>") kept out of the text and
// the first of them reported as the language. Immutable once made; usable from any thread.
class NemotronMultilingualTokenizer {
public:
    // Reads the vocabulary file as `Tokenizer` does; fails with processingFailed and its reason.
    [[nodiscard]] static AsrResult<NemotronMultilingualTokenizer> load(const std::filesystem::path& vocabPath,
                                                                       std::set<std::int64_t> langTagTokenIds);
    NemotronMultilingualTokenizer(Tokenizer base, std::set<std::int64_t> langTagTokenIds)
        : m_base(std::move(base)), m_langTagTokenIds(std::move(langTagTokenIds)) {}

    // Tags out of the text (the first tag with a piece sets the language), known pieces joined, markers as
    // spaces, trimmed of spaces and tabs, runs of spaces as one. Never fails.
    [[nodiscard]] NemotronMultilingualDecoded decode(const std::vector<std::int64_t>& ids) const;
    // The piece of an id exactly as stored; nothing for an unknown id.
    [[nodiscard]] std::optional<std::string> rawToken(std::int64_t id) const { return m_base.rawToken(id); }
    // The tag id whose piece is exactly "<language>" (no case folding); nothing when no tag id carries it.
    [[nodiscard]] std::optional<std::int64_t> langTagTokenId(std::string_view language) const;
    // The text between a leading "<" and a trailing ">" (the text unchanged when it is not so bracketed).
    [[nodiscard]] static std::string stripAngleBrackets(std::string_view text);

    [[nodiscard]] const Tokenizer& base() const { return m_base; }
    [[nodiscard]] const std::set<std::int64_t>& langTagTokenIds() const { return m_langTagTokenIds; }

private:
    Tokenizer m_base;
    std::set<std::int64_t> m_langTagTokenIds;
};

}  // namespace tessary::brenvale
