#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// One word of a text with its byte range [start, end).
struct WordSpan {
    std::string text;
    size_t start = 0;
    size_t end = 0;
};

// Only A to Z are ever case-folded in request texts; bytes from 0x80 up are never letters here.
[[nodiscard]] constexpr bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
[[nodiscard]] constexpr bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
[[nodiscard]] constexpr bool is_ascii_letter(char c) { return is_ascii_upper(c) || is_ascii_lower(c); }
[[nodiscard]] constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_high_byte(char c) { return static_cast<unsigned char>(c) >= 0x80; }
[[nodiscard]] constexpr char ascii_lower_char(char c) { return is_ascii_upper(c) ? static_cast<char>(c + 32) : c; }
// A copy with A to Z lower-cased, every other byte unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}
// Whether the word equals one of the list's entries byte for byte.
[[nodiscard]] bool word_in(std::string_view word, std::span<const std::string_view> list);
[[nodiscard]] bool all_ascii_digits(std::string_view text);
// The text with one space before and one after it: a whole-word pattern, or a text whose every word stands
// between spaces.
[[nodiscard]] std::string space_around(std::string_view text);
// The words with single spaces between them.
[[nodiscard]] std::string join_words(const std::vector<std::string>& words);

// The text without spaces, hyphens and underscores, A to Z lower-cased: the compact form values are compared in.
[[nodiscard]] std::string normalize_for_matching(std::string_view text);
// The non-empty pieces between spaces, tabs and line feeds (a carriage return belongs to its piece).
[[nodiscard]] std::vector<std::string> split_whitespace(std::string_view text);
// Runs of ASCII letters and digits and non-ASCII bytes (except the Latin-1 and general punctuation sequences);
// an apostrophe (straight or curly) between word bytes stays inside the word.
[[nodiscard]] std::vector<WordSpan> split_words(std::string_view text);
// The text without the leading and trailing bytes that occur in `set`.
[[nodiscard]] std::string trim_chars(std::string_view text, std::string_view set);
// The phrases between double quotes (straight or curly) first, then those between single quotes; a mark right
// after a letter is an apostrophe, not a quote.
[[nodiscard]] std::vector<std::string> extract_quoted_phrases(std::string_view text);
// Two different marker words of other European languages.
[[nodiscard]] bool looks_non_english(std::string_view text);
// A negation that is not one of the polite idioms (don't worry, don't forget, ...).
[[nodiscard]] bool has_genuine_negation(std::string_view text);

}  // namespace tessary::engine
