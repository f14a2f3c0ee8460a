#include "editcore/core/json/write.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/hex.hpp"

namespace tessary::json {

namespace {

char* put_text(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

constexpr double kExactWhole = 9007199254740992.0;  // 2^53: every whole number below it is a double

char* put_zeros(char* at, int count) {
    std::memset(at, '0', static_cast<std::size_t>(count));
    return at + count;
}

}  // namespace

char* put_float(char* at, double value) {
    if (!std::isfinite(value)) return put_text(at, "null");
    if (value == 0) return put_text(at, std::signbit(value) ? "-0.0" : "0.0");
    // A whole number below 2^53 in size (a count, an id, a size in pixels: most numbers written) is its own
    // shortest round-trip digits, since its neighbours are whole numbers too and fewer digits would read back
    // as another; with at most 16 digits the layout below gives them followed by ".0". They are written
    // straight from the integer, without the search for the shortest digits, which a list of millions of
    // numbers would spend most of its printing time in.
    if (std::fabs(value) < kExactWhole && std::trunc(value) == value) {
        if (value < 0) *at++ = '-';
        at = std::to_chars(at, at + 16, static_cast<std::uint64_t>(std::fabs(value))).ptr;
        return put_text(at, ".0");
    }
    // Shortest round-trip digits in scientific form, "d.ddde±xx", then laid out by the exponent.
    std::array<char, 64> buffer;
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    (void)ec;  // 64 bytes hold every double in scientific form
    const char* text = buffer.data();
    if (*text == '-') {
        *at++ = '-';
        ++text;
    }
    const char* e = std::find(text, static_cast<const char*>(end), 'e');
    std::array<char, 17> digits;  // a double's shortest form has at most 17 significant digits
    int count = 0;
    digits[count++] = text[0];
    for (const char* d = text + 2; d < e; ++d) digits[count++] = *d;  // past the point
    int exponent = 0;
    for (const char* d = e + 2; d < end; ++d) exponent = exponent * 10 + (*d - '0');
    if (e[1] == '-') exponent = -exponent;
    const std::string_view all(digits.data(), static_cast<std::size_t>(count));

    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            at = put_text(at, "0.");
            at = put_zeros(at, -exponent - 1);
            return put_text(at, all);
        }
        if (count <= exponent + 1) {
            at = put_text(at, all);
            at = put_zeros(at, exponent + 1 - count);
            return put_text(at, ".0");
        }
        at = put_text(at, all.substr(0, static_cast<std::size_t>(exponent + 1)));
        *at++ = '.';
        return put_text(at, all.substr(static_cast<std::size_t>(exponent + 1)));
    }
    *at++ = digits[0];
    if (count > 1) {
        *at++ = '.';
        at = put_text(at, all.substr(1));
    }
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    return std::to_chars(at, at + 3, std::abs(exponent)).ptr;  // a double's exponent has at most three digits
}

void append_float(std::string& out, double value) {
    // Put aside first, not written into room asked of `out`: asking for the longest float text near the end of a
    // string sized exactly for what is printed into it (an answer of millions of numbers) would double it.
    std::array<char, kMaxFloatText> text;
    out.append(text.data(), static_cast<std::size_t>(put_float(text.data(), value) - text.data()));
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

namespace {

// True for the bytes a JSON string must escape.
bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether any of the eight bytes of `word` is zero (exact as a whole, though not per byte).
constexpr bool has_zero_byte(std::uint64_t word) { return ((word - kEveryByte) & ~word & kHighBits) != 0; }

// Whether any of the eight bytes of `word` needs escaping: below 0x20, a quotation mark or a backslash. Each
// test is exact for the word as a whole; `~word` keeps bytes from 0x80 up (non-ASCII text) out of the first.
constexpr bool word_needs_escape(std::uint64_t word) {
    const bool control = ((word - kEveryByte * 0x20) & ~word & kHighBits) != 0;
    return control || has_zero_byte(word ^ (kEveryByte * '"')) || has_zero_byte(word ^ (kEveryByte * '\\'));
}

// Copies the bytes of `text` that need no escaping to `at`, up to the first that does (or the end), sixteen at a
// time while sixteen are left (where the processor has SSE2, as every x86-64 one does), then eight; returns how many
// it copied. A block holding a byte to escape is left to the smaller steps, which find where it is.
std::size_t copy_plain(char* at, std::string_view text) {
    const char* from = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1f);
    for (; i + 16 <= size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        // A byte below 0x20 is its own unsigned minimum with 0x1f.
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, last_control), bytes);
        const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        if (_mm_movemask_epi8(_mm_or_si128(control, marks)) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), bytes);
    }
