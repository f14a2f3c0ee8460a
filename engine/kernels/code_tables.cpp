/*
 * Turns packed low-bit weight codes into int8 levels and applies an in-place Hadamard transform to
 * float vectors. build_code_tables reads the float levels out of the config words and derives, for
 * each code kind, int8 tables with a scale that brings them back to float. decode_weight_groups
 * then unpacks one group at a time into raw codes and looks each one up in those tables, so the
 * tables have to be built first. The transform shares no state with the tables and picks its AVX2
 * or portable loop at run time.
 */
#include "engine/kernels/code_tables.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernels/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// The clamp is symmetric, so -128 never comes out and a code can be negated without overflow.
int8_t round_level_code(float level, float scale) {
    const float q = std::round(level * (1.0f / scale));  // halves away from zero
    return static_cast<int8_t>(std::clamp(q, -127.0f, 127.0f));
}

// The scale is set by the largest magnitude, which lands on ±127. With a largest level of 1.27 the
// step is about 0.01, and a level of 0.5 becomes code 50.
void fill_levels(WeightCodeTables& t, CodeKind kind, const float* levels, int count) {
    const int k = static_cast<int>(kind);
    float largest = 0.0f;
    for (int i = 0; i < count; ++i) largest = std::max(largest, std::fabs(levels[i]));
    // Levels so small that their step's inverse overflows have no codes: they count as the all-zero set, whose
    // codes are 0 (a level times an infinite inverse would be a NaN, which no int8 holds).
    const float step = largest / 127.0f;
    // The step > 0 test comes first so that an all-zero set never divides by zero.
    const float scale = step > 0.0f && std::isfinite(1.0f / step) ? step : 1.0f;
    t.level_scale[k] = scale;
    for (int i = 0; i < count; ++i) t.level_table[k][i] = round_level_code(levels[i], scale);
}

}  // namespace

// The value 5 selects ternary and is not a width: bits_per_code gives 2 for that kind. Any value
// not listed falls back to four_bit.
CodeKind code_kind_of_bits(uint32_t bits) noexcept {
    switch (bits) {
    case 1: return CodeKind::one_bit;
    case 2: return CodeKind::two_bit;
    case 3: return CodeKind::three_bit;
    case 5: return CodeKind::ternary;
    default: return CodeKind::four_bit;
    }
}

int bits_per_code(CodeKind kind) noexcept {
    switch (kind) {
    case CodeKind::one_bit: return 1;
    case CodeKind::two_bit: return 2;
    case CodeKind::three_bit: return 3;
    case CodeKind::ternary: return 2;
    case CodeKind::four_bit: return 4;
    }
    return 4;
}

// The division rounds down, so group times the code width must be a multiple of 8 or the last
// codes lose their byte. A three-bit group of 32 takes 12 bytes.
uint32_t group_code_bytes(CodeKind kind, int group) noexcept {
    return static_cast<uint32_t>(group) * bits_per_code(kind) / 8;
}

int activation_ways(CodeKind kind) noexcept {
    if (kind == CodeKind::two_bit || kind == CodeKind::ternary) return 4;
    return kind == CodeKind::one_bit ? 1 : 2;
}

WeightCodeTables build_code_tables(const std::vector<uint32_t>& config_words, int group_size) {
    WeightCodeTables t;
    t.group_size = group_size;
    float levels[28] = {};
    // The words hold float bit patterns, hence the copy instead of a conversion. Levels beyond a
    // short config stay 0.
    for (size_t i = 0; i < 28 && i < config_words.size(); ++i) std::memcpy(&levels[i], &config_words[i], 4);
    const float root = std::sqrt(static_cast<float>(group_size));
    const float a = 1.2240064f / root;
    const float b = 0.7978845f / root;
    t.codebook.assign(levels, levels + 28);
    t.codebook.insert(t.codebook.end(), {-a, 0.0f, a, -b, b});
    // Where each set starts in the codebook: 4 two-bit, 8 three-bit and 16 four-bit levels, then 3
    // ternary and 2 one-bit ones.
    t.codebook_offset = {0, 4, 12, 28, 31};
    fill_levels(t, CodeKind::two_bit, levels, 4);
    fill_levels(t, CodeKind::three_bit, levels + 4, 8);
    fill_levels(t, CodeKind::four_bit, levels + 12, 16);
    const int ternary = static_cast<int>(CodeKind::ternary);
    const int binary = static_cast<int>(CodeKind::one_bit);
    // These two sets are symmetric with fixed codes, so they skip fill_levels: 127 times the scale
    // gives back a or b.
    t.level_table[ternary] = {-127, 0, 127};
    t.level_scale[ternary] = a / 127.0f;
    t.level_table[binary] = {-127, 127};
    t.level_scale[binary] = b / 127.0f;
    for (int k = 0; k < 5; ++k) {
        // Flipping the top bit adds 128, giving the unsigned form of the level: -127, 0 and 127
        // become 1, 128 and 255.
        for (int i = 0; i < 16; ++i) t.level_table_biased[k][i] = static_cast<uint8_t>(t.level_table[k][i]) ^ 0x80;
    }
    const int four = static_cast<int>(CodeKind::four_bit);
    t.level_table_4bit_fast = t.level_table[four];
    t.level_table_4bit_fast_biased = t.level_table_biased[four];
    t.level_scale_4bit_fast = t.level_scale[four];
    // level_table follows the codebook's order, while code_levels is indexed by the raw packed
    // code. The two differ only for ternary.
    t.code_levels = t.level_table;
    // Raw ternary codes 0, 1, 2, 3 mean 0, +1, 0, -1: code 2 is never written and reads as 0 on every path.
    t.code_levels[ternary] = {0, 127, 0, -127};
    // Biased again from code_levels, after the ternary row is replaced, so that row becomes 128,
    // 255, 128, 1.
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 16; ++i) t.code_levels_biased[k][i] = static_cast<uint8_t>(t.code_levels[k][i]) ^ 0x80;
    }
    return t;
}

