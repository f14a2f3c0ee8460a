#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace tessary::engine::detail {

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
    const __m512 clamped = _mm512_maskz_max_ps(kAll, low, _mm512_maskz_min_ps(kAll, high, v));
    // (sign of the value) | 0.49999997: the operand of a ternary-logic (a & b) | c.
    const __m512 nudge = _mm512_castsi512_ps(_mm512_ternarylogic_epi32(
        _mm512_castps_si512(clamped), _mm512_set1_epi32(INT32_MIN), _mm512_set1_epi32(0x3EFFFFFF), 0xEA));
    return _mm512_maskz_cvttps_epi32(kAll, _mm512_add_ps(clamped, nudge));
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

}  // namespace tessary::engine::detail
#endif
