/*
 * Turns the JSON of a BPE tokenizer into lookup tables and uses them to map text to a fixed number
 * of ids. Parsing fills the vocabulary first, since merges, special tokens, byte names and padding
 * are all resolved through it. Encoding then runs one way: cut the text by graphemes, apply the
 * literal replacements, split after spaces, merge symbols inside a piece, and finish with suffix
 * and padding. The small helpers return none for a missing value or a wrong kind, and their
 * callers decide whether that is a refusal.
 */
#include "TessaryMedia/picture/picture_tokenizer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>

#include <simdjson.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/bounded_read.hpp"
#include "platform/json/json_document.hpp"
#include "platform/open_file.hpp"

namespace tessary::media {
namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr const char* kNotBPE = "The picture model’s tokenizer isn’t a BPE tokenizer.";
constexpr const char* kNormalizer = "Unsupported tokenizer normalizer.";
constexpr const char* kPreTokenizer = "Unsupported tokenizer pre-tokenizer.";
constexpr const char* kTemplate = "Unsupported tokenizer template.";

// A member of an object; none when missing (a value of the wrong kind is the caller's test).
std::optional<element> tokenizerMember(object parent, std::string_view key) {
    element value;
    if (parent[key].get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// Takes an optional so that lookups chain: a member missing at one level passes through as none,
// as does null or another kind of value.
std::optional<object> tokenizerObject(std::optional<element> value) {
    object result;
    if (!value || value->get_object().get(result) != simdjson::SUCCESS) return std::nullopt;
    return result;
}

std::optional<std::string_view> tokenizerString(std::optional<element> value) {
    std::string_view result;
    if (!value || value->get_string().get(result) != simdjson::SUCCESS) return std::nullopt;
    return result;
}

std::optional<std::int32_t> tokenizerNumber(element value) {
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double real = 0;
    if (value.get_int64().get(integer) == simdjson::SUCCESS) return static_cast<std::int32_t>(integer);
    if (value.get_uint64().get(unsigned_integer) == simdjson::SUCCESS)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(unsigned_integer));
    // Casting a real outside the 32-bit range would be undefined, so the range is tested first.
    // 3.9 becomes 3, while 5e9 gives none and its vocabulary entry is left out.
    if (value.get_double().get(real) == simdjson::SUCCESS && real >= std::numeric_limits<std::int32_t>::min() &&
        real <= std::numeric_limits<std::int32_t>::max())
        return static_cast<std::int32_t>(real);
    return std::nullopt;
}

// Appends literal replacements in listed order, going into nested sequences by recursion. A
// missing or null section adds nothing, whereas an object without a type is refused. After a
// refusal `replacements` may already hold earlier members; parse then discards the whole
// tokenizer.
PictureResult<void> readNormalizer(std::optional<element> value,
                                   std::vector<std::pair<std::string, std::string>>& replacements) {
    const std::optional<object> normalizer = tokenizerObject(value);
    if (!normalizer) return {};
    const std::optional<std::string_view> type = tokenizerString(tokenizerMember(*normalizer, "type"));
    if (type == "Replace") {
        const auto patternObject = tokenizerObject(tokenizerMember(*normalizer, "pattern"));
        const auto pattern = patternObject ? tokenizerString(tokenizerMember(*patternObject, "String")) : std::nullopt;
        const auto content = tokenizerString(tokenizerMember(*normalizer, "content"));
        if (!pattern || !content) return pictureRefusal(kNormalizer, "tokenizer: incomplete Replace normalizer");
        replacements.emplace_back(*pattern, *content);
        return {};
    }
    if (type == "Sequence") {
        simdjson::dom::array list;
        const auto members = tokenizerMember(*normalizer, "normalizers");
        if (members && members->get_array().get(list) == simdjson::SUCCESS)
            for (element inner : list)
                if (auto read = readNormalizer(inner, replacements); !read) return read;
        return {};
    }
    return pictureRefusal(kNormalizer, "tokenizer: normalizer type " + std::string(type.value_or("(none)")));
}

// Tells whether to split after spaces. No object means no splitting. An object must meet every
// condition below, and because an absent member compares unequal to any string, an incomplete
// section is refused too.
PictureResult<bool> readPreTokenizer(std::optional<element> value) {
    const std::optional<object> split = tokenizerObject(value);
    if (!split) return false;
    const auto pattern = tokenizerObject(tokenizerMember(*split, "pattern"));
    if (tokenizerString(tokenizerMember(*split, "type")) != "Split" || !pattern ||
        tokenizerString(tokenizerMember(*pattern, "String")) != " " ||
        tokenizerString(tokenizerMember(*split, "behavior")) != "MergedWithPrevious")
        return pictureRefusal(kPreTokenizer, "tokenizer: only a split after each space is supported");
    return true;
}

// Resolves the special tokens after the text into ids, so the vocabulary must be complete before
// the call. For the text followed by `</s>` and `<s>`, the tests' vocabulary gives {2, 16}. A
// missing section gives an empty suffix.
PictureResult<std::vector<std::int32_t>> readTemplate(std::optional<element> value,
                                                      const std::unordered_map<std::string, std::int32_t>& vocabulary) {
    const std::optional<object> processor = tokenizerObject(value);
    if (!processor) return std::vector<std::int32_t>{};
    simdjson::dom::array single;
    const auto singleValue = tokenizerMember(*processor, "single");
    if (tokenizerString(tokenizerMember(*processor, "type")) != "TemplateProcessing" || !singleValue ||
        singleValue->get_array().get(single) != simdjson::SUCCESS || single.size() == 0)
        return pictureRefusal(kTemplate, "tokenizer: post-processor is not a template");
    std::vector<std::int32_t> suffix;
    bool first = true;
    for (element piece : single) {
        const std::optional<object> entry = tokenizerObject(piece);
        if (!entry) return pictureRefusal(kTemplate, "tokenizer: template piece is not an object");
        // The text must come first because encode can only append ids after it. Each later piece
        // must be a special token, so a second text piece is refused.
        if (first) {
            if (!tokenizerMember(*entry, "Sequence"))
                return pictureRefusal(kTemplate, "tokenizer: template does not begin with the text");
            first = false;
            continue;
        }
        const auto special = tokenizerObject(tokenizerMember(*entry, "SpecialToken"));
        const auto id = special ? tokenizerString(tokenizerMember(*special, "id")) : std::nullopt;
        const auto known = id ? vocabulary.find(std::string(*id)) : vocabulary.end();
        if (known == vocabulary.end())
            return pictureRefusal(kTemplate, "tokenizer: template piece is not a known special token");
        suffix.push_back(known->second);
    }
    return suffix;
}

}  // namespace

PictureResult<PictureTokenizer> PictureTokenizer::read(const std::filesystem::path& path) {
    const auto fileFailure = [&](const platform::Error& error) {
        return std::unexpected(PictureModelError{PictureModelError::Kind::file, error.message(),
                                                 "tokenizer: " + path.string() + ": " + error.message()});
    };
    auto fd = platform::open_file(path, O_RDONLY | O_CLOEXEC);
    if (!fd) return fileFailure(fd.error());
    struct stat status {};
    // Measuring the open descriptor, not the path, ties these checks to the very file that is read
    // below. The regular-file test comes first, so the size is only looked at where it has a plain
    // meaning.
    if (::fstat(fd->get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) > kFileLimit)
        return pictureRefusal(kNotBPE, "tokenizer: " + path.string() + " is not a regular file within 64 MiB");
    // One byte past the limit shows a file that grew after it was measured.
    auto text = platform::read_bounded(fd->get(), kFileLimit + 1, path);
    if (!text) return fileFailure(text.error());
    if (text->size() > kFileLimit) return pictureRefusal(kNotBPE, "tokenizer: " + path.string() + " grew past 64 MiB");
    return parse(*text);
}

PictureResult<PictureTokenizer> PictureTokenizer::parse(std::string_view json) {
    auto document = platform::parse_json_document(json);
    if (!document)
        return std::unexpected(PictureModelError{PictureModelError::Kind::file, document.error().message,
                                                 "tokenizer: " + document.error().message});
    object root;
    if (document->get_object().get(root) != simdjson::SUCCESS || root.size() == 0)
        return pictureRefusal(kNotBPE, "tokenizer: the root is not a non-empty object");
    const auto model = tokenizerObject(tokenizerMember(root, "model"));
    const auto vocab = model ? tokenizerObject(tokenizerMember(*model, "vocab")) : std::nullopt;
    if (!model || tokenizerString(tokenizerMember(*model, "type")) != "BPE" || !vocab)
        return pictureRefusal(kNotBPE, "tokenizer: model is not BPE with a vocabulary");

    PictureTokenizer tokenizer;
    tokenizer.vocabulary.reserve(vocab->size());
    // An entry whose value gives no number is left out rather than refused, and a repeated key
    // takes its last value.
    for (auto field : *vocab)
        if (const auto id = tokenizerNumber(field.value))
            tokenizer.vocabulary.insert_or_assign(std::string(field.key), *id);

    const auto idOf = [&](std::string_view text) -> std::optional<std::int32_t> {
        const auto found = tokenizer.vocabulary.find(std::string(text));
        if (found == tokenizer.vocabulary.end()) return std::nullopt;
        return found->second;
    };
    simdjson::dom::array merges;
    const auto mergesValue = tokenizerMember(*model, "merges");
    if (mergesValue && mergesValue->get_array().get(merges) == simdjson::SUCCESS) {
        // Raised before any check, so an entry's priority is its index in the list even when
        // earlier entries were skipped: with `x y` unknown at 0, the next entry still gets 1.
        std::int32_t position = -1;
        for (element entry : merges) {
            ++position;
            std::string_view left;
            std::string_view right;
            simdjson::dom::array pair;
            std::string_view joined;
            if (entry.get_array().get(pair) == simdjson::SUCCESS) {
                if (pair.size() != 2 || pair.at(0).get_string().get(left) != simdjson::SUCCESS ||
                    pair.at(1).get_string().get(right) != simdjson::SUCCESS)
                    continue;
            } else if (entry.get_string().get(joined) == simdjson::SUCCESS) {
                // Only the first space separates the halves, so `a b c` gives `a` and `b c`. A
                // left half that contains a space can be written only in the array form.
                const std::size_t space = joined.find(' ');
                if (space == std::string_view::npos) continue;
                left = joined.substr(0, space);
                right = joined.substr(space + 1);
            } else {
                continue;
            }
            const auto leftId = idOf(left);
            const auto rightId = idOf(right);
            const auto mergedId = idOf(std::string(left) + std::string(right));
            if (!leftId || !rightId || !mergedId) continue;
            // The first rule for a pair stands, as try_emplace ignores later ones. encodePiece
            // prefers the lowest priority number, so the earliest entry is also the strongest.
            tokenizer.merges.try_emplace(pairKey(*leftId, *rightId), Merge{position, *mergedId});
        }
    }

    if (auto read = readNormalizer(tokenizerMember(root, "normalizer"), tokenizer.replacements); !read)
        return std::unexpected(read.error());
    auto splits = readPreTokenizer(tokenizerMember(root, "pre_tokenizer"));
    if (!splits) return std::unexpected(splits.error());
    tokenizer.splitsOnSpace = *splits;
    auto suffix = readTemplate(tokenizerMember(root, "post_processor"), tokenizer.vocabulary);
    if (!suffix) return std::unexpected(suffix.error());
    tokenizer.suffix = std::move(*suffix);

    // Byte names use two upper-case hex digits, so byte 10 is looked up as `<0x0A>`. A byte
    // without such a token stays empty, and without the flag they all do, which turns the fallback
    // in encodePiece off.
    bool fallback = false;
    if (const auto flag = tokenizerMember(*model, "byte_fallback");
        flag && flag->get_bool().get(fallback) == simdjson::SUCCESS && fallback)
        for (int byte = 0; byte < 256; ++byte) {
            char name[8];
            std::snprintf(name, sizeof name, "<0x%02X>", byte);
            tokenizer.bytes[static_cast<std::size_t>(byte)] = idOf(name);
        }
    if (const auto unknown = tokenizerString(tokenizerMember(*model, "unk_token"))) tokenizer.unknown = idOf(*unknown);
    tokenizer.pad = idOf("<pad>").value_or(0);
    return tokenizer;
}

// Maps the piece's characters to symbol ids, joins neighbours by the merge rules until none
// applies, and appends the result to `ids`. Each call starts with an empty symbol list, so neither
// merges nor the folding of unknown runs reach across pieces.
void PictureTokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& ids) const {
    std::vector<std::int32_t> symbols;
    const auto* data = reinterpret_cast<const uint8_t*>(piece.data());
    const auto length = static_cast<int32_t>(piece.size());
    for (int32_t offset = 0; offset < length;) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        // U8_NEXT moves `offset` past one character, or at least one byte of malformed UTF-8, so
        // the loop ends. The decoded value isn't used; the symbol is the bytes from `start` to
        // `offset`.
        U8_NEXT(data, offset, length, scalar);
        const std::string_view symbol =
            piece.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        if (const auto found = vocabulary.find(std::string(symbol)); found != vocabulary.end()) {
            symbols.push_back(found->second);
            continue;
        }
        // The fallback is all or nothing for a character: `€` (E2 82 AC) becomes three ids only
        // when each of its bytes has one. Otherwise it counts as unknown and none of its bytes is
        // pushed.
        bool everyByte = true;
        for (unsigned char byte : symbol) everyByte = everyByte && bytes[byte].has_value();
        if (everyByte) {
            for (unsigned char byte : symbol) symbols.push_back(*bytes[byte]);
            continue;
        }
        if (unknown && (symbols.empty() || symbols.back() != *unknown)) symbols.push_back(*unknown);
    }
    // Each round applies one rule and scans again, since a merge creates new pairs. With the
    // tests' rules `abc` starts as 3 4 6; the pair (4, 6) at priority 1 beats (3, 4) at 2 and
    // gives 3 13, which then becomes 7. A round shortens the list by one, so the loop ends.
    while (symbols.size() >= 2) {
        std::optional<std::size_t> best;
        Merge chosen;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            const auto rule = merges.find(pairKey(symbols[i], symbols[i + 1]));
            if (rule == merges.end()) continue;
            // The strict comparison keeps the leftmost pair when the same rule fits in several
            // places.
            if (!best || rule->second.priority < chosen.priority) {
                best = i;
                chosen = rule->second;
            }
        }
        if (!best) break;
        symbols[*best] = chosen.merged;
        symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(*best) + 1);
    }
    ids.insert(ids.end(), symbols.begin(), symbols.end());
}

