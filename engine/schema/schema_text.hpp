#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// Position-based reading of the canonical tools text (valid JSON, no whitespace outside strings), so the schema
// compiler walks it in place. Positions are byte offsets; the text's length is its end.

// The position just after the value at `position` (the end when a string or bracket is not closed). Scalars end at
// the first ",", "]" or "}".
[[nodiscard]] size_t json_skip_value(std::string_view text, size_t position);

struct JsonMemberCursor {
    JsonMemberCursor(std::string_view whole, size_t first) : text(whole), position(first) {}

    std::string_view text;
    size_t position = 0;  // the next member; starts just after the object's "{"
    std::string key;      // the current member's key, unescaped
    size_t value_position = 0;
};

// The next member into key and value position; false at the closing "}" or a malformed member.
[[nodiscard]] bool json_next_member(JsonMemberCursor& cursor);

// The value position of the "$defs" or "definitions" object among the own members of a tool's parameters object
// at `position` ("{"), 0 when it has none.
[[nodiscard]] size_t schema_resolve_ref(std::string_view text, size_t position);

// How many "$ref" steps are followed at most, so a cycle of references ends.
inline constexpr int kSchemaMaxRefSteps = 33;

// The schema that the one at `position` finally refers to by "$ref" within `definitions` (the last path part
// names the definition); the same position when there is no usable reference.
[[nodiscard]] size_t schema_follow_ref(std::string_view text, size_t position, size_t definitions);

// The anchored pattern of a known "format" name (exact, case-sensitive), none for any other.
[[nodiscard]] std::optional<std::string_view> format_pattern_for(std::string_view name);

// The complete set of values a description lists in quotes, or nothing when it gives examples or no clear list.
[[nodiscard]] std::vector<std::string> mine_enum_values(std::string_view description);
// Values between pairs of `quote` bytes, left to right; empty unless at least two distinct short values without
// blanks are found (one unsuitable value empties the whole list).
[[nodiscard]] std::vector<std::string> extract_quoted_values(std::string_view text, char quote);

}  // namespace tessary::engine
