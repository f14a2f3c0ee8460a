/*
 * Builds a vocabulary, merge ranks, added tokens and a splitting pattern from one JSON file, then
 * uses them to turn text into ids and back. Encoding cuts the text at added tokens, splits the
 * stretches between them with the regular expression, respells a piece's bytes as alphabet
 * characters and joins neighbours by lowest merge rank. Decoding runs the same alphabet backwards
 * and repairs the UTF-8 once the bytes of the whole sequence are joined. The tables are filled
 * during `load` and just read afterwards; the piece cache is what encoding changes.
 */
#include "Brenvale/lfm3/lfm3_audio_tokenizer.hpp"

#include "Brenvale/lfm3/lfm3_files.hpp"
#include "base/try.hpp"
#include "platform/json/json_value.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace tessary::brenvale {
namespace {

using platform::JsonValue;

// Three bytes are the longest form written, enough for the callers here: the byte alphabet ends at
// U+0143. U+0120 gives 0xC4 0xA0, from 0xC0 | 4 and 0x80 | 0x20.
std::string utf8Of(char32_t scalar) {
    std::string out;
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
    return out;
}

// The scalars of UTF-8 text (the tokens' texts are valid UTF-8: they come from parsed JSON).
std::vector<char32_t> scalarsOf(std::string_view text) {
    std::vector<char32_t> scalars;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        scalars.push_back(static_cast<char32_t>(c));
        // Steps by code point, so a surrogate pair, which takes two UTF-16 units, gives one scalar
        // and is not visited twice.
        i = unicode.moveIndex32(i, 1);
    }
    return scalars;
}

// Counts user-perceived characters, the length by which `load` orders the added tokens. The root
// locale keeps the order independent of the machine's settings.
std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Without a break iterator the count falls back to code points.
    if (U_FAILURE(status)) return static_cast<std::size_t>(unicode.countChar32());
    breaks->setText(unicode);
    std::size_t count = 0;
    // `next` reports the boundaries after the start, one per character: "ab" has them at 1 and 2,
    // and empty text has none.
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

