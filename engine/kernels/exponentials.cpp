/*
 * Computes e^x over rows of floats, and divides values by 1 + e^(−gate), with kernels of sixteen,
 * eight, four or one lane. The in-place entry points at the end pick a kernel on their first call
 * and keep the pointer. On x86-64 a wide kernel takes the whole registers and hands the remainder
 * to the next narrower one, down to library calls for the last n mod 4 elements. The vector table
 * gates leave that chain and finish on masked lanes with the same arithmetic. A group's inputs are
 * loaded before its results are stored, so a gate may be the row itself.
 */
#include "engine/kernels/exponentials.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/exp_lanes.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {

namespace {

// The four lanes of vec_exp4, inlined into the clones below so their rounding step is one instruction.
__attribute__((always_inline)) inline void exp_lanes(const float* x, float* y) noexcept {
    for (int lane = 0; lane < 4; ++lane) {
        // The bound keeps n within ±127: 88.37626 × 1.442695 is just under 127.5, so it rounds to
        // 127 and the exponent built below cannot run into infinity.
        const float v = std::clamp(x[lane], -88.37626f, 88.37626f);
        const float n = std::nearbyint(v * 1.442695f);
        // ln 2 is taken off in two parts, 0.693359375 − 2.1219444e-4. The first is 355/512, short
        // enough that its product with n is exact, so r keeps its low bits; |r| stays near or
        // below 0.347.
        const float r = (v - 0.693359375f * n) + 2.1219444e-4f * n;
        float p = 1.9875691e-4f * r + 1.3981999e-3f;
        p = p * r + 8.3334520e-3f;
        p = p * r + 4.1665796e-2f;
        p = p * r + 1.6666666e-1f;
        p = p * r + 0.5f;
        const float polynomial = 1.0f + r + r * r * p;
        // Builds 2ⁿ by adding n to the exponent field of 1.0f. The unsigned shift lets a negative
        // n wrap: n = −1 turns 0x3f800000 into 0x3f000000, which is 0.5. At n = −127 the bits are
        // all zero, so the lane returns 0. For x = 1, n is 1, r about 0.307 and the polynomial
        // 1.359, giving 2.718.
        const uint32_t power = std::bit_cast<uint32_t>(1.0f) + (static_cast<uint32_t>(static_cast<int32_t>(n)) << 23);
        y[lane] = std::bit_cast<float>(power) * polynomial;
    }
}

// Built twice, once for processors that round to an integer in one instruction (the exponential's reduction step);
// the same operations in the same order, so the same results.
__attribute__((always_inline)) inline void vec_exp_in_place_body(float* x, int n) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) exp_lanes(x + i, x + i);
    // These last elements are not clamped: 1000 becomes infinity here but about 2.4e38 in a lane,
    // so an element's bits can depend on its distance from the end of the row.
    for (; i < n; ++i) x[i] = std::exp(x[i]);
}

#if defined(__x86_64__)
// exp_lanes on eight lanes in explicit registers: the compiler keeps the scalar loop (it may not turn the clamp
// into selects where a comparison could trap). The same operations in the same order: the clamp keeps a NaN as
// std::clamp does, the rounding is to nearest even as std::nearbyint's, nothing is fused.
__attribute__((target("avx2"))) inline __m256 exp_lanes8(__m256 x) noexcept {
    // Operand order matters: max and min return their second operand when either is NaN, so x and
    // then the max result must come second for a NaN to pass through.
    const __m256 v = _mm256_min_ps(_mm256_set1_ps(88.37626f), _mm256_max_ps(_mm256_set1_ps(-88.37626f), x));
    const __m256 n =
        _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.442695f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 r = _mm256_add_ps(_mm256_sub_ps(v, _mm256_mul_ps(_mm256_set1_ps(0.693359375f), n)),
                                   _mm256_mul_ps(_mm256_set1_ps(2.1219444e-4f), n));
    __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.9875691e-4f), r), _mm256_set1_ps(1.3981999e-3f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(8.3334520e-3f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(4.1665796e-2f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(1.6666666e-1f));
    p = _mm256_add_ps(_mm256_mul_ps(p, r), _mm256_set1_ps(0.5f));
    const __m256 polynomial =
        _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(1.0f), r), _mm256_mul_ps(_mm256_mul_ps(r, r), p));
    // n is already integral, so the truncating conversion loses nothing.
    const __m256i power = _mm256_add_epi32(_mm256_set1_epi32(std::bit_cast<int32_t>(1.0f)),
                                           _mm256_slli_epi32(_mm256_cvttps_epi32(n), 23));
    return _mm256_mul_ps(_mm256_castsi256_ps(power), polynomial);
}

