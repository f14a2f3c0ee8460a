#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Hexadecimal digits shared by every layer: digests, percent-encoding, identifiers.
namespace tessary::hex {

enum class Letters { lower, upper };

// Appends the byte as two digits, high half first.
inline void append_byte(std::string& out, unsigned char byte, Letters letters = Letters::lower) {
    const char* digits = letters == Letters::lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
}

// The bytes as digits, two per byte.
[[nodiscard]] inline std::string encode(std::span<const unsigned char> bytes, Letters letters = Letters::lower) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) append_byte(text, byte, letters);
    return text;
}
[[nodiscard]] inline std::string encode(std::string_view bytes, Letters letters = Letters::lower) {
    return encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), letters);
}

// The value of one digit of either case, or -1 for any other character.
[[nodiscard]] constexpr int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the text is exactly `length` characters of 0-9 and a-f (length 0: any non-empty length). Upper-case
// letters fail: digests are compared as text.
[[nodiscard]] constexpr bool is_lower_hex(std::string_view text, std::size_t length = 0) noexcept {
    if (text.empty() || (length != 0 && text.size() != length)) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace tessary::hex