void decode_group_codes(CodeKind kind, const uint8_t* packed, int group, uint8_t* codes) noexcept {
    switch (kind) {
    case CodeKind::one_bit:
        for (int j = 0; j < group; ++j) codes[j] = (packed[j / 8] >> (j % 8)) & 1;
        break;
    case CodeKind::two_bit:
    case CodeKind::ternary:
        // The lowest bits hold the first code: byte 0x0D unpacks to 1, 3, 0, 0, which as ternary
        // reads 127, -127, 0, 0.
        for (int j = 0; j < group; ++j) codes[j] = (packed[j / 4] >> (2 * (j % 4))) & 3;
        break;
    case CodeKind::four_bit:
        for (int j = 0; j < group; ++j) codes[j] = (packed[j / 2] >> (4 * (j % 2))) & 15;
        break;
    case CodeKind::three_bit:
        for (int j = 0; j < group; ++j) {
            const int bit = 3 * j;
            unsigned field = packed[bit / 8] >> (bit % 8);
            // A code starting at bit 6 or 7 runs into the next byte. For j = 2 the start is bit 6:
            // two bits come from byte 0 and the third from byte 1, shifted up by 2. The next byte
            // is read only then, so the last code does not read past the group.
            if (bit % 8 > 5) field |= unsigned{packed[bit / 8 + 1]} << (8 - bit % 8);
            codes[j] = static_cast<uint8_t>(field & 7);
        }
        break;
    }
}

void decode_weight_groups(const WeightCodeTables& tables, const uint8_t* packed, int8_t* out, int groups, int group,
                          CodeKind kind) noexcept {
    const uint32_t bytes = group_code_bytes(kind, group);
    const auto& levels = tables.code_levels[static_cast<int>(kind)];
    // Holds one group's raw codes, so group must not exceed 512.
    uint8_t codes[512];
    for (int g = 0; g < groups; ++g) {
        decode_group_codes(kind, packed + uint64_t{bytes} * g, group, codes);
        for (int j = 0; j < group; ++j) out[uint64_t(group) * g + j] = levels[codes[j]];
    }
}

namespace {

// n must be a power of two, or the last stage reaches past the end of x. Nothing is normalised:
// applying the transform twice multiplies the input by n.
void hadamard_transform_portable(float* x, int n) noexcept {
    for (int h = 1; h < n; h *= 2) {
        for (int s = 0; s < n; s += 2 * h) {
            for (int j = s; j < s + h; ++j) {
                const float u = x[j];
                const float v = x[j + h];
                x[j] = u + v;
                x[j + h] = u - v;
            }
        }
    }
}

#if defined(__x86_64__)
// The same butterflies eight lanes at a time: the first three stages inside each register (the partner lanes
// brought over by a permute; u + v kept where the lane is the pair's first, v' − u' where it is the second), the
// later ones between registers. Every output is the same sum or difference of the same two floats.
__attribute__((target("avx2"))) void hadamard_transform_avx2(float* x, int n) noexcept {
    for (int i = 0; i < n; i += 8) {
        __m256 a = _mm256_loadu_ps(x + i);
        __m256 b = _mm256_permute_ps(a, 0xB1);  // neighbours swapped
        // Mask 0xAA takes the difference in the odd lanes. Lane 1 of b holds the old lane 0, so b
        // - a there is u - v, as in the portable loop.
        a = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xAA);
        b = _mm256_permute_ps(a, 0x4E);  // pairs swapped
        a = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xCC);
        b = _mm256_permute2f128_ps(a, a, 0x01);  // halves swapped
        a = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xF0);
        _mm256_storeu_ps(x + i, a);
    }
    for (int h = 8; h < n; h *= 2) {
        for (int s = 0; s < n; s += 2 * h) {
            for (int j = s; j < s + h; j += 8) {
                const __m256 u = _mm256_loadu_ps(x + j);
                const __m256 v = _mm256_loadu_ps(x + j + h);
                _mm256_storeu_ps(x + j, _mm256_add_ps(u, v));
                _mm256_storeu_ps(x + j + h, _mm256_sub_ps(u, v));
            }
        }
    }
}
#endif

}  // namespace

void hadamard_transform(float* x, int n) noexcept {
#if defined(__x86_64__)
    // The CPU is asked once, on the first call, and the answer is kept.
    static const bool wide = has_avx2();
    // The AVX2 loop loads and stores eight floats at a time, so shorter vectors must take the
    // portable path.
    if (wide && n >= 8 && n % 8 == 0) {
        hadamard_transform_avx2(x, n);
        return;
    }
#endif
    hadamard_transform_portable(x, n);
}

}  // namespace tessary::engine