__attribute__((target("avx2"))) void vec_exp_in_place_avx2(float* x, int n) noexcept {
    int i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, exp_lanes8(_mm256_loadu_ps(x + i)));
    // At most seven elements remain. Eight is a multiple of four, so the library still gets
    // exactly the last n mod 4: for n = 13, eight here, four in exp_lanes and one by std::exp.
    vec_exp_in_place_body(x + i, n - i);
}

__attribute__((target("avx512f"))) void vec_exp_in_place_avx512(float* x, int n) noexcept {
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, detail::exp_lanes16(_mm512_loadu_ps(x + i)));
    vec_exp_in_place_avx2(x + i, n - i);
}
#else
// Stand under the same names on other processors, so the selection below needs no conditional
// compilation.
void vec_exp_in_place_avx2(float* x, int n) noexcept { vec_exp_in_place_body(x, n); }
void vec_exp_in_place_avx512(float* x, int n) noexcept { vec_exp_in_place_body(x, n); }
#endif

void vec_exp_in_place_default(float* x, int n) noexcept { vec_exp_in_place_body(x, n); }

__attribute__((always_inline)) inline void gate_by_sigmoid_body(float* x, const float* gate, int n) noexcept {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // The gates are copied out before x is written, which the SiLU call relies on.
        const float negated[4] = {-gate[i], -gate[i + 1], -gate[i + 2], -gate[i + 3]};
        float e[4];
        exp_lanes(negated, e);
        for (int j = 0; j < 4; ++j) x[i + j] = x[i + j] / (1.0f + e[j]);
    }
    for (; i < n; ++i) x[i] = x[i] / (1.0f + std::exp(-gate[i]));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void gate_by_sigmoid_avx2(float* x, const float* gate, int n) noexcept {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // Flipping the sign bit negates every value, zeros included, as the scalar minus does.
        const __m256 e = exp_lanes8(_mm256_xor_ps(_mm256_set1_ps(-0.0f), _mm256_loadu_ps(gate + i)));
        _mm256_storeu_ps(x + i, _mm256_div_ps(_mm256_loadu_ps(x + i), _mm256_add_ps(_mm256_set1_ps(1.0f), e)));
    }
    gate_by_sigmoid_body(x + i, gate + i, n - i);
}

__attribute__((target("avx512f"))) void gate_by_sigmoid_avx512(float* x, const float* gate, int n) noexcept {
    // The sign is flipped as integers because the float xor on 512-bit registers needs AVX512DQ,
    // while this function is built for AVX512F alone.
    const __m512i sign = _mm512_set1_epi32(static_cast<int32_t>(0x80000000u));
    // A lambda is a function of its own, so it repeats the target attribute to be allowed the
    // intrinsics.
    const auto gated = [&](int at) __attribute__((target("avx512f"))) {
        const __m512 negated =
            _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(_mm512_loadu_ps(gate + at)), sign));
        return _mm512_div_ps(_mm512_loadu_ps(x + at), detail::one_plus_exp_lanes16(negated));
    };
    int i = 0;
    // Four registers a step, as gated_values_avx512: their long chains side by side.
    for (; i + 64 <= n; i += 64) {
        const __m512 g0 = gated(i), g1 = gated(i + 16), g2 = gated(i + 32), g3 = gated(i + 48);
        _mm512_storeu_ps(x + i, g0);
        _mm512_storeu_ps(x + i + 16, g1);
        _mm512_storeu_ps(x + i + 32, g2);
        _mm512_storeu_ps(x + i + 48, g3);
    }
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gated(i));
    gate_by_sigmoid_avx2(x + i, gate + i, n - i);
}
// gate_by_sigmoid_avx512 by one_plus_exp_negated_table16 (its gate is the argument u itself, as the feed-forward
// gate's), the last n mod 16 elements on masked lanes.
__attribute__((target("avx512f,avx512dq"))) void gate_by_sigmoid_table_avx512(float* x, const float* gate,
                                                                              int n) noexcept {
    // Loaded once for the whole row and handed to each step.
    const __m512 powers = _mm512_loadu_ps(detail::kSixteenthPowers);
    const auto gated = [&](int at) __attribute__((target("avx512f,avx512dq"))) {
        return _mm512_div_ps(_mm512_loadu_ps(x + at),
                             detail::one_plus_exp_negated_table16(_mm512_loadu_ps(gate + at), powers));
    };
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m512 g0 = gated(i), g1 = gated(i + 16), g2 = gated(i + 32), g3 = gated(i + 48);
        _mm512_storeu_ps(x + i, g0);
        _mm512_storeu_ps(x + i + 16, g1);
        _mm512_storeu_ps(x + i + 32, g2);
        _mm512_storeu_ps(x + i + 48, g3);
    }
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(x + i, gated(i));
    if (i < n) {
        // Between 1 and 15 elements remain, so the shift stays in range; three left give the mask
        // 0b111.
        const __mmask16 m = __mmask16((1u << (n - i)) - 1);
        // Masked-off lanes load as zero without touching memory past the row, and the masked store
        // leaves that memory unwritten.
        const __m512 q =
            _mm512_div_ps(_mm512_maskz_loadu_ps(m, x + i),
                          detail::one_plus_exp_negated_table16(_mm512_maskz_loadu_ps(m, gate + i), powers));
        _mm512_mask_storeu_ps(x + i, m, q);
    }
}

