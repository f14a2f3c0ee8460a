#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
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
// Writes the integer's digits at `at` (kMaxIntegerText bytes at most) and returns their end.
[[nodiscard]] inline char* put_unsigned(char* at, std::uint64_t value) {
    return std::to_chars(at, at + kMaxIntegerText, value).ptr;
}
[[nodiscard]] inline char* put_signed(char* at, std::int64_t value) {
    return std::to_chars(at, at + kMaxIntegerText, value).ptr;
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
