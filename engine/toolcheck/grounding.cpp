/*
 * Tells whether a number is backed by the request text, recognises date-like values and keys, and
 * steps over JSON tokens in raw text. Number grounding goes from exact digits over digits without
 * thousands separators to number words, and stops at the first hit. The scanners share a
 * TokenCursor and move its position past what they read, so a following scan continues from there.
 * They find where a token ends and do not check that it is valid JSON.
 */
#include "engine/toolcheck/grounding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

// Digit values that a number word in the request grounds, searched in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 39> kNumberWordPairs{{
    {"0", "zero"},        {"1", "one"},           {"1", "single"},   {"2", "two"},        {"2", "couple"},
    {"2", "double"},      {"2", "twice"},         {"3", "three"},    {"3", "triple"},     {"4", "four"},
    {"5", "five"},        {"6", "six"},           {"7", "seven"},    {"8", "eight"},      {"9", "nine"},
    {"10", "ten"},        {"11", "eleven"},       {"12", "twelve"},  {"12", "dozen"},     {"13", "thirteen"},
    {"14", "fourteen"},   {"15", "fifteen"},      {"16", "sixteen"}, {"17", "seventeen"}, {"18", "eighteen"},
    {"19", "nineteen"},   {"20", "twenty"},       {"30", "thirty"},  {"40", "forty"},     {"50", "fifty"},
    {"60", "sixty"},      {"70", "seventy"},      {"80", "eighty"},  {"90", "ninety"},    {"100", "hundred"},
    {"1000", "thousand"}, {"1000000", "million"}, {"0.5", "half"},   {"0.25", "quarter"},
}};

// Searched as substrings of the lowered key, so "startTime" hits without being split into words.
constexpr std::array<std::string_view, 7> kDateTimeKeyWords{"date", "time", "when", "start", "end", "due", "schedule"};

[[nodiscard]] bool is_scanner_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

void skip_scanner_space(TokenCursor& cursor) {
    while (cursor.position < cursor.text.size() && is_scanner_space(cursor.text[cursor.position])) {
        ++cursor.position;
    }
}

}  // namespace

// "2.50" becomes "2.5" and "3.00" becomes "3", but "100" is returned unchanged because zeros
// without a decimal point carry value.
std::string strip_trailing_decimal_zeros(std::string_view value) {
    const size_t point = value.find('.');
    if (point == std::string_view::npos) {
        return std::string(value);
    }
    size_t end = value.size();
    while (end > point + 1 && value[end - 1] == '0') {
        --end;
    }
    // When no digit is left after the point, the point goes too. An input of ".0" therefore ends
    // up empty, which is_value_grounded accepts.
    if (end == point + 1) {
        end = point;
    }
    return std::string(value.substr(0, end));
}

// The value must not be empty, because the search advances by its size; is_value_grounded tests
// for that before calling.
bool contains_number_text(std::string_view text, std::string_view value) {
    size_t position = 0;
    while ((position = text.find(value, position)) != std::string_view::npos) {
        const size_t end = position + value.size();
        // Rejects a hit that is the tail of a longer number: "5" is not found in "15" or in "2.5".
        const bool clean_before = (position == 0 || !is_ascii_digit(text[position - 1])) &&
                                  !(position >= 2 && is_ascii_digit(text[position - 2]) && text[position - 1] == '.');
        // A point after the hit only disqualifies it when a digit follows, so "5" is refused in
        // "5.2" but accepted at the end of a sentence as "5."
        const bool clean_after =
            end >= text.size() || (!is_ascii_digit(text[end]) &&
                                   !(text[end] == '.' && end + 1 < text.size() && is_ascii_digit(text[end + 1])));
        if (clean_before && clean_after) {
            return true;
        }
        position = end;
    }
    return false;
}

bool is_value_grounded(std::string_view request_text, std::string_view value) {
    const std::string stripped = strip_trailing_decimal_zeros(value);
    if (stripped.empty() || contains_number_text(request_text, stripped)) {
        return true;
    }
    // Thousands separators: 1,500 grounds 1500.
    std::string without_separators;
    without_separators.reserve(request_text.size());
    for (size_t i = 0; i < request_text.size(); ++i) {
        // A comma is dropped only between a digit and three more digits, so "1,500" becomes "1500"
        // while "3, 4" keeps its comma. The neighbours are read from the original text, which lets
        // both commas of "1,500,000" qualify. The position tests come first to keep the indexing
        // in bounds.
        const bool separator = i > 0 && request_text[i] == ',' && is_ascii_digit(request_text[i - 1]) &&
                               i + 3 < request_text.size() && is_ascii_digit(request_text[i + 1]) &&
                               is_ascii_digit(request_text[i + 2]) && is_ascii_digit(request_text[i + 3]);
        if (!separator) {
            without_separators.push_back(request_text[i]);
        }
    }
    // An equal size means that no comma was removed, and the same search has already failed.
    if (without_separators.size() < request_text.size() && contains_number_text(without_separators, stripped)) {
        return true;
    }
    // The stripped value is the lookup key, so "0.50" arrives as "0.5" and is grounded by "half".
    // Several entries may share a value: "12" is met by "twelve" or "dozen".
    return std::ranges::any_of(kNumberWordPairs, [&](const auto& pair) {
        return pair.first == stripped && contains(request_text, pair.second);
    });
}

