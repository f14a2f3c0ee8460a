#include "engine/speech/chunk_weights.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/detail/nan_ignoring_max.hpp"
#include "engine/kernels/detail/row_kernels.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/kernels/rounding.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// The weights' exponential, exp(x) for a score x less the chunk's maximum, in fused multiply-adds: the reduction by
// n·ln 2 in two parts, a degree-5 polynomial and the power of two from n's bits, clamped as the kernels' exponential
// (a NaN stays NaN). Each form below takes these steps on every element, and std::fma rounds as the instruction
// does, so every form gives the same bits.
inline float weight_exp(float x) {
    float v = x < -88.37626f ? -88.37626f : x;
    v = v > 88.37626f ? 88.37626f : v;
    const float n = std::nearbyint(v * 1.442695f);
    const float r = std::fma(2.1219444e-4f, n, std::fma(-0.693359375f, n, v));
    float p = std::fma(1.9875691e-4f, r, 1.3981999e-3f);
    p = std::fma(p, r, 8.3334520e-3f);
    p = std::fma(p, r, 4.1665796e-2f);
    p = std::fma(p, r, 1.6666666e-1f);
    p = std::fma(p, r, 0.5f);
    const float polynomial = std::fma(r * r, p, 1.0f + r);
    const uint32_t power = std::bit_cast<uint32_t>(1.0f) + (static_cast<uint32_t>(static_cast<int32_t>(n)) << 23);
    return std::bit_cast<float>(power) * polynomial;
}

// The sum of a chunk's exponentials is kept in 16 lanes, slot j in lane j mod 16, and added up at the end in halves
// (lane i + lane i + 8, then + 4, + 2, + 1): the lanes' chains run side by side instead of one chain through every
// slot, and every form adds in this order.
constexpr int kSumLanes = 16;

float lanes_total(float* lanes) {
    for (int width = kSumLanes / 2; width >= 1; width /= 2) {
        for (int i = 0; i < width; ++i) lanes[i] += lanes[i + width];
    }
    return lanes[0];
}

// The scores of query heads k0 … k0 + rows − 1 become their value-scaled weights: the chunk maximum and the sum of
// the exponentials go to the first two floats of each head's record, the largest weight to tops.
void weigh_chunk_heads_portable(const ChunkHeads& c, int k0, int rows, float* records, int record, float* tops) {
    for (int r = 0; r < rows; ++r) {
        float* s = c.scores + int64_t{k0 + r} * kChunkSlots;
        float m = -3.0e38f;
        for (int32_t j = 0; j < c.count; ++j) m = detail::nan_ignoring_max(m, s[j]);
        float lanes[kSumLanes] = {};
        float top = 0.0f;
        for (int32_t j = 0; j < c.count; ++j) {
            const float e = weight_exp(s[j] - m);
            lanes[j % kSumLanes] += e;
            s[j] = e * c.value_scales[j];  // the value row's scale folds into its weight
            top = std::max(top, s[j]);
        }
        records[int64_t{r} * record] = m;
        records[int64_t{r} * record + 1] = lanes_total(lanes);
        tops[r] = top;
    }
}

// The factor that makes the largest weight `top` the largest code.
float digit_factor(float top) { return top > 0.0f ? 2097151.0f / top : 0.0f; }

// The digit vectors zeroed over the span; digit_factor(top).
float cleared_digits(const ChunkHeads& c, float top) {
    std::memset(c.high, 0, c.span);
    std::memset(c.middle, 0, c.span);
    std::memset(c.low, 0, c.span);
    return digit_factor(top);
}

// The digits of weights j … n − 1 of score row s, one slot at a time.
void write_digits_from(const ChunkHeads& c, const float* s, float qf, int32_t j, int32_t n) {
    for (; j < n; ++j) {
        const int32_t code = round_to_int(s[j] * qf);  // 0 to 2097151
        const int32_t at = c.slots[j] - c.base;
        c.high[at] = static_cast<uint8_t>(code >> 14);
        c.middle[at] = static_cast<uint8_t>((code >> 7) & 127);
        c.low[at] = static_cast<uint8_t>(code & 127);
    }
}

