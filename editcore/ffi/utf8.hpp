#pragma once

#include <string_view>

namespace tessary::ffi {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogate code points, nothing above
// U+10FFFF and no sequence cut short at the end.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

}  // namespace tessary::ffi
