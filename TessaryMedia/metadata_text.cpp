/*
 * Decides which texts may stand in a metadata record and reshapes text for storing, cutting and
 * comparing. The checks walk the bytes one UTF-8 scalar at a time and ask ICU for each scalar's
 * general category, while lower-casing and normalising go through ICU's UTF-16 strings and back.
 * Validation judges a text as given, whereas cleaning trims first and judges what is left. The
 * functions share no state, and those returning a string_view point into the caller's text, which
 * must outlive the result.
 */
#include "TessaryMedia/metadata_text.hpp"

#include "base/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::media {
namespace {

// The scalar at `at`, moving `at` past it; U+FFFD for an ill-formed part.
UChar32 next_scalar(std::string_view text, std::size_t& at) {
    // The loops built on this end because each step moves `at` forward, so step.length must be at
    // least 1 even for an ill-formed part.
    const utf8::Step step = utf8::next(text, at);
    at += step.length;
    return static_cast<UChar32>(step.scalar);
}

bool is_space(UChar32 c) {
    // Tab, the line ends and U+0085 have category Cc, so the separator categories below would miss
    // them.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto category = u_charType(c);
    return category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR;
}

bool is_control(UChar32 c) {
    const auto category = u_charType(c);
    // Format characters are invisible but count too: a zero width joiner (U+200D) makes a line
    // invalid.
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

template <class Refused> bool contains(std::string_view text, Refused refused) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Step step = utf8::next(text, at);
        at += step.length;
        if (!step.valid || refused(static_cast<UChar32>(step.scalar))) return true;
    }
    return false;
}

// Ill-formed text comes back untrimmed and so counts as not blank; the validators refuse it
// through their control character check, which has to stay beside this one.
bool is_blank(std::string_view text) { return trimmed_metadata_text(text).empty(); }

}  // namespace

bool containsForbiddenControlCharacter(std::string_view text) {
    return contains(text, [](UChar32 c) { return c != 0x09 && c != 0x0A && c != 0x0D && is_control(c); });
}

bool containsControlCharacter(std::string_view text) { return contains(text, is_control); }

bool isValidMetadataText(std::string_view text) {
    return text.size() <= kMetadataTextLimit && !containsForbiddenControlCharacter(text) && !is_blank(text);
}

bool isValidMetadataLine(std::string_view text) {
    return text.size() <= kMetadataTextLimit && !containsControlCharacter(text) && !is_blank(text);
}

std::string_view trimmed_metadata_text(std::string_view text) {
    if (!utf8::is_valid(text)) return text;
    std::size_t begin = 0, end = text.size();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        if (!is_space(next_scalar(text, at))) {
            begin = here;
            break;
        }
        // When every scalar is white space this ends at text.size(), and the result is an empty
        // view.
        begin = at;
    }
    // Walk forward again, remembering the end of the last scalar that is not white space.
    std::size_t last = begin;
    // For " a b \n" begin is 1, `last` becomes 2 after "a" and 4 after "b", and the result is the
    // 3 bytes "a b". Inner spaces stay because a later scalar moves `last` past them.
    for (std::size_t at = begin; at < text.size();)
        if (!is_space(next_scalar(text, at))) last = at;
    end = last;
    return text.substr(begin, end - begin);
}

std::optional<std::string> cleanedMetadataText(std::string_view text) {
    // The limit applies before trimming: 1020 letters followed by 10 spaces are refused, although
    // the trimmed text would fit.
    if (text.size() > kMetadataTextLimit || !utf8::is_valid(text)) return std::nullopt;
    const std::string_view trimmed = trimmed_metadata_text(text);
    if (trimmed.empty() || containsControlCharacter(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // The character is cut in two when the first byte left out continues it; drop its bytes before the cut.
    std::size_t end = maxBytes;
    // text[end] is readable because the text is longer than maxBytes. For "aé" (61 C3 A9) and
    // maxBytes 2, text[2] continues a character, so end drops to 1 and "a" is left. Three steps
    // suffice, as a UTF-8 character has at most three continuation bytes.
    for (int step = 0; step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) --end;
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) return text.substr(0, maxBytes);  // not UTF-8
    return text.substr(0, end);
}

std::string lowercased_text(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The root locale keeps the result independent of the user's language; Turkish rules would
    // turn "I" into a dotless i. The length can change: U+0130 takes 2 bytes and becomes "i" with
    // a combining dot, 3 bytes.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string canonical_text(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // "e" followed by U+0301 (3 bytes) becomes the single U+00E9 (2 bytes), so both spellings
    // compare equal. If ICU reports a failure, the text is returned as it came.
    const icu::UnicodeString normal = nfc->normalize(unicode, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

}  // namespace tessary::media