// Head k's weights as 21-bit codes relative to the largest weight `top`, split into three 7-bit digits at each
// slot's place in the digit vectors (zero elsewhere within the span).
void write_digits_portable(const ChunkHeads& c, int k, float top) {
    const float* s = c.scores + int64_t{k} * kChunkSlots;
    const float qf = cleared_digits(c, top);
    write_digits_from(c, s, qf, 0, c.count);
}

#if defined(__x86_64__)
// The largest score of row s, NaNs ignored: four registers of lanes, so the comparisons do not wait on each
// other's latency (the largest is the same whatever the order).
__attribute__((target("avx2"))) inline float row_maximum(const float* s, int32_t n) {
    const int32_t whole = n / 8 * 8;
    __m256 highest[4];
    for (__m256& h : highest) h = _mm256_set1_ps(-3.0e38f);
    int32_t j = 0;
    for (; j + 32 <= whole; j += 32) {
        for (int k = 0; k < 4; ++k) highest[k] = _mm256_max_ps(_mm256_loadu_ps(s + j + 8 * k), highest[k]);
    }
    for (; j < whole; j += 8) highest[0] = _mm256_max_ps(_mm256_loadu_ps(s + j), highest[0]);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_max_ps(_mm256_max_ps(highest[0], highest[1]), _mm256_max_ps(highest[2], highest[3])));
    float m = -3.0e38f;
    for (const float v : lanes) m = detail::nan_ignoring_max(m, v);
    for (; j < n; ++j) m = detail::nan_ignoring_max(m, s[j]);
    return m;
}

// The same sixteen lanes a register, the last slots masked.
__attribute__((target("avx512f"), always_inline)) inline float row_maximum16(const float* s, int32_t n) {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms: the plain ones start from an undefined register
    __m512 highest[4];
    for (__m512& h : highest) h = _mm512_set1_ps(-3.0e38f);
    int32_t j = 0;
    for (; j + 64 <= n; j += 64) {
        for (int k = 0; k < 4; ++k) highest[k] = _mm512_maskz_max_ps(kAll, _mm512_loadu_ps(s + j + 16 * k), highest[k]);
    }
    for (; j < n; j += 16) {
        const __mmask16 part = n - j >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (n - j)) - 1);
        highest[0] = _mm512_mask_max_ps(highest[0], part, _mm512_maskz_loadu_ps(part, s + j), highest[0]);
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_maskz_max_ps(kAll, _mm512_maskz_max_ps(kAll, highest[0], highest[1]),
                                               _mm512_maskz_max_ps(kAll, highest[2], highest[3])));
    float m = -3.0e38f;
    for (const float v : lanes) m = detail::nan_ignoring_max(m, v);
    return m;
}

