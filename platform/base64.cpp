#include "platform/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace tessary::platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value: a group of three bytes is two look-ups.
constexpr auto kPairs = [] {
    std::array<char, 2 * 4096> pairs{};
    for (std::size_t value = 0; value < 4096; ++value) {
        pairs[2 * value] = kAlphabet[value >> 6];
        pairs[2 * value + 1] = kAlphabet[value & 63];
    }
    return pairs;
}();

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    base64_append(text, bytes);
    return text;
}

void base64_append(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // Journals carry whole project files: the text is written in place, four characters per three bytes.
    out.resize_and_overwrite(start + base64_length(bytes.size()), [&](char* text, std::size_t size) {
        char* next = text + start;
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        std::size_t i = 0;
        for (; i + 3 <= bytes.size(); i += 3) {  // whole groups: two table pairs each
            const std::uint32_t group = std::uint32_t{byte(i)} << 16 | std::uint32_t{byte(i + 1)} << 8 | byte(i + 2);
            std::memcpy(next, &kPairs[2 * (group >> 12)], 2);
            std::memcpy(next + 2, &kPairs[2 * (group & 0xfff)], 2);
            next += 4;
        }
        for (; i < bytes.size(); i += 3) {  // the last, short group with its padding
            const size_t count = std::min<size_t>(3, bytes.size() - i);
            std::uint32_t group = 0;
            for (size_t k = 0; k < 3; ++k)
                group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
            for (size_t k = 0; k < 4; ++k) *next++ = k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
        return size;
    });
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        size_t padding = 0;
        std::uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int value = sextet(c);
            if (value < 0 || padding > 0) return std::nullopt;
            group = (group << 6) | std::uint32_t(value);
        }
        // Bits that the padding leaves over must be zero, so each byte string has one encoding.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) return std::nullopt;
        for (size_t k = 0; k < 3 - padding; ++k) bytes += char((group >> (16 - 8 * k)) & 0xff);
    }
    return bytes;
}

}  // namespace tessary::platform
