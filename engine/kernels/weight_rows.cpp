#include "engine/kernels/weight_rows.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/half.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {

void weight_row_fetch(const QuantisedMatrix& m, int row) noexcept {
    // A row of a block laid out again lies across the whole block.
    const bool stored = rows_as_stored(m, row, 1);
    const uint8_t* codes = m.codes + m.row_bytes * (stored ? row : row - row % 16);
    const uint64_t bytes = stored ? m.row_bytes : 16 * m.row_bytes;
    for (uint64_t at = 0; at < bytes; at += 64) __builtin_prefetch(codes + at);
    const uint16_t* scales = m.scales + int64_t{m.groups} * row;
    __builtin_prefetch(scales);
    __builtin_prefetch(scales + m.groups - 1);
}

#if defined(__x86_64__)
namespace {

// weight_dequantize_row of a 4-bit row of whole groups of 128: a group's codes widened sixteen at a time (byte j / 2,
// its low nibble for even j, its high one for odd j), their levels picked from one register of the sixteen, the
// product by the group's scale, the butterflies in registers and the normalising product. Each value takes the same
// operations as in the scalar loop, so the same floats.
__attribute__((target("avx512f"))) void dequantize_row4_groups128_avx512(const float* levels, const QuantisedMatrix& m,
                                                                         int row, float* out) {
    const __m512 table = _mm512_loadu_ps(levels);
    const __m512 norm = _mm512_set1_ps(1.0f / std::sqrt(128.0f));
    const __m512i byte_of = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i nibble_shift = _mm512_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4, 0, 4);
    const __m512i low_four = _mm512_set1_epi32(15);
    const uint8_t* codes = m.codes + m.row_bytes * row;
    for (int g = 0; g < m.groups; ++g) {
        const uint8_t* packed = codes + uint64_t{m.group_bytes} * g;
        const __m512 h = _mm512_set1_ps(half_to_float(m.scales[int64_t{m.groups} * row + g]));
        __m512 r[8];
        for (int k = 0; k < 8; ++k) {
            int64_t eight;
            std::memcpy(&eight, packed + 8 * k, sizeof eight);
            const __m512i bytes = _mm512_cvtepu8_epi32(_mm_cvtsi64_si128(eight));
            const __m512i code =
                _mm512_and_si512(_mm512_srlv_epi32(_mm512_permutexvar_epi32(byte_of, bytes), nibble_shift), low_four);
            r[k] = _mm512_mul_ps(_mm512_permutexvar_ps(code, table), h);
        }
        detail::hadamard128(r);
        for (int k = 0; k < 8; ++k) _mm512_storeu_ps(out + int64_t{g} * 128 + 16 * k, _mm512_mul_ps(r[k], norm));
    }
}

}  // namespace
#endif

void weight_dequantize_row(const WeightCodeTables& tables, const QuantisedMatrix& m, int row, float* out) {
    const int group = m.group;
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && m.kind == CodeKind::four_bit && group == 128 && m.cols == m.groups * 128) {
        dequantize_row4_groups128_avx512(tables.codebook.data() + tables.codebook_offset[static_cast<int>(m.kind)], m,
                                         row, out);
        return;
    }
#endif
    const int k = static_cast<int>(m.kind);
    const float* levels = tables.codebook.data() + tables.codebook_offset[k];
    const float norm = 1.0f / std::sqrt(static_cast<float>(group));
    std::vector<float> values(group);
    std::vector<uint8_t> codes(group);
    std::vector<uint8_t> stored(rows_as_stored(m, row, 1) ? 0 : m.row_bytes);
    const uint8_t* row_codes = stored_rows(m, row, 1, stored.data());
    for (int g = 0; g < m.groups; ++g) {
        decode_group_codes(m.kind, row_codes + uint64_t{m.group_bytes} * g, group, codes.data());
        const float h = half_to_float(m.scales[int64_t{m.groups} * row + g]);
        for (int j = 0; j < group; ++j) {
            const int index = m.kind == CodeKind::ternary ? (codes[j] == 3 ? 0 : codes[j] + 1) : codes[j];
            // Code 2 of the ternary kind is never written; it reads as level 0 like code 0.
            const float level = m.kind == CodeKind::ternary && codes[j] == 2 ? 0.0f : levels[index];
            values[j] = level * h;
        }
        hadamard_transform(values.data(), group);
        for (int j = 0; j < group; ++j) {
            const int64_t column = int64_t{g} * group + j;
            if (column < m.cols) out[column] = values[j] * norm;
        }
    }
}

}  // namespace tessary::engine
