#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editcore/agent/parse/value.hpp"

// The reader of the project-view and tool-call syntax: a forgiving subset of script syntax (import lines,
// `export default`, `const` and `let` prefixes, comments, three kinds of quotes, trailing commas, named
// arguments) that refuses whatever would make the text more than data, such as template substitutions.
namespace tessary::agent::parse {

// The first fault of a text: one of the reader's fixed sentences and the 1-based line where it was found.
// Shown to people as "line {line}: {message}" (see `describe`).
struct ParseError {
    std::string message;
    std::uint32_t line = 1;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

template <class T> using ParseResult = std::expected<T, ParseError>;

// "line N: message".
[[nodiscard]] std::string describe(const ParseError& error);

// Deepest nesting below a top-level value, and most statements in one text.
inline constexpr int kMaxDepth = 64;
inline constexpr std::size_t kMaxStatements = 10'000;

// The statements of a text, in order: every value at the top level, import lines, `export`, `const x =`
// and `let x =` prefixes and empty statements skipped. Stops at the first fault.
[[nodiscard]] ParseResult<std::vector<Value>> parse_program(std::string_view text);

// A position in a UTF-8 text, read in place: characters are decoded where they are looked at (an ill-formed
// sequence reads as U+FFFD, as a decoder of the whole text would make it). The text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Moves past white space, "//" line comments and "/*" block comments (an unclosed one runs to the
    // end); a "/" that is the last character stays. Never fails.
    void skip_space();
    // After skipping space: consumes the ASCII `c` and returns true when it is next, else consumes nothing.
    [[nodiscard]] bool eat(char c);
    // After skipping space: consumes the ASCII `c`, or fails with "expected 'c' but found 'x'" (or "the end").
    [[nodiscard]] ParseResult<std::monostate> expect(char c);
    // One value; `depth` counts the levels above it, and beyond kMaxDepth the value is refused.
    [[nodiscard]] ParseResult<Value> value(int depth);
    // After skipping space: the longest run of alphanumerics, "$", "_" and inner "."; none (position
    // unchanged) when it is empty or starts with an ASCII digit.
    [[nodiscard]] std::optional<std::string> identifier();
    // A string whose opening ASCII `quote` is the next character, escapes resolved.
    [[nodiscard]] ParseResult<std::string> string(char quote);
    // An error at the current position: its line is 1 plus the line feeds before it.
    [[nodiscard]] ParseError error(std::string message) const;

    [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }

private:
    friend ParseResult<std::vector<Value>> parse_program(std::string_view text);

    // The character at the position (U+0000 at the end).
    [[nodiscard]] char32_t peek() const;
    // The byte `ahead` bytes past the position, NUL past the end: enough to compare with ASCII, because
    // no byte of a longer UTF-8 sequence is ASCII.
    [[nodiscard]] char byte(std::size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    // Consumes one character and returns it.
    char32_t next();
    [[nodiscard]] bool starts_with(std::string_view prefix) const { return m_text.substr(m_pos).starts_with(prefix); }
    void skip_past(char stop);
    [[nodiscard]] std::uint32_t line_at(std::size_t pos) const;
    [[nodiscard]] ParseResult<Value> array(int depth);
    [[nodiscard]] ParseResult<Value> object(int depth);
    [[nodiscard]] ParseResult<Value> number();
    [[nodiscard]] ParseResult<Value> call_arguments(std::string name, std::uint32_t line, int depth);
    [[nodiscard]] ParseResult<char32_t> escape();

    std::string_view m_text;
    std::size_t m_pos = 0;  // in bytes
    // Line counting resumes from the last answer, so recording the line of every call stays linear.
    mutable std::size_t m_line_pos = 0;
    mutable std::uint32_t m_line = 1;
    // The positional arguments of the call being read at each depth, gathered before they are moved into
    // the call: its list is then allocated once at its length, where growing it would take one allocation
    // per doubling (two for a say line's two strings) in every call of a long list. Past kFewArguments the
    // gathered list itself becomes the call's, so no long list stays behind here.
    static constexpr std::size_t kFewArguments = 16;
    std::vector<std::vector<Value>> m_arguments;
};

}  // namespace tessary::agent::parse
