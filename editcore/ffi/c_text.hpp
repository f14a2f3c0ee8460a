#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "editcore/core/json/value.hpp"

namespace tessary::ffi {

// Copies a text into a newly allocated NUL-terminated buffer that the C caller owns and gives back
// through release_c_text. Throws std::bad_alloc when memory runs out (caught at the C boundary).
[[nodiscard]] char* to_c_text(std::string_view text);

// Prints a JSON value compactly (json::print) into a newly allocated C text made once at its exact length,
// a part at a time, releasing each part of the value once it is written: a long answer and its text are never
// both whole in memory. Throws std::bad_alloc when memory runs out.
[[nodiscard]] char* printed_c_text(json::Value value);

// Makes room for a text of about `expected` bytes before it is written. An answer of tens of megabytes is
// written into fresh memory, one page fault per 4 KiB; where the kernel hands out huge pages on request, the
// room asks for them, which cuts those faults about 500-fold. Only a hint: nothing else changes.
void reserve_text(std::string& text, std::size_t expected);

// Releases a buffer made by to_c_text. NULL does nothing.
void release_c_text(char* text) noexcept;

}  // namespace tessary::ffi
