/*
 * Reads JSON text forward from `m_pos` and turns it into strings, numbers and held values, or into
 * a failure with line and column. A container is walked in a fixed order: `enter_nesting` takes
 * the bracket, `next_element` or `next_key` finds each item, the caller reads that item in full,
 * and `end_seq` or `end_map` takes the closing bracket. `read_into` follows this order recursively
 * for whole values, and `skip` is the same walk with its result dropped. The steps share the
 * position, the nesting budget, the scratch buffer for decoded strings and the innermost
 * `HeldRules`, which makes the walk pass over a union's tag.
 */
#include "editcore/core/json/text_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "base/huge_pages.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "editcore/core/json/messages.hpp"

namespace tessary::json {
namespace {

bool is_digit(std::optional<unsigned char> byte) { return byte && *byte >= '0' && *byte <= '9'; }

// Length of the well-formed UTF-8 sequence starting at text[pos] (a byte of 0x80 or above), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    // Past the end this gives 0, which lies in none of the continuation ranges, so a sequence cut
    // off by the end of the text yields length 0 without a separate check.
    const auto at = [&](std::size_t i) -> unsigned {
        return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0U;
    };
    const unsigned lead = at(0);
    const auto continuation = [&](std::size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
        return at(i) >= low && at(i) <= high;
    };
    // The narrowed second-byte ranges keep out what the general pattern would let through: E0 80
    // 80 is an overlong form, ED A0 80 is the surrogate U+D800, and F4 90 80 80 lies above
    // U+10FFFF. Leads C0, C1 and F5 upwards match no case and give 0.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
    if (lead == 0xE0) return continuation(1, 0xA0) && continuation(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return continuation(1) && continuation(2) ? 3 : 0;
    if (lead == 0xED) return continuation(1, 0x80, 0x9F) && continuation(2) ? 3 : 0;
    if (lead == 0xF0) return continuation(1, 0x90) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    if (lead == 0xF4) return continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3) ? 4 : 0;
    return 0;
}

// For a float literal that std::from_chars found out of range: true when it is too large, false when it
// is too small (it then reads as zero).
bool overflows(std::string_view literal) {
    // Only the decimal exponent of the first non-zero digit matters, because an out-of-range
    // literal is far from 1 in either direction. For "123.4e400" that digit stands at 10^2, and 2
    // + 400 > 0 means too large; for "0.001e-400" it stands at 10^-3, and -3 - 400 means too
    // small.
    if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
    const std::size_t e_pos = literal.find_first_of("eE");
    const std::string_view mantissa = literal.substr(0, e_pos);
    const std::size_t point = mantissa.find('.');
    const std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    std::int64_t first_significant = 0;  // decimal exponent of the first non-zero digit
    bool found = false;
    for (std::size_t i = 0, digit_index = 0; i < mantissa.size(); ++i) {
        // The point is not a digit, so `digit_index` must not advance over it; it counts digits on
        // both sides of the point.
        if (mantissa[i] == '.') continue;
        if (mantissa[i] != '0') {
            first_significant = static_cast<std::int64_t>(integer_digits) - 1 - static_cast<std::int64_t>(digit_index);
            found = true;
            break;
        }
        ++digit_index;
    }
    // A mantissa of zeros is zero whatever its exponent, so it never counts as too large.
    if (!found) return false;
    std::int64_t exponent = 0;
    if (e_pos != std::string_view::npos) {
        std::string_view digits = literal.substr(e_pos + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        for (const char c : digits) {
            // The cap keeps an exponent of any length from overflowing the 64-bit integer, while
            // its sign still decides the result.
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);  // saturates
        }
        if (negative) exponent = -exponent;
    }
    return first_significant + exponent > 0;
}

// Restores the nesting level taken by enter_nesting on every path out of a scope.
class NestingScope {
public:
    // Construct it only after `enter_nesting` has succeeded: a failed call has already given its
    // level back, and a second return would raise the limit.
    explicit NestingScope(TextReader& reader) : m_reader(reader) {}
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;
    ~NestingScope() { m_reader.leave_nesting(); }

private:
    TextReader& m_reader;
};

// Opens an array or object in a held document, or in a held shape with the offset of its bracket.
std::uint32_t open_in(HeldDocument& into, HeldValue::Kind kind, std::size_t) { return into.open(kind); }
// The two overloads let `read_into` be written once for both targets; only the shape keeps the
// offset, by which `array_ahead` later finds the array again.
std::uint32_t open_in(HeldShape& into, HeldValue::Kind kind, std::size_t offset) { return into.open(kind, offset); }

}  // namespace

