#include "engine/kernels/math.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/pool/thread_pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// Fused multiply-add builds, as for kron_matmul: every row of both networks passes through these.
// y = x·r·(1 + w) with r from the sum of squares.
__attribute__((always_inline)) inline void scaled_by_gains(const float* x, const float* gains, float* y, int n,
                                                           float r) noexcept {
    for (int i = 0; i < n; ++i) {
        const float xr = x[i] * r;
        y[i] = std::fma(gains[i], xr, xr);
    }
}

__attribute__((always_inline)) inline float inverse_root_mean(float sum, int n) noexcept {
    return 1.0f / std::sqrt(sum / static_cast<float>(n) + 1e-6f);
}

__attribute__((always_inline)) inline void rms_norm_from_sum(const float* x, const uint16_t* w, float* y, int n,
                                                             float sum) noexcept {
    const float r = inverse_root_mean(sum, n);
    // The gains converted a piece at a time by the vector converter instead of a call per element.
    float gains[256];
    for (int i0 = 0; i0 < n; i0 += 256) {
        const int count = std::min(256, n - i0);
        halves_to_floats(w + i0, gains, size_t(count));
        scaled_by_gains(x + i0, gains, y + i0, count, r);
    }
}

// rms_norm_from_sum with the gains already converted (the same floats, so the same results).
__attribute__((always_inline)) inline void rms_norm_from_sum_gains(const float* x, const float* gains, float* y, int n,
                                                                   float sum) noexcept {
    scaled_by_gains(x, gains, y, n, inverse_root_mean(sum, n));
}

__attribute__((always_inline)) inline void rms_norm_body(const float* x, const uint16_t* w, float* y, int n) noexcept {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += x[i] * x[i];
    rms_norm_from_sum(x, w, y, n, sum);
}

constexpr int kSquareLanes = 64;

// The 64 sums of squares_sum_lanes added pairwise: lanes l, l + 16, l + 32, l + 48 first, then halves of 16.
float add_square_lanes(float* sums) noexcept {
    for (int l = 0; l < 16; ++l) sums[l] = (sums[l] + sums[l + 16]) + (sums[l + 32] + sums[l + 48]);
    for (int step = 8; step >= 1; step /= 2) {
        for (int l = 0; l < step; ++l) sums[l] += sums[l + step];
    }
    return sums[0];
}

__attribute__((always_inline)) inline float squares_sum_lanes_body(const float* x, int n) noexcept {
    float sums[kSquareLanes] = {};
    for (int i = 0; i < n; ++i) sums[i % kSquareLanes] = std::fma(x[i], x[i], sums[i % kSquareLanes]);
    return add_square_lanes(sums);
}

__attribute__((target("fma"))) float squares_sum_lanes_fma(const float* x, int n) noexcept {
    return squares_sum_lanes_body(x, n);
}

float squares_sum_lanes_default(const float* x, int n) noexcept { return squares_sum_lanes_body(x, n); }

#if defined(__x86_64__)
// add_square_lanes of the sums in four registers (register q lane l holding sum 16q + l) without leaving them: the
// first step lane by lane, then each halving adds the upper lanes brought down by a shuffle to the lower ones. The
// same additions of the same operands, so the same sum.
__attribute__((target("avx512f"))) inline float add_square_lanes_avx512(const __m512 acc[4]) noexcept {
    // The masked forms with every lane set: the plain ones start from an undefined register, which g++ 12 takes for
    // an uninitialised read at low optimisation.
    constexpr __mmask16 kAll = 0xFFFF;
    __m512 v = _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3]));
    v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0x4E));  // lanes 8 … 15 onto 0 … 7
    v = _mm512_add_ps(v, _mm512_maskz_shuffle_f32x4(kAll, v, v, 0xB1));  // 4 … 7 onto 0 … 3
    v = _mm512_add_ps(v, _mm512_maskz_permute_ps(kAll, v, 0x4E));        // 2, 3 onto 0, 1
    v = _mm512_add_ps(v, _mm512_maskz_permute_ps(kAll, v, 0xB1));        // 1 onto 0
    return _mm512_cvtss_f32(v);
}

