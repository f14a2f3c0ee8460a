/*
 * Turns a vocabulary file, either a JSON object or plain lines, into a CustomVocabularyContext of
 * cleaned terms, and writes terms and settings back as JSON. File bytes pass the size cap in
 * read_file, then a strict decoder or a line splitter, then sanitizeTerm, and end in the term
 * constructor, which derives the remaining fields. Failures travel as std::expected values, and
 * the first one ends the load, so a caller gets a whole vocabulary or an error. withCtcTokens
 * works on a finished context and builds a new one, and loadWithCtcTokens joins that step to the
 * model download.
 */
#include "Brenvale/vocabulary/custom_vocabulary.hpp"

#include "Brenvale/model-hub/app_logger.hpp"
#include "Brenvale/vocabulary/context_biasing_constants.hpp"
#include "Brenvale/vocabulary/ctc_tokenizer.hpp"
#include "Brenvale/vocabulary/vocabulary_text.hpp"
#include "base/try.hpp"
#include "platform/json/json_document.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessary::brenvale {
namespace {

// A vocabulary is a list of words; a file far larger than any is refused before it is read.
constexpr std::uintmax_t kMaximumFileBytes = 64ULL * 1024 * 1024;

using Error = CustomVocabularyError;

// The function-local static is built on first use, and the language makes that first use
// thread-safe. Its category string is what log observers filter on.
const AppLogger& vocabularyLogger() {
    static const AppLogger instance("CustomVocabulary");
    return instance;
}

// Checks the size from the file's metadata before reading, so an oversized file never reaches
// memory. A file of exactly 64 MiB still passes.
std::expected<std::string, Error> read_file(const std::filesystem::path& file) {
    std::error_code status;
    const std::uintmax_t size = std::filesystem::file_size(file, status);
    // A failed size query, as for a missing file, sets `status` and returns the largest uintmax_t.
    // Without the `!status` test that value would be reported as tooLarge; with it, the read below
    // reports the failure.
    if (!status && size > kMaximumFileBytes)
        return std::unexpected(Error{Error::Kind::tooLarge, "The file " + file.string() + " is larger than 64 MiB."});
    auto bytes = read_text_file(file);
    if (!bytes) return std::unexpected(Error{Error::Kind::readFailed, bytes.error()});
    // `*bytes` is an lvalue inside the expected, so the explicit move is what avoids copying the
    // whole file.
    return std::move(*bytes);
}

// NaN needs its own test: it compares false with both bounds and would pass through unchanged. It
// becomes 0, as do negative values, while 1.5 becomes 1.
float clamped_similarity(float value) {
    if (std::isnan(value) || value < 0.0F) return 0.0F;
    return value > 1.0F ? 1.0F : value;
}

// The general categories that count as control characters: Cc and Cf.
bool is_control(char32_t c) {
    // Line feeds and tabs are Cc, and the zero-width space U+200B is Cf, so all of them count here
    // although they are not equally visible in a text.
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// The macro turns the character's category into a one-bit mask, so a single AND covers every
// letter and mark category. Marks are included so that an accent stored as a separate combining
// character is accepted like its letter.
bool is_letter_or_mark(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

// Decoding of the JSON forms, with the type rules of a strict decoder: a key that is absent or null has no
// value; any other value must be of the key's type.
Error decoding(std::string what) { return Error{Error::Kind::decodingFailed, std::move(what)}; }

// The result has two layers: an outer error for a wrong type, and an inner optional that is empty
// when the key is absent or null. Callers test the outer layer before they use the inner one.
std::expected<std::optional<float>, Error> optional_float(simdjson::dom::object object, std::string_view key) {
    simdjson::dom::element value;
    if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
    // simdjson also converts integers here, so -10 is accepted as well as -10.0.
    double number = 0;
    if (value.get(number) != simdjson::SUCCESS)
        return std::unexpected(decoding("\"" + std::string(key) + "\" is not a number"));
    // A finite double can exceed the float range: 1e39 turns into infinity when narrowed. It is
    // refused, so no infinite weight or threshold enters through JSON.
    const auto single = static_cast<float>(number);
    if (std::isinf(single)) return std::unexpected(decoding("\"" + std::string(key) + "\" does not fit a Float"));
    return single;
}

// Accepts an integer in either JSON spelling: 4 and 4.0 both give 4, while 2.5, a string or null
// gives nothing.
std::optional<std::int64_t> whole(simdjson::dom::element value) {
    std::int64_t integer = 0;
    // Integers are read directly first, because a detour through double would lose digits above
    // 2^53.
    if (value.get(integer) == simdjson::SUCCESS) return integer;
    double number = 0;
    // The bound lies a little under 2^63, about 9.223e18, since casting a double outside the int64
    // range is undefined behaviour.
    if (value.is_double() && value.get(number) == simdjson::SUCCESS && std::trunc(number) == number &&
        std::fabs(number) < 9.2e18)
        return static_cast<std::int64_t>(number);
    return std::nullopt;
}

// An absent or null key gives no list, but `[]` gives an empty list, and the two stay distinct
// when a term is compared or written again.
std::expected<std::optional<std::vector<std::int64_t>>, Error> optional_ids(simdjson::dom::object object,
                                                                            std::string_view key) {
    simdjson::dom::element value;
    if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return std::nullopt;
    simdjson::dom::array array;
    if (value.get(array) != simdjson::SUCCESS)
        return std::unexpected(decoding("\"" + std::string(key) + "\" is not an array"));
    std::vector<std::int64_t> ids;
    for (const simdjson::dom::element entry : array) {
        // One entry that is not whole, such as 1.5 or null, fails the entire list; no entry is
        // skipped.
        const auto id = whole(entry);
        if (!id) return std::unexpected(decoding("\"" + std::string(key) + "\" holds a value that is no integer"));
        ids.push_back(*id);
    }
    return ids;
}

// Decodes one element without cleaning its text; load does that afterwards. decodeTerm and
// decodeConfig share this function, so a term follows the same rules alone or inside a file.
std::expected<CustomVocabularyTerm, Error> decode_term(simdjson::dom::element element) {
    simdjson::dom::object object;
    if (element.get(object) != simdjson::SUCCESS) return std::unexpected(decoding("a term is not an object"));
    // The view points into simdjson's own storage, so the text is copied into a std::string before
    // the document goes away.
    std::string_view text;
    if (object["text"].get(text) != simdjson::SUCCESS)
        return std::unexpected(decoding("a term has no string \"text\""));
    const auto weight = optional_float(object, "weight");
    const auto minSimilarity = optional_float(object, "minSimilarity");
    const auto tokenIds = optional_ids(object, "tokenIds");
    const auto ctcTokenIds = optional_ids(object, "ctcTokenIds");
    // When several keys are wrong, the order of these tests decides which error is reported:
    // weight comes first, ctcTokenIds last.
    if (!weight) return std::unexpected(weight.error());
    if (!minSimilarity) return std::unexpected(minSimilarity.error());
    if (!tokenIds) return std::unexpected(tokenIds.error());
    if (!ctcTokenIds) return std::unexpected(ctcTokenIds.error());
    std::optional<std::vector<std::string>> aliases;
    simdjson::dom::element list;
    if (object["aliases"].get(list) == simdjson::SUCCESS && !list.is_null()) {
        simdjson::dom::array array;
        if (list.get(array) != simdjson::SUCCESS) return std::unexpected(decoding("\"aliases\" is not an array"));
        // Engaged before the loop, so `"aliases": []` decodes to an empty list and not to none.
        aliases.emplace();
        for (const simdjson::dom::element entry : array) {
            std::string_view alias;
            if (entry.get(alias) != simdjson::SUCCESS)
                return std::unexpected(decoding("\"aliases\" holds a value that is no string"));
            aliases->emplace_back(alias);
        }
    }
    // Dereferencing the expected yields the inner optional, which may be empty, and not a number.
    // The constructor clamps the similarity, so 7 in the JSON arrives as 1.
    return CustomVocabularyTerm(std::string(text), *weight, std::move(aliases), *tokenIds, *ctcTokenIds,
                                *minSimilarity);
}

// Cleaned aliases without empty ones; absent when none is left.
std::optional<std::vector<std::string>> cleaned_aliases(const std::optional<std::vector<std::string>>& aliases) {
    if (!aliases) return std::nullopt;
    std::vector<std::string> kept;
    // The warnings for aliases are discarded here. For example, ["\t", "artoo", ""] leaves just
    // "artoo".
    for (const std::string& alias : *aliases)
        if (std::string cleaned = sanitizeTerm(alias).first; !cleaned.empty()) kept.push_back(std::move(cleaned));
    if (kept.empty()) return std::nullopt;
    return kept;
}

// The lines of a text at every newline character (CR LF counting as one), empty lines dropped.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    // Works on code points and not bytes, because line breaks such as U+2028 and U+0085 take
    // several bytes in UTF-8. The caller has validated the encoding by then.
    for (char32_t c : code_points(text)) {
        if (is_newline(c)) {
            // In a CR LF pair the CR stores the line and the LF then finds it empty, which is how
            // the pair counts once. The clear is needed because a moved-from string has an
            // unspecified value.
            if (!line.empty()) lines.push_back(std::move(line));
            line.clear();
        } else {
            append_utf8(line, c);
        }
    }
    // The last line need not end in a newline.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

// Splits at commas, trims each piece and drops empty ones. "acme,, ACME" has commas at 4 and 5, so
// it gives "acme", an empty piece, and "ACME" from position 6 to the end at 11; `start` then
// becomes 12 and the loop stops.
std::vector<std::string> split_aliases(std::string_view list) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= list.size()) {
        // A missing comma gives npos, which min turns into the end of the list, so `comma + 1`
        // cannot wrap around.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (std::string piece = trim_white_space(list.substr(start, comma - start)); !piece.empty())
            pieces.push_back(std::move(piece));
        start = comma + 1;
    }
    return pieces;
}

}  // namespace

