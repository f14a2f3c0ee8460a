#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/core/json/held_shape.hpp"
#include "editcore/core/json/held_value.hpp"
#include "editcore/core/json/number.hpp"
#include "editcore/core/json/read_error.hpp"

namespace tessary::json {

// The strict streaming JSON reader under every record reader: white space is space, tab, line feed and
// carriage return; no comments, trailing commas, NaN or Infinity; strings must be UTF-8 with control
// characters escaped; at most 127 arrays and objects open at once. It hands out tokens one at a time and
// words every failure with the position where it stopped, so records can be read straight from the text.
//
// Positions: `error` names the last byte consumed, `peek_error` the byte being looked at (the end of the
// text when there is none).
class TextReader {
public:
    // Arrays and objects that may be open at once.
    static constexpr int kMaxNesting = 127;

    explicit TextReader(std::string_view text) : m_text(text) {}

    // Skips white space and returns the next byte without consuming it, or none at the end of the text.
    [[nodiscard]] std::optional<unsigned char> peek_whitespace();
    [[nodiscard]] std::optional<unsigned char> peek() const {
        if (m_pos >= m_text.size()) return std::nullopt;
        return static_cast<unsigned char>(m_text[m_pos]);
    }
    // Consumes the byte that peek returned.
    void eat() { ++m_pos; }
    [[nodiscard]] std::size_t offset() const { return m_pos; }

    [[nodiscard]] ReadError error(std::string message) const { return at_offset(std::move(message), m_pos); }
    [[nodiscard]] ReadError peek_error(std::string message) const {
        return at_offset(std::move(message), m_pos < m_text.size() ? m_pos + 1 : m_pos);
    }
    // Gives an error that has no position yet the position of the last byte consumed.
    [[nodiscard]] ReadError fix_position(ReadError error) const;

    // Consumes the `[` or `{` just peeked, taking one level of nesting ("recursion limit exceeded" when
    // 127 are already open).
    [[nodiscard]] ReadResult<void> enter_nesting();
    void leave_nesting() { ++m_remaining_depth; }

    // Reads a string whose opening quotation mark was consumed. The view lives until the next string read.
    [[nodiscard]] ReadResult<std::string_view> parse_string();
    // Reads a number at its first byte (a minus sign or a digit).
    [[nodiscard]] ReadResult<Number> parse_number();
    // Checks the rest of a literal whose first byte was consumed ("expected ident" when misspelt).
    [[nodiscard]] ReadResult<void> parse_ident(std::string_view rest);
    // Reads the value at the current byte only to describe it: "invalid type: <found>, expected <expected>",
    // or the syntax error met instead. Scalars are consumed; arrays and objects are not.
    [[nodiscard]] ReadError peek_invalid_type(std::string_view expected);

    // Array walking: true when another element follows (separator consumed), false at `]` (not consumed).
    [[nodiscard]] ReadResult<bool> next_element(bool& first);
    // Object walking: the next key (separator and key consumed), or none at `}` (not consumed).
    [[nodiscard]] ReadResult<std::optional<std::string_view>> next_key(bool& first);
    [[nodiscard]] ReadResult<void> parse_object_colon();
    // Closing an array or object after its elements: consumes the bracket, or fails with the trailing
    // element or comma found instead.
    [[nodiscard]] ReadResult<void> end_seq();
    [[nodiscard]] ReadResult<void> end_map();
    // Only white space may follow the value ("trailing characters").
    [[nodiscard]] ReadResult<void> end();

    // Parses any value whole into a held document of its own.
    [[nodiscard]] ReadResult<HeldDocument> read_held();
    // Parses any value whole and adds it to `into` (on failure `into` holds part of it).
    [[nodiscard]] ReadResult<void> read_held(HeldDocument& into);
    // Parses any value whole by the same rules, keeping only the shape of its long arrays in `into`.
    [[nodiscard]] ReadResult<void> read_held(HeldShape& into);
    // Parses any value whole and keeps nothing of it.
    [[nodiscard]] ReadResult<void> skip();

    // Moves the reader to `offset`, a position it has already been at with the same arrays and objects open.
    void seek(std::size_t offset) { m_pos = offset; }

    // While held rules are on, a value read from the text is read as if it had been held first: the record
    // readers apply the rules and the wording of a held value, a list reader learns the length of a long
    // array before reading it, and the tag of the union just ahead, already read, is passed over: an
    // object's first member named `skipped_key`, an array's first element. Failures still carry text
    // positions, which the one who turned the rules on drops. The rules last as long as this scope.
    class HeldRules {
    public:
        HeldRules(TextReader& reader, const std::vector<ArrayShape>& arrays, std::string_view skipped_key);
        HeldRules(const HeldRules&) = delete;
        HeldRules& operator=(const HeldRules&) = delete;
        ~HeldRules();

    private:
        friend class TextReader;
        TextReader& m_reader;
        const std::vector<ArrayShape>& m_arrays;
        std::size_t m_next_array = 0;  // arrays are met in document order
        std::string_view m_skipped_key;
        int m_skipped_depth;
        HeldRules* m_outer;
    };
    [[nodiscard]] bool held_rules() const { return m_rules != nullptr; }
    // Under held rules, the shape of the array whose `[` is the next byte after white space when it is
    // listed; otherwise null.
    [[nodiscard]] const ArrayShape* array_ahead();

private:
    [[nodiscard]] ReadError at_offset(std::string message, std::size_t offset) const;
    [[nodiscard]] ReadResult<void> parse_unicode_escape();
    [[nodiscard]] ReadResult<unsigned> parse_hex4();
    // Separator handling before the next array element or object member: the byte that starts it, or -1 at
    // the closing bracket (not consumed).
    [[nodiscard]] ReadResult<int> next_item(bool& first, unsigned char close, const char* eof, const char* separator);
    template <class Into> [[nodiscard]] ReadResult<void> read_into(Into& into);

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_remaining_depth = kMaxNesting + 1;
    std::string m_scratch;
    HeldRules* m_rules = nullptr;
};

}  // namespace tessary::json
