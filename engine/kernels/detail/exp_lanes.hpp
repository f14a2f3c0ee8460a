#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <bit>
#include <cstdint>

namespace tessary::engine::detail {

// e^r for the reduced argument r (|r| ≤ ½ ln 2) on sixteen lanes: the polynomial every exponential below shares,
// each step rounded on its own (nothing fused), so all of them give the same bits for the same r.
__attribute__((target("avx512f"), always_inline)) inline __m512 exp_polynomial16(__m512 r) noexcept {
    __m512 p = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(1.9875691e-4f), r), _mm512_set1_ps(1.3981999e-3f));
    p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(8.3334520e-3f));
    p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(4.1665796e-2f));
    p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(1.6666666e-1f));
    p = _mm512_add_ps(_mm512_mul_ps(p, r), _mm512_set1_ps(0.5f));
    return _mm512_add_ps(_mm512_add_ps(_mm512_set1_ps(1.0f), r), _mm512_mul_ps(_mm512_mul_ps(r, r), p));
}

// The kernels' exponential on sixteen lanes (vec_exp_in_place's, clamped, every operation the same as on four or eight
// lanes: the engine builds without fused multiply-adds), for the kernels that use it inside a pass of their own.
__attribute__((target("avx512f"))) inline __m512 exp_lanes16(__m512 x) noexcept {
    const __m512 v = _mm512_min_ps(_mm512_set1_ps(88.37626f), _mm512_max_ps(_mm512_set1_ps(-88.37626f), x));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(v, _mm512_set1_ps(1.442695f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_add_ps(_mm512_sub_ps(v, _mm512_mul_ps(_mm512_set1_ps(0.693359375f), n)),
                                   _mm512_mul_ps(_mm512_set1_ps(2.1219444e-4f), n));
    const __m512 polynomial = exp_polynomial16(r);
    const __m512i power = _mm512_add_epi32(_mm512_set1_epi32(std::bit_cast<int32_t>(1.0f)),
                                           _mm512_slli_epi32(_mm512_cvttps_epi32(n), 23));
    return _mm512_mul_ps(_mm512_castsi512_ps(power), polynomial);
}

// 1 + exp_lanes16(x), the denominator of a sigmoid, in fewer steps with the same bits for every x (checked over all
// 2³² floats). v − 0.693359375·n as one multiply-add: n is a whole number of at most 128 in magnitude and the constant
// has nine significant bits, so the product is exact and the multiply-add rounds once as the subtraction did. 2ⁿ·p
// by scaling: the same exact product for n from −126 to 127; at n = −127 exp_lanes16 gives 0 (its power's bits are
// zero) and scaling a subnormal, but both are under half an ulp of 1, so 1 + either is 1.
__attribute__((target("avx512f"))) inline __m512 one_plus_exp_lanes16(__m512 x) noexcept {
    const __m512 v = _mm512_min_ps(_mm512_set1_ps(88.37626f), _mm512_max_ps(_mm512_set1_ps(-88.37626f), x));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(v, _mm512_set1_ps(1.442695f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_add_ps(_mm512_fnmadd_ps(_mm512_set1_ps(0.693359375f), n, v),
                                   _mm512_mul_ps(_mm512_set1_ps(2.1219444e-4f), n));
    const __m512 polynomial = exp_polynomial16(r);
    return _mm512_add_ps(_mm512_set1_ps(1.0f), _mm512_scalef_ps(polynomial, n));
}

// one_plus_exp_lanes16(−u) from u, a step fewer. With u′ the clamped u, the clamped −u is v = −u′ (the bounds are
// symmetric), so n = round(u′·(−log2 e)) is the same product rounded, and v − 0.693359375·n = −(u′ + 0.693359375·n),
// a multiply-add of u′: r = 2.1219444e-4·n − (u′ + 0.693359375·n) is the same sum. Only a NaN's sign can differ
// (u's NaN where the other form has it negated), so u/(1 + e^(−u)) is the same for every u (checked over all 2³²
// floats: a NaN u gives its own NaN as the quotient either way); a sigmoid of another value's gate keeps the other
// form. The clamp is one range instruction, the smaller magnitude of u and 88.37626 with u's sign: the same value
// as the minimum and maximum for every u but NaN (the quotient is again u's NaN: checked over all 2³² floats).
__attribute__((target("avx512f,avx512dq"))) inline __m512 one_plus_exp_negated_lanes16(__m512 u) noexcept {
    const __m512 v = _mm512_range_ps(u, _mm512_set1_ps(88.37626f), 0x02);
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(v, _mm512_set1_ps(-1.442695f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 r = _mm512_sub_ps(_mm512_mul_ps(_mm512_set1_ps(2.1219444e-4f), n),
                                   _mm512_fmadd_ps(_mm512_set1_ps(0.693359375f), n, v));
    const __m512 polynomial = exp_polynomial16(r);
    return _mm512_add_ps(_mm512_set1_ps(1.0f), _mm512_scalef_ps(polynomial, n));
}

}  // namespace tessary::engine::detail
#endif
