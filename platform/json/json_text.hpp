#pragma once

// The pieces write_json prints with, for writers that print records straight from their own types in exactly
// write_json's form.

#include <string>
#include <string_view>

#include "platform/json/json_value.hpp"

namespace tessary::platform {

// A quoted string: '"', '\' and control characters escaped, "/" and non-ASCII text as they are.
void append_json_string(std::string& out, std::string_view text);
// A finite double with the fewest digits that read back to it (an integral one ends in ".0").
void append_json_double(std::string& out, double value);
// The line break and indentation before a member or element `depth` levels deep; nothing when compact.
void append_json_newline(std::string& out, JsonStyle style, int depth);
// The text between a key and its value.
[[nodiscard]] std::string_view json_key_separator(JsonStyle style);

}  // namespace tessary::platform
