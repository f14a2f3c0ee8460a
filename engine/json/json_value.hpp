#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessary::engine {

// The engine's own JSON tree: numbers and booleans keep their source text, so a value read and written again keeps
// its numbers byte for byte; objects keep member order and every duplicate key.
enum class JsonKind : int32_t { invalid = 0, null = 1, boolean = 2, number = 3, string = 4, array = 5, object = 6 };

struct JsonMember;

struct JsonValue {
    JsonKind kind = JsonKind::invalid;
    std::string text;  // bool: "true"/"false"; number: source characters; string: decoded bytes
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;

    // The first member with this key, byte for byte; null when none (or not an object).
    [[nodiscard]] const JsonValue* find(std::string_view key) const;
    [[nodiscard]] JsonValue* find(std::string_view key);
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Containers nested deeper than this may only be empty; a value inside one fails the whole parse, so the reader's
// recursion stays bounded whatever the text.
inline constexpr int32_t kJsonMaxDepth = 64;

struct JsonCursor {
    std::string_view text;
    size_t position = 0;
    int32_t depth = 0;
};

// Reads one value after whitespace and leaves the position just after it; a failure gives kind invalid. Lenient in
// exactly two ways: an unterminated string at the end of the text is a string, and a word is matched by its bytes
// alone (nullx reads as null and leaves x).
[[nodiscard]] JsonValue json_parse_value(JsonCursor& cursor);
[[nodiscard]] JsonValue json_parse_object(JsonCursor& cursor);
[[nodiscard]] JsonValue json_parse_array(JsonCursor& cursor);
// Decodes the string literal whose opening quote stands at `quote` (the byte there is not tested).
[[nodiscard]] std::string json_parse_string(std::string_view text, size_t quote);
// Appends the same decoded bytes to `out` and returns the index after the closing quote (the text's length when the
// literal is not closed).
size_t json_append_string(std::string& out, std::string_view text, size_t quote);
[[nodiscard]] bool json_match_literal(JsonCursor& cursor, std::string_view word);
// 0..65535 for four hex digits (either case) at the position, −1 otherwise.
[[nodiscard]] int32_t json_read_hex4(std::string_view text, size_t position);
// UTF-8 of a code point; surrogates are encoded like any other value below 0x10000.
void utf8_append_codepoint(std::string& out, uint32_t code_point);
// Moves past the string literal whose opening quote stands at `quote`: the index after its closing quote, or the
// text's length when it is not closed.
[[nodiscard]] size_t json_skip_string(std::string_view text, size_t quote);
void json_skip_whitespace(std::string_view text, size_t& position);
[[nodiscard]] constexpr bool json_is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The whole text as exactly one value (whitespace around it allowed); kind invalid otherwise.
[[nodiscard]] JsonValue json_parse_whole(std::string_view text);

// The value of the longest prefix of `text` that reads as a decimal floating-point number, 0 when none; read in
// the C locale whatever the process has set (a comma decimal point would change the value).
[[nodiscard]] double json_prefix_double(std::string_view text);
// printf-style formatting of one double at a precision, in the C locale.
[[nodiscard]] std::string json_format_double(const char* format, int precision, double value);

// Compact writing: no whitespace, numbers and booleans as held, nothing for an invalid value.
void json_write_value(std::string& out, const JsonValue& value);
// The compact text of a value as a string of its own.
[[nodiscard]] std::string json_write_text(const JsonValue& value);
// A quoted literal with the engine's one escaping: two-character escapes for quote, backslash, 0x08, 0x09, 0x0A,
// 0x0C and 0x0D, \u00xx (lower-case) for the other bytes below 0x20, every other byte raw.
void json_write_string(std::string& out, std::string_view bytes);

}  // namespace tessary::engine
