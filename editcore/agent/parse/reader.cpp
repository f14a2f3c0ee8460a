#include "editcore/agent/parse/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.hpp"
#include "editcore/agent/detail/unicode.hpp"
#include "editcore/core/text/unicode.hpp"

namespace tessary::parse {
namespace {

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

std::string char_text(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// Reads hexadecimal digits with an optional leading "+"; none when empty, not hexadecimal or too large.
std::optional<std::uint32_t> hex_value(std::u32string_view digits) {
    if (!digits.empty() && digits.front() == U'+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char32_t c : digits) {
        int digit = -1;
        if (c >= U'0' && c <= U'9')
            digit = static_cast<int>(c - U'0');
        else if (c >= U'a' && c <= U'f')
            digit = static_cast<int>(c - U'a' + 10);
        else if (c >= U'A' && c <= U'F')
            digit = static_cast<int>(c - U'A' + 10);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFF) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string describe(const ParseError& error) { return "line " + std::to_string(error.line) + ": " + error.message; }

Reader::Reader(std::string_view text) : m_text(agent_detail::decode(text)) {}

char32_t Reader::peek(std::size_t ahead) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : U'\0'; }

bool Reader::starts_with(std::u32string_view prefix) const {
    return std::u32string_view(m_text).substr(m_pos).starts_with(prefix);
}

void Reader::skip_past(char32_t stop) {
    while (m_pos < m_text.size() && m_text[m_pos] != stop) ++m_pos;
    if (m_pos < m_text.size()) ++m_pos;
}

std::uint32_t Reader::line_at(std::size_t pos) const {
    pos = std::min(pos, m_text.size());
    if (pos < m_line_pos) {
        m_line_pos = 0;
        m_line = 1;
    }
    m_line += static_cast<std::uint32_t>(std::count(m_text.begin() + static_cast<std::ptrdiff_t>(m_line_pos),
                                                    m_text.begin() + static_cast<std::ptrdiff_t>(pos), U'\n'));
    m_line_pos = pos;
    return m_line;
}

ParseError Reader::error(std::string message) const { return ParseError{std::move(message), line_at(m_pos)}; }

void Reader::skip_space() {
    while (m_pos < m_text.size()) {
        const char32_t c = m_text[m_pos];
        if (text::is_white_space(c)) {
            ++m_pos;
        } else if (c == U'/' && peek(1) == U'/') {
            while (m_pos < m_text.size() && m_text[m_pos] != U'\n') ++m_pos;
        } else if (c == U'/' && peek(1) == U'*') {
            const auto close = std::u32string_view(m_text).find(U"*/", m_pos + 2);
            m_pos = close == std::u32string_view::npos ? m_text.size() : close + 2;
        } else {
            return;
        }
    }
}

bool Reader::eat(char32_t c) {
    skip_space();
    if (!at_end() && peek() == c) {
        ++m_pos;
        return true;
    }
    return false;
}

ParseResult<std::monostate> Reader::expect(char32_t c) {
    skip_space();
    if (!at_end() && peek() == c) {
        ++m_pos;
        return std::monostate{};
    }
    const std::string found = at_end() ? "the end" : "'" + char_text(peek()) + "'";
    return std::unexpected(error("expected '" + char_text(c) + "' but found " + found));
}

std::optional<std::string> Reader::identifier() {
    const std::size_t before = m_pos;
    skip_space();
    const std::size_t start = m_pos;
    while (m_pos < m_text.size()) {
        const char32_t c = m_text[m_pos];
        if (agent_detail::is_alphanumeric(c) || c == U'$' || c == U'_' || (c == U'.' && m_pos > start))
            ++m_pos;
        else
            break;
    }
    if (m_pos == start || is_ascii_digit(m_text[start])) {
        m_pos = before;
        return std::nullopt;
    }
    return utf8::encode(std::u32string_view(m_text).substr(start, m_pos - start));
}

ParseResult<char32_t> Reader::escape(char32_t quote) {
    (void)quote;  // every escaped character other than the named ones stands for itself, quotes included
    const char32_t c = m_text[m_pos++];
    switch (c) {
    case U'0': return U'\0';
    case U'n': return U'\n';
    case U'r': return U'\r';
    case U't': return U'\t';
    case U'u': break;
    default: return c;
    }
    std::u32string_view digits;
    if (peek() == U'{') {
        const auto close = std::u32string_view(m_text).find(U'}', m_pos + 1);
        if (close == std::u32string_view::npos) {
            m_pos = m_text.size();
            return std::unexpected(error("invalid unicode escape"));
        }
        digits = std::u32string_view(m_text).substr(m_pos + 1, close - m_pos - 1);
        m_pos = close + 1;
    } else {
        const std::size_t count = std::min<std::size_t>(4, m_text.size() - m_pos);
        digits = std::u32string_view(m_text).substr(m_pos, count);
        m_pos += count;
        if (count < 4) return std::unexpected(error("invalid unicode escape"));
    }
    const auto value = hex_value(digits);
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
        return std::unexpected(error("invalid unicode escape"));
    return static_cast<char32_t>(*value);
}

ParseResult<std::string> Reader::string(char32_t quote) {
    ++m_pos;  // the opening quote
    std::string out;
    for (;;) {
        if (at_end()) {
            m_pos = m_text.size();
            return std::unexpected(error("unterminated string"));
        }
        const char32_t c = m_text[m_pos++];
        if (c == quote) return out;
        if (c == U'\n' && quote != U'`') return std::unexpected(error("strings cannot span lines; use \\n"));
        if (c == U'$' && quote == U'`' && peek() == U'{')
            return std::unexpected(error("template substitutions are not allowed; this file is data"));
        if (c != U'\\') {
            utf8::append(out, c);
            continue;
        }
        if (at_end()) return std::unexpected(error("unterminated escape"));
        if (peek() == U'\n') {
            ++m_pos;  // a continued line
            continue;
        }
        auto escaped = escape(quote);
        if (!escaped) return std::unexpected(std::move(escaped).error());
        utf8::append(out, *escaped);
    }
}

ParseResult<Value> Reader::number() {
    const std::size_t start = m_pos;
    if (peek() == U'+' || peek() == U'-') ++m_pos;
    while (m_pos < m_text.size()) {
        const char32_t c = m_text[m_pos];
        if (is_ascii_digit(c) || c == U'.' || c == U'e' || c == U'E' || c == U'_')
            ++m_pos;
        else
            break;
    }
    std::string token;
    for (std::size_t i = start; i < m_pos; ++i)
        if (m_text[i] != U'_') token += static_cast<char>(m_text[i]);  // all ASCII
    std::string_view digits = token;
    if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || result.ec != std::errc{} || result.ptr != digits.data() + digits.size() ||
        !std::isfinite(value))
        return std::unexpected(error("invalid number '" + token + "'"));
    return Value{value};
}

ParseResult<Value> Reader::array(int depth) {
    ++m_pos;  // "["
    Array array;
    for (;;) {
        if (eat(U']')) return Value{std::move(array)};
        auto item = value(depth + 1);
        if (!item) return item;
        array.items.push_back(std::move(*item));
        if (eat(U',')) continue;
        if (auto closed = expect(U']'); !closed) return std::unexpected(std::move(closed).error());
        return Value{std::move(array)};
    }
}

ParseResult<Value> Reader::object(int depth) {
    ++m_pos;  // "{"
    Object object;
    for (;;) {
        if (eat(U'}')) return Value{std::move(object)};
        std::string key;
        if (peek() == U'"' || peek() == U'\'') {
            auto text = string(peek());
            if (!text) return std::unexpected(std::move(text).error());
            key = std::move(*text);
        } else if (auto name = identifier()) {
            key = std::move(*name);
        } else {
            return std::unexpected(error("expected a property name"));
        }
        if (auto colon = expect(U':'); !colon) return std::unexpected(std::move(colon).error());
        auto member = value(depth + 1);
        if (!member) return member;
        object.members.emplace_back(std::move(key), std::move(*member));
        if (eat(U',')) continue;
        if (auto closed = expect(U'}'); !closed) return std::unexpected(std::move(closed).error());
        return Value{std::move(object)};
    }
}

ParseResult<Value> Reader::call_arguments(std::string name, std::uint32_t line, int depth) {
    ++m_pos;  // "("
    Call call{std::move(name), {}, line};
    Object named;
    if (!eat(U')')) {
        for (;;) {
            auto argument = value(depth + 1);
            if (!argument) return argument;
            const auto* identifier = std::get_if<Identifier>(&argument->data);
            skip_space();
            if (identifier && (peek() == U':' || peek() == U'=')) {
                ++m_pos;
                auto named_value = value(depth + 1);
                if (!named_value) return named_value;
                named.members.emplace_back(identifier->name, std::move(*named_value));
            } else if (!named.members.empty()) {
                return std::unexpected(error("positional arguments must come before named ones"));
            } else {
                call.args.push_back(std::move(*argument));
            }
            if (eat(U',')) {
                if (eat(U')')) break;
                continue;
            }
            if (auto closed = expect(U')'); !closed) return std::unexpected(std::move(closed).error());
            break;
        }
    }
    if (!named.members.empty()) call.args.push_back(Value{std::move(named)});
    return Value{std::move(call)};
}

ParseResult<Value> Reader::value(int depth) {
    if (depth > kMaxDepth) return std::unexpected(error("nesting is too deep"));
    skip_space();
    if (at_end()) return std::unexpected(error("expected a value but found the end"));
    const char32_t c = peek();
    if (c == U'"' || c == U'\'' || c == U'`') {
        auto text = string(c);
        if (!text) return std::unexpected(std::move(text).error());
        return Value{std::move(*text)};
    }
    if (c == U'[') return array(depth);
    if (c == U'{') return object(depth);
    if (is_ascii_digit(c) || c == U'+' || c == U'-' || c == U'.') return number();
    const std::uint32_t line = line_at(m_pos);
    auto name = identifier();
    if (!name) return std::unexpected(error("unexpected '" + char_text(c) + "'"));
    if (*name == "true" || *name == "false") return Value{*name == "true"};
    if (*name == "null" || *name == "undefined") return Value{Null{}};
    if (*name == "new" || *name == "await") return value(depth + 1);
    skip_space();
    if (peek() == U'(' && !at_end()) return call_arguments(std::move(*name), line, depth);
    return Value{Identifier{std::move(*name)}};
}

ParseResult<std::vector<Value>> parse_program(std::string_view text) {
    Reader reader(text);
    std::vector<Value> values;
    for (;;) {
        reader.skip_space();
        if (reader.at_end()) return values;
        if (reader.starts_with(U"import ") || reader.starts_with(U"import{")) {
            while (!reader.at_end() && reader.peek() != U'\n' && reader.peek() != U';') ++reader.m_pos;
            if (!reader.at_end()) ++reader.m_pos;
            continue;
        }
        if (reader.starts_with(U"export default")) {
            reader.m_pos += 14;
            continue;
        }
        if (reader.starts_with(U"export ")) {
            reader.m_pos += 7;
            continue;
        }
        if (reader.starts_with(U"const ") || reader.starts_with(U"let ")) {
            reader.skip_past(U'=');
            continue;
        }
        if (reader.eat(U';')) continue;
        auto value = reader.value(0);
        if (!value) return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
        if (values.size() > kMaxStatements) return std::unexpected(reader.error("too many statements"));
    }
}

}  // namespace tessary::parse