// `this->text` matters in the last initializer: the parameter of the same name has already been
// moved from. It also relies on `text` being declared before `textLowercased`, since members
// initialize in declaration order. Both derived values are set just here, so a changed term should
// be built anew, as load and withCtcTokens do.
CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<std::int64_t>> tokenIds,
                                           std::optional<std::vector<std::int64_t>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text(std::move(text)),
      weight(weight),
      aliases(std::move(aliases)),
      tokenIds(std::move(tokenIds)),
      ctcTokenIds(std::move(ctcTokenIds)),
      minSimilarity(minSimilarity ? std::optional(clamped_similarity(*minSimilarity)) : std::nullopt),
      textLowercased(lower_root(this->text)) {}

// Stores the thresholds as given; unlike a term's own minSimilarity, they are not clamped here.
CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha,
                                                 float minCtcScore, float minSimilarity, float minCombinedConfidence,
                                                 std::int64_t minTermLength)
    : m_terms(std::move(terms)),
      m_alpha(alpha),
      m_minCtcScore(minCtcScore),
      m_minSimilarity(minSimilarity),
      m_minCombinedConfidence(minCombinedConfidence),
      m_minTermLength(minTermLength) {}

// Only the control-character check can change the text. The later checks add warnings about the
// text that is left.
std::pair<std::string, std::vector<std::string>> sanitizeTerm(std::string_view text) {
    std::vector<std::string> warnings;
    std::string cleaned(text);
    const std::vector<char32_t> points = code_points(text);
    if (std::ranges::any_of(points, is_control)) {
        warnings.emplace_back("contains control characters");
        cleaned.clear();
        // Goes by grapheme, so CR LF is dropped as one unit and a combining mark stays with its
        // base. The first code point decides for the whole cluster.
        for (const std::string& character : graphemes(text)) {
            const char32_t first = code_points(character).front();
            // White space is dropped with nothing put in its place: "Acme\tCloud" becomes
            // "AcmeCloud". Control characters that are not white space, such as U+0001, stay in
            // the text.
            if (first != U' ' && (is_newline(first) || is_white_space(first))) continue;
            cleaned += character;
        }
    }
    // Any difference between the folded and the composed text counts as a diacritic, so "Café"
    // warns while Hangul text, which folding leaves alone, does not.
    if (fold_diacritics(cleaned) != nfc(cleaned))
        warnings.emplace_back("contains diacritics - consider adding ASCII alias");
    // Taken again from the cleaned text, so that dropped characters are not judged by the checks
    // below.
    const std::vector<char32_t> kept = code_points(cleaned);
    // Decimal digits are neither letters nor marks, so a term such as "R2-D2" gets the next
    // warning too.
    if (std::ranges::any_of(kept,
                            [](char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }))
        warnings.emplace_back("contains numbers");
    if (std::ranges::any_of(kept, [](char32_t c) {
            return !is_letter_or_mark(c) && u_charType(static_cast<UChar32>(c)) != U_SPACE_SEPARATOR && c != U'\t' &&
                   c != U'-' && c != U'\'';
        }))
        warnings.emplace_back("contains unusual characters");
    return {std::move(cleaned), std::move(warnings)};
}

