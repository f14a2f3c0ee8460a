#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
[[nodiscard]] std::string base64_encode(std::string_view bytes);
// Appends the Base64 text of the bytes to `out` (a writer of a big record encodes in place, without a copy).
void base64_append(std::string& out, std::string_view bytes);
// The length of the Base64 text of `size` bytes.
[[nodiscard]] constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

// The bytes of standard padded Base64 text; nothing when the text is not exactly that (wrong length, a
// character outside the alphabet, padding in the middle, or non-zero bits left over).
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessary::platform
