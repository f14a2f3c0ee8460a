#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessary::engine {

// Reads one JSON value at the position (after whitespace), moves past it and appends its canonical form: compact,
// strings re-escaped one way, every number with a fraction or exponent as the shortest decimal that reads back as
// the same double. Accepts NaN, Infinity and -Infinity and any run of number characters; bad string escapes and
// unclosed strings fail. Containers nested deeper than the JSON reader's limit fail too. On false the position
// and the output are unspecified.
[[nodiscard]] bool json_normalize_value(std::string_view text, size_t& position, std::string& out);
// A quoted string at the position, decoded into `out`, position moved past the closing quote.
[[nodiscard]] bool json_read_strict_string(std::string_view text, size_t& position, std::string& out);
// Byte for byte the same literal as json_write_string.
void json_write_canonical_string(std::string& out, std::string_view bytes);

// The canonical text of a number token that holds ".", "e" or "E" (C locale whatever the process locale).
[[nodiscard]] std::string json_canonical_float(std::string_view token);

}  // namespace tessary::engine
