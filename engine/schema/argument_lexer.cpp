/*
 * Checks a JSON value byte by byte and, beside that, decodes the string or number being written.
 * The lexer routes each byte by its mode; between tokens the expected-token state and the stack of
 * open containers decide what may follow. The decoder keeps no grammar of its own: it compares the
 * lexer's mode before and after an accepted byte to see whether a token began, went on or ended.
 * The mode must therefore be saved before json_lexer_step and handed to argument_value_track after
 * it, once per accepted byte, or the two states drift apart.
 */
#include "engine/schema/argument_lexer.hpp"

#include "engine/json/json_value.hpp"

namespace tessary::engine {
namespace {

bool is_lexer_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int32_t hex_value(unsigned char c) {
    if (is_lexer_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs when a value is complete. A container must be popped first, so that the top of the stack
// names what encloses the value: closing the inner array of {"a":[1]} leaves "o" on top, and a
// comma or "}" comes next.
void after_value(JsonArgumentLexer& lexer) {
    if (lexer.stack.empty()) {
        lexer.done = true;
    } else {
        lexer.expect = lexer.stack.back() == 'o' ? LexerExpect::object_next : LexerExpect::array_next;
    }
}

// The kind check keeps brackets paired: in [1} the top is "a", so "}" is refused and the stack
// stays as it was.
bool close_container(JsonArgumentLexer& lexer, char kind) {
    if (lexer.stack.empty() || lexer.stack.back() != kind) return false;
    lexer.stack.pop_back();
    after_value(lexer);
    return true;
}

bool structural_step(JsonArgumentLexer& lexer, unsigned char b) {
    switch (lexer.expect) {
    case LexerExpect::value:
        if (b == '"') {
            lexer.mode = LexerMode::string;
            lexer.in_key = false;
            return true;
        }
        if (b == '-' || is_lexer_digit(b)) {
            lexer.mode = LexerMode::number;
            // The first byte is consumed here, so the state already counts it: "-" still needs a
            // digit, while "0" gets a state of its own that takes no further digit.
            lexer.number_state = b == '-' ? 0 : b == '0' ? 2 : 1;
            return true;
        }
        if (b == '[' || b == '{') {
            lexer.stack.push_back(b == '[' ? 'a' : 'o');
            lexer.expect = b == '[' ? LexerExpect::value : LexerExpect::key_or_close;
            return true;
        }
        if (b == 't' || b == 'f' || b == 'n') {
            lexer.mode = LexerMode::literal;
            // The view points at a string constant, which outlives every copy of the lexer.
            // Matching resumes at position 1 because the first letter picked the word.
            lexer.literal = b == 't' ? "true" : b == 'f' ? "false" : "null";
            lexer.literal_position = 1;
            return true;
        }
        // Reached for the "]" of an empty array too, since "[" leaves the lexer expecting a value.
        // After a colon the top of the stack is "o", so {"a":] is refused.
        return b == ']' && close_container(lexer, 'a');
    case LexerExpect::key_or_close:
        if (b == '"') {
            lexer.mode = LexerMode::string;
            lexer.in_key = true;
            return true;
        }
        return b == '}' && close_container(lexer, 'o');
    case LexerExpect::colon:
        if (b != ':') return false;
        lexer.expect = LexerExpect::value;
        return true;
    case LexerExpect::object_next:
        if (b == ',') {
            lexer.expect = LexerExpect::key_or_close;
            return true;
        }
        return b == '}' && close_container(lexer, 'o');
    case LexerExpect::array_next:
        if (b == ',') {
            lexer.expect = LexerExpect::value;
            return true;
        }
        return b == ']' && close_container(lexer, 'a');
    }
    return false;
}

// Handles a byte in a number: 1 taken, 0 rejected, -1 the number ended before this byte.
int32_t number_step(JsonArgumentLexer& lexer, unsigned char b) {
    int32_t& s = lexer.number_state;
    const bool digit = is_lexer_digit(b);
    switch (s) {
    case 0:
        if (!digit) return 0;
        s = b == '0' ? 2 : 1;
        return 1;
    case 1:
    case 2:
        if (digit) return s == 1 ? 1 : 0;
        if (b == '.') return s = 3, 1;
        if (b == 'e' || b == 'E') return s = 5, 1;
        return -1;
    case 3: return digit ? (s = 4, 1) : 0;
    case 4:
        if (digit) return 1;
        if (b == 'e' || b == 'E') return s = 5, 1;
        return -1;
    case 5:
        if (b == '+' || b == '-') return s = 6, 1;
        return digit ? (s = 7, 1) : 0;
    case 6: return digit ? (s = 7, 1) : 0;
    case 7: return digit ? 1 : -1;
    default: return 0;
    }
}

void append_code_point(ArgumentValueText& value, uint32_t code_point) { utf8_append_codepoint(value.text, code_point); }

void flush_surrogate(ArgumentValueText& value) {
    if (value.pending_surrogate != 0) {
        append_code_point(value, value.pending_surrogate);
        value.pending_surrogate = 0;
    }
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so a character counts once, at its
// lead byte, even when its bytes arrive in separate calls: C3 A9 gives 1, then 0.
uint32_t count_code_points(std::string_view bytes) {
    uint32_t n = 0;
    for (const char c : bytes) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

bool json_lexer_step(JsonArgumentLexer& lexer, unsigned char b) {
    if (lexer.done) return false;
    switch (lexer.mode) {
    case LexerMode::string:
        if (b == '"') {
            lexer.mode = LexerMode::structural;
            // A key is only half a member, so it leads to the colon; after_value would let a comma
            // follow it.
            if (lexer.in_key) {
                lexer.in_key = false;
                lexer.expect = LexerExpect::colon;
            } else {
                after_value(lexer);
            }
            return true;
        }
        if (b == '\\') {
            lexer.mode = LexerMode::escape;
            return true;
        }
        // Raw control bytes must be escaped inside a string; bytes from 0x80 up pass without a
        // look at their UTF-8 form.
        return b >= 0x20;
    case LexerMode::escape:
        switch (b) {
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case '"':
        case '/':
        case '\\': lexer.mode = LexerMode::string; return true;
        case 'u':
            lexer.mode = LexerMode::unicode;
            lexer.hex_left = 4;
            return true;
        default: return false;
        }
    case LexerMode::unicode:
        if (hex_value(b) < 0) return false;
        if (--lexer.hex_left == 0) lexer.mode = LexerMode::string;
        return true;
    case LexerMode::literal:
        if (static_cast<size_t>(lexer.literal_position) >= lexer.literal.size() ||
            static_cast<unsigned char>(lexer.literal[lexer.literal_position]) != b) {
            return false;
        }
        if (static_cast<size_t>(++lexer.literal_position) == lexer.literal.size()) {
            lexer.mode = LexerMode::structural;
            after_value(lexer);
        }
        return true;
    case LexerMode::number: {
        const int32_t taken = number_step(lexer, b);
        if (taken >= 0) return taken == 1;
        // A number has no closing byte of its own, so the byte that ends it is handled a second
        // time as structure. In [12,3 the comma first completes 12, then moves the lexer on to
        // expect another value.
        lexer.mode = LexerMode::structural;
        after_value(lexer);
        return structural_step(lexer, b);
    }
    case LexerMode::structural: return structural_step(lexer, b);
    }
    return false;
}

bool argument_string_decode_step(ArgumentValueText& value, unsigned char b) {
    if (value.escape_state == 0) {
        if (b == '\\') {
            // A held high surrogate is not flushed yet, because this backslash may begin its low
            // half.
            value.escape_state = 1;
            return false;
        }
        // The held surrogate came earlier in the string, so it has to be written before this byte.
        flush_surrogate(value);
        value.text.push_back(static_cast<char>(b));
        return true;
    }
    if (value.escape_state == 1) {
        value.escape_state = 0;
        if (b == 'u') {
            value.escape_state = 2;
            value.hex_digits.clear();
            return false;
        }
        flush_surrogate(value);
        const char mapped = b == 'b'   ? '\b'
                            : b == 'f' ? '\f'
                            : b == 'n' ? '\n'
                            : b == 'r' ? '\r'
                            : b == 't' ? '\t'
                                       : static_cast<char>(b);
        value.text.push_back(mapped);
        return true;
    }
    if (hex_value(b) < 0) {
        value.escape_state = 0;
        value.hex_digits.clear();
        value.pending_surrogate = 0;
        return false;
    }
    value.hex_digits.push_back(static_cast<char>(b));
    if (value.hex_digits.size() < 4) {
        ++value.escape_state;
        return false;
    }
    uint32_t v = 0;
    for (const char c : value.hex_digits) {
        v = v * 16 + static_cast<uint32_t>(hex_value(static_cast<unsigned char>(c)));
    }
    value.escape_state = 0;
    value.hex_digits.clear();
    // Clearing the low ten bits tests a whole range at once: D800 to DBFF here, DC00 to DFFF
    // below. A high half is held back, since its character depends on the next escape.
    if ((v & ~0x3FFu) == 0xD800) {
        flush_surrogate(value);
        value.pending_surrogate = v;
        return false;
    }
    if ((v & ~0x3FFu) == 0xDC00 && value.pending_surrogate != 0) {
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 1024 + 0x200 = 0x1F600.
        append_code_point(value, 0x10000 + (value.pending_surrogate - 0xD800) * 1024 + (v - 0xDC00));
        value.pending_surrogate = 0;
        return true;
    }
    // Ordinary code points and a low half with nothing held end here; a high half still waiting
    // goes out first, on its own.
    flush_surrogate(value);
    append_code_point(value, v);
    return true;
}

void argument_value_track(ArgumentValueText& value, LexerMode mode_before, const JsonArgumentLexer& lexer,
                          unsigned char b) {
    value.changed = true;
    const size_t length_before = value.text.size();
    const LexerMode now = lexer.mode;
    const auto in_string = [](LexerMode m) {
        return m == LexerMode::string || m == LexerMode::escape || m == LexerMode::unicode;
    };
    // A token's opening byte replaces the previous text. Keys are not told apart, so a key's text
    // takes the place of the last value's.
    if (mode_before == LexerMode::structural) {
        if (now == LexerMode::number) {
            value.text.assign(1, static_cast<char>(b));
            value.code_points = 1;
        } else if (now == LexerMode::string) {
            value.text.clear();
            value.hex_digits.clear();
            value.escape_state = 0;
            value.pending_surrogate = 0;
            value.code_points = 0;
        }
        // The text may now be shorter than length_before, and substr at the end would throw for an
        // offset past its size.
        return;
    }
    if (mode_before == LexerMode::number) {
        // The byte that ends a number belongs to the container, so the text stays the complete
        // number.
        if (now == LexerMode::number) value.text.push_back(static_cast<char>(b));
    } else if (in_string(mode_before)) {
        if (in_string(now)) {
            value.changed = argument_string_decode_step(value, b);
        } else {
            // The closing quote is the last chance to write a high surrogate whose low half never
            // came.
            flush_surrogate(value);
        }
    }
    value.code_points += count_code_points(std::string_view(value.text).substr(length_before));
}

}  // namespace tessary::engine