// weight_exp on eight lanes.
__attribute__((target("avx2,fma"))) inline __m256 weight_exp8(__m256 x) {
    const __m256 v = _mm256_min_ps(_mm256_set1_ps(88.37626f), _mm256_max_ps(_mm256_set1_ps(-88.37626f), x));
    const __m256 n =
        _mm256_round_ps(_mm256_mul_ps(v, _mm256_set1_ps(1.442695f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 r =
        _mm256_fmadd_ps(_mm256_set1_ps(2.1219444e-4f), n, _mm256_fmadd_ps(_mm256_set1_ps(-0.693359375f), n, v));
    __m256 p = _mm256_fmadd_ps(_mm256_set1_ps(1.9875691e-4f), r, _mm256_set1_ps(1.3981999e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334520e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665796e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666666e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(0.5f));
    const __m256 polynomial = _mm256_fmadd_ps(_mm256_mul_ps(r, r), p, _mm256_add_ps(_mm256_set1_ps(1.0f), r));
    const __m256i power = _mm256_add_epi32(_mm256_set1_epi32(std::bit_cast<int32_t>(1.0f)),
                                           _mm256_slli_epi32(_mm256_cvttps_epi32(n), 23));
    return _mm256_mul_ps(_mm256_castsi256_ps(power), polynomial);
}

// weight_exp on sixteen lanes.
__attribute__((target("avx512f"))) inline __m512 weight_exp16(__m512 x) {
    const __m512 v = _mm512_min_ps(_mm512_set1_ps(88.37626f), _mm512_max_ps(_mm512_set1_ps(-88.37626f), x));
    const __m512 n = _mm512_roundscale_ps(_mm512_mul_ps(v, _mm512_set1_ps(1.442695f)),
                                          _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 r =
        _mm512_fmadd_ps(_mm512_set1_ps(2.1219444e-4f), n, _mm512_fmadd_ps(_mm512_set1_ps(-0.693359375f), n, v));
    __m512 p = _mm512_fmadd_ps(_mm512_set1_ps(1.9875691e-4f), r, _mm512_set1_ps(1.3981999e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334520e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665796e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666666e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(0.5f));
    const __m512 polynomial = _mm512_fmadd_ps(_mm512_mul_ps(r, r), p, _mm512_add_ps(_mm512_set1_ps(1.0f), r));
    const __m512i power = _mm512_add_epi32(_mm512_set1_epi32(std::bit_cast<int32_t>(1.0f)),
                                           _mm512_slli_epi32(_mm512_cvttps_epi32(n), 23));
    return _mm512_mul_ps(_mm512_castsi512_ps(power), polynomial);
}

// The portable form's steps sixteen slots at a time in two registers of eight lanes, the last slots one by one.
__attribute__((target("avx2,fma"))) void weigh_chunk_heads_avx2(const ChunkHeads& c, int k0, int rows, float* records,
                                                                int record, float* tops) {
    const int32_t n = c.count;
    const int32_t whole = n / kSumLanes * kSumLanes;
    for (int r = 0; r < rows; ++r) {
        float* s = c.scores + int64_t{k0 + r} * kChunkSlots;
        const float m = row_maximum(s, n);
        const __m256 mv = _mm256_set1_ps(m);
        __m256 sum[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 top = _mm256_setzero_ps();
        for (int32_t j = 0; j < whole; j += kSumLanes) {
            for (int h = 0; h < 2; ++h) {
                const __m256 e = weight_exp8(_mm256_sub_ps(_mm256_loadu_ps(s + j + 8 * h), mv));
                sum[h] = _mm256_add_ps(sum[h], e);
                const __m256 w = _mm256_mul_ps(e, _mm256_loadu_ps(c.value_scales + j + 8 * h));
                _mm256_storeu_ps(s + j + 8 * h, w);
                top = _mm256_max_ps(w, top);
            }
        }
        alignas(32) float lanes[kSumLanes];
        alignas(32) float highest[8];
        _mm256_store_ps(lanes, sum[0]);
        _mm256_store_ps(lanes + 8, sum[1]);
        _mm256_store_ps(highest, top);
        float t = 0.0f;
        for (const float v : highest) t = std::max(t, v);
        for (int32_t j = whole; j < n; ++j) {
            const float e = weight_exp(s[j] - m);
            lanes[j % kSumLanes] += e;
            s[j] = e * c.value_scales[j];
            t = std::max(t, s[j]);
        }
        records[int64_t{r} * record] = m;
        records[int64_t{r} * record + 1] = lanes_total(lanes);
        tops[r] = t;
    }
}

// lanes_total of the sixteen lanes in registers: lane i + lane i + 8, then + 4, + 2, + 1, each the same addition.
__attribute__((target("avx512f"))) inline float lanes_total16(__m512 lanes) {
    const __m256 eight = _mm256_add_ps(_mm512_castps512_ps256(lanes),
                                       _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(lanes), 1)));
    const __m128 four = _mm_add_ps(_mm256_castps256_ps128(eight), _mm256_extractf128_ps(eight, 1));
    const __m128 two = _mm_add_ps(four, _mm_movehl_ps(four, four));
    return _mm_cvtss_f32(_mm_add_ss(two, _mm_movehdup_ps(two)));
}

// The portable form's steps sixteen slots at a time in one pass over each score row, the last slots masked; the
// row's sum and largest weight added up and compared in registers.
__attribute__((target("avx512f"))) void weigh_chunk_heads_avx512(const ChunkHeads& c, int k0, int rows, float* records,
                                                                 int record, float* tops) {
    const int32_t n = c.count;
    for (int r = 0; r < rows; ++r) {
        float* s = c.scores + int64_t{k0 + r} * kChunkSlots;
        const float m = row_maximum16(s, n);
        const __m512 mv = _mm512_set1_ps(m);
        __m512 sum = _mm512_setzero_ps();
        __m512 top = _mm512_setzero_ps();
        for (int32_t j = 0; j < n; j += kSumLanes) {
            const __mmask16 part = n - j >= kSumLanes ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << (n - j)) - 1);
            const __m512 e = weight_exp16(_mm512_sub_ps(_mm512_maskz_loadu_ps(part, s + j), mv));
            sum = _mm512_mask_add_ps(sum, part, sum, e);
            const __m512 w = _mm512_mul_ps(e, _mm512_maskz_loadu_ps(part, c.value_scales + j));
            _mm512_mask_storeu_ps(s + j, part, w);
            top = _mm512_mask_max_ps(top, part, w, top);
        }
        records[int64_t{r} * record] = m;
        records[int64_t{r} * record + 1] = lanes_total16(sum);
        tops[r] = detail::largest_lane16(top);  // weights are never NaN nor below +0
    }
}

// Byte 0 of each of the eight 32-bit lanes of v to to … to + 7.
__attribute__((target("avx2"))) inline void store_low_bytes(uint8_t* to, __m256i v) {
    const __m256i first_bytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
                                                 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i b = _mm256_shuffle_epi8(v, first_bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to),
                     _mm_unpacklo_epi32(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)));
}

// An unbroken row from a block's start (the only kind marked consecutive) writes every digit of its span, the slots
// past its last as zeros, so nothing is cleared first.
__attribute__((target("avx2"))) void write_digits_avx2(const ChunkHeads& c, int k, float top) {
    const float* s = c.scores + int64_t{k} * kChunkSlots;
    const float qf = c.consecutive ? digit_factor(top) : cleared_digits(c, top);
    const int32_t n = c.count;
    const int32_t whole = n / 8 * 8;
    const __m256 scale = _mm256_set1_ps(qf);
    const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i seven_bits = _mm256_set1_epi32(127);
    for (int32_t j = 0; j < whole; j += 8) {
        // Halves away from zero, as round_to_int: the truncation and the rest are exact here, and a weight is an
        // exponential times a value scale, never negative (nor is its rest), so the rounding only ever steps up.
        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(s + j), scale);
        const __m256i t = _mm256_cvttps_epi32(x);
        const __m256 rest = _mm256_sub_ps(x, _mm256_cvtepi32_ps(t));
        const __m256i up = _mm256_castps_si256(_mm256_cmp_ps(rest, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
        const __m256i code = _mm256_sub_epi32(t, up);
        const __m256i high = _mm256_srli_epi32(code, 14);
        const __m256i middle = _mm256_and_si256(_mm256_srli_epi32(code, 7), seven_bits);
        const __m256i low = _mm256_and_si256(code, seven_bits);
        const int32_t first = c.slots[j];
        if (c.consecutive ||
            _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.slots + j)),
                                                    _mm256_add_epi32(_mm256_set1_epi32(first), steps))) == -1) {
            const int32_t at = first - c.base;
            store_low_bytes(c.high + at, high);
            store_low_bytes(c.middle + at, middle);
            store_low_bytes(c.low + at, low);
            continue;
        }
        alignas(32) int32_t codes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
        for (int i = 0; i < 8; ++i) {
            const int32_t at = c.slots[j + i] - c.base;
            c.high[at] = static_cast<uint8_t>(codes[i] >> 14);
            c.middle[at] = static_cast<uint8_t>((codes[i] >> 7) & 127);
            c.low[at] = static_cast<uint8_t>(codes[i] & 127);
        }
    }
    write_digits_from(c, s, qf, whole, n);
    if (c.consecutive) {
        for (int32_t at = n; at < c.span; ++at) c.high[at] = c.middle[at] = c.low[at] = 0;
    }
}