namespace {

// `textLowercased` is left out because the constructor derives it again on decoding.
platform::JsonValue term_object(const CustomVocabularyTerm& term) {
    using platform::JsonValue;
    JsonValue::Object object{{"text", term.text}};
    auto ids = [](const std::vector<std::int64_t>& values) { return JsonValue::Array(values.begin(), values.end()); };
    // Widening a float to double is exact, so the conversion itself costs no precision in a round
    // trip.
    if (term.weight) object.emplace("weight", static_cast<double>(*term.weight));
    if (term.aliases) object.emplace("aliases", JsonValue::Array(term.aliases->begin(), term.aliases->end()));
    if (term.tokenIds) object.emplace("tokenIds", ids(*term.tokenIds));
    if (term.ctcTokenIds) object.emplace("ctcTokenIds", ids(*term.ctcTokenIds));
    if (term.minSimilarity) object.emplace("minSimilarity", static_cast<double>(*term.minSimilarity));
    return JsonValue(std::move(object));
}

}  // namespace

std::string encodeTerm(const CustomVocabularyTerm& term) {
    return platform::write_json(term_object(term), platform::JsonStyle::compact).value();
}

// The element refers to the parsed document, so `document` must live until decode_term has copied
// what it needs. Syntax errors and type errors both come back as decodingFailed.
std::expected<CustomVocabularyTerm, CustomVocabularyError> decodeTerm(std::string_view json) {
    auto document = platform::parse_json_document(json);
    if (!document) return std::unexpected(decoding(document.error().message));
    return decode_term(*document);
}