std::vector<std::int32_t> PictureTokenizer::tokenize(std::string_view text) const {
    std::string replaced(text);
    // Replacements run in turn, each on the result of the one before, so their order matters. Text
    // a rule has just inserted isn't searched again by that rule.
    for (const auto& [pattern, content] : replacements) {
        // An empty pattern would match at the same place forever, because `from` would never
        // advance.
        if (pattern.empty()) continue;
        std::string next;
        std::size_t from = 0;
        for (std::size_t at = replaced.find(pattern); at != std::string::npos; at = replaced.find(pattern, from)) {
            next.append(replaced, from, at - from);
            next += content;
            from = at + pattern.size();
        }
        next.append(replaced, from);
        replaced = std::move(next);
    }
    std::vector<std::int32_t> ids;
    if (!splitsOnSpace) {
        if (!replaced.empty()) encodePiece(replaced, ids);
        return ids;
    }
    std::size_t from = 0;
    // A piece includes the space that ends it, so a second space in a row becomes a piece of its
    // own. Text ending in a space leaves no rest to encode.
    for (std::size_t space = replaced.find(' '); space != std::string::npos; space = replaced.find(' ', from)) {
        encodePiece(std::string_view(replaced).substr(from, space + 1 - from), ids);
        from = space + 1;
    }
    if (from < replaced.size()) encodePiece(std::string_view(replaced).substr(from), ids);
    return ids;
}