ReadError TextReader::at_offset(std::string message, std::size_t offset) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (m_text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return ReadError{std::move(message), line, offset - line_start};
}

// A position set deeper down is kept, so passing an error out through several enclosing containers
// does not move it; only an error without one takes the current position.
ReadError TextReader::fix_position(ReadError error) const {
    if (error.has_position()) return error;
    return at_offset(std::move(error.message), m_pos);
}

// Consumes the whitespace but not the byte it returns. Only the four JSON whitespace bytes count;
// none at the end of the text means there is nothing left.
std::optional<unsigned char> TextReader::peek_whitespace() {
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++m_pos;
    }
    return std::nullopt;
}

// The caller must have seen the opening bracket, which is consumed here unchecked. With 3 levels
// remaining, two brackets can be open at once and the third is refused. The refusal restores the
// counter, since callers leave a level only after entering it. This limit also bounds the
// recursion of `read_into`.
ReadResult<void> TextReader::enter_nesting() {
    if (--m_remaining_depth == 0) {
        ++m_remaining_depth;
        return std::unexpected(peek_error("recursion limit exceeded"));
    }
    eat();
    return {};
}

ReadResult<unsigned> TextReader::parse_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const auto byte = peek();
        if (!byte) return std::unexpected(error("EOF while parsing a string"));
        unsigned digit = 0;
        if (*byte >= '0' && *byte <= '9') {
            digit = *byte - '0';
        } else if (*byte >= 'a' && *byte <= 'f') {
            digit = *byte - 'a' + 10;
        } else if (*byte >= 'A' && *byte <= 'F') {
            digit = *byte - 'A' + 10;
        } else {
            return std::unexpected(peek_error("unexpected end of hex escape"));
        }
        eat();
        // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 14 * 16 + 9 =
        // 233.
        value = value * 16 + digit;
    }
    return value;
}

