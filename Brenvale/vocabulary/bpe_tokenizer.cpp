/*
 * Loads a byte-pair-encoding model from JSON into lookup tables and uses them to cut text into
 * token ids. Loading stops at the first missing or mistyped required field, while the added tokens
 * are optional. Encoding normalises the text, splits it into characters, and repeatedly joins the
 * adjacent pair with the lowest merge rank until no known pair is left; only then are symbols
 * looked up as ids. Loading fills the tables before the tokenizer is handed out as const, and
 * encoding only reads them.
 */
#include "Brenvale/vocabulary/bpe_tokenizer.hpp"

#include "Brenvale/asr/edit_distance.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "platform/json/json_document.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::brenvale {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";

BpeTokenizerError error(BpeTokenizerError::Kind kind, std::string payload) { return {kind, std::move(payload)}; }

// A JSON number whose value is a whole number within 64 bits.
std::optional<std::int64_t> whole_number(simdjson::dom::element value) {
    std::int64_t integer = 0;
    if (value.get(integer) == simdjson::SUCCESS) return integer;
    // An unsigned read that succeeds here means a value above the signed range. It is refused now,
    // because the read as a double below would accept it in rounded form.
    std::uint64_t unsigned_integer = 0;
    if (value.get(unsigned_integer) == simdjson::SUCCESS) return std::nullopt;
    // A number written as 3.0 gives 3, while 3.5 is refused. The bound lies just under 2 to the
    // power 63, so the cast below cannot overflow.
    double number = 0;
    if (value.get(number) != simdjson::SUCCESS || !std::isfinite(number) || std::trunc(number) != number ||
        std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// A merge entry as its two pieces: leading spaces skipped, the left piece up to the next space, the right piece
// everything after that space; nothing when either is empty.
std::optional<std::pair<std::string, std::string>> merge_pair(std::string_view entry) {
    const std::size_t start = entry.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    entry.remove_prefix(start);
    // Only the first space after the left piece separates: " a b c" gives "a" and "b c", while "a"
    // and "a " give nothing.
    const std::size_t space = entry.find(' ');
    if (space == std::string_view::npos || space + 1 >= entry.size()) return std::nullopt;
    return std::pair{std::string(entry.substr(0, space)), std::string(entry.substr(space + 1))};
}

}  // namespace

std::string BpeTokenizerError::errorDescription() const {
    switch (kind) {
    case Kind::fileNotFound: return "tokenizer.json not found at " + payload;
    case Kind::invalidJSON: return "Invalid JSON: " + payload;
    case Kind::missingField: return "Missing required field: " + payload;
    case Kind::unsupportedTokenizerType: return "Unsupported tokenizer type: " + payload + ". Only 'BPE' is supported.";
    case Kind::readFailed:
    case Kind::parseFailed: return payload;
    }
    return payload;
}

std::expected<std::shared_ptr<const BpeTokenizer>, BpeTokenizerError> BpeTokenizer::load(
    const std::filesystem::path& directory) {
    using Kind = BpeTokenizerError::Kind;
    const std::filesystem::path file = directory / "tokenizer.json";
    std::error_code status;
    if (!std::filesystem::exists(file, status)) return std::unexpected(error(Kind::fileNotFound, file.string()));
    const auto text = read_text_file(file);
    if (!text) return std::unexpected(error(Kind::readFailed, text.error()));
    auto document = platform::parse_json_document(*text);
    if (!document) return std::unexpected(error(Kind::parseFailed, document.error().message));
    simdjson::dom::object root;
    if (document->get(root) != simdjson::SUCCESS)
        return std::unexpected(error(Kind::invalidJSON, "Root is not a dictionary"));
    simdjson::dom::object model;
    if (root["model"].get(model) != simdjson::SUCCESS) return std::unexpected(error(Kind::missingField, "model"));
    std::string_view type;
    if (model["type"].get(type) != simdjson::SUCCESS) return std::unexpected(error(Kind::missingField, "model.type"));
    if (type != "BPE") return std::unexpected(error(Kind::unsupportedTokenizerType, std::string(type)));

    auto tokenizer = std::make_shared<BpeTokenizer>();
    simdjson::dom::object vocab;
    if (model["vocab"].get(vocab) != simdjson::SUCCESS)
        return std::unexpected(error(Kind::missingField, "model.vocab"));
    // One id that is not a whole number fails the whole load. When a key is repeated, its last id
    // stays.
    for (const auto field : vocab) {
        const std::optional<std::int64_t> id = whole_number(field.value);
        if (!id) return std::unexpected(error(Kind::missingField, "model.vocab"));
        tokenizer->m_vocab.insert_or_assign(std::string(field.key), *id);
    }
    simdjson::dom::array merges;
    if (model["merges"].get(merges) != simdjson::SUCCESS)
        return std::unexpected(error(Kind::missingField, "model.merges"));
    for (const simdjson::dom::element entry : merges) {
        std::string_view merge;
        if (entry.get(merge) != simdjson::SUCCESS) return std::unexpected(error(Kind::missingField, "model.merges"));
        // An entry that does not split into two pieces is skipped and takes no position, so ranks
        // count the stored merges only. An entry that is not a string fails the load instead.
        if (auto pair = merge_pair(merge)) {
            // The first entry of a pair decides its priority.
            tokenizer->m_ranks.try_emplace(*pair, static_cast<std::int64_t>(tokenizer->m_merges.size()));
            tokenizer->m_merges.push_back(std::move(*pair));
        }
    }
    simdjson::dom::array added;
    if (root["added_tokens"].get(added) == simdjson::SUCCESS) {
        // A single element that is not an object makes the loader ignore the whole list. An object
        // lacking its text or a whole-number id is skipped alone.
        const bool all_objects = std::ranges::all_of(added, [](simdjson::dom::element e) { return e.is_object(); });
        for (const simdjson::dom::element entry : added) {
            if (!all_objects) break;
            std::string_view content;
            const auto id =
                entry["id"].error() == simdjson::SUCCESS ? whole_number(entry["id"].value_unsafe()) : std::nullopt;
            if (entry["content"].get(content) != simdjson::SUCCESS || !id) continue;
            tokenizer->m_addedTokens.insert_or_assign(std::string(content), *id);
        }
    }
    return tokenizer;
}

std::int64_t BpeTokenizer::priority(std::string_view left, std::string_view right) const {
    const auto found = m_ranks.find(PieceView(left, right));
    return found == m_ranks.end() ? -1 : found->second;
}

// Added tokens win over the vocabulary for the same text. An unknown symbol takes the id of
// "<unk>", searched in the same order, and 0 when neither table has it.
std::int64_t BpeTokenizer::idOf(std::string_view symbol) const {
    for (const Table* table : {&m_addedTokens, &m_vocab})
        if (const auto found = table->find(symbol); found != table->end()) return found->second;
    for (const Table* table : {&m_addedTokens, &m_vocab})
        if (const auto found = table->find(std::string_view("<unk>")); found != table->end()) return found->second;
    return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    std::string normalized = nfkc(lower_root(text));
    // With the boundary asked for, "New York" becomes "▁new▁york". The marks must be in place
    // before splitting, since merges can join a mark with the letters after it.
    const std::string marked = (prependWordBoundary ? std::string(kWordBoundary) : std::string()) +
                               replace_all(normalized, " ", kWordBoundary);
    std::vector<std::string> symbols = StringUtils::characters(marked);
    // Each round joins at least one pair and so shortens the list, which guarantees that the loop
    // ends.
    while (symbols.size() >= 2) {
        std::int64_t best = -1;
        std::size_t best_at = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const std::int64_t rank = priority(symbols[i], symbols[i + 1]);
            // A lower rank is an earlier merge and goes first. The strict comparison keeps the
            // leftmost place of the winning pair.
            if (rank >= 0 && (best < 0 || rank < best)) {
                best = rank;
                best_at = i;
            }
        }
        if (best < 0) break;
        const std::string left = symbols[best_at];
        const std::string right = symbols[best_at + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        // Every occurrence of the winning pair is joined in one pass from the left, without
        // overlap: for the pair "a", "a" the symbols a a a become aa a. A joined symbol can take
        // part in a merge only in the next round.
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(symbols[i] + symbols[i + 1]);
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols = std::move(merged);
    }
    std::vector<std::int64_t> ids;
    ids.reserve(symbols.size());
    for (const std::string& symbol : symbols) ids.push_back(idOf(symbol));
    return ids;
}

}  // namespace tessary::brenvale
