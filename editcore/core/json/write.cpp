#include "editcore/core/json/write.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/hex.hpp"

namespace tessary::json {

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    // Shortest round-trip digits in scientific form, "d.ddde±x", then laid out by the exponent.
    std::array<char, 64> buffer{};
    const auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    (void)ec;  // 64 bytes hold every double in scientific form
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    digits.push_back(text[0]);
    if (e_pos > 1) digits.append(text.substr(2, e_pos - 2));  // skip the point
    const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
    const int count = static_cast<int>(digits.size());

    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out.append(digits);
        } else if (count <= exponent + 1) {
            out.append(digits);
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
            out.append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
        return;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(exponent)));
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

namespace {

// Appends an integer's digits straight into the text (20 digits and a sign at most).
template <class Integer> void append_integer(std::string& out, Integer value) {
    const std::size_t size = out.size();
    out.resize_and_overwrite(size + 24, [&](char* data, std::size_t) {
        return static_cast<std::size_t>(std::to_chars(data + size, data + size + 24, value).ptr - data);
    });
}

// True for the bytes a JSON string must escape.
bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

}  // namespace

void append_unsigned(std::string& out, std::uint64_t value) { append_integer(out, value); }

void append_signed(std::string& out, std::int64_t value) { append_integer(out, value); }

void append_number(std::string& out, const Number& number) {
    switch (number.kind) {
    case Number::Kind::unsigned_integer: append_unsigned(out, number.unsigned_value); return;
    case Number::Kind::negative_integer: append_signed(out, number.negative_value); return;
    case Number::Kind::floating: append_float(out, number.float_value); return;
    }
}

void append_string(std::string& out, std::string_view text) {
    std::size_t clean = 0;
    while (clean < text.size() && !needs_escape(static_cast<unsigned char>(text[clean]))) ++clean;
    if (clean == text.size()) {  // the common case: one copy between the quotation marks
        const std::size_t size = out.size();
        const std::size_t length = size + text.size() + 2;
        // The size passed to the operation may exceed the one asked for (libstdc++ 12): only `length` counts.
        out.resize_and_overwrite(length, [&](char* data, std::size_t) {
            data[size] = '"';
            std::memcpy(data + size + 1, text.data(), text.size());
            data[length - 1] = '"';
            return length;
        });
        return;
    }
    out.push_back('"');
    std::size_t plain_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text, plain_start, i - plain_start);
        plain_start = i + 1;
        out.push_back('\\');
        switch (byte) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '\b': out.push_back('b'); break;
        case '\t': out.push_back('t'); break;
        case '\n': out.push_back('n'); break;
        case '\f': out.push_back('f'); break;
        case '\r': out.push_back('r'); break;
        default: out.append("u00"); hex::append_byte(out, byte);
        }
    }
    out.append(text, plain_start);
    out.push_back('"');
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
