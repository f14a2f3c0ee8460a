#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 reading and writing shared by every layer. Writing takes Unicode scalar values (no surrogates, at most
// U+10FFFF) and writes well-formed UTF-8. Reading is strict: overlong forms, surrogates, values above U+10FFFF
// and cut sequences are ill-formed, and each maximal ill-formed part stands for one U+FFFD, so every reader
// of text in the tree agrees on what a text holds.
namespace tessary::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of reading: the scalar value, or U+FFFD for an ill-formed part, and the bytes it took (at least 1).
struct Step {
    char32_t scalar = 0;
    std::size_t length = 0;
    bool valid = false;
};

// The bytes of the sequence a lead byte starts (1 to 4), 0 for a byte no sequence starts with.
[[nodiscard]] constexpr std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Reads the scalar value at byte `at` (< text.size()).
[[nodiscard]] constexpr Step next(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    const std::size_t length = sequence_length(lead);
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead == 0xE0) low = 0xA0;           // no overlong forms
    if (lead == 0xED) high = 0x9F;          // no surrogates
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    if (length == 0) return {kReplacement, 1, false};
    char32_t c = lead & (0x7F >> length);
    std::size_t read = 1;
    for (; read < length && at + read < text.size(); ++read) {
        const unsigned char next = byte(at + read);
        const bool in_range = read == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!in_range) break;
        c = (c << 6) | (next & 0x3F);
    }
    if (read < length) return {kReplacement, read, false};
    return {c, length, true};
}

// Whether the bytes are well-formed UTF-8 (an empty text is).
[[nodiscard]] constexpr bool is_valid(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const Step step = next(text, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

// Whether the bytes are well-formed UTF-8 save for a last sequence cut short by their end (a window taken out
// of a longer text).
[[nodiscard]] constexpr bool is_valid_cut(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const Step step = next(text, at);
        if (!step.valid)
            return at + step.length == text.size() &&
                   sequence_length(static_cast<unsigned char>(text[at])) > step.length;
        at += step.length;
    }
    return true;
}

// The scalar values of the text, U+FFFD for each ill-formed part.
[[nodiscard]] inline std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Step step = next(text, at);
        out.push_back(step.scalar);
        at += step.length;
    }
    return out;
}

// Appends one scalar value as UTF-8.
inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The scalar values as UTF-8 text.
[[nodiscard]] inline std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append(out, c);
    return out;
}

// The text with each ill-formed part replaced by U+FFFD; well-formed text comes back unchanged (its bytes are
// the one encoding of its scalar values).
[[nodiscard]] inline std::string repaired(std::string_view text) { return encode(decode(text)); }

}  // namespace tessary::utf8
