#pragma once

// Unicode and file helpers shared by the vocabulary parts: ICU does the Unicode work, in the root locale.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::brenvale {

// The whole file as bytes; the failure's description names the path.
[[nodiscard]] std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Full Unicode lower-case mapping, independent of any locale. Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string lower_root(std::string_view text);
// Compatibility decomposition followed by canonical composition.
[[nodiscard]] std::string nfkc(std::string_view text);
// Canonical composition.
[[nodiscard]] std::string nfc(std::string_view text);

// The text with every occurrence of `from` (not empty) replaced by `to`.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Whether the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, unchanged.
[[nodiscard]] std::vector<std::string> graphemes(std::string_view text);
// The code points of a UTF-8 text (U+FFFD for an ill-formed sequence).
[[nodiscard]] std::vector<char32_t> code_points(std::string_view text);
// A code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
// Diacritic folding: decomposed, every non-spacing mark removed, composed again.
[[nodiscard]] std::string fold_diacritics(std::string_view text);
// Whether a code point has the White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);
// The newline characters: U+000A to U+000D, U+0085, U+2028, U+2029.
[[nodiscard]] bool is_newline(char32_t c);
// The text without the leading and trailing code points `trimmed` picks.
[[nodiscard]] std::string trim_code_points(std::string_view text, const std::function<bool(char32_t)>& trimmed);
// The text without leading and trailing White_Space characters.
[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace tessary::brenvale