std::string encodeConfig(const CustomVocabularyConfig& config) {
    using platform::JsonValue;
    JsonValue::Array terms;
    for (const CustomVocabularyTerm& term : config.terms) terms.push_back(term_object(term));
    JsonValue::Object object{{"terms", std::move(terms)}};
    // Pointers let one loop handle the four float settings without copying them: `*value` is the
    // optional and `**value` its number. minTermLength is an integer and is written separately.
    const std::pair<const char*, const std::optional<float>*> numbers[] = {
        {"alpha", &config.alpha},
        {"minCtcScore", &config.minCtcScore},
        {"minSimilarity", &config.minSimilarity},
        {"minCombinedConfidence", &config.minCombinedConfidence}};
    for (const auto& [key, value] : numbers)
        if (*value) object.emplace(key, static_cast<double>(**value));
    if (config.minTermLength) object.emplace("minTermLength", *config.minTermLength);
    return platform::write_json(JsonValue(std::move(object)), platform::JsonStyle::compact).value();
}

std::expected<CustomVocabularyConfig, CustomVocabularyError> decodeConfig(std::string_view json) {
    auto document = platform::parse_json_document(json);
    if (!document) return std::unexpected(decoding(document.error().message));
    simdjson::dom::object root;
    if (document->get(root) != simdjson::SUCCESS) return std::unexpected(decoding("the vocabulary is not an object"));
    simdjson::dom::array list;
    if (root["terms"].get(list) != simdjson::SUCCESS)
        return std::unexpected(decoding("the vocabulary has no array \"terms\""));
    CustomVocabularyConfig config;
    // TRY returns from this function on an error, so a single bad term refuses the whole
    // vocabulary.
    for (const simdjson::dom::element entry : list) config.terms.push_back(TRY(decode_term(entry)));
    config.alpha = TRY(optional_float(root, "alpha"));
    config.minCtcScore = TRY(optional_float(root, "minCtcScore"));
    config.minSimilarity = TRY(optional_float(root, "minSimilarity"));
    config.minCombinedConfidence = TRY(optional_float(root, "minCombinedConfidence"));
    simdjson::dom::element length;
    if (root["minTermLength"].get(length) == simdjson::SUCCESS && !length.is_null()) {
        // An empty result means the value is present but not whole. That is an error and does not
        // fall back to the default length.
        config.minTermLength = whole(length);
        if (!config.minTermLength) return std::unexpected(decoding("\"minTermLength\" is not an integer"));
    }
    return config;
}