// The three digits of sixteen weights times `scale`, as write_digits_from takes them.
struct DigitBytes {
    __m128i high, middle, low;
};

__attribute__((target("avx512f"))) inline DigitBytes weight_digits16(__m512 weights, __m512 scale) {
    const __m512i seven_bits = _mm512_set1_epi32(127);
    const __m512 x = _mm512_mul_ps(weights, scale);
    const __m512i t = _mm512_cvttps_epi32(x);
    const __m512 rest = _mm512_sub_ps(x, _mm512_cvtepi32_ps(t));
    // A weight is an exponential times a value scale, never negative (nor is its rest after the truncation), so the
    // rounding of halves away from zero only ever steps up.
    const __mmask16 up = _mm512_cmp_ps_mask(rest, _mm512_set1_ps(0.5f), _CMP_GE_OQ);
    const __m512i code = _mm512_mask_add_epi32(t, up, t, _mm512_set1_epi32(1));
    return {_mm512_cvtepi32_epi8(_mm512_srli_epi32(code, 14)),
            _mm512_cvtepi32_epi8(_mm512_and_si512(_mm512_srli_epi32(code, 7), seven_bits)),
            _mm512_cvtepi32_epi8(_mm512_and_si512(code, seven_bits))};
}

// write_digits_avx2 sixteen slots at a time, each slot the same operations.
__attribute__((target("avx512f"))) void write_digits_avx512(const ChunkHeads& c, int k, float top) {
    const float* s = c.scores + int64_t{k} * kChunkSlots;
    // An unbroken row from a block's start (the only kind marked consecutive) writes every digit of its span: its
    // last slots take one more step whose lanes past the row load 0 and give digits 0. So nothing is cleared first,
    // and no slot is left to the one-at-a-time loop.
    const float qf = c.consecutive ? digit_factor(top) : cleared_digits(c, top);
    const int32_t n = c.count;
    const int32_t whole = n / 16 * 16;
    const __m512 scale = _mm512_set1_ps(qf);
    const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int32_t j = 0; j < whole; j += 16) {
        const auto [high, middle, low] = weight_digits16(_mm512_loadu_ps(s + j), scale);
        const int32_t first = c.slots[j];
        if (c.consecutive || _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(c.slots + j),
                                                     _mm512_add_epi32(_mm512_set1_epi32(first), steps)) == 0xFFFF) {
            const int32_t at = first - c.base;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.high + at), high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.middle + at), middle);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.low + at), low);
            continue;
        }
        alignas(16) uint8_t h[16], m[16], l[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(h), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(m), middle);
        _mm_store_si128(reinterpret_cast<__m128i*>(l), low);
        for (int i = 0; i < 16; ++i) {
            const int32_t at = c.slots[j + i] - c.base;
            c.high[at] = h[i];
            c.middle[at] = m[i];
            c.low[at] = l[i];
        }
    }
    if (c.consecutive) {
        if (whole < n) {
            const auto part = static_cast<__mmask16>((1u << (n - whole)) - 1);
            const auto [high, middle, low] = weight_digits16(_mm512_maskz_loadu_ps(part, s + whole), scale);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.high + whole), high);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.middle + whole), middle);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(c.low + whole), low);
        }
        return;
    }
    write_digits_from(c, s, qf, whole, n);
}