// Four registers of sixteen lanes: register q lane l holds sum 16q + l, so the sums are those of the scalar form.
__attribute__((target("avx512f"))) float squares_sum_lanes_avx512(const float* x, int n) noexcept {
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    int i = 0;
    for (; i + kSquareLanes <= n; i += kSquareLanes) {
        for (int q = 0; q < 4; ++q) {
            const __m512 v = _mm512_loadu_ps(x + i + 16 * q);
            acc[q] = _mm512_fmadd_ps(v, v, acc[q]);
        }
    }
    if (i == n) return add_square_lanes_avx512(acc);
    alignas(64) float sums[kSquareLanes];
    for (int q = 0; q < 4; ++q) _mm512_store_ps(sums + 16 * q, acc[q]);
    for (int j = 0; i < n; ++i, ++j) sums[j] = std::fma(x[i], x[i], sums[j]);
    return add_square_lanes(sums);
}

// squares_sum_lanes_avx512 and, in the same pass, the largest |x| in four registers of their own (a maximum is the same
// in any order; max(|x|, m) keeps m where x is NaN, as largest_magnitude does), for n a multiple of 64.
__attribute__((target("avx512f"))) float squares_sum_lanes_largest_avx512(const float* x, int n,
                                                                          float* largest) noexcept {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms, as in add_square_lanes_avx512
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    __m512 top[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int i = 0; i < n; i += kSquareLanes) {
        for (int q = 0; q < 4; ++q) {
            const __m512 v = _mm512_loadu_ps(x + i + 16 * q);
            acc[q] = _mm512_fmadd_ps(v, v, acc[q]);
            top[q] = _mm512_maskz_max_ps(kAll, _mm512_abs_ps(v), top[q]);
        }
    }
    *largest = detail::largest_lane16(_mm512_maskz_max_ps(kAll, _mm512_maskz_max_ps(kAll, top[0], top[1]),
                                                          _mm512_maskz_max_ps(kAll, top[2], top[3])));
    return add_square_lanes_avx512(acc);
}
#else
float squares_sum_lanes_avx512(const float* x, int n) noexcept { return squares_sum_lanes_default(x, n); }
#endif

float largest_magnitude_default(const float* x, int n) noexcept {
    float largest = 0.0f;
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
    return largest;
}

void round_to_codes_default(const float* x, int n, float inverse, float low, float high, int8_t* out) noexcept {
    for (int i = 0; i < n; ++i) out[i] = round_to_code(x[i] * inverse, low, high);
}

#if defined(__x86_64__)
// Eight lanes at a time. max(v, m) keeps m where v is NaN, as the scalar loop does; the maximum of the same values
// is the same in any order.
__attribute__((target("avx2"))) float largest_magnitude_avx2(const float* x, int n) noexcept {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 largest8 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) largest8 = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), magnitude), largest8);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, largest8);
    float largest = 0.0f;
    for (const float lane : lanes) largest = std::max(largest, lane);
    for (; i < n; ++i) largest = std::max(largest, std::fabs(x[i]));
    return largest;
}

// Eight codes at a time with round_to_code's steps: the clamp by comparisons (NaN passes through it), truncation,
// the exact rest, one step away from zero at a half, and the low byte of each 32-bit result.
__attribute__((target("avx2"))) void round_to_codes_avx2(const float* x, int n, float inverse, float low, float high,
                                                         int8_t* out) noexcept {
    const __m256 scale = _mm256_set1_ps(inverse), lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
    const __m256 half = _mm256_set1_ps(0.5f), minus_half = _mm256_set1_ps(-0.5f);
    const __m256i low_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), scale);
        const __m256 clamped = _mm256_blendv_ps(_mm256_blendv_ps(v, hi, _mm256_cmp_ps(hi, v, _CMP_LT_OQ)), lo,
                                                _mm256_cmp_ps(v, lo, _CMP_LT_OQ));
        const __m256i t = _mm256_cvttps_epi32(clamped);
        const __m256 rest = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(t));
        // A true comparison is all ones (−1): subtracting it adds one.
        const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, half, _CMP_GE_OQ));
        const __m256i down = _mm256_castps_si256(_mm256_cmp_ps(rest, minus_half, _CMP_LE_OQ));
        const __m256i rounded = _mm256_add_epi32(_mm256_sub_epi32(t, up), down);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(rounded, low_bytes), gather);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(bytes));
    }
    round_to_codes_default(x + i, n - i, inverse, low, high, out + i);
}