CustomVocabularyContext::LoadResult CustomVocabularyContext::load(const std::filesystem::path& file) {
    const std::string bytes = TRY(read_file(file));
    CustomVocabularyConfig config = TRY(decodeConfig(bytes));
    std::vector<CustomVocabularyTerm> terms;
    for (CustomVocabularyTerm& term : config.terms) {
        // Each term is cleaned and then rebuilt; the decoded original keeps its text for the log
        // lines.
        auto [cleaned, warnings] = sanitizeTerm(term.text);
        if (!warnings.empty()) {
            std::string line = "Term '" + term.text + "': ";
            // Joins the warnings into one line per term, such as "Term 'R2-D2': contains numbers,
            // contains unusual characters".
            for (std::size_t i = 0; i < warnings.size(); ++i) line += (i == 0 ? "" : ", ") + warnings[i];
            vocabularyLogger().warning(line);
        }
        // Reached by a text such as "\t\n". A lone plain space is not removed by cleaning, so that
        // term stays.
        if (cleaned.empty()) {
            vocabularyLogger().warning("Term '" + term.text + "' is empty after sanitization, skipping");
            continue;
        }
        // Building a new term derives the lower-cased text from the cleaned form. The similarity
        // was clamped on decoding, and clamping it again changes nothing.
        terms.emplace_back(std::move(cleaned), term.weight, cleaned_aliases(term.aliases), std::move(term.tokenIds),
                           std::move(term.ctcTokenIds), term.minSimilarity);
    }
    using namespace ContextBiasingConstants;
    return CustomVocabularyContext(
        std::move(terms), config.alpha.value_or(defaultAlpha), config.minCtcScore.value_or(defaultMinVocabCtcScore),
        config.minSimilarity.value_or(defaultMinSimilarity),
        config.minCombinedConfidence.value_or(defaultMinCombinedConfidence), config.minTermLength.value_or(3));
}