ReadResult<void> TextReader::parse_unicode_escape() {
    const unsigned first = TRY(parse_hex4());
    // A low surrogate means something only after a high one, so on its own it is refused at once.
    if (first >= 0xDC00 && first <= 0xDFFF) return std::unexpected(error("invalid unicode code point"));
    if (first < 0xD800 || first > 0xDBFF) {
        utf8::append(m_scratch, static_cast<char32_t>(first));
        return {};
    }
    // A high surrogate must be followed by the escape of a low one.
    for (const char expected : {'\\', 'u'}) {
        const auto byte = peek();
        if (!byte) return std::unexpected(error("EOF while parsing a string"));
        if (*byte != static_cast<unsigned char>(expected)) {
            return std::unexpected(peek_error("lone leading surrogate in hex escape"));
        }
        eat();
    }
    const unsigned second = TRY(parse_hex4());
    if (second < 0xDC00 || second > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
    utf8::append(m_scratch, static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    return {};
}

// Expects the opening quote to be consumed already and consumes the closing one. Without escapes
// the result is a view into the text itself; with one it is a view into `m_scratch`, which the
// next call clears. A caller that needs the string beyond the next string read must copy it first.
ReadResult<std::string_view> TextReader::parse_string() {
    m_scratch.clear();
    bool copied = false;
    // `start` marks the first byte not yet copied to the scratch buffer. For ab\ncd the run "ab"
    // is appended at the backslash, then the decoded newline, and `start` moves to "c"; the
    // closing quote appends "cd".
    std::size_t start = m_pos;
    for (;;) {
        if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
        const auto byte = static_cast<unsigned char>(m_text[m_pos]);
        if (byte == '"') {
            std::string_view result;
            if (copied) {
                m_scratch.append(m_text, start, m_pos - start);
                result = m_scratch;
            } else {
                result = m_text.substr(start, m_pos - start);
            }
            ++m_pos;
            return result;
        }
        if (byte == '\\') {
            if (!copied && m_scratch.capacity() < m_text.size() - start) {
                // A decoded text is never longer than what is left of the request: room made once (what stays
                // unused is never touched, so it costs no memory) spares a long text being copied as it grows.
                m_scratch.reserve(m_text.size() - start);
                prefer_huge_pages(m_scratch.data(), m_scratch.capacity());
            }
            m_scratch.append(m_text, start, m_pos - start);
            copied = true;
            ++m_pos;
            if (m_pos >= m_text.size()) return std::unexpected(error("EOF while parsing a string"));
            const char escape = m_text[m_pos++];
            switch (escape) {
            case '"': m_scratch.push_back('"'); break;
            case '\\': m_scratch.push_back('\\'); break;
            case '/': m_scratch.push_back('/'); break;
            case 'b': m_scratch.push_back('\b'); break;
            case 'f': m_scratch.push_back('\f'); break;
            case 'n': m_scratch.push_back('\n'); break;
            case 'r': m_scratch.push_back('\r'); break;
            case 't': m_scratch.push_back('\t'); break;
            case 'u': TRY_VOID(parse_unicode_escape()); break;
            default: return std::unexpected(error("invalid escape"));
            }
            start = m_pos;
            continue;
        }
        if (byte < 0x20) {
            // The offending byte is consumed first, because `error` places a failure at the last
            // byte consumed.
            ++m_pos;
            return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte < 0x80) {
            ++m_pos;
            continue;
        }
        const std::size_t length = utf8_sequence_length(m_text, m_pos);
        if (length == 0) {
            ++m_pos;
            return std::unexpected(error("invalid unicode code point"));
        }
        // The whole sequence is stepped over, so its continuation bytes are never taken for leads.
        m_pos += length;
    }
}

// Checks the JSON grammar by hand and converts afterwards, since the grammar is stricter than
// `std::from_chars`. Any fraction or exponent makes the number a double, even a whole one such as
// 1e3, which therefore never reads as an integer.
ReadResult<Number> TextReader::parse_number() {
    const std::size_t start = m_pos;
    const bool negative = peek() == '-';
    if (negative) eat();
    const auto first = peek();
    if (!first) return std::unexpected(error("invalid number"));
    eat();
    // The integer part's value, exact while it has at most 19 digits (every such number fits 64 bits).
    std::uint64_t magnitude = 0;
    if (*first == '0') {
        // A zero must be the whole integer part: 0 and 0.5 pass, 01 is refused.
        if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
    } else if (*first >= '1' && *first <= '9') {
        magnitude = *first - '0';
        for (auto digit = peek(); is_digit(digit); digit = peek()) {
            // Beyond 19 digits this may wrap around, which is harmless for an unsigned type: the
            // value is then computed afresh from the literal below.
            magnitude = magnitude * 10 + (*digit - '0');
            eat();
        }
    } else {
        return std::unexpected(error("invalid number"));
    }
    bool is_float = false;
    if (peek() == '.') {
        eat();
        if (!is_digit(peek())) {
            return std::unexpected(peek_error(peek() ? "invalid number" : "EOF while parsing a value"));
        }
        while (is_digit(peek())) eat();
        is_float = true;
    }
    if (peek() == 'e' || peek() == 'E') {
        eat();
        if (peek() == '+' || peek() == '-') eat();
        const auto digit = peek();
        if (!digit) return std::unexpected(error("EOF while parsing a value"));
        eat();
        if (!is_digit(digit)) return std::unexpected(error("invalid number"));
        while (is_digit(peek())) eat();
        is_float = true;
    }
    const std::string_view literal = m_text.substr(start, m_pos - start);
    if (!is_float) {
        const std::string_view digits = literal.substr(negative ? 1 : 0);
        constexpr std::size_t kExactDigits = std::numeric_limits<std::uint64_t>::digits10;
        std::errc ec{};
        // Twenty digits may or may not fit: 18446744073709551615 does, 18446744073709551616 does
        // not and goes on to the float path.
        if (digits.size() > kExactDigits)
            ec = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude).ec;
        if (ec == std::errc{}) {
            if (!negative) return Number::from_unsigned(magnitude);
            if (magnitude == 0) return Number::from_double(-0.0);  // minus zero is not an integer
            if (magnitude <= (std::uint64_t{1} << 63)) {
                // Negation is done on the unsigned value, so that 2^63 becomes the lowest 64-bit
                // integer without signed overflow; larger magnitudes fall through to the float
                // path.
                return Number{Number::Kind::negative_integer, 0, static_cast<std::int64_t>(~magnitude + 1), 0};
            }
        }
        // An integer beyond the 64-bit ranges is read as a float.
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // The same error code covers too large and too small, and `value` is left unset by it, so the
    // literal itself has to tell the two apart. A number too small becomes a zero that keeps its
    // sign.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(literal)) return std::unexpected(error("number out of range"));
        value = negative ? -0.0 : 0.0;
    }
    if (!std::isfinite(value)) return std::unexpected(error("number out of range"));
    return Number::from_double(value);
}

// The caller has consumed the first letter and passes the rest, "ull" for null. Each byte is
// consumed before it is compared, so a mismatch is placed at the wrong byte.
ReadResult<void> TextReader::parse_ident(std::string_view rest) {
    for (const char expected : rest) {
        const auto byte = peek();
        if (!byte) return std::unexpected(error("EOF while parsing a value"));
        eat();
        if (*byte != static_cast<unsigned char>(expected)) return std::unexpected(error("expected ident"));
    }
    return {};
}

// Despite its name this consumes a scalar in order to describe it, so a malformed string or number
// reports its own error instead of the type mismatch. An array or object is named from its bracket
// alone and left unread. Leading whitespace must have been skipped before the call.
ReadError TextReader::peek_invalid_type(std::string_view expected) {
    const auto byte = peek();
    std::string found;
    if (!byte) return peek_error("EOF while parsing a value");
    switch (*byte) {
    case 'n':
        eat();
        if (auto ident = parse_ident("ull"); !ident) return ident.error();
        found = "null";
        break;
    case 't':
        eat();
        if (auto ident = parse_ident("rue"); !ident) return ident.error();
        found = "boolean `true`";
        break;
    case 'f':
        eat();
        if (auto ident = parse_ident("alse"); !ident) return ident.error();
        found = "boolean `false`";
        break;
    case '"': {
        eat();
        auto text = parse_string();
        if (!text) return text.error();
        found = describe_string(*text);
        break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
        if (*byte == '-' || (*byte >= '0' && *byte <= '9')) {
            auto number = parse_number();
            if (!number) return number.error();
            found = describe(*number);
            break;
        }
        return peek_error("expected value");
    }
    return error(invalid_type(found, expected));
}

// Returns the first byte of the next item, or -1 at the closing bracket; neither is consumed.
// `first` must start true for each container and is cleared at the first item, after which a comma
// is required. A leading comma as in [,1] is returned like an item's first byte, and whoever reads
// the item refuses it.
ReadResult<int> TextReader::next_item(bool& first, unsigned char close, const char* eof, const char* separator) {
    auto byte = peek_whitespace();
    if (!byte) return std::unexpected(peek_error(eof));
    if (*byte == close) return -1;
    if (*byte == ',' && !first) {
        eat();
        byte = peek_whitespace();
    } else if (first) {
        first = false;
    } else {
        return std::unexpected(peek_error(separator));
    }
    if (!byte) return std::unexpected(peek_error("EOF while parsing a value"));
    if (*byte == close) return std::unexpected(peek_error("trailing comma"));
    return *byte;
}

ReadResult<bool> TextReader::next_element(bool& first) {
    constexpr const char* kEof = "EOF while parsing a list";
    constexpr const char* kSeparator = "expected `,` or `]`";
    // The tag of a positional union under held rules, its first element, is passed over.
    if (m_rules && first && m_remaining_depth == m_rules->m_skipped_depth) {
        if (TRY(next_item(first, ']', kEof, kSeparator)) >= 0) TRY_VOID(skip());
    }
    return TRY(next_item(first, ']', kEof, kSeparator)) >= 0;
}

ReadResult<std::optional<std::string_view>> TextReader::next_key(bool& first) {
    // Goes round again only after the tag has been passed over, so the caller sees the next real
    // member or the end.
    for (;;) {
        const int byte = TRY(next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`"));
        if (byte < 0) return std::optional<std::string_view>{};
        if (byte != '"') return std::unexpected(peek_error("key must be a string"));
        eat();
        const std::string_view key = TRY(parse_string());
        // The one tag of the object under held rules is passed over with its value.
        if (m_rules && m_remaining_depth == m_rules->m_skipped_depth && key == m_rules->m_skipped_key) {
            TRY_VOID(parse_object_colon());
            TRY_VOID(skip());
            continue;
        }
        return std::optional<std::string_view>(key);
    }
}

ReadResult<void> TextReader::parse_object_colon() {
    const auto byte = peek_whitespace();
    if (!byte) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*byte != ':') return std::unexpected(peek_error("expected `:`"));
    eat();
    return {};
}

// Also serves a caller that stopped before the last element. The comma is consumed to see what
// follows it: after two elements, ",]" is a trailing comma, while ",3]" is a surplus element and
// gives "trailing characters".
ReadResult<void> TextReader::end_seq() {
    const auto byte = peek_whitespace();
    if (!byte) return std::unexpected(peek_error("EOF while parsing a list"));
    if (*byte == ']') {
        eat();
        return {};
    }
    if (*byte == ',') {
        eat();
        if (peek_whitespace() == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
}

ReadResult<void> TextReader::end_map() {
    const auto byte = peek_whitespace();
    if (!byte) return std::unexpected(peek_error("EOF while parsing an object"));
    if (*byte == '}') {
        eat();
        return {};
    }
    if (*byte == ',') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
}

// For the end of the whole text: only whitespace may follow the value.
ReadResult<void> TextReader::end() {
    if (peek_whitespace()) return std::unexpected(peek_error("trailing characters"));
    return {};
}

ReadResult<HeldDocument> TextReader::read_held() {
    HeldDocument held;
    TRY_VOID(read_held(held));
    return held;
}

// Reads one value of any kind and adds it to `into` in document order, recursing for nested ones.
// On failure `into` keeps what was added so far, with its open containers never closed, so it is
// not a usable value then.
template <class Into> ReadResult<void> TextReader::read_into(Into& into) {
    const auto byte = peek_whitespace();
    if (!byte) return std::unexpected(peek_error("EOF while parsing a value"));
    switch (*byte) {
    case 'n':
        eat();
        TRY_VOID(parse_ident("ull"));
        into.add_null();
        return {};
    case 't':
    case 'f':
        eat();
        TRY_VOID(parse_ident(*byte == 't' ? "rue" : "alse"));
        into.add_boolean(*byte == 't');
        return {};
    case '"':
        eat();
        into.add_string(TRY(parse_string()));
        return {};
    case '[': {
        // Taken before `enter_nesting` moves past the bracket, since `array_ahead` compares it
        // with the position of the bracket itself.
        const std::size_t offset = m_pos;
        TRY_VOID(enter_nesting());
        NestingScope scope(*this);
        const std::uint32_t mark = open_in(into, HeldValue::Kind::array, offset);
        std::size_t count = 0;
        bool first = true;
        while (TRY(next_element(first))) {
            TRY_VOID(read_into(into));
            ++count;
        }
        TRY_VOID(end_seq());
        into.close(mark, count);
        return {};
    }
    case '{': {
        const std::size_t offset = m_pos;
        TRY_VOID(enter_nesting());
        NestingScope scope(*this);
        const std::uint32_t mark = open_in(into, HeldValue::Kind::object, offset);
        std::size_t count = 0;
        bool first = true;
        for (;;) {
            const auto key = TRY(next_key(first));
            if (!key) break;
            // The key goes in ahead of its value, and before the recursion, whose first string
            // would clear the buffer behind it. `count` rises once per member, not once for the
            // key and once for the value.
            into.add_string(*key);
            TRY_VOID(parse_object_colon());
            TRY_VOID(read_into(into));
            ++count;
        }
        TRY_VOID(end_map());
        into.close(mark, count);
        return {};
    }
    default:
        if (*byte == '-' || (*byte >= '0' && *byte <= '9')) {
            into.add_number(TRY(parse_number()));
            return {};
        }
        return std::unexpected(peek_error("expected value"));
    }
}

ReadResult<void> TextReader::read_held(HeldDocument& into) { return read_into(into); }
ReadResult<void> TextReader::read_held(HeldShape& into) { return read_into(into); }

// The value is still parsed in full, so a malformed one fails here just as it would when kept.
ReadResult<void> TextReader::skip() {
    HeldShape ignored;
    return read_into(ignored);
}

// Create it just before the bracket of the union's value: with 100 levels remaining, the tag is
// looked for where 99 remain, and at no other depth. The rules in force until then are remembered
// and put back by the destructor, so nested scopes must end in reverse order.
TextReader::HeldRules::HeldRules(TextReader& reader, const std::vector<ArrayShape>& arrays,
                                 std::string_view skipped_key)
    : m_reader(reader),
      m_arrays(arrays),
      m_skipped_key(skipped_key),
      m_skipped_depth(reader.m_remaining_depth - 1),  // inside the object ahead
      m_outer(std::exchange(reader.m_rules, this)) {}

TextReader::HeldRules::~HeldRules() { m_reader.m_rules = m_outer; }

// Finds the recorded shape of the array that starts at the next non-blank byte, or null when there
// are no rules or no entry for it. Whitespace is consumed first because offsets point at the
// bracket.
const ArrayShape* TextReader::array_ahead() {
    if (!m_rules || !peek_whitespace()) return nullptr;
    const std::vector<ArrayShape>& arrays = m_rules->m_arrays;
    // The cursor only moves forward, which relies on ascending offsets and keeps the total cost
    // linear. With offsets 10, 40 and 90, position 40 passes over the first entry and returns the
    // second; position 50 then stops at 90 and gives null. Asking twice at the same position gives
    // the same entry.
    std::size_t& next = m_rules->m_next_array;
    while (next < arrays.size() && arrays[next].offset < m_pos) ++next;
    return next < arrays.size() && arrays[next].offset == m_pos ? &arrays[next] : nullptr;
}

}  // namespace tessary::json