// Sixteen codes at a time by rounded_codes16 (the same code for every value), narrowed to each result's low byte.
__attribute__((target("avx512f"))) void round_to_codes_avx512(const float* x, int n, float inverse, float low,
                                                              float high, int8_t* out) noexcept {
    const __m512 scale = _mm512_set1_ps(inverse), lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(high);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i rounded = detail::rounded_codes16(_mm512_mul_ps(_mm512_loadu_ps(x + i), scale), lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm512_cvtepi32_epi8(rounded));
    }
    round_to_codes_avx2(x + i, n - i, inverse, low, high, out + i);
}
#else
float largest_magnitude_avx2(const float* x, int n) noexcept { return largest_magnitude_default(x, n); }
void round_to_codes_avx2(const float* x, int n, float inverse, float low, float high, int8_t* out) noexcept {
    round_to_codes_default(x, n, inverse, low, high, out);
}
void round_to_codes_avx512(const float* x, int n, float inverse, float low, float high, int8_t* out) noexcept {
    round_to_codes_default(x, n, inverse, low, high, out);
}
#endif

__attribute__((always_inline)) inline void fused_scaled_add_body(float a, const float* x, const float* y, float* out,
                                                                 int n) noexcept {
    for (int i = 0; i < n; ++i) out[i] = std::fma(a, x[i], y[i]);
}

__attribute__((target("fma"))) void fused_scaled_add_fma(float a, const float* x, const float* y, float* out,
                                                         int n) noexcept {
    fused_scaled_add_body(a, x, y, out, n);
}

void fused_scaled_add_default(float a, const float* x, const float* y, float* out, int n) noexcept {
    fused_scaled_add_body(a, x, y, out, n);
}

__attribute__((always_inline)) inline void add_in_place_body(float* out, const float* x, int n) noexcept {
    for (int i = 0; i < n; ++i) out[i] += x[i];
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void add_in_place_avx512(float* out, const float* x, int n) noexcept {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, _mm512_add_ps(_mm512_loadu_ps(out + i), _mm512_loadu_ps(x + i)));
    add_in_place_body(out + i, x + i, n - i);
}
#endif

__attribute__((target("fma"))) void rms_norm_fma(const float* x, const uint16_t* w, float* y, int n) noexcept {
    rms_norm_body(x, w, y, n);
}

void rms_norm_default(const float* x, const uint16_t* w, float* y, int n) noexcept { rms_norm_body(x, w, y, n); }

__attribute__((target("fma"))) void rms_norm_lanes_fma(const float* x, const uint16_t* w, float* y, int n) noexcept {
    rms_norm_from_sum(x, w, y, n, squares_sum_lanes(x, n));
}

void rms_norm_lanes_default(const float* x, const uint16_t* w, float* y, int n) noexcept {
    rms_norm_from_sum(x, w, y, n, squares_sum_lanes(x, n));
}

__attribute__((target("fma"))) void rms_norm_lanes_floats_fma(const float* x, const float* gains, float* y,
                                                              int n) noexcept {
    scaled_by_gains(x, gains, y, n, inverse_root_mean(squares_sum_lanes(x, n), n));
}

void rms_norm_lanes_floats_default(const float* x, const float* gains, float* y, int n) noexcept {
    scaled_by_gains(x, gains, y, n, inverse_root_mean(squares_sum_lanes(x, n), n));
}

#if defined(__x86_64__)
// rms_norm_lanes_floats sixteen elements a step (the fused multiply-add build's loop takes eight): each element the
// same product and multiply-add, so the same results.
__attribute__((target("avx512f,fma"))) void rms_norm_lanes_floats_avx512(const float* x, const float* gains, float* y,
                                                                         int n) noexcept {
    const float r = inverse_root_mean(squares_sum_lanes_avx512(x, n), n);
    const __m512 rv = _mm512_set1_ps(r);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512 xr = _mm512_mul_ps(_mm512_loadu_ps(x + i), rv);
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(_mm512_loadu_ps(gains + i), xr, xr));
    }
    scaled_by_gains(x + i, gains + i, y + i, n - i, r);
}
#endif