// Accepts a date, a date with minutes, or one with seconds, by lengths 10, 16 and 19. Only the
// shape is tested, so "2024-99-99" passes.
bool is_iso_date_shape(std::string_view value) {
    const size_t n = value.size();
    if (n != 10 && n != 16 && n != 19) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        // Gives the character wanted at each index, with '0' standing for any digit.
        const char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
        if (want == '0' ? !is_ascii_digit(value[i]) : value[i] != want) {
            return false;
        }
    }
    return true;
}

bool is_date_time_key(std::string_view key) {
    const std::string lowered = ascii_lower(key);
    return std::ranges::any_of(kDateTimeKeyWords, [&](std::string_view word) { return contains(lowered, word); });
}

bool is_date_time_key(const JsonMember& member) { return is_date_time_key(member.key); }

bool is_iso_date_or_datetime(const JsonMember& member, std::string_view value) {
    if (is_iso_date_shape(value)) {
        return true;
    }
    // A date-like key admits a looser form whose remaining characters are not looked at, such as
    // "2024-05-01 10:00" with a space. The size test must precede the indexing.
    return is_date_time_key(member) && value.size() >= 10 && all_ascii_digits(value.substr(0, 4)) && value[4] == '-' &&
           value[7] == '-';
}

// On success the cursor stands just behind the token. False means that nothing but space was left
// or that a string or bracket was never closed.
bool scan_json_token(TokenCursor& cursor) {
    skip_scanner_space(cursor);
    const std::string_view text = cursor.text;
    if (cursor.position >= text.size()) {
        return false;
    }
    const char first = text[cursor.position];
    if (first == '"') {
        std::string scratch;
        return scan_quoted_string(cursor, scratch);
    }
    if (first == '{' || first == '[') {
        const char close = first == '{' ? '}' : ']';
        // Counts only brackets of the opening kind: in {"a":[1]} the square ones are passed over.
        // Brackets inside strings are ignored, which is why string state is tracked.
        int64_t level = 0;
        bool in_string = false;
        for (; cursor.position < text.size(); ++cursor.position) {
            const char c = text[cursor.position];
            if (in_string) {
                if (c == '\\') {
                    // Steps over the escaped character so that an escaped quote does not end the
                    // string.
                    ++cursor.position;
                } else if (c == '"') {
                    in_string = false;
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == first) {
                ++level;
            } else if (c == close && --level == 0) {
                ++cursor.position;
                return true;
            }
        }
        // A backslash as the last byte pushes the position beyond the end, so it is set back to
        // the size.
        cursor.position = text.size();
        return false;
    }
    // A bare token such as a number or true runs up to a comma or closing bracket, which stays for
    // the caller. Space before that delimiter counts as part of the token, and a token may be
    // empty.
    while (cursor.position < text.size() && text[cursor.position] != ',' && text[cursor.position] != '}' &&
           text[cursor.position] != ']') {
        ++cursor.position;
    }
    return true;
}

// Without an opening quote, out is untouched though leading space has been skipped; with an
// unclosed string it holds the part read so far.
bool scan_quoted_string(TokenCursor& cursor, std::string& out) {
    skip_scanner_space(cursor);
    const std::string_view text = cursor.text;
    if (cursor.position >= text.size() || text[cursor.position] != '"') {
        return false;
    }
    out.clear();
    ++cursor.position;
    while (cursor.position < text.size()) {
        const char c = text[cursor.position++];
        if (c == '\\') {
            if (cursor.position >= text.size()) {
                return false;
            }
            // Keeps the escaped byte itself without translating it: \" gives a quote and \n gives
            // the letter n.
            out.push_back(text[cursor.position++]);
        } else if (c == '"') {
            return true;
        } else {
            out.push_back(c);
        }
    }
    return false;
}

}  // namespace tessary::engine
