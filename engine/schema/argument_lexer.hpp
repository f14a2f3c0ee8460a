#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessary::engine {

// What the argument lexer is reading at the moment.
enum class LexerMode : int32_t { structural = 0, string = 1, escape = 2, unicode = 3, number = 4, literal = 5 };

// What the lexer expects next while structural.
enum class LexerExpect : int32_t {
    value = 0,
    key_or_close = 1,  // a key or "}"
    colon = 2,         // ":"
    object_next = 3,   // "," or "}" after a member's value
    array_next = 4,    // "," or "]" after an element
};

// Byte-level state of one compact JSON value being written: every accepted byte keeps the text a prefix of a value.
// No whitespace outside strings; a closing bracket directly after a comma passes ([1,] and {"a":1,}).
struct JsonArgumentLexer {
    std::string stack;  // "o" and "a" per open container, innermost last
    LexerMode mode = LexerMode::structural;
    LexerExpect expect = LexerExpect::value;
    int32_t number_state = 0;  // 0 "-", 1 digits, 2 leading "0", 3 ".", 4 fraction, 5 "e", 6 exponent sign, 7 exponent
    int32_t hex_left = 0;
    std::string_view literal;  // "true", "false" or "null" while one is matched
    int32_t literal_position = 0;
    bool in_key = false;
    bool done = false;  // the outermost value is complete; nothing more is accepted

    [[nodiscard]] size_t depth() const { return stack.size(); }
    friend bool operator==(const JsonArgumentLexer&, const JsonArgumentLexer&) = default;
};

// Accepts or rejects one byte and advances; a rejected byte may leave the lexer changed, so test on a copy.
[[nodiscard]] bool json_lexer_step(JsonArgumentLexer& lexer, unsigned char byte);

// The decoded text of the string or number value being written, read by the schema checks.
struct ArgumentValueText {
    std::string text;          // decoded UTF-8 of the current string, or the characters of the current number
    uint32_t code_points = 0;  // bytes of text that are not continuation bytes
    bool changed = false;      // the last byte added to text (false while an escape is incomplete)
    int32_t escape_state = 0;  // 0 normal, 1 after a backslash, 2..5 reading \u hex digits
    std::string hex_digits;
    uint32_t pending_surrogate = 0;  // a high surrogate waiting for its low half, 0 for none

    friend bool operator==(const ArgumentValueText&, const ArgumentValueText&) = default;
};

// Follows a byte the lexer has just accepted; `mode_before` is the lexer's mode before that byte. A lone surrogate is
// written in its three-byte form.
void argument_value_track(ArgumentValueText& value, LexerMode mode_before, const JsonArgumentLexer& lexer,
                          unsigned char byte);
// One byte of string content (escapes included); true when it added to the text.
bool argument_string_decode_step(ArgumentValueText& value, unsigned char byte);

}  // namespace tessary::engine