#if defined(__x86_64__)
// norm_add_norm for n a multiple of 64 in two passes instead of five: the first norm's product, the scaled add and
// the second sum's multiply-add on sixteen elements in registers (register q of a run of 64 holds sums 16q … 16q +
// 15, as in squares_sum_lanes_avx512, in element order), then the second norm's product. Each element takes the
// operations of the separate steps, so the same results.
__attribute__((target("avx512f"))) void norm_add_norm_avx512(const float* x, const float* first_gains, float a,
                                                             const float* y, const float* second_gains, float* r,
                                                             float* out, int n, const float* input_scale,
                                                             float* scaled) noexcept {
    const __m512 first = _mm512_set1_ps(inverse_root_mean(squares_sum_lanes_avx512(x, n), n));
    const __m512 scale = _mm512_set1_ps(a);
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    for (int i = 0; i < n; i += kSquareLanes) {
        for (int q = 0; q < 4; ++q) {
            const int e = i + 16 * q;
            const __m512 xr = _mm512_mul_ps(_mm512_loadu_ps(x + e), first);
            const __m512 normed = _mm512_fmadd_ps(_mm512_loadu_ps(first_gains + e), xr, xr);
            const __m512 added = _mm512_fmadd_ps(scale, normed, _mm512_loadu_ps(y + e));
            _mm512_storeu_ps(r + e, added);
            acc[q] = _mm512_fmadd_ps(added, added, acc[q]);
        }
    }
    const __m512 second = _mm512_set1_ps(inverse_root_mean(add_square_lanes_avx512(acc), n));
    for (int e = 0; e < n; e += 16) {
        const __m512 xr = _mm512_mul_ps(_mm512_loadu_ps(r + e), second);
        const __m512 normed = _mm512_fmadd_ps(_mm512_loadu_ps(second_gains + e), xr, xr);
        _mm512_storeu_ps(out + e, normed);
        if (scaled != nullptr) _mm512_storeu_ps(scaled + e, _mm512_mul_ps(_mm512_loadu_ps(input_scale + e), normed));
    }
}
#endif

constexpr int kRowsTogether = 8;

#if defined(__x86_64__)
// The first n / 8 · 8 elements of squares_sums_in_order's eight chains: each 8 × 8 block transposed so lane r holds
// row r's elements in order, then the same product and addition per element as the scalar chains. Returns the
// elements done.
__attribute__((target("avx2"))) int squares_sums8_avx2(const float* const row[8], int n, float* sums) noexcept {
    __m256 acc = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 r[8];
        for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(row[k] + i);
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        // Column j of the block (element i + j of every row), in order of j.
        const __m256 column[8] = {_mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
                                  _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
                                  _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
                                  _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31)};
        for (const __m256 c : column) acc = _mm256_add_ps(acc, _mm256_mul_ps(c, c));
    }
    _mm256_storeu_ps(sums, acc);
    return i;
}
#else
int squares_sums8_avx2(const float* const*, int, float*) noexcept { return 0; }
#endif

__attribute__((target("fma"))) void rms_norm_from_sum_fma(const float* x, const uint16_t* w, float* y, int n,
                                                          float sum) noexcept {
    rms_norm_from_sum(x, w, y, n, sum);
}

void rms_norm_from_sum_default(const float* x, const uint16_t* w, float* y, int n, float sum) noexcept {
    rms_norm_from_sum(x, w, y, n, sum);
}

__attribute__((target("fma"))) void rms_norm_from_sum_gains_fma(const float* x, const float* gains, float* y, int n,
                                                                float sum) noexcept {
    rms_norm_from_sum_gains(x, gains, y, n, sum);
}

void rms_norm_from_sum_gains_default(const float* x, const float* gains, float* y, int n, float sum) noexcept {
    rms_norm_from_sum_gains(x, gains, y, n, sum);
}

// Widths whose gains rms_norm_rows converts once for all its rows.
constexpr int kRowsGainsFloats = 4096;

}  // namespace

float largest_magnitude(const float* x, int n) noexcept {
    static const auto chosen = has_avx2() ? largest_magnitude_avx2 : largest_magnitude_default;  // see has_fma
    return chosen(x, n);
}

void round_to_codes(const float* x, int n, float inverse, float low, float high, int8_t* out) noexcept {
    static const auto chosen = has_avx512() ? round_to_codes_avx512
                               : has_avx2() ? round_to_codes_avx2
                                            : round_to_codes_default;  // see has_fma
    chosen(x, n, inverse, low, high, out);
}

void fused_scaled_add(float a, const float* x, const float* y, float* out, int n) noexcept {
    static const auto chosen = has_fma() ? fused_scaled_add_fma : fused_scaled_add_default;  // see has_fma
    chosen(a, x, y, out, n);
}

void add_in_place(float* out, const float* x, int n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        add_in_place_avx512(out, x, n);
        return;
    }
#endif
    add_in_place_body(out, x, n);
}

