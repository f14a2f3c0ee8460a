#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace tessary::engine::detail {

// The rounding steps of rounded_codes16 without its clamp, for values within (−127.5, 127.5) or NaN, where the
// clamp changes no code. The masked forms with every lane set: the plain ones start from an undefined register, which
// g++ 12 takes for an uninitialised read at low optimisation.
__attribute__((target("avx512f"))) inline __m512i rounded_codes16_within(__m512 v) noexcept {
    constexpr __mmask16 kAll = 0xFFFF;
    // (sign of the value) | 0.49999997: the operand of a ternary-logic (a & b) | c.
    const __m512 nudge = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
        _mm512_castps_si512(v), _mm512_set1_epi32(INT32_MIN), _mm512_set1_epi32(0x3EFFFFFF), 0xEA));
    return _mm512_maskz_cvttps_epi32(kAll, _mm512_add_ps(v, nudge));
}

// round_to_code on sixteen lanes in four steps, as int32 (the code in the low byte). The clamp: vminps and vmaxps
// return their second operand where either is NaN, so min(high, v) and max(low, ·) are the comparisons of
// std::clamp, NaN passing through. The rounding: the clamped value plus the largest float below a half, with the
// value's sign, truncated, is the value rounded halves away from zero (the sum rounds to the next integer exactly
// where the rest is a half or more); the truncation of NaN gives the code 0 as before. Every input's code is the
// one of the steps of round_to_int (checked over all 2³² floats for the bounds −127 and −128 to 127).
// The masked forms with every lane set: the plain ones start from an undefined register, which g++ 12 takes for an
// uninitialised read at low optimisation.
__attribute__((target("avx512f"))) inline __m512i rounded_codes16(__m512 v, __m512 low, __m512 high) noexcept {
    constexpr __mmask16 kAll = 0xFFFF;
    return rounded_codes16_within(_mm512_maskz_max_ps(kAll, low, _mm512_maskz_min_ps(kAll, high, v)));
}

// rounded_codes16's four steps on eight lanes (vminps, vmaxps and the conversion as there, NaN passing the clamp and
// giving the code 0), so every input the same code.
__attribute__((target("avx2"))) inline __m256i rounded_codes8(__m256 v, __m256 low, __m256 high) noexcept {
    const __m256 clamped = _mm256_max_ps(low, _mm256_min_ps(high, v));
    const __m256 sign = _mm256_and_ps(clamped, _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN)));
    const __m256 nudge = _mm256_or_ps(sign, _mm256_castsi256_ps(_mm256_set1_epi32(0x3EFFFFFF)));
    return _mm256_cvttps_epi32(_mm256_add_ps(clamped, nudge));
}

// The largest of sixteen lanes, none of them NaN (so the same in any order): halvings that bring the upper lanes down
// by a shuffle onto the lower ones, in registers.
__attribute__((target("avx512f"))) inline float largest_lane16(__m512 v) noexcept {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms, as above
    v = _mm512_maskz_max_ps(kAll, v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0x4E));
    v = _mm512_maskz_max_ps(kAll, v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0xB1));
    v = _mm512_maskz_max_ps(kAll, v, _mm512_maskz_permute_ps(kAll, v, 0x4E));
    v = _mm512_maskz_max_ps(kAll, v, _mm512_maskz_permute_ps(kAll, v, 0xB1));
    return _mm512_cvtss_f32(v);
}

// One butterfly of hadamard_transform across two registers: (u, v) becomes (u + v, u − v).
__attribute__((target("avx512f"), always_inline)) inline void butterfly(__m512& u, __m512& v) noexcept {
    const __m512 a = u, b = v;
    u = _mm512_add_ps(a, b);
    v = _mm512_sub_ps(a, b);
}

// hadamard_transform of 128 values in eight registers (value 16k + l in lane l of r[k]), without the normalising
// product: every butterfly of its stages, so every value the same.
__attribute__((target("avx512f"), always_inline)) inline void hadamard128(__m512 r[8]) noexcept {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms, as above
    // Stages of 1, 2, 4 and 8 inside the register, partners brought over by a permute: u + v kept where the lane is
    // the pair's first, v' − u' (= u − v of the pair) where it is the second, both as one multiply-add by ±1 (the
    // product is exact, so the sum or difference rounds once as the add or subtract would).
    const __m512 one = _mm512_set1_ps(1.0f), minus_one = _mm512_set1_ps(-1.0f);
    const __m512 second_of_1 = _mm512_mask_blend_ps(0xAAAA, one, minus_one);
    const __m512 second_of_2 = _mm512_mask_blend_ps(0xCCCC, one, minus_one);
    const __m512 second_of_4 = _mm512_mask_blend_ps(0xF0F0, one, minus_one);
    const __m512 second_of_8 = _mm512_mask_blend_ps(0xFF00, one, minus_one);
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        __m512 a = r[k];
        a = _mm512_fmadd_ps(a, second_of_1, _mm512_maskz_permute_ps(kAll, a, 0xB1));
        a = _mm512_fmadd_ps(a, second_of_2, _mm512_maskz_permute_ps(kAll, a, 0x4E));
        a = _mm512_fmadd_ps(a, second_of_4, _mm512_maskz_shuffle_f32x4(kAll, a, a, 0xB1));
        r[k] = _mm512_fmadd_ps(a, second_of_8, _mm512_maskz_shuffle_f32x4(kAll, a, a, 0x4E));
    }
    // Stages of 16, 32 and 64 across the registers, written out so that the eight stay in registers (as loops g++ 12
    // kept them on the stack, a load and a store for every butterfly).
    butterfly(r[0], r[1]), butterfly(r[2], r[3]), butterfly(r[4], r[5]), butterfly(r[6], r[7]);
    butterfly(r[0], r[2]), butterfly(r[1], r[3]), butterfly(r[4], r[6]), butterfly(r[5], r[7]);
    butterfly(r[0], r[4]), butterfly(r[1], r[5]), butterfly(r[2], r[6]), butterfly(r[3], r[7]);
}

}  // namespace tessary::engine::detail
#endif