std::vector<std::int32_t> PictureTokenizer::encode(std::string_view text, std::size_t length) const {
    // Only the first 4096 graphemes count, so an overlong query costs no more than that.
    std::string_view kept = text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> graphemes(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string cut;
    // A grapheme takes at least one UTF-16 unit, so a text of up to 4096 units can't exceed the
    // limit and skips the boundary search. Without a working iterator the text stays uncut.
    if (U_SUCCESS(status) && graphemes && unicode.length() > kTextLimit) {
        graphemes->setText(unicode);
        const int32_t end = graphemes->next(kTextLimit);
        // DONE means fewer than 4096 graphemes despite the greater number of units, so the text is
        // kept whole.
        if (end != icu::BreakIterator::DONE) {
            unicode.tempSubString(0, end).toUTF8String(cut);
            kept = cut;
        }
    }
    std::vector<std::int32_t> ids = tokenize(kept);
    // The comparison guards an unsigned subtraction that would wrap for length 1 and a suffix of
    // two. With length 4 and that suffix, two text ids stay.
    const std::size_t keep = length > suffix.size() ? length - suffix.size() : 0;
    if (ids.size() > keep) ids.resize(keep);
    for (std::int32_t id : suffix) {
        if (ids.size() >= length) break;
        ids.push_back(id);
    }
    ids.resize(length, pad);
    return ids;
}

}  // namespace tessary::media