// Lane k of the result the sum of the eight lanes of v[k] (integer sums, so in any order), by unpacks and adds.
__attribute__((target("avx2"), always_inline)) inline __m128i lane_sums4(const __m256i v[4]) {
    const __m256i ab = _mm256_add_epi32(_mm256_unpacklo_epi32(v[0], v[1]), _mm256_unpackhi_epi32(v[0], v[1]));
    const __m256i cd = _mm256_add_epi32(_mm256_unpacklo_epi32(v[2], v[3]), _mm256_unpackhi_epi32(v[2], v[3]));
    const __m256i abcd = _mm256_add_epi32(_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd));
    return _mm_add_epi32(_mm256_castsi256_si128(abcd), _mm256_extracti128_si256(abcd, 1));
}

// h += Σ dh·v and u += Σ (128·dm + dl)·v in 32-bit lanes, four slots a lane: the middle and low digits' sums held as
// one, U = 128 × S_middle + S_low, as digit_products_4rows_avx2 holds them (with chunks of at most 1,024 bytes
// |S| < 2^24 and |U| < 2^31, so the conversion of the exact U rounds it once, as fma(128, S_middle, S_low) does).
__attribute__((target("avx2"), always_inline)) inline void add_digit_products(__m256i& h, __m256i& u, __m256i dh,
                                                                              __m256i dm, __m256i dl, __m256i v) {
    const __m256i ones = _mm256_set1_epi16(1);
    h = _mm256_add_epi32(h, _mm256_madd_epi16(_mm256_maddubs_epi16(dh, v), ones));
    const __m256i middle_sums = _mm256_madd_epi16(_mm256_maddubs_epi16(dm, v), _mm256_set1_epi16(128));
    u = _mm256_add_epi32(_mm256_add_epi32(u, middle_sums), _mm256_madd_epi16(_mm256_maddubs_epi16(dl, v), ones));
}

