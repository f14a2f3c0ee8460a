#pragma once

#include <string_view>

namespace tessary::ffi {

// Copies a text into a newly allocated NUL-terminated buffer that the C caller owns and gives back
// through release_c_text. Throws std::bad_alloc when memory runs out (caught at the C boundary).
[[nodiscard]] char* to_c_text(std::string_view text);

// Releases a buffer made by to_c_text. NULL does nothing.
void release_c_text(char* text) noexcept;

}  // namespace tessary::ffi
