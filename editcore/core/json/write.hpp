#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "editcore/core/json/number.hpp"

// Compact JSON text: the number and string forms shared by the canonical text and the value printer, and a
// writer that appends an object's members in the order they are given (declaration order for records).
namespace tessary::json {

// The float text form: the fewest significant digits that read back to the same double, plain notation
// with ".0" for integral values when the decimal exponent of the first digit lies in [-5, 15], otherwise
// exponent notation with an explicit sign ("1e+16", "2.5e-7"). Zero is "0.0", negative zero "-0.0", a value
// that is not finite "null".
[[nodiscard]] std::string format_float(double value);
void append_float(std::string& out, double value);
void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);
void append_number(std::string& out, const Number& number);

// Appends the text `put(at)` writes from `at`, returning its end, into room for `most` bytes reserved once:
// a record of short parts is written through one pointer instead of through one growing append per part.
// `put` must write at most `most` bytes.
template <class Put> void append_at_most(std::string& out, std::size_t most, Put&& put) {
    const std::size_t size = out.size();
    // The size passed to the operation may exceed the one asked for (libstdc++ 12): only `most` counts.
    out.resize_and_overwrite(
        size + most, [&](char* data, std::size_t) { return static_cast<std::size_t>(put(data + size) - data); });
}

// The longest integer text: "-9223372036854775808" and "18446744073709551615" are 20 bytes.
inline constexpr std::size_t kMaxIntegerText = 20;
namespace detail {

// The digits of 00 to 99, two by two.
inline constexpr char kDigitPairs[] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

// Exactly four digits of a value below 10,000, leading zeros included.
[[nodiscard]] inline char* put_four_digits(char* at, std::uint32_t value) {
    const std::uint32_t high = value / 100;
    std::memcpy(at, kDigitPairs + 2 * high, 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (value - 100 * high), 2);
    return at + 4;
}
// The digits of a value below 10,000, without leading zeros.
[[nodiscard]] inline char* put_short_digits(char* at, std::uint32_t value) {
    if (value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    if (value < 100) {
        std::memcpy(at, kDigitPairs + 2 * value, 2);
        return at + 2;
    }
    if (value < 1000) {
        const std::uint32_t high = value / 100;
        *at = static_cast<char>('0' + high);
        std::memcpy(at + 1, kDigitPairs + 2 * (value - 100 * high), 2);
        return at + 3;
    }
    return put_four_digits(at, value);
}
// The digits of a value below 10^8, without leading zeros.
[[nodiscard]] inline char* put_eight_digits_at_most(char* at, std::uint32_t value) {
    if (value < 10'000) return put_short_digits(at, value);
    const std::uint32_t high = value / 10'000;
    return put_four_digits(put_short_digits(at, high), value - 10'000 * high);
}

}  // namespace detail

// Writes the integer's digits at `at` (kMaxIntegerText bytes at most) and returns their end: the text std::to_chars
// gives. Most integers of a long answer (times in their timescales) have at most sixteen digits: those are written
// four digits at a time in 32-bit steps, two digits per table look-up.
[[nodiscard]] inline char* put_unsigned(char* at, std::uint64_t value) {
    if (value < 100'000'000) return detail::put_eight_digits_at_most(at, static_cast<std::uint32_t>(value));
    if (value < 10'000'000'000'000'000) {
        const std::uint64_t high = value / 100'000'000;
        const auto low = static_cast<std::uint32_t>(value - 100'000'000 * high);
        at = detail::put_eight_digits_at_most(at, static_cast<std::uint32_t>(high));
        return detail::put_four_digits(detail::put_four_digits(at, low / 10'000), low % 10'000);
    }
    return std::to_chars(at, at + kMaxIntegerText, value).ptr;
}
[[nodiscard]] inline char* put_signed(char* at, std::int64_t value) {
    if (value >= 0) return put_unsigned(at, static_cast<std::uint64_t>(value));
    *at++ = '-';
    // The magnitude in unsigned arithmetic: INT64_MIN has none as a signed value.
    return put_unsigned(at, std::uint64_t{0} - static_cast<std::uint64_t>(value));
}
// The longest float text: "-0.0000" and seventeen digits are 24 bytes.
inline constexpr std::size_t kMaxFloatText = 24;
// Writes the float text form at `at` (kMaxFloatText bytes at most) and returns its end.
[[nodiscard]] char* put_float(char* at, double value);

// A JSON string: quotation mark and backslash escaped, U+0008/9/A/C/D as \b \t \n \f \r, other characters
// below U+0020 as \u00xx (lowercase), everything else (solidus, U+007F, non-ASCII) copied as UTF-8.
void append_string(std::string& out, std::string_view text);
// Writes the text append_string appends at `at`, at most 6 * text.size() + 2 bytes, and returns its end.
[[nodiscard]] char* put_string(char* at, std::string_view text);
// The length of the text append_string writes.
[[nodiscard]] std::size_t string_size(std::string_view text);

// Appends one object's members in the order of the calls: `{` on construction, `}` on finish().
// For a nested value, `member(key)` writes the separator and key and returns the text to append the value to.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : m_out(out) { m_out.push_back('{'); }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    std::string& member(std::string_view key);
    void string(std::string_view key, std::string_view value) { append_string(member(key), value); }
    void boolean(std::string_view key, bool value) { member(key).append(value ? "true" : "false"); }
    void unsigned_integer(std::string_view key, std::uint64_t value) { append_unsigned(member(key), value); }
    void signed_integer(std::string_view key, std::int64_t value) { append_signed(member(key), value); }
    void number(std::string_view key, double value) { append_float(member(key), value); }
    void finish() { m_out.push_back('}'); }

private:
    std::string& m_out;
    bool m_first = true;
};

// Appends one array's elements: `[` on construction, `]` on finish(); `element()` writes the separator.
class ArrayWriter {
public:
    explicit ArrayWriter(std::string& out) : m_out(out) { m_out.push_back('['); }
    ArrayWriter(const ArrayWriter&) = delete;
    ArrayWriter& operator=(const ArrayWriter&) = delete;

    std::string& element() {
        if (!m_first) m_out.push_back(',');
        m_first = false;
        return m_out;
    }
    void finish() { m_out.push_back(']'); }

private:
    std::string& m_out;
    bool m_first = true;
};

}  // namespace tessary::json
