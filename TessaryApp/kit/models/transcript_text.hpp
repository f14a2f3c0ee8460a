#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 text helpers of the transcript editor. The transcript's positions are UTF-16 offsets, so a caret, a
// selection and an input method's ranges all count the same units; user-perceived characters follow ICU's
// extended grapheme clusters, the rule the edit core counts captions by.
namespace tessary::app {

// A range of UTF-16 units: a start and a length.
struct TextRange {
    int location = 0;
    int length = 0;
    [[nodiscard]] int end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The intersection of two ranges; a zero length at the later start when they do not overlap.
[[nodiscard]] TextRange intersection(TextRange a, TextRange b);

// The composed character (extended grapheme cluster) that holds the unit at `index`; index must lie inside.
[[nodiscard]] TextRange composed_character(std::u16string_view text, int index);

// The number of extended grapheme clusters.
[[nodiscard]] std::size_t grapheme_count(std::u16string_view text);

// Whether the text holds a letter, mark or digit.
[[nodiscard]] bool has_alphanumeric(std::u16string_view text);

// Whether the text holds a character of general category Cc (tab, line feed and the other controls).
[[nodiscard]] bool has_control(std::u16string_view text);

// The text split at U+0020 spaces, empty pieces dropped, joined with one space; other white space stays.
[[nodiscard]] std::u16string collapse_spaces(std::u16string_view text);

// UTF-8 to UTF-16 and back; an ill-formed sequence becomes U+FFFD.
[[nodiscard]] std::u16string to_utf16(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::u16string_view utf16);

}  // namespace tessary::app
