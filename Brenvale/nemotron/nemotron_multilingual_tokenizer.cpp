/*
 * Turns token ids into text by joining vocabulary pieces, while ids listed as language tags are
 * diverted to set the language. Loading wraps the plain Tokenizer and is the step that can fail;
 * decoding and tag lookup then only read the two members. A tag is recognized by its id and not by
 * its spelling, so a piece like "<de>" outside the set would stay in the text.
 */
#include "Brenvale/nemotron/nemotron_multilingual_tokenizer.hpp"

#include "Brenvale/asr/asr_result.hpp"
#include "Brenvale/asr/token_timings.hpp"

namespace tessary::brenvale {

AsrResult<NemotronMultilingualTokenizer> NemotronMultilingualTokenizer::load(const std::filesystem::path& vocabPath,
                                                                             std::set<std::int64_t> langTagTokenIds) {
    auto base = Tokenizer::load(vocabPath);
    if (!base) return std::unexpected(ASRError::processingFailed(base.error()));
    return NemotronMultilingualTokenizer(std::move(*base), std::move(langTagTokenIds));
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(const std::vector<std::int64_t>& ids) const {
    NemotronMultilingualDecoded decoded;
    std::string joined;
    for (const std::int64_t id : ids) {
        const std::optional<std::string> piece = m_base.piece(id);
        if (m_langTagTokenIds.contains(id)) {
            // A tag without a piece leaves the language open for a later one.
            if (!decoded.detectedLanguage && piece) decoded.detectedLanguage = stripAngleBrackets(*piece);
            // Skipped even when the language is already set, so later tags never reach the text.
            continue;
        }
        if (piece) joined += *piece;
    }
    // Markers become spaces after joining, and the ends are trimmed first, so the loop below only
    // meets inner runs.
    const std::string trimmed = trim_blanks(with_spaces(std::move(joined)));
    // Two markers in a row (or a marker after a space piece) leave a run of spaces: one is kept.
    for (const char c : trimmed)
        if (c != ' ' || !decoded.text.ends_with(' ')) decoded.text += c;
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string tag = "<" + std::string(language) + ">";
    // The set is walked in ascending order, so the lowest id wins if two tags share a piece.
    for (const std::int64_t id : m_langTagTokenIds)
        if (m_base.piece(id) == tag) return id;
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view text) {
    if (text.size() >= 2 && text.starts_with('<') && text.ends_with('>'))
        return std::string(text.substr(1, text.size() - 2));
    return std::string(text);
}

}  // namespace tessary::brenvale
