/*
 * Wraps ICU and the standard library in small UTF-8 helpers for case, normalisation, segmentation
 * and trimming. Functions that need ICU's string type convert to UTF-16 and back, while those that
 * look at single characters decode the bytes directly. Where ICU cannot supply a normaliser or a
 * break iterator, the helpers fall back to simpler results instead of reporting an error.
 */
#include "Brenvale/vocabulary/vocabulary_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace tessary::brenvale {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The caller chooses the form by passing the function that fetches the normaliser. ICU owns that
// shared instance, so it is not freed here. On failure the text comes back unchanged.
std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status) || normalizer == nullptr) return std::string(text);
    const icu::UnicodeString result = normalizer->normalize(unicode(text), status);
    return U_SUCCESS(status) ? utf8(result) : std::string(text);
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected("The file " + path.string() + " couldn't be opened.");
    std::ostringstream bytes;
    bytes << file.rdbuf();
    // The input stream is checked, not the string stream: copying an empty file sets the failure
    // bit on the latter, yet an empty file is a valid, empty result.
    if (file.bad()) return std::unexpected("The file " + path.string() + " couldn't be read.");
    return std::move(bytes).str();
}

std::string lower_root(std::string_view text) {
    icu::UnicodeString string = unicode(text);
    // The root locale keeps the result independent of the machine's language; under Turkish rules
    // "I" would become a dotless "ı".
    string.toLower(icu::Locale::getRoot());
    return utf8(string);
}

// Compatibility characters are replaced too, so the ligature "ﬁ" becomes the two letters "fi".
std::string nfkc(std::string_view text) {
    return normalized(text, [](UErrorCode& status) { return icu::Normalizer2::getNFKCInstance(status); });
}

// Joins sequences that have a composed form, such as "e" followed by U+0301 into "é", without the
// compatibility replacements of nfkc.
std::string nfc(std::string_view text) {
    return normalized(text, [](UErrorCode& status) { return icu::Normalizer2::getNFCInstance(status); });
}

// Scans from left to right without looking at inserted text again: replacing "aa" by "b" in "aaa"
// gives "ba".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, from.size(), from) == 0) {
            out += to;
            at += from.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(bytes.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(bytes.data(), offset, length, c);
        // U8_NEXT moves the offset past what it read and yields a negative value for an ill-formed
        // sequence. Empty input is valid.
        if (c < 0) return false;
    }
    return true;
}

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString string = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator each code point stands as its own element, so a base letter and its
    // combining mark come out separately.
    if (U_FAILURE(status) || !breaks) {
        for (char32_t c : code_points(text)) append_utf8(out.emplace_back(), c);
        return out;
    }
    // The iterator works on string without owning it, so string has to outlive the loop.
    breaks->setText(string);
    // Each pair of neighbouring boundaries encloses one character. For empty text the first next()
    // already returns DONE, so the result is empty.
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next())
        out.push_back(utf8(string.tempSubStringBetween(start, end)));
    return out;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    std::int32_t offset = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (offset < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), offset, length, c);
        // An ill-formed sequence becomes U+FFFD instead of ending the decoding, so callers always
        // get valid code points.
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    char bytes[4];
    std::int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, 4, static_cast<UChar32>(c), error);
    // Values that UTF-8 cannot encode, such as surrogates, set the error flag and add nothing to
    // out.
    if (!error) out.append(bytes, static_cast<std::size_t>(length));
}

// Decomposes, drops the non-spacing marks and recomposes: "é" splits into "e" and U+0301 and ends
// as "e". A letter without a decomposition, such as "ø", stays as it is.
std::string fold_diacritics(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) return std::string(text);
    const icu::UnicodeString decomposed = nfd->normalize(unicode(text), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString kept;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) kept.append(c);
        // Characters outside the basic plane take two UTF-16 units, so a step of one would land
        // inside a pair.
        i += U16_LENGTH(c);
    }
    // Recomposing restores what the decomposition split but the filter kept, such as Hangul
    // syllables.
    return nfc(utf8(kept));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// Covers line feed, vertical tab, form feed and carriage return, then next line and the line and
// paragraph separators.
bool is_newline(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Removes matching code points from both ends and leaves those in the middle alone. If all of them
// match, begin meets end and the result is empty.
std::string trim_code_points(std::string_view text, const std::function<bool(char32_t)>& trimmed) {
    const std::vector<char32_t> points = code_points(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && trimmed(points[begin])) ++begin;
    while (end > begin && trimmed(points[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) append_utf8(out, points[i]);
    return out;
}

std::string trim_white_space(std::string_view text) { return trim_code_points(text, is_white_space); }

}  // namespace tessary::brenvale
