#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/json/json_value.hpp"

namespace tessary::engine {

// A read position in a generated call text; the scanners move `position` and never change the text.
struct TokenCursor {
    std::string_view text;
    size_t position = 0;
};

// Whether the value (trailing decimal zeros dropped) stands in the request as a number, with or without
// thousands separators, or as a number word; the comparison is byte for byte, callers choose the case.
[[nodiscard]] bool is_value_grounded(std::string_view request_text, std::string_view value);
// 12.50 -> 12.5, 12.00 and 12. -> 12; a value without a full stop as it is.
[[nodiscard]] std::string strip_trailing_decimal_zeros(std::string_view value);
// An occurrence of the (non-empty) value not touching other digits or a decimal part.
[[nodiscard]] bool contains_number_text(std::string_view text, std::string_view value);
// YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS exactly (10, 16 or 19 bytes).
[[nodiscard]] bool is_iso_date_shape(std::string_view value);
// The full ISO shape, or a date at the front of a value under a date or time key.
[[nodiscard]] bool is_iso_date_or_datetime(const JsonMember& member, std::string_view value);
// The key, lower-cased, holds date, time, when, start, end, due or schedule.
[[nodiscard]] bool is_date_time_key(const JsonMember& member);
[[nodiscard]] bool is_date_time_key(std::string_view key);

// Moves past one JSON token after whitespace: a string, a balanced object or array, or a bare token up to the next
// comma or closing bracket. False at the end of the text or for an unclosed string or container.
[[nodiscard]] bool scan_json_token(TokenCursor& cursor);
// Reads a string literal after whitespace into `out` with escapes kept as their escaped byte (\n gives n); false,
// `out` untouched, when no quote stands there; false when the text ends inside the string.
[[nodiscard]] bool scan_quoted_string(TokenCursor& cursor, std::string& out);

}  // namespace tessary::engine
