/*
 * Reads a vocabulary file into a map from id to piece, telling apart a file that cannot be read,
 * text that is not JSON and JSON of the wrong form. A failure returns no partial map.
 */
#include "Brenvale/offline/offline_vocabulary.hpp"

#include "Brenvale/asr/tokenizer.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "platform/json/json_value.hpp"

namespace tessary::brenvale {

std::expected<std::map<std::int64_t, std::string>, VocabularyReadError> readVocabularyFile(
    const std::filesystem::path& file, bool objectOnly) {
    auto text = read_text_file(file);
    if (!text) return std::unexpected(VocabularyReadError{VocabularyReadError::Kind::fileFailed, text.error()});
    const auto parsed = platform::parse_json(*text);
    const VocabularyReadError wrongForm{VocabularyReadError::Kind::wrongForm, {}};
    if (!parsed)
        return std::unexpected(VocabularyReadError{VocabularyReadError::Kind::notJson, parsed.error().message});
    std::map<std::int64_t, std::string> vocabulary;
    if (parsed->is_array() && !objectOnly) {
        std::int64_t id = 0;
        for (const auto& piece : parsed->as_array()) {
            if (!piece.is_string()) return std::unexpected(wrongForm);
            vocabulary.emplace(id++, piece.as_string());
        }
        return vocabulary;
    }
    if (!parsed->is_object()) return std::unexpected(wrongForm);
    // Values are checked before keys are looked at, so a non-string piece fails the file even
    // under a key that would be skipped.
    for (const auto& [key, piece] : parsed->as_object())
        if (!piece.is_string()) return std::unexpected(wrongForm);
    for (const auto& [key, piece] : parsed->as_object())
        if (const auto id = parse_decimal_id(key)) vocabulary.insert_or_assign(*id, piece.as_string());
    return vocabulary;
}

}  // namespace tessary::brenvale