CustomVocabularyContext::LoadResult CustomVocabularyContext::loadFromSimpleFormat(const std::filesystem::path& file) {
    const std::string bytes = TRY(read_file(file));
    // Checked before the split, which decodes the bytes into code points.
    if (!is_valid_utf8(bytes))
        return std::unexpected(Error{Error::Kind::invalidUTF8, "The file " + file.string() + " is not UTF-8 text."});
    std::vector<CustomVocabularyTerm> terms;
    for (const std::string& raw : lines_of(bytes)) {
        // Trimming comes before the comment test, so an indented "# note" is still a comment.
        const std::string line = trim_white_space(raw);
        if (line.empty() || line.starts_with('#')) continue;
        // The first colon ends the canonical text and later ones belong to the aliases: "A: b: c"
        // gives the term "A" with the alias "b: c".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            if (std::string cleaned = sanitizeTerm(line).first; !cleaned.empty())
                terms.emplace_back(std::move(cleaned), 10.0F);
            continue;
        }
        // Trimmed again for a blank before the colon, as in "Kubernetes : k8s". Warnings are not
        // logged in this format.
        std::string canonical = sanitizeTerm(trim_white_space(std::string_view(line).substr(0, colon))).first;
        // A line such as ": alias" has no canonical text, so its aliases are dropped with it.
        if (canonical.empty()) continue;
        terms.emplace_back(std::move(canonical), 10.0F,
                           cleaned_aliases(split_aliases(std::string_view(line).substr(colon + 1))));
    }
    return CustomVocabularyContext(std::move(terms));
}

// The content picks the format; the file's extension plays no part. The bytes read here serve that
// choice, and the chosen loader reads the file itself.
CustomVocabularyContext::LoadResult CustomVocabularyContext::loadVocabularyFile(const std::filesystem::path& file) {
    const std::string bytes = TRY(read_file(file));
    const std::size_t first = bytes.find_first_not_of(" \t\n\r");
    // A byte-order mark is not among the blanks, so a file that starts with one takes the line
    // format. So does a blank file, which gives a vocabulary without terms.
    if (first != std::string::npos && bytes[first] == '{') return load(file);
    return loadFromSimpleFormat(file);
}

// Leaves this context as it is and copies its thresholds unchanged into the new one.
CustomVocabularyContext CustomVocabularyContext::withCtcTokens(const CtcTokenizer& tokenizer) const {
    std::vector<CustomVocabularyTerm> terms;
    for (const CustomVocabularyTerm& term : m_terms) {
        std::vector<std::int64_t> ids = tokenizer.encode(term.text);
        if (ids.empty()) continue;
        // The ids go into the ctcTokenIds position, and the nullopt before them clears tokenIds.
        terms.emplace_back(term.text, term.weight, term.aliases, std::nullopt, std::move(ids), term.minSimilarity);
    }
    return CustomVocabularyContext(std::move(terms), m_alpha, m_minCtcScore, m_minSimilarity, m_minCombinedConfidence,
                                   m_minTermLength);
}

// Each step runs only if the one before succeeded, and its error becomes the matching alternative
// of the variant, so a caller can tell which stage failed.
std::expected<VocabularyWithCtcModels, VocabularyWithCtcModelsError> CustomVocabularyContext::loadWithCtcTokens(
    const std::string& path, CtcModelVariant ctcVariant) {
    auto folder = CtcModels::download(std::nullopt, ctcVariant);
    if (!folder) return std::unexpected(folder.error());
    auto models = CtcModels::load(*folder, ctcVariant);
    if (!models) return std::unexpected(models.error());
    auto vocabulary = loadVocabularyFile(path);
    if (!vocabulary) return std::unexpected(vocabulary.error());
    auto tokenizer = CtcTokenizer::load(*folder);
    if (!tokenizer) return std::unexpected(tokenizer.error());
    // The tokenizer is needed just during this call, as its ids are stored in the terms. The
    // models move into a shared pointer to const, so copies of the result share one instance.
    return VocabularyWithCtcModels{vocabulary->withCtcTokens(**tokenizer),
                                   std::make_shared<const CtcModels>(std::move(*models))};
}

}  // namespace tessary::brenvale
