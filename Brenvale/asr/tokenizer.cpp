/*
 * Loads a JSON vocabulary into an id-to-piece map and turns token ids back into text. `load`
 * parses the whole file, checks each member and keeps those whose name is a decimal id. `decode`
 * and `piece` then only look ids up, and an id without an entry is tolerated by both.
 */
#include "Brenvale/asr/tokenizer.hpp"

#include "Brenvale/asr/token_timings.hpp"
#include "platform/json/json_document.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace tessary::brenvale {

// The whole text must be consumed: "007" and "+7" give 7, while "7a", "-" and 9223372036854775808,
// one past the 64-bit limit, give none.
std::optional<std::int64_t> parse_decimal_id(std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    else if (digits.starts_with('-') && digits.size() > 1 && digits[1] == '+')
        return std::nullopt;
    if (digits.empty() || (digits.front() == '-' && digits.size() == 1)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::expected<Tokenizer, std::string> Tokenizer::load(const std::filesystem::path& vocabPath) {
    std::ifstream file(vocabPath, std::ios::binary);
    if (!file) return std::unexpected("cannot read " + vocabPath.string());
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) return std::unexpected("cannot read " + vocabPath.string());
    const std::string text = std::move(bytes).str();
    auto document = platform::parse_json_document(text);
    if (!document) return std::unexpected(document.error().message);
    simdjson::dom::object object;
    if (document->get(object) != simdjson::SUCCESS)
        return std::unexpected(vocabPath.string() + ": the vocabulary is not a JSON object");
    Tokenizer tokenizer;
    // File order: a later name of the same id replaces an earlier one.
    for (const auto field : object) {
        // Checked before the name is parsed, so a non-string value fails the load even under a
        // name that is not an id.
        std::string_view piece;
        if (field.value.get(piece) != simdjson::SUCCESS)
            return std::unexpected(vocabPath.string() + ": the piece of \"" + std::string(field.key) +
                                   "\" is not a string");
        // `piece` is a view into the parsed document, so it is copied into the map, which outlives
        // that document.
        if (const auto id = parse_decimal_id(field.key)) tokenizer.m_idToToken[*id] = std::string(piece);
    }
    return tokenizer;
}

// Ids without an entry are skipped. Unlike convertTokensToText, this keeps an "<unk>" piece in the
// text.
std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
    std::string joined;
    for (std::int64_t id : ids)
        if (const auto found = m_idToToken.find(id); found != m_idToToken.end()) joined += found->second;
    return trim_blanks(with_spaces(std::move(joined)));
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = m_idToToken.find(id);
    if (found == m_idToToken.end()) return std::nullopt;
    return found->second;
}

}  // namespace tessary::brenvale
