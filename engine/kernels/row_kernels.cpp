/*
 * Computes dot products of packed low-bit weight rows with int8 activations, portably, and picks
 * the table of faster kernels when the processor path has one. Each group of codes is decoded to
 * int8 levels in the activations' order and summed exactly in integers. Only then is the sum
 * scaled and added to the row's float accumulator.
 */
#include "engine/kernels/detail/row_kernels.hpp"

#include <cmath>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/half.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessary::engine::detail {
namespace {

// The levels of one group in the kind's lane order (the layout the activations are quantised in).
void decode_group_in_lanes(const RowBlockArgs& a, const uint8_t* c, int8_t* out) noexcept {
    const int8_t* l = a.levels;
    switch (a.kind) {
    // Low nibbles fill the first 64 places and high nibbles the last 64: byte 0xA3 at k = 5 puts
    // l[3] at 5 and l[10] at 69.
    case CodeKind::four_bit:
        for (int k = 0; k < 64; ++k) {
            out[k] = l[c[k] & 15];
            out[64 + k] = l[c[k] >> 4];
        }
        break;
    case CodeKind::two_bit:
    case CodeKind::ternary:
        for (int k = 0; k < 32; ++k) {
            for (int q = 0; q < 4; ++q) out[32 * q + k] = l[(c[k] >> (2 * q)) & 3];
        }
        break;
    case CodeKind::one_bit:
        for (int k = 0; k < 16; ++k) {
            for (int b = 0; b < 8; ++b) out[8 * k + b] = l[(c[k] >> b) & 1];
        }
        break;
    // Three bytes hold eight codes, the even ones going to the first half and the odd ones to the
    // second: for t = 1, m = 2, bits 6–8 go to 5 and bits 9–11 to 69.
    case CodeKind::three_bit:
        for (int t = 0; t < 16; ++t) {
            const uint32_t word = uint32_t{c[3 * t]} | uint32_t{c[3 * t + 1]} << 8 | uint32_t{c[3 * t + 2]} << 16;
            for (int m = 0; m < 8; m += 2) {
                out[4 * t + m / 2] = l[(word >> (3 * m)) & 7];
                out[64 + 4 * t + m / 2] = l[(word >> (3 * m + 3)) & 7];
            }
        }
        break;
    }
}

// Σ level · act over one group in the kind's lane order, widening each product to 32 bits.
int32_t portable_group_sum(const RowBlockArgs& a, const uint8_t* codes, const int8_t* act) noexcept {
    int8_t levels[512];
    // The direct decoder writes exactly 128 levels; other sizes, up to the 512 of the buffers,
    // decode in plain order and are then permuted.
    if (a.group == 128) {
        decode_group_in_lanes(a, codes, levels);
    } else {
        uint8_t raw[512];
        decode_group_codes(a.kind, codes, a.group, raw);
        const int ways = activation_ways(a.kind);
        for (int j = 0; j < a.group; ++j) levels[kernel_position(j, ways, a.group)] = a.levels[raw[j]];
    }
    return portable_dot_i8(levels, act, a.group);
}

}  // namespace

// Takes at most four rows, the size of acc; with no groups each output is 0.
void portable_qdot_rows(const RowBlockArgs& a, int count, float* out) noexcept {
    const uint32_t bytes = group_code_bytes(a.kind, a.group);
    float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int g = 0; g < a.groups; ++g) {
        const int8_t* act = a.act + int64_t{a.group} * g;
        for (int r = 0; r < count; ++r) {
            const uint8_t* codes = a.codes + a.row_stride * r + uint64_t{bytes} * g;
            const int32_t d = portable_group_sum(a, codes, act);
            const float h = half_to_float(a.scales[int64_t{a.groups} * r + g]);
            // A group of up to 512 gives |d| ≤ 512·128·128 = 2^23, so the conversion to float is
            // exact. Regrouping the scale products could change the rounding.
            acc[r] = std::fma((a.level_scale * h) * a.act_scales[g], static_cast<float>(d), acc[r]);
        }
    }
    for (int r = 0; r < count; ++r) out[r] = acc[r];
}

// The sum fits 32 bits for any input while n < 131072, as one product is at most 2^14.
int32_t portable_dot_i8(const int8_t* a, const int8_t* b, int64_t n) noexcept {
    int64_t i = 0;
    int32_t sum = 0;
#if defined(__SSE2__)
    // Sign-extend to 16 bits and multiply-add pairs into 32 bits: never the saturating 8-bit multiply, so the sum
    // is exact.
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        // The mask is 0xFF for negative bytes and becomes the high byte when interleaved: −3,
        // 0xFD, widens to 0xFFFD.
        const __m128i x_sign = _mm_cmpgt_epi8(_mm_setzero_si128(), x);
        const __m128i y_sign = _mm_cmpgt_epi8(_mm_setzero_si128(), y);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(x, x_sign), _mm_unpacklo_epi8(y, y_sign)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(x, x_sign), _mm_unpackhi_epi8(y, y_sign)));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    // Takes the last n mod 16 elements, or all of them without SSE2.
    for (; i < n; ++i) sum += int32_t{a[i]} * int32_t{b[i]};
    return sum;
}

// Null means the portable path, so callers must test the result before using it.
const FastKernels* active_fast_kernels() noexcept {
    switch (kernel_path()) {
    case KernelPath::avx2: return &fast_kernels_avx2();
    case KernelPath::avx_vnni: return &fast_kernels_avx_vnni();
    case KernelPath::avx512_vnni: return &fast_kernels_avx512_vnni();
    case KernelPath::portable: break;
    }
    return nullptr;
}

}  // namespace tessary::engine::detail
