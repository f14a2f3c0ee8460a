#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine::detail {

// 2^(j/16) for j = 0 … 15, each the float nearest it: the table of one_plus_exp_negated_table16 and its forms below.
inline constexpr float kSixteenthPowers[16] = {0x1.000000p+0f, 0x1.0b5586p+0f, 0x1.172b84p+0f, 0x1.2387a6p+0f,
                                               0x1.306fe0p+0f, 0x1.3dea64p+0f, 0x1.4bfdaep+0f, 0x1.5ab07ep+0f,
                                               0x1.6a09e6p+0f, 0x1.7a1148p+0f, 0x1.8ace54p+0f, 0x1.9c4918p+0f,
                                               0x1.ae89fap+0f, 0x1.c199bep+0f, 0x1.d5818ep+0f, 0x1.ea4afap+0f};

}  // namespace tessary::engine::detail

#if defined(__x86_64__)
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

// one_plus_exp_negated_table16 on eight lanes, to the same bits for every u: the clamp by magnitude as two steps
// (NaN kept), the sixteen powers as two halves picked by bit 3 of the index, and the scaling by 2^⌊k/16⌋ as a
// product with that power built in the exponent bits. ⌊k/16⌋ is at least −128; below −126 the power is clamped,
// where both forms give 1 + (a value under 2⁻²⁵) = 1, and from −126 up the product rounds as the scaling does.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 one_plus_exp_negated_table8(__m256 u, __m256 low,
                                                                                             __m256 high) noexcept {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 v =
        _mm256_or_ps(_mm256_and_ps(u, sign), _mm256_min_ps(_mm256_set1_ps(88.37626f), _mm256_andnot_ps(sign, u)));
    const __m256 t = _mm256_fmadd_ps(v, _mm256_set1_ps(-23.083120654223414f), _mm256_set1_ps(0x1.8p+23f));
    const __m256 sixteenths = _mm256_fmsub_ps(t, _mm256_set1_ps(0.0625f), _mm256_set1_ps(0x1.8p+19f));
    const __m256 reduced = _mm256_fmadd_ps(sixteenths, _mm256_set1_ps(0x1.62e430p-1f), v);
    const __m256 r = _mm256_fnmsub_ps(sixteenths, _mm256_set1_ps(-0x1.05c610p-29f), reduced);
    const __m256 series =
        _mm256_fmadd_ps(_mm256_fmadd_ps(r, _mm256_set1_ps(1.0f / 6.0f), _mm256_set1_ps(0.5f)), r, _mm256_set1_ps(1.0f));
    const __m256i index = _mm256_castps_si256(t);
    const __m256 power = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, index), _mm256_permutevar8x32_ps(high, index),
                                          _mm256_castsi256_ps(_mm256_slli_epi32(index, 28)));
    const __m256 e = _mm256_fmadd_ps(_mm256_mul_ps(power, r), series, power);
    const __m256i whole = _mm256_max_epi32(_mm256_cvttps_epi32(_mm256_floor_ps(sixteenths)), _mm256_set1_epi32(-126));
    const __m256 scale = _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_add_epi32(whole, _mm256_set1_epi32(127)), 23));
    return _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(e, scale));
}

}  // namespace tessary::engine::detail
#endif

namespace tessary::engine::detail {

// one_plus_exp_negated_table16 on one value, to the same bits (each fused step one std::fma, the scaling by
// std::ldexp, which rounds as the scaling instruction does).
inline float one_plus_exp_negated_table(float u) noexcept {
    const float v = std::copysign(std::min(std::fabs(u), 88.37626f), u);
    if (std::isnan(v)) return v;
    const float t = std::fma(v, -23.083120654223414f, 0x1.8p+23f);
    const float sixteenths = std::fma(t, 0.0625f, -0x1.8p+19f);
    const float reduced = std::fma(sixteenths, 0x1.62e430p-1f, v);
    const float r = std::fma(sixteenths, 0x1.05c610p-29f, -reduced);
    const float series = std::fma(std::fma(r, 1.0f / 6.0f, 0.5f), r, 1.0f);
    const float power = kSixteenthPowers[std::bit_cast<uint32_t>(t) & 15];
    const float e = std::fma(power * r, series, power);
    return 1.0f + std::ldexp(e, static_cast<int>(std::floor(sixteenths)));
}

}  // namespace tessary::engine::detail
