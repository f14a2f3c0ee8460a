#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::media {

// The rules for a text that may stand in a source's metadata record. All refuse more than 1024 UTF-8 bytes,
// text that is not UTF-8, and text that is blank once white space and line ends (Unicode Z, tab, U+000A to
// U+000D, U+0085) are trimmed from both ends. A control character is one of general category Cc or Cf.
inline constexpr std::size_t kMetadataTextLimit = 1024;

// Holds a control character other than tab, line feed and carriage return (or is not UTF-8).
[[nodiscard]] bool containsForbiddenControlCharacter(std::string_view text);
// Holds any control character (or is not UTF-8).
[[nodiscard]] bool containsControlCharacter(std::string_view text);
// May hold tabs and line breaks; the text is judged as given, ends included.
[[nodiscard]] bool isValidMetadataText(std::string_view text);
// Holds no control character at all.
[[nodiscard]] bool isValidMetadataLine(std::string_view text);
// The text trimmed, when it was at most 1024 bytes and what is left is not empty and holds no control
// character; nothing otherwise (so a tab or line break inside refuses it, while line ends at the ends go).
[[nodiscard]] std::optional<std::string> cleanedMetadataText(std::string_view text);
// The text trimmed of white space and line ends at both ends (not UTF-8: unchanged).
[[nodiscard]] std::string_view trimmed_metadata_text(std::string_view text);

// The longest prefix of at most `maxBytes` bytes that does not cut a UTF-8 character in two.
[[nodiscard]] std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// Unicode full lower-casing (root locale).
[[nodiscard]] std::string lowercased_text(std::string_view text);
// The canonical composition (NFC) of a text, for comparing canonically equivalent texts.
[[nodiscard]] std::string canonical_text(std::string_view text);

}  // namespace tessary::media
