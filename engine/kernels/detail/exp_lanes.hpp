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

// 2^(j/16) for j = 0 … 15, each the float nearest it: the table of one_plus_exp_negated_table16.
inline constexpr float kSixteenthPowers[16] = {0x1.000000p+0f, 0x1.0b5586p+0f, 0x1.172b84p+0f, 0x1.2387a6p+0f,
                                               0x1.306fe0p+0f, 0x1.3dea64p+0f, 0x1.4bfdaep+0f, 0x1.5ab07ep+0f,
                                               0x1.6a09e6p+0f, 0x1.7a1148p+0f, 0x1.8ace54p+0f, 0x1.9c4918p+0f,
                                               0x1.ae89fap+0f, 0x1.c199bep+0f, 0x1.d5818ep+0f, 0x1.ea4afap+0f};

// 1 + e^(−u) for a SiLU's denominator in fewer steps than one_plus_exp_lanes16(−u), to other bits. With u′ the
// clamped u (the smaller magnitude of u and 88.37626 with u's sign, one range instruction), e^(−u′) = 2^m · 2^(j/16) ·
// e^r where k = 16m + j = round(−u′·16/ln 2): |r| ≤ ln 2/32, so e^r's series to r³/6 is within 1e-8 of it relative
// (the other form needs degree seven over ±ln 2/2). Adding 1.5·2²³ rounds k into the low bits of t, whose last four
// pick 2^(j/16) from `powers` (kSixteenthPowers in a register); t/16 − 1.5·2¹⁹ is k/16 exactly, and scaling by it
// multiplies by 2^⌊k/16⌋ = 2^m. r = −u′ − (k/16)·ln 2 with ln 2 in two parts, each product exact inside its
// multiply-add. u/(1 + e^(−u)) is then within 2.24e-7 of the exact quotient relative for every float |u| ≤ 88.37626
// (all checked; 2.18e-7 by the other form), in 13 operations instead of 20.
__attribute__((target("avx512f,avx512dq"))) inline __m512 one_plus_exp_negated_table16(__m512 u,
                                                                                       __m512 powers) noexcept {
    const __m512 v = _mm512_range_ps(u, _mm512_set1_ps(88.37626f), 0x02);
    const __m512 t = _mm512_fmadd_ps(v, _mm512_set1_ps(-23.083120654223414f), _mm512_set1_ps(0x1.8p+23f));
    const __m512 sixteenths = _mm512_fmsub_ps(t, _mm512_set1_ps(0.0625f), _mm512_set1_ps(0x1.8p+19f));
    const __m512 high = _mm512_fmadd_ps(sixteenths, _mm512_set1_ps(0x1.62e430p-1f), v);
    const __m512 r = _mm512_fnmsub_ps(sixteenths, _mm512_set1_ps(-0x1.05c610p-29f), high);
    const __m512 series =
        _mm512_fmadd_ps(_mm512_fmadd_ps(r, _mm512_set1_ps(1.0f / 6.0f), _mm512_set1_ps(0.5f)), r, _mm512_set1_ps(1.0f));
    const __m512 power = _mm512_permutexvar_ps(_mm512_castps_si512(t), powers);
    const __m512 e = _mm512_fmadd_ps(_mm512_mul_ps(power, r), series, power);
    return _mm512_add_ps(_mm512_set1_ps(1.0f), _mm512_scalef_ps(e, sixteenths));
}

}  // namespace tessary::engine::detail
#endif