void rms_norm(const float* x, const uint16_t* w, float* y, int n) noexcept {
    static const auto chosen = has_fma() ? rms_norm_fma : rms_norm_default;  // see has_fma
    chosen(x, w, y, n);
}

float squares_sum_lanes(const float* x, int n) noexcept {
    static const auto chosen = has_avx512() ? squares_sum_lanes_avx512
                               : has_fma()  ? squares_sum_lanes_fma
                                            : squares_sum_lanes_default;  // see has_fma
    return chosen(x, n);
}

float squares_sum_lanes_largest(const float* x, int n, float* largest) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && n % kSquareLanes == 0) return squares_sum_lanes_largest_avx512(x, n, largest);
#endif
    *largest = largest_magnitude(x, n);
    return squares_sum_lanes(x, n);
}

void squares_sums_in_order(const float* x, int64_t stride, int n, int rows, float* sums) noexcept {
    static const bool wide = has_avx2();
    for (int r0 = 0; r0 < rows; r0 += kRowsTogether) {
        const int count = std::min(kRowsTogether, rows - r0);
        const float* row[kRowsTogether];
        for (int r = 0; r < kRowsTogether; ++r) row[r] = x + int64_t{r0 + std::min(r, count - 1)} * stride;
        float sum[kRowsTogether] = {};
        int i = 0;
        if (wide) i = squares_sums8_avx2(row, n, sum);
        for (; i < n; ++i) {
            for (int r = 0; r < kRowsTogether; ++r) sum[r] += row[r][i] * row[r][i];
        }
        std::copy_n(sum, count, sums + r0);
    }
}

void rms_norm_rows(const float* x, int64_t x_stride, const uint16_t* w, float* y, int64_t y_stride, int n,
                   int rows) noexcept {
    static const auto chosen = has_fma() ? rms_norm_from_sum_fma : rms_norm_from_sum_default;  // see has_fma
    static const auto converted = has_fma() ? rms_norm_from_sum_gains_fma : rms_norm_from_sum_gains_default;
    constexpr int kBlock = 16;
    float sums[kBlock];
    // The gains converted once for all the rows instead of once for each row.
    const bool once = rows > 1 && n <= kRowsGainsFloats;
    float gains[kRowsGainsFloats];
    if (once) halves_to_floats(w, gains, size_t(n));
    for (int r0 = 0; r0 < rows; r0 += kBlock) {
        const int count = std::min(kBlock, rows - r0);
        squares_sums_in_order(x + r0 * x_stride, x_stride, n, count, sums);
        for (int r = 0; r < count; ++r) {
            if (once) {
                converted(x + (r0 + r) * x_stride, gains, y + (r0 + r) * y_stride, n, sums[r]);
            } else {
                chosen(x + (r0 + r) * x_stride, w, y + (r0 + r) * y_stride, n, sums[r]);
            }
        }
    }
}

void rms_norm_lanes(const float* x, const uint16_t* w, float* y, int n) noexcept {
    static const auto chosen = has_fma() ? rms_norm_lanes_fma : rms_norm_lanes_default;  // see has_fma
    chosen(x, w, y, n);
}

void rms_norm_lanes_floats(const float* x, const float* gains, float* y, int n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        rms_norm_lanes_floats_avx512(x, gains, y, n);
        return;
    }
#endif
    static const auto chosen = has_fma() ? rms_norm_lanes_floats_fma : rms_norm_lanes_floats_default;  // see has_fma
    chosen(x, gains, y, n);
}

float rms_inverse_root(const float* x, int n) noexcept { return inverse_root_mean(squares_sum_lanes(x, n), n); }

namespace {
struct NormAddNormScratch;
}  // namespace

void norm_add_norm(const float* x, const float* first_gains, float a, const float* y, const float* second_gains,
                   float* r, float* out, int n, const float* scale, float* scaled) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && n % kSquareLanes == 0) {
        norm_add_norm_avx512(x, first_gains, a, y, second_gains, r, out, n, scale, scaled);
        return;
    }
#endif
    ScratchVector<float>& normed = thread_local_scratch<NormAddNormScratch, float>();
    normed.resize(size_t(n));
    rms_norm_lanes_floats(x, first_gains, normed.data(), n);
    fused_scaled_add(a, normed.data(), y, r, n);
    rms_norm_lanes_floats(r, second_gains, out, n);
    if (scaled != nullptr) {
        for (int i = 0; i < n; ++i) scaled[i] = scale[i] * out[i];
    }
}

}  // namespace tessary::engine