// The same gate eight lanes at a time, the last n mod 8 elements on masked lanes: the same bits as the sixteen.
__attribute__((target("avx2,fma"))) void gate_by_sigmoid_table_avx2(float* x, const float* gate, int n) noexcept {
    // The sixteen table entries need two eight-lane registers.
    const __m256 low = _mm256_loadu_ps(detail::kSixteenthPowers), high = _mm256_loadu_ps(detail::kSixteenthPowers + 8);
    const auto gated = [&](int at) __attribute__((target("avx2,fma"))) {
        return _mm256_div_ps(_mm256_loadu_ps(x + at),
                             detail::one_plus_exp_negated_table8(_mm256_loadu_ps(gate + at), low, high));
    };
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256 g0 = gated(i), g1 = gated(i + 8), g2 = gated(i + 16), g3 = gated(i + 24);
        _mm256_storeu_ps(x + i, g0);
        _mm256_storeu_ps(x + i + 8, g1);
        _mm256_storeu_ps(x + i + 16, g2);
        _mm256_storeu_ps(x + i + 24, g3);
    }
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(x + i, gated(i));
    if (i < n) {
        // Lane k is all ones where k < n − i: with three left, lanes 0 to 2 are set. The masked
        // loads and store test the top bit of each lane.
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 q =
            _mm256_div_ps(_mm256_maskload_ps(x + i, lanes),
                          detail::one_plus_exp_negated_table8(_mm256_maskload_ps(gate + i, lanes), low, high));
        _mm256_maskstore_ps(x + i, lanes, q);
    }
}
#else
void gate_by_sigmoid_table_avx512(float* x, const float* gate, int n) noexcept { gate_by_sigmoid_body(x, gate, n); }
void gate_by_sigmoid_table_avx2(float* x, const float* gate, int n) noexcept { gate_by_sigmoid_body(x, gate, n); }
void gate_by_sigmoid_avx2(float* x, const float* gate, int n) noexcept { gate_by_sigmoid_body(x, gate, n); }
void gate_by_sigmoid_avx512(float* x, const float* gate, int n) noexcept { gate_by_sigmoid_body(x, gate, n); }
#endif

void gate_by_sigmoid_default(float* x, const float* gate, int n) noexcept { gate_by_sigmoid_body(x, gate, n); }

void gate_by_sigmoid_table_default(float* x, const float* gate, int n) noexcept {
    // One form for every element, with no separate tail, so neither n nor position affects the
    // bits.
    for (int i = 0; i < n; ++i) x[i] = x[i] / detail::one_plus_exp_negated_table(gate[i]);
}

}  // namespace

// Four floats are read and four written whatever the caller needs, so shorter input must be
// padded.
void vec_exp4(const float* x, float* y) noexcept { exp_lanes(x, y); }

void vec_exp_in_place(float* x, int n) noexcept {
    // Initialised once, on the first call, even with several threads; the widest supported kernel
    // is tested for first.
    static const auto chosen = has_avx512() ? vec_exp_in_place_avx512
                               : has_avx2() ? vec_exp_in_place_avx2
                                            : vec_exp_in_place_default;  // see has_fma
    chosen(x, n);
}

void gate_by_sigmoid(float* x, const float* gate, int n) noexcept {
    static const auto chosen = has_avx512() ? gate_by_sigmoid_avx512
                               : has_avx2() ? gate_by_sigmoid_avx2
                                            : gate_by_sigmoid_default;  // see has_fma
    chosen(x, gate, n);
}

void gate_by_sigmoid_table(float* x, const float* gate, int n) noexcept {
    // Each test matches the kernel's target attributes: a processor with AVX512F but no AVX512DQ
    // drops to the eight-lane table, which in turn needs FMA beside AVX2.
    static const auto chosen = has_avx512() && has_avx512dq() ? gate_by_sigmoid_table_avx512
                               : has_avx2() && has_fma()      ? gate_by_sigmoid_table_avx2
                                                              : gate_by_sigmoid_table_default;  // see has_fma
    chosen(x, gate, n);
}

// Passing the row as its own gate works because each kernel reads a group's gates before
// overwriting them.
void silu_in_place(float* x, int n) noexcept { gate_by_sigmoid(x, x, n); }

}  // namespace tessary::engine
