/*
 * Splits UTF-8 text into user-perceived characters with ICU, and counts or compares texts in those
 * units. The text overload of the distance turns both sides into character lists and leaves the
 * arithmetic to the vector template.
 */
#include "Brenvale/asr/edit_distance.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

namespace tessary::brenvale::StringUtils {

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The first non-ASCII byte drops the running count and segments the whole text, since a
        // combining mark can join the ASCII letter before it. "a\r\nb" stays on the byte path and
        // gives 3.
        if (static_cast<unsigned char>(text[i]) >= 0x80) return characters(text).size();
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) ++count;
    }
    return count;
}

std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString string =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks || !nfc) {
        // Without ICU's data every code unit run stands alone; still a usable distance.
        for (char c : text) out.emplace_back(1, c);
        return out;
    }
    breaks->setText(string);
    for (std::int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        UErrorCode normalized = U_ZERO_ERROR;
        // Boundaries come from the text as given and each piece is composed afterwards, so "e"
        // plus a combining acute equals the single letter "é".
        const icu::UnicodeString character = nfc->normalize(string.tempSubStringBetween(start, end), normalized);
        std::string utf8;
        (U_SUCCESS(normalized) ? character : string.tempSubStringBetween(start, end)).toUTF8String(utf8);
        out.push_back(std::move(utf8));
    }
    return out;
}

std::int64_t levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(characters(a), characters(b));
}

}  // namespace tessary::brenvale::StringUtils
