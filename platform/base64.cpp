#include "platform/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Whole groups of three bytes from `from` to `to`, four characters each, written from `next` on.
char* encode_groups(const unsigned char* from, const unsigned char* to, char* next) {
    for (; from + 3 <= to; from += 3) {  // two table pairs each
        const std::uint32_t group = std::uint32_t{from[0]} << 16 | std::uint32_t{from[1]} << 8 | from[2];
        std::memcpy(next, &kPairs[2 * (group >> 12)], 2);
        std::memcpy(next + 2, &kPairs[2 * (group & 0xfff)], 2);
        next += 4;
    }
    return next;
}

#if defined(__x86_64__)
// Eight groups (24 bytes, 32 characters) at a time on processors with AVX2, several times faster than the table:
// a journal carries a whole project file in Base64. Each 32-bit lane takes a group's three bytes, its four sextets
// are moved into a byte each by multiplies, and each sextet becomes its character by adding the offset of its
// range of the alphabet. Reads the four bytes before `from`, which the caller guarantees are there.
__attribute__((target("avx2"))) char* encode_groups_avx2(const unsigned char* from, const unsigned char* to,
                                                         char* next) {
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                           14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,  //
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    for (; from + 28 <= to; from += 24, next += 32) {
        // The 24 bytes sit at 4 to 27: bytes 0 to 11 in the lower half, 12 to 23 in the upper.
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from - 4)), spread);
        const __m256i high =
            _mm256_mulhi_epu16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
        const __m256i low =
            _mm256_mullo_epi16(_mm256_and_si256(bytes, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
        const __m256i sextets = _mm256_or_si256(high, low);
        // 0 to 25 take offset 65 ('A'), 26 to 51 take 71 ('a' - 26), 52 to 61 take -4 ('0' - 52), 62 and 63 theirs.
        __m256i range = _mm256_subs_epu8(sextets, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(sextets, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(next), text);
    }
    return encode_groups(from, to - (to - from) % 3, next);
}

bool has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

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
    const std::size_t length = start + base64_length(bytes.size());
    // The length is returned as it was asked for, not taken from the second argument: g++ 12's library passes the
    // room it made there, which can be more (a short text grown out of the string's own buffer got garbage after it).
    out.resize_and_overwrite(length, [&](char* text, std::size_t /*room*/) {
        char* next = text + start;
        const auto* const first = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t i = bytes.size() - bytes.size() % 3;  // past the whole groups
#if defined(__x86_64__)
        // The first two groups by the table: the wide way reads four bytes before its groups.
        if (i >= 6 && has_avx2()) {
            next = encode_groups(first, first + 6, next);
            next = encode_groups_avx2(first + 6, first + i, next);
        } else {
            next = encode_groups(first, first + i, next);
        }
#else
        next = encode_groups(first, first + i, next);
#endif
        for (; i < bytes.size(); i += 3) {  // the last, short group with its padding
            const size_t count = std::min<size_t>(3, bytes.size() - i);
            std::uint32_t group = 0;
            for (size_t k = 0; k < 3; ++k)
                group = (group << 8) | (k < count ? static_cast<unsigned char>(bytes[i + k]) : 0u);
            for (size_t k = 0; k < 4; ++k) *next++ = k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
        }
        return length;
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