__attribute__((target("avx2"), always_inline)) inline __m256i load32(const void* p) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// Sixteen bytes, the upper half zero.
__attribute__((target("avx2"), always_inline)) inline __m256i load16(const void* p) {
    return _mm256_zextsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

__attribute__((target("avx2,fma"))) void digit_products_chunks_avx2(const uint8_t* high, const uint8_t* middle,
                                                                    const uint8_t* low, int64_t len,
                                                                    int64_t chunk_length, const int8_t* rows,
                                                                    int64_t row_stride, int row_count, const float* xs,
                                                                    float* out, int64_t out_stride,
                                                                    const uint8_t* fetch, int64_t fetch_per_row) {
    const int chunks = static_cast<int>((len + chunk_length - 1) / chunk_length);
    __m256i held_h[kMaxDigitChunks][4], held_u[kMaxDigitChunks][4];
    for (int e0 = 0; e0 < row_count; e0 += 4) {
        for (int r = 0; r < 4; ++r) {
            const int8_t* row = rows + row_stride * (e0 + r);
            // The row four ahead asked for now, by address (a hint never faults, so past the last row too: there the
            // next head's rows follow): a row's products take less time than its bytes take to come.
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(row) + static_cast<uintptr_t>(4 * row_stride);
            for (int64_t i = 0; i < len; i += 64) _mm_prefetch(reinterpret_cast<const char*>(ahead + i), _MM_HINT_T0);
            if (fetch != nullptr) {
                // By address, as the row ahead: where fetch_per_row rounds up, the last may pass the store's end.
                // Into the second-level cache: a head's worth of them (the next head's keys, 48 KB for 750 slots)
                // would pass through the first-level one beside the rows read now.
                const uintptr_t at =
                    reinterpret_cast<uintptr_t>(fetch) + static_cast<uintptr_t>(fetch_per_row * (e0 + r));
                for (int64_t i = 0; i < fetch_per_row; i += 64)
                    _mm_prefetch(reinterpret_cast<const char*>(at + static_cast<uintptr_t>(i)), _MM_HINT_T1);
            }
            for (int c = 0; c < chunks; ++c) {
                const int64_t end = std::min(len, (c + 1) * chunk_length);
                __m256i h = _mm256_setzero_si256(), u = _mm256_setzero_si256();
                int64_t t = c * chunk_length;
                for (; t + 32 <= end; t += 32) {
                    add_digit_products(h, u, load32(high + t), load32(middle + t), load32(low + t), load32(row + t));
                }
                if (t < end) {
                    // Half a register (len is a multiple of 16): the zeroed upper digits add nothing.
                    add_digit_products(h, u, load16(high + t), load16(middle + t), load16(low + t), load16(row + t));
                }
                held_h[c][r] = h;
                held_u[c][r] = u;
            }
        }
        for (int c = 0; c < chunks; ++c) {
            const __m128 combined = _mm_fmadd_ps(_mm_set1_ps(16384.0f), _mm_cvtepi32_ps(lane_sums4(held_h[c])),
                                                 _mm_cvtepi32_ps(lane_sums4(held_u[c])));
            _mm_storeu_ps(out + c * out_stride + e0, _mm_mul_ps(_mm_set1_ps(xs[c]), combined));
        }
    }
}
#endif

}  // namespace

