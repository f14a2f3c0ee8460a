/*
 * Classifies, lowers, splits and trims UTF-8 text. Lowering and splitting first ask whether the
 * text is plain ASCII and then work on bytes; only other text is decoded or handed to ICU. Both
 * routes must give the same result for ASCII, or an answer would depend on an unrelated character
 * elsewhere in the text.
 */
#include "editcore/agent/detail/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <algorithm>
#include <cstdint>

#include "base/utf8.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::detail {

bool is_alphanumeric(char32_t c) {
    // ASCII without the tables: readers ask this for every character of every name.
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool is_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_lower(std::string_view utf8) {
    // ASCII text lowers byte by byte exactly as the root locale lowers it: most words of a talk are ASCII, and
    // the library's round trip costs several copies per word.
    if (is_ascii(utf8)) return fold_ascii(utf8);
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
    // lower to a dotless i.
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<std::string> split_white_space(std::string_view utf8) {
    std::vector<std::string> pieces;
    if (is_ascii(utf8)) {
        std::size_t start = 0;
        // The loop runs one step past the last byte so that a final piece is closed as well. In "a
        // b" the second space finds i equal to start and adds nothing, so a run of spaces yields
        // no empty pieces.
        for (std::size_t i = 0; i <= utf8.size(); ++i)
            if (i == utf8.size() || tessary::text::is_white_space(static_cast<char32_t>(utf8[i]))) {
                if (i > start) pieces.emplace_back(utf8.substr(start, i - start));
                start = i + 1;
            }
        return pieces;
    }
    std::string current;
    for (char32_t c : tessary::utf8::decode(utf8)) {
        if (tessary::text::is_white_space(c)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A moved-from string has an unspecified content, so it is cleared before the next
            // piece is collected.
            current.clear();
        } else {
            utf8::append(current, c);
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

std::string fold_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The quotes need not match or pair up: "'s3 gives s3. The result is a view of the argument and
// lives no longer than its text.
std::string_view strip_quotes(std::string_view text) {
    const auto is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace tessary::agent::detail
