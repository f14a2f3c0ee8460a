/*
 * A recursive-descent reader that turns a text into a list of values. parse_program drives one
 * Reader over the statements, and value() looks at the next character to choose between strings,
 * arrays, objects, numbers and names, with the nested forms calling back into value() one level
 * deeper. All of them advance the shared position m_pos, and an error takes its line from that
 * position, so where a method stands when it fails is part of its result. The first error is
 * handed up through every level and ends the reading.
 */
#include "editcore/agent/parse/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::agent::parse {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Every whole number of this many decimal digits or fewer is a double exactly.
constexpr std::size_t kExactDigits = 15;

std::string char_text(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// Reads hexadecimal digits with an optional leading "+"; none when empty, not hexadecimal or too large.
// Bytes of other characters are never hexadecimal digits, so the digits may be read as bytes.
std::optional<std::uint32_t> hex_value(std::string_view digits) {
    // One plus sign is dropped, so "+41" reads as 0x41, while "+" alone leaves nothing and is
    // refused.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit: the value is below 2^32 before the next multiplication, so the
        // 64-bit sum cannot wrap however many digits follow.
        if (value > 0xFFFFFFFF) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string describe(const ParseError& error) { return "line " + std::to_string(error.line) + ": " + error.message; }

char32_t Reader::peek() const { return at_end() ? U'\0' : utf8::next(m_text, m_pos).scalar; }

// Callers make sure the position is not at the end before they consume a character.
char32_t Reader::next() {
    const utf8::Step decoded = utf8::next(m_text, m_pos);
    m_pos += decoded.length;
    return decoded.scalar;
}

// Without a `stop` the position goes to the end of the text, so "let x" with no "=" after it
// finishes the program without a value or an error.
void Reader::skip_past(char stop) {
    const auto found = m_text.find(stop, m_pos);
    m_pos = found == std::string_view::npos ? m_text.size() : found + 1;
}

std::uint32_t Reader::line_at(std::size_t pos) const {
    pos = std::min(pos, m_text.size());
    // The cached count covers a longer stretch than asked for, so counting starts again from the
    // top.
    if (pos < m_line_pos) {
        m_line_pos = 0;
        m_line = 1;
    }
    m_line += static_cast<std::uint32_t>(std::count(m_text.begin() + static_cast<std::ptrdiff_t>(m_line_pos),
                                                    m_text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    m_line_pos = pos;
    return m_line;
}

ParseError Reader::error(std::string message) const { return ParseError{std::move(message), line_at(m_pos)}; }

void Reader::skip_space() {
    while (!at_end()) {
        const char b = byte();
        // An ASCII byte is its own character, white space as tessary::text::is_white_space says of ASCII: decided here
        // without decoding, since the reader asks this before and after every element of a long list.
        if (static_cast<unsigned char>(b) < 0x80 && b != '/') {
            // Tab to carriage return is the range 9 to 13, which holds line feed, vertical tab and
            // form feed too.
            if (b != ' ' && (b < '\t' || b > '\r')) return;
            ++m_pos;
            continue;
        }
        if (b == '/' && byte(1) == '/') {
            const auto feed = m_text.find('\n', m_pos);
            // Stops on the feed, not past it; the next round takes it as white space.
            m_pos = feed == std::string_view::npos ? m_text.size() : feed;
        } else if (b == '/' && byte(1) == '*') {
            const auto close = m_text.find("*/", m_pos + 2);
            m_pos = close == std::string_view::npos ? m_text.size() : close + 2;
        } else if (const utf8::Step decoded = utf8::next(m_text, m_pos);
                   tessary::text::is_white_space(decoded.scalar)) {
            m_pos += decoded.length;
        } else {
            return;
        }
    }
}

// White space and comments stay skipped even when the answer is false. array, object and
// call_arguments count on this to find the next token right at the position.
bool Reader::eat(char c) {
    skip_space();
    if (!at_end() && byte() == c) {
        ++m_pos;
        return true;
    }
    return false;
}

ParseResult<std::monostate> Reader::expect(char c) {
    skip_space();
    if (!at_end() && byte() == c) {
        ++m_pos;
        return std::monostate{};
    }
    // The position stays on the character found, so the error gives that character's line, or the
    // last line at the end of the text.
    const std::string found = at_end() ? "the end" : "'" + char_text(peek()) + "'";
    return std::unexpected(error("expected '" + std::string(1, c) + "' but found " + found));
}

std::optional<std::string> Reader::identifier() {
    const std::size_t before = m_pos;
    skip_space();
    const std::size_t start = m_pos;
    while (!at_end()) {
        const utf8::Step decoded = utf8::next(m_text, m_pos);
        const char32_t c = decoded.scalar;
        // A dot counts once something stands before it, which makes "ops.cut_fillers" one name and
        // leaves ".5" to number().
        if (agent::detail::is_alphanumeric(c) || c == U'$' || c == U'_' || (c == U'.' && m_pos > start))
            m_pos += decoded.length;
        else
            break;
    }
    // The first test also keeps the second from reading past the end, since an empty run may start
    // there. On refusal the position goes back before the skipped white space.
    if (m_pos == start || is_ascii_digit(static_cast<unsigned char>(m_text[start]))) {
        m_pos = before;
        return std::nullopt;
    }
    // Alphanumerics are never U+FFFD, so the run is well-formed and stands for itself.
    return std::string(m_text.substr(start, m_pos - start));
}

// Starts just after the backslash, with at least one character left; string() checks that.
ParseResult<char32_t> Reader::escape() {
    const char32_t c = next();
    switch (c) {
    case U'0': return U'\0';
    case U'n': return U'\n';
    case U'r': return U'\r';
    case U't': return U'\t';
    case U'u': break;
    default: return c;  // every other escaped character stands for itself, quotes included
    }
    std::string_view digits;
    if (byte() == '{') {
        const auto close = m_text.find('}', m_pos + 1);
        if (close == std::string_view::npos) {
            // Moved to the end first, so the error names the last line of the text.
            m_pos = m_text.size();
            return std::unexpected(error("invalid unicode escape"));
        }
        digits = m_text.substr(m_pos + 1, close - m_pos - 1);
        m_pos = close + 1;
    } else {
        // Four characters, not bytes: where an error is reported depends on how far they reach.
        const std::size_t start = m_pos;
        std::size_t count = 0;
        for (; count < 4 && !at_end(); ++count) (void)next();
        digits = m_text.substr(start, m_pos - start);
        if (count < 4) return std::unexpected(error("invalid unicode escape"));
    }
    const auto value = hex_value(digits);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
        return std::unexpected(error("invalid unicode escape"));
    return static_cast<char32_t>(*value);
}

ParseResult<std::string> Reader::string(char quote) {
    ++m_pos;  // the opening quote
    std::string out;
    for (;;) {
        if (at_end()) return std::unexpected(error("unterminated string"));
        // A run of plain ASCII bytes is copied as it stands.
        std::size_t run = m_pos;
        while (run < m_text.size()) {
            const char b = m_text[run];
            // The run stops at whatever needs a decision below: the closing quote, a feed, a
            // backslash, a dollar sign or a byte of a longer character. Bytes before it need no
            // decoding.
            if (static_cast<unsigned char>(b) >= 0x80 || b == quote || b == '\n' || b == '\\' || b == '$') break;
            ++run;
        }
        if (run > m_pos) {
            out.append(m_text.substr(m_pos, run - m_pos));
            m_pos = run;
            continue;
        }
        const char32_t c = next();
        if (c == static_cast<unsigned char>(quote)) return out;
        // The feed has already been consumed, so the error names the line after the one where the
        // string broke.
        if (c == U'\n' && quote != '`') return std::unexpected(error("strings cannot span lines; use \\n"));
        // The brace is looked at without being consumed. A dollar sign with anything else after
        // it, as in `$5`, is ordinary text, and so is "${" inside the other two quotes.
        if (c == U'$' && quote == '`' && byte() == '{')
            return std::unexpected(error("template substitutions are not allowed; this file is data"));
        if (c != U'\\') {
            utf8::append(out, c);
            continue;
        }
        if (at_end()) return std::unexpected(error("unterminated escape"));
        if (byte() == '\n') {
            ++m_pos;  // a continued line
            continue;
        }
        auto escaped = escape();
        if (!escaped) return std::unexpected(std::move(escaped).error());
        utf8::append(out, *escaped);
    }
}

// Takes the longest run of number characters and judges it afterwards. A sign counts at the front
// alone, so "1e-3" stops before the minus and fails as "1e".
ParseResult<Value> Reader::number() {
    const std::size_t start = m_pos;
    if (byte() == '+' || byte() == '-') ++m_pos;
    while (!at_end()) {
        const char c = byte();
        if (is_ascii_digit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '_')
            ++m_pos;
        else
            break;
    }
    // Plain digits, as ids and counts are written: their value is exact in a double up to 15 digits, so it is
    // made from the digits without from_chars (a list of millions of them spent a tenth of its time there).
    // The same value from_chars reads, -0 for "-0" included.
    const std::string_view written = m_text.substr(start, m_pos - start);
    const bool sign = written.starts_with('+') || written.starts_with('-');
    const std::string_view plain = written.substr(sign ? 1 : 0);
    // The largest such number, 999999999999999, is below 2^53, so neither the integer sum nor its
    // conversion loses anything. An underscore, dot or exponent sends the text on to from_chars.
    if (!plain.empty() && plain.size() <= kExactDigits &&
        std::ranges::all_of(plain, [](char c) { return is_ascii_digit(static_cast<unsigned char>(c)); })) {
        std::uint64_t whole = 0;
        for (const char c : plain) whole = whole * 10 + static_cast<std::uint64_t>(c - '0');
        const auto magnitude = static_cast<double>(whole);
        // The double is negated, not the integer, because an integer zero has no sign and "-0"
        // would lose it.
        return Value{written.starts_with('-') ? -magnitude : magnitude};
    }
    std::string token;
    // Underscores are dropped wherever they stand, and the error message shows the text without
    // them: "1_e_" is reported as '1e'.
    for (const char c : written)
        if (c != '_') token += c;  // all ASCII
    std::string_view digits = token;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars may stop early, so the end it reached is compared too: "1.2.3" reads as 1.2 with
    // ".3" left over and is refused. "1e400" fails as out of range.
    if (digits.empty() || result.ec != std::errc{} || result.ptr != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::unexpected(error("invalid number '" + token + "'"));
    return Value{value};
}

ParseResult<Value> Reader::array(int depth) {
    ++m_pos;  // "["
    Array array;
    for (;;) {
        // Asked at the top of every round, this closes both an empty array and one with a trailing
        // comma. "[,]" still fails, since value() finds no value at the comma.
        if (eat(']')) return Value{std::move(array)};
        auto item = value(depth + 1);
        if (!item) return item;
        array.items.push_back(std::move(*item));
        if (eat(',')) continue;
        if (auto closed = expect(']'); !closed) return std::unexpected(std::move(closed).error());
        return Value{std::move(array)};
    }
}

ParseResult<Value> Reader::object(int depth) {
    ++m_pos;  // "{"
    Object object;
    for (;;) {
        if (eat('}')) return Value{std::move(object)};
        // The failed eat('}') has skipped the space, so this is the line of the key itself.
        const std::uint32_t key_line = line_at(m_pos);
        std::string key;
        // A backquote is not accepted here; it falls through to identifier(), which refuses it.
        if (byte() == '"' || byte() == '\'') {
            auto text = string(byte());
            if (!text) return std::unexpected(std::move(text).error());
            key = std::move(*text);
        } else if (auto name = identifier()) {
            key = std::move(*name);
        } else {
            return std::unexpected(error("expected a property name"));
        }
        if (auto colon = expect(':'); !colon) return std::unexpected(std::move(colon).error());
        auto member = value(depth + 1);
        if (!member) return member;
        // Repeated keys are all kept, in order. Entry i of `lines` belongs to entry i of
        // `members`, so the two must grow together.
        object.members.emplace_back(std::move(key), std::move(*member));
        object.lines.push_back(key_line);
        if (eat(',')) continue;
        if (auto closed = expect('}'); !closed) return std::unexpected(std::move(closed).error());
        return Value{std::move(object)};
    }
}

// `line` is taken by value() before the name is read, because the parenthesis may stand on a later
// line.
ParseResult<Value> Reader::call_arguments(std::string name, std::uint32_t line, int depth) {
    ++m_pos;  // "("
    Call call{std::move(name), {}, line};
    Object named;
    // Calls nest only deeper, so the arguments of this depth are this call's alone until it returns. Every
    // depth's list is made at once: made as the depths are reached, the lists of the calls around this one
    // would move.
    if (m_arguments.empty()) m_arguments.resize(kMaxDepth + 1);
    std::vector<Value>& arguments = m_arguments.at(static_cast<std::size_t>(depth));
    arguments.clear();
    if (!eat(')')) {
        for (;;) {
            auto argument = value(depth + 1);
            if (!argument) return argument;
            // Points into `argument`, so the name must be copied out before `argument` is moved or
            // goes away.
            const auto* identifier = std::get_if<Identifier>(&argument->data);
            skip_space();
            // A bare name becomes a key when a colon or an equals sign follows; otherwise, as in
            // "f(a)", it is a positional value.
            if (identifier && (byte() == ':' || byte() == '=')) {
                const std::uint32_t key_line = line_at(m_pos);
                ++m_pos;
                auto named_value = value(depth + 1);
                if (!named_value) return named_value;
                named.members.emplace_back(identifier->name, std::move(*named_value));
                named.lines.push_back(key_line);
            } else if (!named.members.empty()) {
                return std::unexpected(error("positional arguments must come before named ones"));
            } else {
                arguments.push_back(std::move(*argument));
            }
            if (eat(',')) {
                // Allows a trailing comma: "f(1,)" has one argument.
                if (eat(')')) break;
                continue;
            }
            if (auto closed = expect(')'); !closed) return std::unexpected(std::move(closed).error());
            break;
        }
    }
    if (arguments.size() <= kFewArguments) {
        // One extra place is kept for the object of named arguments, so 16 positional ones plus
        // names allocate 17 once. The gathered list keeps its memory for the next call at this
        // depth.
        call.args.reserve(arguments.size() + (named.members.empty() ? 0 : 1));
        call.args.assign(std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
    } else {
        // A long list is handed over whole, not held twice.
        call.args = std::move(arguments);
    }
    // Empties the list in both cases: it holds moved-from values after the first and is itself
    // moved from after the second.
    arguments.clear();
    // Named arguments go last as one object, so "f(1, a: 2, b = 3)" gives the same arguments as
    // "f(1, {a: 2, b: 3})".
    if (!named.members.empty()) call.args.push_back(Value{std::move(named)});
    return Value{std::move(call)};
}

ParseResult<Value> Reader::value(int depth) {
    // Tested before anything is consumed, which also bounds the recursion of the program itself. A
    // value at depth 64 is read, one at 65 is not.
    if (depth > kMaxDepth) return std::unexpected(error("nesting is too deep"));
    skip_space();
    if (at_end()) return std::unexpected(error("expected a value but found the end"));
    const char32_t c = peek();
    if (c == U'"' || c == U'\'' || c == U'`') {
        auto text = string(static_cast<char>(c));
        if (!text) return std::unexpected(std::move(text).error());
        return Value{std::move(*text)};
    }
    if (c == U'[') return array(depth);
    if (c == U'{') return object(depth);
    if (is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.') return number();
    const std::uint32_t line = line_at(m_pos);
    auto name = identifier();
    if (!name) return std::unexpected(error("unexpected '" + char_text(c) + "'"));
    // The words are tested before a parenthesis is looked for, so "true(1)" yields true and then
    // fails on the "(".
    if (*name == "true" || *name == "false") return Value{*name == "true"};
    if (*name == "null" || *name == "undefined") return Value{Null{}};
    // The word is dropped and what follows stands in its place. It costs a level of depth, so a
    // long chain of "new new new" meets the limit too.
    if (*name == "new" || *name == "await") return value(depth + 1);
    skip_space();
    if (byte() == '(') return call_arguments(std::move(*name), line, depth);
    return Value{Identifier{std::move(*name)}};
}

ParseResult<std::vector<Value>> parse_program(std::string_view text) {
    Reader reader(text);
    std::vector<Value> values;
    for (;;) {
        reader.skip_space();
        if (reader.at_end()) return values;
        // Tells an import line by the space or brace after the word, so a name such as "imports"
        // is read as a value.
        if (reader.starts_with("import ") || reader.starts_with("import{")) {
            while (!reader.at_end() && reader.byte() != '\n' && reader.byte() != ';') ++reader.m_pos;
            if (!reader.at_end()) ++reader.m_pos;
            continue;
        }
        // Must come before the test for "export ", which would match as well and leave "default"
        // to be read as a name. 14 is the length of the text matched here, as 7 is below.
        if (reader.starts_with("export default")) {
            reader.m_pos += 14;
            continue;
        }
        if (reader.starts_with("export ")) {
            reader.m_pos += 7;
            continue;
        }
        if (reader.starts_with("const ") || reader.starts_with("let ")) {
            // The declared name is thrown away: "const x = 5;" leaves " 5;" to be read as a plain
            // statement.
            reader.skip_past('=');
            continue;
        }
        // Semicolons are skipped wherever a statement may start but never demanded, so "a() b()"
        // is two statements.
        if (reader.eat(';')) continue;
        auto value = reader.value(0);
        if (!value) return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
        // Counted after adding, so the 10,000th statement passes and the 10,001st is refused.
        if (values.size() > kMaxStatements) return std::unexpected(reader.error("too many statements"));
    }
}

}  // namespace tessary::agent::parse
