#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessary::platform {

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The bytes of standard padded Base64 text; nothing when the text is not exactly that (wrong length, a
// character outside the alphabet, padding in the middle, or non-zero bits left over).
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessary::platform