// Valid UTF-8 of arbitrary bytes, each invalid sequence becoming U+FFFD.
std::string repairedUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = data[i];
        std::size_t length = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would pass U+10FFFF, so
        // they keep length 0, as do stray continuation bytes, and are replaced below.
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, minimum = 0x10000;
        // Counts the lead byte and the continuation bytes accepted after it. The loop stops at the
        // first byte that does not continue the sequence, leaving it to be read as a new lead.
        std::size_t good = 1;
        char32_t scalar = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        while (length != 0 && good < length && i + good < n && (data[i + good] & 0xC0) == 0x80) {
            scalar = (scalar << 6) | (data[i + good] & 0x3F);
            ++good;
        }
        // `minimum` rejects overlong forms: E0 80 80 has the right shape but decodes to 0, below
        // 0x800. Surrogates are no valid scalars in UTF-8 either.
        if (length != 0 && good == length && scalar >= minimum && scalar <= 0x10FFFF &&
            !(scalar >= 0xD800 && scalar <= 0xDFFF)) {
            out.append(bytes, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips what was consumed, for a single U+FFFD. In E2 82 41 `good` is 2, so the two
            // broken bytes become one mark and the "A" survives.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

LFM3AudioError notBpe(const std::filesystem::path& path) {
    return LFM3AudioError::invalidModel(path.filename().string() + " is not a BPE tokenizer.json");
}

// An unsigned value is compared as unsigned, so that one above the signed 64-bit range cannot wrap
// to a negative number and pass. 2147483647 fits, 2147483648 does not.
bool fitsInt32(const JsonValue& value) {
    if (!value.is_integer()) return false;
    if (value.is_unsigned())
        return value.as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const std::int64_t number = value.as_int64();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

// Keeps the ICU types out of the header, which declares this struct without defining it.
struct LFM3AudioTokenizer::Expression {
    std::unique_ptr<icu::RegexPattern> pattern;
};

// Constructor and destructor are defined here because the `unique_ptr` member needs the complete
// `Expression`.
LFM3AudioTokenizer::LFM3AudioTokenizer() = default;
LFM3AudioTokenizer::~LFM3AudioTokenizer() = default;

// `merges`, `added_tokens` and `pre_tokenizer` are optional: without them there are no ranks, no
// added tokens and the default pattern. On an error the half-filled tokenizer is destroyed and the
// caller gets the error alone.
LFM3Result<std::unique_ptr<LFM3AudioTokenizer>> LFM3AudioTokenizer::load(const std::filesystem::path& path) {
    const std::string bytes = TRY(lfm3::readFile(path));
    auto parsed = platform::parse_json(bytes);
    if (!parsed)
        return std::unexpected(LFM3AudioError::passedThrough(LFM3AudioError::Kind::decodingFailed,
                                                             "The data couldn't be read because it isn't in the "
                                                             "correct format: " +
                                                                 parsed.error().message));
    const JsonValue& json = *parsed;
    const JsonValue* model = json.find("model");
    if (model == nullptr || !model->is_object()) return std::unexpected(notBpe(path));
    const JsonValue* vocab = model->find("vocab");
    if (vocab == nullptr || !vocab->is_object()) return std::unexpected(notBpe(path));
    // Ids beyond 32 bits are refused like a vocabulary that is not made of integers.
    for (const auto& [text, id] : vocab->as_object())
        if (!fitsInt32(id)) return std::unexpected(notBpe(path));

    // The constructor is private, so `make_unique` could not call it.
    std::unique_ptr<LFM3AudioTokenizer> tokenizer(new LFM3AudioTokenizer());
    // The extra 200 leave room for the added tokens, which go into the same two maps further down.
    tokenizer->m_vocab.reserve(vocab->as_object().size() + 200);
    tokenizer->m_idToToken.reserve(vocab->as_object().size() + 200);
    for (const auto& [text, id] : vocab->as_object()) {
        // The loop above has checked the range of the ids, so the narrowing loses nothing.
        const auto value = static_cast<std::int32_t>(id.as_int64());
        tokenizer->m_vocab[text] = value;
        tokenizer->m_idToToken[value] = text;
    }

    tokenizer->m_ranks.reserve(300'000);
    if (const JsonValue* merges = model->find("merges"); merges != nullptr && merges->is_array()) {
        const JsonValue::Array& list = merges->as_array();
        // Merges come in two notations, ["a", "b"] or "a b", and both end up under the key "a b".
        // The rank is the position in the list, so an earlier merge has the lower rank. A list
        // that mixes the notations adds no ranks.
        const bool pairs = std::ranges::all_of(list, [](const JsonValue& entry) {
            return entry.is_array() && std::ranges::all_of(entry.as_array(), &JsonValue::is_string);
        });
        const bool strings = std::ranges::all_of(list, &JsonValue::is_string);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (pairs && !strings) {
                const JsonValue::Array& pair = list[i].as_array();
                if (pair.size() == 2)
                    tokenizer->m_ranks[pair[0].as_string() + " " + pair[1].as_string()] = static_cast<std::int64_t>(i);
            } else if (strings) {
                tokenizer->m_ranks[list[i].as_string()] = static_cast<std::int64_t>(i);
            }
        }
    }

    std::vector<AddedToken> added;
    // A single entry that is not an object makes the whole list count as absent, while an object
    // without a string `content` or an integer `id` is skipped on its own.
    if (const JsonValue* tokens = json.find("added_tokens");
        tokens != nullptr && tokens->is_array() && std::ranges::all_of(tokens->as_array(), &JsonValue::is_object)) {
        for (const JsonValue& entry : tokens->as_array()) {
            const JsonValue* content = entry.find("content");
            const JsonValue* id = entry.find("id");
            if (content == nullptr || !content->is_string() || id == nullptr || !id->is_integer()) continue;
            if (!fitsInt32(*id)) return std::unexpected(notBpe(path));
            const auto value = static_cast<std::int32_t>(id->as_int64());
            added.push_back({content->as_string(), value});
            // Runs after the vocabulary was read, so an added token replaces an entry with the
            // same text or the same id.
            tokenizer->m_vocab[content->as_string()] = value;
            tokenizer->m_idToToken[value] = content->as_string();
            const JsonValue* special = entry.find("special");
            if (special != nullptr && special->is_bool() && special->as_bool()) tokenizer->m_specialIds.insert(value);
        }
    }

    // If several "Split" entries carry a `Regex`, the last one wins.
    std::string pattern(kDefaultPattern);
    if (const JsonValue* pre = json.find("pre_tokenizer"); pre != nullptr && pre->is_object()) {
        if (const JsonValue* list = pre->find("pretokenizers"); list != nullptr && list->is_array()) {
            for (const JsonValue& entry : list->as_array()) {
                const JsonValue* type = entry.find("type");
                const JsonValue* split = entry.find("pattern");
                if (type == nullptr || !type->is_string() || type->as_string() != "Split" || split == nullptr) continue;
                const JsonValue* regex = split->find("Regex");
                if (regex != nullptr && regex->is_string()) pattern = regex->as_string();
            }
        }
    }

    // The byte alphabet: printable Latin-1 bytes stand for themselves, the rest for U+0100 onwards.
    char32_t next = 0x100;
    // 68 bytes are not printable here and take U+0100 to U+0143 in byte order; the space, byte 32,
    // becomes U+0120. No alphabet character is a space, so the space inside a merge key is always
    // the separator.
    for (int byte = 0; byte < 256; ++byte) {
        const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || byte >= 174;
        const char32_t scalar = printable ? static_cast<char32_t>(byte) : next++;
        tokenizer->m_byteToChar[byte] = utf8Of(scalar);
        tokenizer->m_charToByte[scalar] = static_cast<std::uint8_t>(byte);
    }

    std::vector<std::pair<std::size_t, AddedToken>> lengths;
    // `std::move` is just a cast at this point: the count is taken before the pair's constructor
    // empties the token.
    for (AddedToken& token : added) lengths.emplace_back(graphemeCount(token.content), std::move(token));
    // Longest first, and file order among equals. `encode` keeps the first token it finds at a
    // position, so this order decides between "<a>" and "<a>b".
    std::ranges::stable_sort(lengths, std::greater<>(), &std::pair<std::size_t, AddedToken>::first);
    for (auto& [length, token] : lengths) {
        // `decode` needs these ids to tell literal text from text spelled in the byte alphabet.
        tokenizer->m_addedIds.insert(token.id);
        tokenizer->m_added.push_back(std::move(token));
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    tokenizer->m_regex = std::make_unique<Expression>();
    tokenizer->m_regex->pattern.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0, where,
        status));
    if (U_FAILURE(status))
        return std::unexpected(LFM3AudioError::passedThrough(
            LFM3AudioError::Kind::expressionFailed, "The pre-tokenizer pattern does not compile at offset " +
                                                        std::to_string(where.offset) + ": " + u_errorName(status)));

    if (const JsonValue* ignore = model->find("ignore_merges"); ignore != nullptr && ignore->is_bool())
        tokenizer->m_ignoreMerges = ignore->as_bool();
    return tokenizer;
}

// Ranks are list positions from 0 upwards, so -1 cannot be mistaken for one.
std::int64_t LFM3AudioTokenizer::mergeRank(std::string_view key) const {
    const auto found = m_ranks.find(std::string(key));
    return found == m_ranks.end() ? -1 : found->second;
}

// Each round finds the earliest added token in the remaining text, encodes what precedes it,
// appends its id and continues behind it. In "hi<x>yo" with the added token "<x>", 2 + 3 bytes are
// removed and "yo" remains.
std::vector<std::int32_t> LFM3AudioTokenizer::encode(std::string_view text) {
    std::vector<std::int32_t> ids;
    std::string_view remaining = text;
    while (!remaining.empty()) {
        std::size_t bestStart = std::string_view::npos;
        const AddedToken* best = nullptr;
        for (const AddedToken& token : m_added) {
            // An empty token would match at 0 and remove nothing, so the loop would not end.
            if (token.content.empty()) continue;
            const std::size_t at = remaining.find(token.content);
            // An absent token gives `npos`, which is not below the initial `npos`, so `best` stays
            // null when none is found. The strict comparison leaves a tie to the longer token,
            // which comes first.
            if (at < bestStart) bestStart = at, best = &token;
        }
        if (best == nullptr) {
            encodeOrdinary(remaining, ids);
            break;
        }
        if (bestStart > 0) encodeOrdinary(remaining.substr(0, bestStart), ids);
        ids.push_back(best->id);
        remaining.remove_prefix(bestStart + best->content.size());
    }
    return ids;
}

// Appends to `ids`. Stretches the pattern does not match add nothing.
void LFM3AudioTokenizer::encodeOrdinary(std::string_view text, std::vector<std::int32_t>& ids) {
    // The matcher refers to this string instead of copying it, so it has to outlive the matcher.
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_regex->pattern->matcher(unicode, status));
    if (U_FAILURE(status)) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t start = matcher->start(status);
        const int32_t end = matcher->end(status);
        if (U_FAILURE(status) || end <= start) continue;
        std::string piece;
        unicode.tempSubStringBetween(start, end).toUTF8String(piece);
        // The key is the piece before its bytes are mapped. Entries stay valid because the tables
        // do not change after `load`.
        if (const auto cached = m_cache.find(piece); cached != m_cache.end()) {
            ids.insert(ids.end(), cached->second.begin(), cached->second.end());
            continue;
        }
        std::string mapped;
        for (unsigned char byte : piece) mapped += m_byteToChar[byte];
        std::vector<std::int32_t> pieceIds;
        // With `ignore_merges` a piece that is itself in the vocabulary keeps that id; otherwise
        // it goes through the merges.
        if (const auto whole = m_vocab.find(mapped); m_ignoreMerges && whole != m_vocab.end())
            pieceIds = {whole->second};
        else
            pieceIds = merge(mapped);
        // A full cache evicts nothing: new pieces are merged again each time they occur.
        if (m_cache.size() < kCacheLimit) m_cache.emplace(piece, pieceIds);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
}

// Starts with one symbol per byte and, round by round, joins the pair of lowest rank wherever it
// occurs. With "l l" at rank 0 and "h e" at rank 1, h e l l o becomes h e ll o, then he ll o, and
// stops when no neighbours have a rank.
std::vector<std::int32_t> LFM3AudioTokenizer::merge(const std::string& mapped) const {
    std::vector<std::string> symbols;
    for (char32_t scalar : scalarsOf(mapped)) symbols.push_back(utf8Of(scalar));
    std::string key;
    while (symbols.size() >= 2) {
        std::int64_t bestRank = -1;
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
            const auto found = m_ranks.find(key);
            if (found != m_ranks.end() && (bestRank < 0 || found->second < bestRank))
                bestRank = found->second, bestAt = i;
        }
        if (bestRank < 0) break;
        // Copies, not references: the loop below moves strings out of `symbols` while still
        // comparing against these two.
        const std::string left = symbols[bestAt];
        const std::string right = symbols[bestAt + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            // Occurrences are taken from the left without overlap: the pair "a a" turns a a a into
            // aa a.
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols = std::move(merged);
    }
    std::vector<std::int32_t> ids;
    ids.reserve(symbols.size());
    for (const std::string& symbol : symbols) {
        const auto found = m_vocab.find(symbol);
        ids.push_back(found == m_vocab.end() ? 0 : found->second);
    }
    return ids;
}

// Bytes are gathered over all tokens before the repair, because a character may be split between
// them: E2 82 in one token and AC in the next form one valid character, which a repair per token
// would destroy.
std::string LFM3AudioTokenizer::decode(const std::vector<std::int32_t>& ids, bool skipSpecial) const {
    std::string bytes;
    for (std::int32_t id : ids) {
        if (skipSpecial && m_specialIds.contains(id)) continue;
        const auto token = m_idToToken.find(id);
        if (token == m_idToToken.end()) continue;
        if (m_addedIds.contains(id)) {
            // The text of an added token is literal and skips the byte alphabet; a space in it
            // would otherwise be dropped.
            bytes += token->second;
            continue;
        }
        for (char32_t scalar : scalarsOf(token->second))
            if (const auto byte = m_charToByte.find(scalar); byte != m_charToByte.end())
                bytes += static_cast<char>(byte->second);
    }
    return repairedUtf8(bytes);
}

}  // namespace tessary::brenvale