void digit_products_chunks(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                           int64_t chunk_length, const int8_t* rows, int64_t row_stride, int row_count, const float* xs,
                           float* out, int64_t out_stride, int lanes, const uint8_t* fetch, int64_t fetch_per_row) {
#if defined(__x86_64__)
    if (lanes >= 8) {
        digit_products_chunks_avx2(high, middle, low, len, chunk_length, rows, row_stride, row_count, xs, out,
                                   out_stride, fetch, fetch_per_row);
        return;
    }
#endif
    // Chunk by chunk, as the cells weigh their values.
    for (int64_t begin = 0, c = 0; begin < len; begin += chunk_length, ++c) {
        qmatmul_block_i8_tail(high + begin, middle + begin, low + begin, std::min(len - begin, chunk_length),
                              rows + begin, row_stride, row_count, out + c * out_stride, xs[c]);
    }
}

// The lanes the weighing and the digits run on: the kernel path's, so a test that forces a path runs its forms
// (each gives the same bits).
int weighing_lanes() {
#if defined(__x86_64__)
    static const bool avx512 = has_avx512();
    static const bool avx2 = has_avx2() && has_fma();
    switch (kernel_path()) {
    case KernelPath::avx512_vnni: return avx512 ? 16 : avx2 ? 8 : 1;
    case KernelPath::avx2:
    case KernelPath::avx_vnni: return avx2 ? 8 : 1;
    case KernelPath::portable: break;
    }
#endif
    return 1;
}

void weigh_chunk_heads(const ChunkHeads& c, int k0, int rows, float* records, int record, float* tops, int lanes) {
#if defined(__x86_64__)
    if (lanes == 16) {
        weigh_chunk_heads_avx512(c, k0, rows, records, record, tops);
        return;
    }
    if (lanes == 8) {
        weigh_chunk_heads_avx2(c, k0, rows, records, record, tops);
        return;
    }
#endif
    weigh_chunk_heads_portable(c, k0, rows, records, record, tops);
}

void write_digits(const ChunkHeads& c, int k, float top, int lanes) {
#if defined(__x86_64__)
    if (lanes == 16) {
        write_digits_avx512(c, k, top);
        return;
    }
    if (lanes == 8) {
        write_digits_avx2(c, k, top);
        return;
    }
#endif
    write_digits_portable(c, k, top);
}

// One head's weighted values from its digits over values in quads (KvView::values_in_quads): out[e] =
// x · fma(16384, S_high, fma(128, S_middle, S_low)) with S the integer sums over the len slots (a multiple of 16), the
// float steps of qmatmul_block_i8_tail, so the same results as over the rows of elements.
void quad_digit_products(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                         const int8_t* quads, int dv, float x, float divisor, float* out) {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    if (fast != nullptr && dv % 8 == 0) {
        fast->digit_products_quads(high, middle, low, len, quads, dv, x, divisor, out);
        return;
    }
    for (int e = 0; e < dv; ++e) {
        int32_t sums[3] = {};
        for (int64_t t = 0; t < len; ++t) {
            const int32_t v = quads[(t / 4 * dv + e) * 4 + t % 4];
            sums[0] += int32_t{high[t]} * v;
            sums[1] += int32_t{middle[t]} * v;
            sums[2] += int32_t{low[t]} * v;
        }
        const float weighted = x * std::fma(16384.0f, static_cast<float>(sums[0]),
                                            std::fma(128.0f, static_cast<float>(sums[1]), static_cast<float>(sums[2])));
        out[e] = divisor != 1.0f ? weighted / divisor : weighted;
    }
}

}  // namespace tessary::engine
