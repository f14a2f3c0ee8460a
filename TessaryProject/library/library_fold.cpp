/*
 * Turns text into the forms a search compares, going through ICU's UTF-16 strings and back to
 * UTF-8. One function folds a whole text; the other cuts a query at white space but leaves the
 * pieces unfolded, so a caller has to fold each piece before comparing. Neither keeps state
 * between calls.
 */
#include "TessaryProject/library/library_fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessary::project {

std::string libraryFold(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* decomposition = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) decomposition->normalize(source, decomposed, status);
    // Without the normaliser's data the text is still folded for case, only marks stay.
    if (U_FAILURE(status)) decomposed = source;
    // Marks can be dropped only after decomposition: "é" is one letter until it becomes "e" and
    // U+0301.
    icu::UnicodeString kept;
    for (int32_t index = 0; index < decomposed.length();) {
        const UChar32 character = decomposed.char32At(index);
        if (u_charType(character) != U_NON_SPACING_MARK) kept.append(character);
        // A character beyond U+FFFF takes two UTF-16 units, so the step is its length, not one.
        index += U16_LENGTH(character);
    }
    kept.foldCase(U_FOLD_CASE_DEFAULT);
    std::string folded;
    kept.toUTF8String(folded);
    return folded;
}

std::vector<std::string> queryPieces(std::string_view query) {
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), static_cast<int32_t>(query.size())));
    std::vector<std::string> pieces;
    icu::UnicodeString piece;
    const auto finish = [&] {
        if (piece.isEmpty()) return;
        std::string utf8;
        piece.toUTF8String(utf8);
        pieces.push_back(std::move(utf8));
        piece.remove();
    };
    for (int32_t index = 0; index < text.length();) {
        const UChar32 character = text.char32At(index);
        if (u_isUWhiteSpace(character))
            finish();
        else
            piece.append(character);
        index += U16_LENGTH(character);
    }
    // The last piece may have no white space after it to end it.
    finish();
    return pieces;
}

}  // namespace tessary::project