#endif
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, from + i, 8);
        if (word_needs_escape(word)) break;
        std::memcpy(at + i, &word, 8);
    }
    for (; i < size; ++i) {
        const char byte = from[i];
        if (needs_escape(static_cast<unsigned char>(byte))) break;
        at[i] = byte;
    }
    return i;
}

// Writes the escape of one byte that needs it at `at` (six bytes at most); returns its end.
char* put_escape(char* at, unsigned char byte) {
    *at++ = '\\';
    switch (byte) {
    case '"': *at++ = '"'; break;
    case '\\': *at++ = '\\'; break;
    case '\b': *at++ = 'b'; break;
    case '\t': *at++ = 't'; break;
    case '\n': *at++ = 'n'; break;
    case '\f': *at++ = 'f'; break;
    case '\r': *at++ = 'r'; break;
    default: {
        // Control characters are rare in texts: the few digits are made as anywhere else.
        const std::string digits = hex::encode(std::string_view(reinterpret_cast<const char*>(&byte), 1));
        at = std::copy_n("u00", 3, at);
        at = std::copy_n(digits.data(), 2, at);
    }
    }
    return at;
}

// Appends `text` escaped, from its first byte that needs it, and the closing quotation mark.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!needs_escape(byte)) continue;
        out.append(text, plain_start, i - plain_start);
        plain_start = i + 1;
        std::array<char, 6> escape;
        out.append(escape.data(), static_cast<std::size_t>(put_escape(escape.data(), byte) - escape.data()));
    }
    out.append(text, plain_start);
    out.push_back('"');
}

}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) {
    append_at_most(out, kMaxIntegerText, [&](char* at) { return put_unsigned(at, value); });
}

void append_signed(std::string& out, std::int64_t value) {
    append_at_most(out, kMaxIntegerText, [&](char* at) { return put_signed(at, value); });
}

void append_number(std::string& out, const Number& number) {
    switch (number.kind) {
    case Number::Kind::unsigned_integer: append_unsigned(out, number.unsigned_value); return;
    case Number::Kind::negative_integer: append_signed(out, number.negative_value); return;
    case Number::Kind::floating: append_float(out, number.float_value); return;
    }
}

void append_string(std::string& out, std::string_view text) {
    // Room for the text unescaped between its quotation marks, the common case: the plain bytes are copied as
    // they are checked, and only text from the first byte that needs escaping takes the escaping loop.
    std::size_t plain = 0;
    append_at_most(out, text.size() + 2, [&](char* at) {
        *at++ = '"';
        plain = copy_plain(at, text);
        at += plain;
        if (plain == text.size()) *at++ = '"';
        return at;
    });
    if (plain < text.size()) append_escaped(out, text.substr(plain));
}

char* put_string(char* at, std::string_view text) {
    *at++ = '"';
    while (true) {
        const std::size_t plain = copy_plain(at, text);
        at += plain;
        if (plain == text.size()) break;
        at = put_escape(at, static_cast<unsigned char>(text[plain]));
        text.remove_prefix(plain + 1);
    }
    *at++ = '"';
    return at;
}

std::size_t string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!needs_escape(byte)) continue;
        const bool short_form =
            byte == '"' || byte == '\\' || byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
        size += short_form ? 1 : 5;
    }
    return size;
}

std::string& ObjectWriter::member(std::string_view key) {
    if (!m_first) m_out.push_back(',');
    m_first = false;
    append_string(m_out, key);
    m_out.push_back(':');
    return m_out;
}

}  // namespace tessary::json
