#include "engine/speech/streams.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/kernels/prefetch_lines.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/kernels/sinkhorn.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

struct PremixNormalised;
struct StreamUpdateScratch;
struct MemoryGateScratch;

float stream_sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// v / √(mean(v²) + 1e−6), no weight.
void unit_rms(const float* v, float* out, int d) {
    float sum = 0.0f;
    for (int i = 0; i < d; ++i) sum += v[i] * v[i];
    const float r = 1.0f / std::sqrt(sum / static_cast<float>(d) + 1e-6f);
    for (int i = 0; i < d; ++i) out[i] = v[i] * r;
}

}  // namespace

namespace {

// Both run for every frame of every layer: their fused multiply-add builds make each std::fma an inline instruction
// instead of a library call, with the same results. Each picks its build
// at its first call (see has_fma: a loader-run resolver would crash sanitizer builds at load).
// Σv² over a position's a·d stream values: one chain of additions in order.
__attribute__((always_inline)) inline float streams_sum_of_squares(const float* streams, int width) {
    float sum = 0.0f;
    for (int i = 0; i < width; ++i) sum += streams[i] * streams[i];
    return sum;
}

// The pre-mix's half-precision factors as floats, converted once for all the positions of a call.
struct PremixFactors {
    float alpha = 0.0f;
    float bias[8] = {};

    PremixFactors(const HyperConnectionWeights& hc, int a) : alpha(half_to_float(*hc.alpha_pre)) {
        for (int k = 0; k < a; ++k) bias[k] = half_to_float(hc.bias_pre[k]);
    }
};

// The streams' weights of the pre-mix from the logits of the position's codes.
__attribute__((always_inline)) inline void premix_weights_of(const PremixFactors& f, int selected, const float* logits,
                                                             int a, float* weights) {
    for (int k = 0; k < a; ++k) {
        const float offset = k == selected ? 4.0f : -4.0f;
        weights[k] = stream_sigmoid(f.alpha * logits[k] + offset + f.bias[k]);
    }
}

// The same from the position's codes and their scale.
__attribute__((always_inline)) inline void premix_weights(const HyperConnectionWeights& hc, int selected,
                                                          const int8_t* q, float scale, int width, int a,
                                                          float* weights) {
    float logits[8];
    qmatvec_dispatch(q, hc.w_pre, hc.scales_pre, width, a, logits, scale);
    premix_weights_of(PremixFactors(hc, a), selected, logits, a, weights);
}

__attribute__((always_inline)) inline void stream_premix_from_sum(const HyperConnectionWeights& hc, int selected,
                                                                  const float* streams, float sum, int d, int a,
                                                                  int8_t* q, float* q_scale, float* h) {
    const int width = a * d;
    ScratchVector<float>& v = thread_local_scratch<PremixNormalised, float>();
    v.resize(width);
    const float r = 1.0f / std::sqrt(sum / static_cast<float>(width) + 1e-6f);
    for (int i = 0; i < width; ++i) v[i] = streams[i] * r;
    const float largest = largest_magnitude(v.data(), width);
    const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    const float inverse = 1.0f / scale;
    round_to_codes(v.data(), width, inverse, -127.0f, 127.0f, q);
    *q_scale = scale;
    float weights[8];
    premix_weights(hc, selected, q, scale, width, a, weights);
    for (int c = 0; c < d; ++c) {
        float acc = 0.0f;
        for (int k = 0; k < a; ++k) acc += weights[k] * streams[int64_t{k} * d + c];
        h[c] = acc;
    }
}

__attribute__((always_inline)) inline void stream_premix_body(const HyperConnectionWeights& hc, int selected,
                                                              const float* streams, int d, int a, int8_t* q,
                                                              float* q_scale, float* h) {
    const float sum = streams_sum_of_squares(streams, a * d);
    stream_premix_from_sum(hc, selected, streams, sum, d, a, q, q_scale, h);
}

__attribute__((always_inline)) inline void stream_premix_rows_body(const HyperConnectionWeights& hc, int selected,
                                                                   const float* streams, int d, int a, int count,
                                                                   int8_t* q, float* q_scales, float* h) {
    const int64_t width = int64_t{a} * d;
    for (int p = 0; p < count; ++p) {
        const float* rows = streams + p * width;
        stream_premix_from_sum(hc, selected, rows, squares_sum_lanes(rows, static_cast<int>(width)), d, a,
                               q + p * width, q_scales + p, h + int64_t{p} * d);
    }
}

// stream_premix of `count` positions with their Σs² side by side (squares_sums_in_order: each one chain in element
// order, as stream_premix sums), so that one position's chain of additions does not wait on another's: each position
// the bits of stream_premix.
__attribute__((always_inline)) inline void stream_premix_rows_in_order_body(const HyperConnectionWeights& hc,
                                                                            int selected, const float* streams, int d,
                                                                            int a, int count, int8_t* q,
                                                                            float* q_scales, float* h) {
    constexpr int kTogether = 16;
    const int64_t width = int64_t{a} * d;
    float sums[kTogether];
    for (int p = 0; p < count; ++p) {
        const float* rows = streams + p * width;
        if (p % kTogether == 0) {
            squares_sums_in_order(rows, width, static_cast<int>(width), std::min(kTogether, count - p), sums);
        }
        stream_premix_from_sum(hc, selected, rows, sums[p % kTogether], d, a, q + p * width, q_scales + p,
                               h + int64_t{p} * d);
    }
}

__attribute__((target("fma"))) void stream_premix_rows_in_order_fma(const HyperConnectionWeights& hc, int selected,
                                                                    const float* streams, int d, int a, int count,
                                                                    int8_t* q, float* q_scales, float* h) {
    stream_premix_rows_in_order_body(hc, selected, streams, d, a, count, q, q_scales, h);
}

void stream_premix_rows_in_order_default(const HyperConnectionWeights& hc, int selected, const float* streams, int d,
                                         int a, int count, int8_t* q, float* q_scales, float* h) {
    stream_premix_rows_in_order_body(hc, selected, streams, d, a, count, q, q_scales, h);
}

__attribute__((target("fma"))) void stream_premix_fma(const HyperConnectionWeights& hc, int selected,
                                                      const float* streams, int d, int a, int8_t* q, float* q_scale,
                                                      float* h) {
    stream_premix_body(hc, selected, streams, d, a, q, q_scale, h);
}

void stream_premix_default(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a,
                           int8_t* q, float* q_scale, float* h) {
    stream_premix_body(hc, selected, streams, d, a, q, q_scale, h);
}

__attribute__((target("fma"))) void stream_premix_rows_fma(const HyperConnectionWeights& hc, int selected,
                                                           const float* streams, int d, int a, int count, int8_t* q,
                                                           float* q_scales, float* h) {
    stream_premix_rows_body(hc, selected, streams, d, a, count, q, q_scales, h);
}

void stream_premix_rows_default(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a,
                                int count, int8_t* q, float* q_scales, float* h) {
    stream_premix_rows_body(hc, selected, streams, d, a, count, q, q_scales, h);
}

#if defined(__x86_64__)
// The codes of stream_premix_from_sum from the streams themselves: each value's normalised float s·r, times the
// inverse scale, rounded by round_to_code's steps (rounded_codes16), without storing the normalised row.
// Without `clamp` the values are rounded as they are, which gives the same codes when no |x| reaches 127.5 (the
// clamp to ±127 then moves only values that round to ±127 either way; NaN passes the clamp and gives 0 both ways).
// That holds when the scale is a normal float from a positive largest |s·r| (see premix_needs_clamp).
template <bool kClamp> __attribute__((target("avx512f"))) void premix_codes_avx512(const float* streams, int width,
                                                                                   float r, float inverse, int8_t* q) {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms, as in the kernels (no undefined start register)
    const __m512 rv = _mm512_set1_ps(r), scale = _mm512_set1_ps(inverse);
    const __m512 low = _mm512_set1_ps(-127.0f), high = _mm512_set1_ps(127.0f);
    int i = 0;
    for (; i + 16 <= width; i += 16) {
        const __m512 x = _mm512_mul_ps(_mm512_mul_ps(_mm512_loadu_ps(streams + i), rv), scale);
        const __m512i codes = kClamp ? detail::rounded_codes16(x, low, high) : detail::rounded_codes16_within(x);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm512_maskz_cvtepi32_epi8(kAll, codes));
    }
    for (; i < width; ++i) q[i] = round_to_code((streams[i] * r) * inverse, -127.0f, 127.0f);
}

// Whether the codes of a position need the clamp. Each x = (s·r)·inverse has |s·r| ≤ largest (the product's rounding
// keeps the order), so |x| ≤ largest·inverse rounded; with the scale a normal float (largest at least 127 times the
// smallest one) each of k = 1/127, scale = largest·k and inverse = 1/scale is within a relative 2⁻²⁴ of its exact
// value, so largest·inverse ≤ 127·(1 + 2⁻²⁴)/(1 − 2⁻²⁴)² < 127.0001, far below 127.5. Otherwise (a zero, NaN or
// infinite largest, or a scale that lost its precision) the clamp stays.
bool premix_needs_clamp(float largest, float scale) {
    return !(largest > 0.0f && scale >= std::numeric_limits<float>::min());
}

// stream_premix_rows for four streams with 16-lane registers: Σs² and the largest |s| in one pass, the codes from
// the streams in the next, the mix of the four streams in registers. Each element takes the operations of
// stream_premix_from_sum in its order (the mix's sum from zero, stream by stream), and a largest magnitude is the
// same in any order, so the same results. Σs² from squares_sum_lanes, or with `in_order` as stream_premix sums
// (sixteen positions' sums together).
__attribute__((target("avx512f,fma"))) void stream_premix4_rows_avx512(const HyperConnectionWeights& hc, int selected,
                                                                       const float* streams, int d, int count,
                                                                       int8_t* q, float* q_scales, float* h,
                                                                       bool in_order) {
    const int width = 4 * d;
    const PremixFactors factors(hc, 4);
    float sums[16];
    for (int p0 = 0; p0 < count; p0 += 4) {
        const int group = std::min(4, count - p0);
        // Each position's codes first, then the premix products of four positions together (each weight row read
        // once for the four: the exact sums and float steps of qmatvec_dispatch), then each position's mix.
        for (int p = p0; p < p0 + group; ++p) {
            const float* rows = streams + int64_t{p} * width;
            if (in_order && p % 16 == 0) squares_sums_in_order(rows, width, width, std::min(16, count - p), sums);
            float top = 0.0f;
            const float sum = in_order ? sums[p % 16] : squares_sum_lanes_largest(rows, width, &top);
            if (in_order) top = largest_magnitude(rows, width);
            const float r = 1.0f / std::sqrt(sum / static_cast<float>(width) + 1e-6f);
            // The largest |s·r| is the largest |s| times r: the product's rounding keeps the order of magnitudes (r
            // is positive), NaN is left out of both, and where r is 0 or NaN (an infinite or NaN sum) every product
            // stream_premix_from_sum takes is 0 or NaN, so its largest is 0 and this one 0 or NaN: the scale is 1.
            const float largest = top * r;
            const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
            if (premix_needs_clamp(largest, scale)) {
                premix_codes_avx512<true>(rows, width, r, 1.0f / scale, q + int64_t{p} * width);
            } else {
                premix_codes_avx512<false>(rows, width, r, 1.0f / scale, q + int64_t{p} * width);
            }
            q_scales[p] = scale;
        }
        float logits[4][4];
        stream_premix_products_rows(hc, q + int64_t{p0} * width, q_scales + p0, 4, d, group, logits[0]);
        for (int p = p0; p < p0 + group; ++p) {
            const float* rows = streams + int64_t{p} * width;
            float weights[8];
            premix_weights_of(factors, selected, logits[p - p0], 4, weights);
            float* out = h + int64_t{p} * d;
            int c = 0;
            for (; c + 16 <= d; c += 16) {
                __m512 acc = _mm512_setzero_ps();
                for (int k = 0; k < 4; ++k)
                    acc = _mm512_add_ps(acc,
                                        _mm512_mul_ps(_mm512_set1_ps(weights[k]), _mm512_loadu_ps(rows + k * d + c)));
                _mm512_storeu_ps(out + c, acc);
            }
            for (; c < d; ++c) {
                float acc = 0.0f;
                for (int k = 0; k < 4; ++k) acc += weights[k] * rows[int64_t{k} * d + c];
                out[c] = acc;
            }
        }
    }
}
#else
void stream_premix4_rows_avx512(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int count,
                                int8_t* q, float* q_scales, float* h, bool in_order) {
    if (in_order) {
        for (int p = 0; p < count; ++p) {
            stream_premix_default(hc, selected, streams + int64_t{p} * 4 * d, d, 4, q + int64_t{p} * 4 * d,
                                  q_scales + p, h + int64_t{p} * d);
        }
        return;
    }
    stream_premix_rows_body(hc, selected, streams, d, 4, count, q, q_scales, h);
}
#endif

// One element range of the closing update. Each element: the gated delta, then one fused multiply-add per stream in
// order; the loops run along the elements so they fill the vector registers.
__attribute__((always_inline)) inline void stream_update_columns_body(const StreamUpdateMix& mix,
                                                                      const float* layer_out, const float* layer_in,
                                                                      float* streams, int a, int d, int first,
                                                                      int end) {
    const int n = end - first;
    if (n <= 0) return;
    ScratchVector<float>& scratch = thread_local_scratch<StreamUpdateScratch, float>();
    scratch.resize(size_t(a + 1) * n);
    float* delta = scratch.data();
    for (int c = 0; c < n; ++c) delta[c] = layer_out[first + c] - layer_in[first + c];
    for (int k = 0; k < a; ++k) {
        float* fresh = scratch.data() + int64_t{k + 1} * n;
        for (int c = 0; c < n; ++c) fresh[c] = mix.gates[k] * delta[c];
        for (int l = 0; l < a; ++l) {
            const float weight = mix.mix[k * a + l];
            const float* stream = streams + int64_t{l} * d + first;
            for (int c = 0; c < n; ++c) fresh[c] = std::fma(stream[c], weight, fresh[c]);
        }
    }
    for (int k = 0; k < a; ++k) {
        std::copy_n(scratch.begin() + int64_t{k + 1} * n, n, streams + int64_t{k} * d + first);
    }
}

__attribute__((target("fma"))) void stream_update_columns_fma(const StreamUpdateMix& mix, const float* layer_out,
                                                              const float* layer_in, float* streams, int a, int d,
                                                              int first, int end) {
    stream_update_columns_body(mix, layer_out, layer_in, streams, a, d, first, end);
}

void stream_update_columns_default(const StreamUpdateMix& mix, const float* layer_out, const float* layer_in,
                                   float* streams, int a, int d, int first, int end) {
    stream_update_columns_body(mix, layer_out, layer_in, streams, a, d, first, end);
}

#if defined(__x86_64__)
// Sixteen columns of the four streams (d floats apart from `streams`) from their delta: the four old pieces and the
// four new ones in registers.
__attribute__((target("avx512f,fma"), always_inline)) inline void update_columns16(const StreamUpdateMix& mix,
                                                                                   __m512 delta, float* streams,
                                                                                   int d) {
    __m512 stream[4];
    for (int l = 0; l < 4; ++l) stream[l] = _mm512_loadu_ps(streams + int64_t{l} * d);
    for (int k = 0; k < 4; ++k) {
        __m512 fresh = _mm512_mul_ps(_mm512_set1_ps(mix.gates[k]), delta);
        for (int l = 0; l < 4; ++l) fresh = _mm512_fmadd_ps(stream[l], _mm512_set1_ps(mix.mix[k * 4 + l]), fresh);
        _mm512_storeu_ps(streams + int64_t{k} * d, fresh);
    }
}

// Four streams sixteen columns at a time in one pass: the delta, the four streams' pieces and the four new pieces
// stay in registers instead of going through the scratch rows. Each element takes the body's operations in its
// order (the gated delta, then one fused multiply-add per stream), so the same results.
__attribute__((target("avx512f,fma"))) void stream_update_columns4_avx512(const StreamUpdateMix& mix,
                                                                          const float* layer_out, const float* layer_in,
                                                                          float* streams, int d, int first, int end) {
    int c = first;
    for (; c + 16 <= end; c += 16) {
        update_columns16(mix, _mm512_sub_ps(_mm512_loadu_ps(layer_out + c), _mm512_loadu_ps(layer_in + c)), streams + c,
                         d);
    }
    stream_update_columns_body(mix, layer_out, layer_in, streams, 4, d, c, end);
}

// stream_update_columns4_avx512 over all d columns with the layer output formed as block + residual in the register
// (the sum add_in_place would store), for d a multiple of sixteen: a pass less over the row. The same results.
__attribute__((target("avx512f,fma"))) void stream_update_sum4_avx512(const StreamUpdateMix& mix, const float* block,
                                                                      const float* residual, const float* layer_in,
                                                                      float* streams, int d) {
    for (int c = 0; c < d; c += 16) {
        const __m512 layer_out = _mm512_add_ps(_mm512_loadu_ps(block + c), _mm512_loadu_ps(residual + c));
        update_columns16(mix, _mm512_sub_ps(layer_out, _mm512_loadu_ps(layer_in + c)), streams + c, d);
    }
}

// The same two with 8-lane registers: each element the body's operations in its order, so the same results.
__attribute__((target("avx2,fma"), always_inline)) inline void update_columns8(const StreamUpdateMix& mix, __m256 delta,
                                                                               float* streams, int d) {
    __m256 stream[4];
    for (int l = 0; l < 4; ++l) stream[l] = _mm256_loadu_ps(streams + int64_t{l} * d);
    for (int k = 0; k < 4; ++k) {
        __m256 fresh = _mm256_mul_ps(_mm256_set1_ps(mix.gates[k]), delta);
        for (int l = 0; l < 4; ++l) fresh = _mm256_fmadd_ps(stream[l], _mm256_set1_ps(mix.mix[k * 4 + l]), fresh);
        _mm256_storeu_ps(streams + int64_t{k} * d, fresh);
    }
}

__attribute__((target("avx2,fma"))) void stream_update_columns4_avx2(const StreamUpdateMix& mix, const float* layer_out,
                                                                     const float* layer_in, float* streams, int d,
                                                                     int first, int end) {
    int c = first;
    for (; c + 8 <= end; c += 8) {
        update_columns8(mix, _mm256_sub_ps(_mm256_loadu_ps(layer_out + c), _mm256_loadu_ps(layer_in + c)), streams + c,
                        d);
    }
    stream_update_columns_body(mix, layer_out, layer_in, streams, 4, d, c, end);
}

// For d a multiple of eight.
__attribute__((target("avx2,fma"))) void stream_update_sum4_avx2(const StreamUpdateMix& mix, const float* block,
                                                                 const float* residual, const float* layer_in,
                                                                 float* streams, int d) {
    for (int c = 0; c < d; c += 8) {
        const __m256 layer_out = _mm256_add_ps(_mm256_loadu_ps(block + c), _mm256_loadu_ps(residual + c));
        update_columns8(mix, _mm256_sub_ps(layer_out, _mm256_loadu_ps(layer_in + c)), streams + c, d);
    }
}
#else
void stream_update_columns4_avx512(const StreamUpdateMix& mix, const float* layer_out, const float* layer_in,
                                   float* streams, int d, int first, int end) {
    stream_update_columns_body(mix, layer_out, layer_in, streams, 4, d, first, end);
}
void stream_update_sum4_avx512(const StreamUpdateMix&, const float*, const float*, const float*, float*, int) {}
void stream_update_columns4_avx2(const StreamUpdateMix& mix, const float* layer_out, const float* layer_in,
                                 float* streams, int d, int first, int end) {
    stream_update_columns_body(mix, layer_out, layer_in, streams, 4, d, first, end);
}
void stream_update_sum4_avx2(const StreamUpdateMix&, const float*, const float*, const float*, float*, int) {}
#endif

}  // namespace

void stream_premix(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a, int8_t* q,
                   float* q_scale, float* h) {
    static const auto chosen = has_fma() ? stream_premix_fma : stream_premix_default;
    chosen(hc, selected, streams, d, a, q, q_scale, h);
}

void stream_premix_rows(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a, int count,
                        int8_t* q, float* q_scales, float* h) {
    static const bool wide = has_avx512();
    if (wide && a == 4) {
        stream_premix4_rows_avx512(hc, selected, streams, d, count, q, q_scales, h, false);
        return;
    }
    static const auto chosen = has_fma() ? stream_premix_rows_fma : stream_premix_rows_default;
    chosen(hc, selected, streams, d, a, count, q, q_scales, h);
}

void stream_premix_rows_in_order(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a,
                                 int count, int8_t* q, float* q_scales, float* h) {
    static const bool wide = has_avx512();
    if (wide && a == 4) {
        stream_premix4_rows_avx512(hc, selected, streams, d, count, q, q_scales, h, true);
        return;
    }
    static const auto chosen = has_fma() ? stream_premix_rows_in_order_fma : stream_premix_rows_in_order_default;
    chosen(hc, selected, streams, d, a, count, q, q_scales, h);
}

namespace {

// The products a position takes in hyper_connection_products_rows with up to eight streams (a + a·a), whose weight
// rows' sums it keeps for the call.
constexpr int kMaxHyperProducts = 8 + 8 * 8;

#if defined(__x86_64__)
// Σ w over the bytes dots_4x4_vnni takes 64 at a time (the first n/64·64): the correction its unsigned codes need,
// one per weight row for all the positions of a call.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) int32_t vnni_row_sum(const int8_t* w, int n) noexcept {
    __m512i acc = _mm512_setzero_si512();
    const __m512i ones = _mm512_set1_epi8(1);
    for (int i = 0; i + 64 <= n; i += 64) acc = _mm512_dpbusd_epi32(acc, ones, _mm512_loadu_si512(w + i));
    alignas(64) int32_t lanes[16];
    _mm512_store_si512(lanes, acc);
    int32_t sum = 0;
    for (const int32_t lane : lanes) sum += lane;
    return sum;
}

// Lane k of the result the sum of a[k]'s sixteen lanes (integer sums, so in any order): pairs of registers
// interleaved and added, then pairs of those, then their 128-bit quarters, 45 operations for the 16 sums. The
// zero-masked forms with every lane kept: gcc 12 takes the plain forms' undefined-register idiom for a read of an
// uninitialised value and fails the test build.
__attribute__((target("avx512f"), always_inline)) inline __m512i lane_sums16(const __m512i a[16]) noexcept {
    constexpr __mmask16 all = 0xffff;
    constexpr __mmask8 all8 = 0xff;
    __m512i pairs[8], quads[4];
    for (int i = 0; i < 8; ++i) {
        pairs[i] = _mm512_add_epi32(_mm512_maskz_unpacklo_epi32(all, a[2 * i], a[2 * i + 1]),
                                    _mm512_maskz_unpackhi_epi32(all, a[2 * i], a[2 * i + 1]));
    }
    // Quarter L of quads[i]: the sums over quarter L of a[4i], a[4i + 1], a[4i + 2] and a[4i + 3].
    for (int i = 0; i < 4; ++i) {
        quads[i] = _mm512_add_epi32(_mm512_maskz_unpacklo_epi64(all8, pairs[2 * i], pairs[2 * i + 1]),
                                    _mm512_maskz_unpackhi_epi64(all8, pairs[2 * i], pairs[2 * i + 1]));
    }
    const __m512i low = _mm512_add_epi32(_mm512_maskz_shuffle_i32x4(all, quads[0], quads[1], 0x44),
                                         _mm512_maskz_shuffle_i32x4(all, quads[0], quads[1], 0xee));
    const __m512i high = _mm512_add_epi32(_mm512_maskz_shuffle_i32x4(all, quads[2], quads[3], 0x44),
                                          _mm512_maskz_shuffle_i32x4(all, quads[2], quads[3], 0xee));
    return _mm512_add_epi32(_mm512_maskz_shuffle_i32x4(all, low, high, 0x88),
                            _mm512_maskz_shuffle_i32x4(all, low, high, 0xdd));
}

// Σ x_p·w_j over n signed bytes for four positions by four rows with the 8-bit dot-product instruction (unsigned by
// signed): x_p + 128 is unsigned, and Σ (x + 128)·w − 128·Σ w is the exact signed sum, as dot_i8 gives; Σ w of each
// row (vnni_row_sum) comes from the caller, so the loop holds only the sixteen sums and the four positions' codes in
// registers (with the row sums in it too, g++ spilled sums to the stack every step).
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void dots_4x4_vnni(const int8_t* const x[4],
                                                                          const int8_t* const w[4],
                                                                          const int32_t row_sums[4], int n,
                                                                          int32_t* out16) noexcept {
    __m512i acc[16];
    for (__m512i& v : acc) v = _mm512_setzero_si512();
    const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
    int i = 0;
    for (; i + 64 <= n; i += 64) {
        __m512i shifted[4];
        for (int p = 0; p < 4; ++p) shifted[p] = _mm512_xor_si512(_mm512_loadu_si512(x[p] + i), bias);
        for (int j = 0; j < 4; ++j) {
            const __m512i row = _mm512_loadu_si512(w[j] + i);
            for (int p = 0; p < 4; ++p) acc[4 * p + j] = _mm512_dpbusd_epi32(acc[4 * p + j], shifted[p], row);
        }
    }
    const int32_t c0 = 128 * row_sums[0], c1 = 128 * row_sums[1], c2 = 128 * row_sums[2], c3 = 128 * row_sums[3];
    const __m512i corrections = _mm512_set_epi32(c3, c2, c1, c0, c3, c2, c1, c0, c3, c2, c1, c0, c3, c2, c1, c0);
    _mm512_storeu_si512(out16, _mm512_sub_epi32(lane_sums16(acc), corrections));
    for (int p = 0; p < 4; ++p) {
        for (int j = 0; j < 4; ++j) {
            int32_t sum = 0;
            for (int k = i; k < n; ++k) sum += int32_t{x[p][k]} * w[j][k];
            out16[4 * p + j] += sum;
        }
    }
}
#endif

}  // namespace

void stream_premix_products_rows(const HyperConnectionWeights& hc, const int8_t* q, const float* q_scales, int a, int d,
                                 int count, float* logits) {
    const int width = a * d;
    int p = 0;
#if defined(__x86_64__)
    if (a == 4 && count >= 4 && kernel_path() == KernelPath::avx512_vnni) {
        const int8_t* w[4];
        int32_t row_sums[4];
        for (int j = 0; j < 4; ++j) {
            w[j] = hc.w_pre + int64_t{j} * width;
            row_sums[j] = vnni_row_sum(w[j], width);
        }
        for (; p + 4 <= count; p += 4) {
            const int8_t* x[4];
            for (int k = 0; k < 4; ++k) x[k] = q + int64_t{p + k} * width;
            int32_t dots[16];
            dots_4x4_vnni(x, w, row_sums, width, dots);
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < 4; ++j) {
                    logits[int64_t{p + k} * 4 + j] =
                        (q_scales[p + k] * hc.scales_pre[j]) * static_cast<float>(dots[4 * k + j]);
                }
            }
        }
    }
#endif
    for (; p < count; ++p) {
        qmatvec_dispatch(q + int64_t{p} * width, hc.w_pre, hc.scales_pre, width, a, logits + int64_t{p} * a,
                         q_scales[p]);
    }
}

void hyper_connection_products_rows(const HyperConnectionWeights& hc, const int8_t* xq, const float* xq_scales, int a,
                                    int d, int count, float* products) {
    const int width = a * d, all = a + a * a;
    int p = 0;
#if defined(__x86_64__)
    if (count >= 4 && all <= kMaxHyperProducts && kernel_path() == KernelPath::avx512_vnni) {
        auto row = [&](int j) { return j < a ? hc.w_post + int64_t{j} * width : hc.w_res + int64_t{j - a} * width; };
        auto row_scale = [&](int j) { return j < a ? hc.scales_post[j] : hc.scales_res[j - a]; };
        const int grouped = all / 4 * 4;
        int32_t row_sums[kMaxHyperProducts];
        for (int j = 0; j < grouped; ++j) row_sums[j] = vnni_row_sum(row(j), width);
        for (; p + 4 <= count; p += 4) {
            const int8_t* x[4];
            for (int k = 0; k < 4; ++k) x[k] = xq + int64_t{p + k} * width;
            for (int j = 0; j < grouped; j += 4) {
                const int8_t* w[4] = {row(j), row(j + 1), row(j + 2), row(j + 3)};
                int32_t sums[16];
                dots_4x4_vnni(x, w, row_sums + j, width, sums);
                for (int k = 0; k < 4; ++k) {
                    for (int u = 0; u < 4; ++u) {
                        products[int64_t{p + k} * all + j + u] =
                            (xq_scales[p + k] * row_scale(j + u)) * static_cast<float>(sums[4 * k + u]);
                    }
                }
            }
            for (int k = 0; k < 4 && grouped < all; ++k) {
                hyper_connection_products(hc, x[k], xq_scales[p + k], a, d, grouped, all,
                                          products + int64_t{p + k} * all);
            }
        }
    }
#endif
    for (; p < count; ++p) {
        hyper_connection_products(hc, xq + int64_t{p} * width, xq_scales[p], a, d, 0, all, products + int64_t{p} * all);
    }
}

void hyper_connection_products(const HyperConnectionWeights& hc, const int8_t* xq, float xq_scale, int a, int d,
                               int first, int end, float* products) {
    const int width = a * d;
    const int post_end = std::min(end, a);
    if (first < post_end) {
        qmatvec_dispatch(xq, hc.w_post + int64_t{first} * width, hc.scales_post + first, width, post_end - first,
                         products + first, xq_scale);
    }
    const int residual_first = std::max(first, a);
    if (residual_first < end) {
        qmatvec_dispatch(xq, hc.w_res + int64_t{residual_first - a} * width, hc.scales_res + (residual_first - a),
                         width, end - residual_first, products + residual_first, xq_scale);
    }
}

std::array<LineSpan, 2> hyper_connection_weight_spans(const HyperConnectionWeights& hc, int a, int d) {
    const int64_t width = int64_t{a} * d;
    return {LineSpan{hc.w_post, a * width}, LineSpan{hc.w_res, int64_t{a} * a * width}};
}

void hyper_connection_products_prefetch(const HyperConnectionWeights& hc, int a, int d, int first, int end) noexcept {
    const int64_t width = int64_t{a} * d;
    auto ask = [&](const int8_t* rows, int count) { prefetch_lines<false, 2>(rows, count * width); };
    const int post_end = std::min(end, a);
    if (first < post_end) ask(hc.w_post + first * width, post_end - first);
    const int residual_first = std::max(first, a);
    if (residual_first < end) ask(hc.w_res + (residual_first - a) * width, end - residual_first);
}

namespace {

// The update's half-precision factors as floats, converted once for all the positions of a call.
struct MixFactors {
    float alpha_post = 0.0f, alpha_res = 0.0f;
    float bias_post[8] = {}, bias_res[64] = {};

    MixFactors(const HyperConnectionWeights& hc, int a)
        : alpha_post(half_to_float(*hc.alpha_post)), alpha_res(half_to_float(*hc.alpha_res)) {
        for (int k = 0; k < a; ++k) bias_post[k] = half_to_float(hc.bias_post[k]);
        for (int i = 0; i < a * a; ++i) bias_res[i] = half_to_float(hc.bias_res[i]);
    }
};

// The gates of a position into m and its mixing logits (a·a).
void mix_gates_and_logits(const MixFactors& f, int selected, const float* products, int a, StreamUpdateMix& m,
                          float* logits) {
    for (int k = 0; k < a; ++k) {
        const float z = ((k == selected ? 0.0f : -4.0f) + products[k] * f.alpha_post) + f.bias_post[k];
        m.gates[k] = 2.0f / (std::exp(-z) + 1.0f);
    }
    for (int i = 0; i < a * a; ++i) logits[i] = products[a + i] * f.alpha_res + f.bias_res[i];
}

constexpr int kSinkhornIterations = 20;
struct MixLogits;

}  // namespace

StreamUpdateMix hyper_connection_mix(const HyperConnectionWeights& hc, int selected, const float* products, int a) {
    StreamUpdateMix m;
    float logits[64];
    mix_gates_and_logits(MixFactors(hc, a), selected, products, a, m, logits);
    sinkhorn_normalize(logits, m.mix, a, kSinkhornIterations);
    return m;
}

void hyper_connection_mixes(const HyperConnectionWeights& hc, int selected, const float* products, int a, int count,
                            StreamUpdateMix* mixes) {
    ScratchVector<float>& logits = thread_local_scratch<MixLogits, float>();
    logits.resize(2 * size_t(count) * size_t(a) * size_t(a));
    float* normalised = logits.data() + size_t(count) * a * a;
    const MixFactors factors(hc, a);
    for (int i = 0; i < count; ++i)
        mix_gates_and_logits(factors, selected, products + i * (a + a * a), a, mixes[i], logits.data() + i * a * a);
    sinkhorn_normalize_many(logits.data(), normalised, count, a, kSinkhornIterations);
    for (int i = 0; i < count; ++i) std::copy_n(normalised + i * a * a, a * a, mixes[i].mix);
}

void stream_update_columns(const StreamUpdateMix& mix, const float* layer_out, const float* layer_in, float* streams,
                           int a, int d, int first, int end) {
    static const bool wide = has_avx512();
    if (wide && a == 4) {
        stream_update_columns4_avx512(mix, layer_out, layer_in, streams, d, first, end);
        return;
    }
    static const bool eight = has_avx2() && has_fma();
    if (eight && a == 4) {
        stream_update_columns4_avx2(mix, layer_out, layer_in, streams, d, first, end);
        return;
    }
    static const auto chosen = has_fma() ? stream_update_columns_fma : stream_update_columns_default;  // see has_fma
    chosen(mix, layer_out, layer_in, streams, a, d, first, end);
}

void stream_update_sum(const StreamUpdateMix& mix, float* block, const float* residual, const float* layer_in,
                       float* streams, int a, int d) {
    static const bool wide = has_avx512();
    if (wide && a == 4 && d % 16 == 0) {
        stream_update_sum4_avx512(mix, block, residual, layer_in, streams, d);
        return;
    }
    static const bool eight = has_avx2() && has_fma();
    if (eight && a == 4 && d % 8 == 0) {
        stream_update_sum4_avx2(mix, block, residual, layer_in, streams, d);
        return;
    }
    add_in_place(block, residual, d);
    stream_update_columns(mix, block, layer_in, streams, a, d, 0, d);
}

void hyper_connection_update(const HyperConnectionWeights& hc, int selected, const int8_t* xq, float xq_scale,
                             const float* layer_out, const float* layer_in, float* streams, int a, int d) {
    float products[8 + 64];
    hyper_connection_products(hc, xq, xq_scale, a, d, 0, a + a * a, products);
    stream_update_columns(hyper_connection_mix(hc, selected, products, a), layer_out, layer_in, streams, a, d, 0, d);
}

void memory_gate_add(const float* input, const float* key, const float* value, float* out, int d) {
    ScratchVector<float>& scratch = thread_local_scratch<MemoryGateScratch, float>();
    scratch.resize(2 * size_t(d));
    float* ux = scratch.data();
    float* uk = scratch.data() + d;
    unit_rms(input, ux, d);
    unit_rms(key, uk, d);
    float dot = 0.0f;
    for (int i = 0; i < d; ++i) dot += ux[i] * uk[i];
    const float g = stream_sigmoid(dot / std::sqrt(static_cast<float>(d)));
    for (int i = 0; i < d; ++i) out[i] += g * value[i];
}

void memory_gate_add_rows(const float* input, const float* key, const float* value, float* out, int d, int rows) {
    // Eight rows' chains of sums side by side (each one chain in element order, as unit_rms and the dot sum it):
    // one row's three chains one after another wait on an addition's latency per element.
    constexpr int kRows = 8;
    ScratchVector<float>& scratch = thread_local_scratch<MemoryGateScratch, float>();
    scratch.resize(2 * size_t(kRows) * size_t(d));
    float* ux = scratch.data();
    float* uk = ux + int64_t{kRows} * d;
    for (int r0 = 0; r0 < rows; r0 += kRows) {
        const int count = std::min(kRows, rows - r0);
        float input_sums[kRows], key_sums[kRows];
        squares_sums_in_order(input + int64_t{r0} * d, d, d, count, input_sums);
        squares_sums_in_order(key + int64_t{r0} * d, d, d, count, key_sums);
        // Rows past count repeat the last one, so that the dot products below run a fixed eight chains.
        for (int r = 0; r < kRows; ++r) {
            const int from = std::min(r, count - 1);
            const float rx = 1.0f / std::sqrt(input_sums[from] / static_cast<float>(d) + 1e-6f);
            const float rk = 1.0f / std::sqrt(key_sums[from] / static_cast<float>(d) + 1e-6f);
            const float* x = input + int64_t{r0 + from} * d;
            const float* k = key + int64_t{r0 + from} * d;
            for (int i = 0; i < d; ++i) {
                ux[int64_t{r} * d + i] = x[i] * rx;
                uk[int64_t{r} * d + i] = k[i] * rk;
            }
        }
        float dots[kRows] = {};
        for (int i = 0; i < d; ++i) {
            for (int r = 0; r < kRows; ++r) dots[r] += ux[int64_t{r} * d + i] * uk[int64_t{r} * d + i];
        }
        for (int r = 0; r < count; ++r) {
            const float g = stream_sigmoid(dots[r] / std::sqrt(static_cast<float>(d)));
            const float* v = value + int64_t{r0 + r} * d;
            float* o = out + int64_t{r0 + r} * d;
            for (int i = 0; i < d; ++i) o[i] += g * v[i];
        }
    }
}

}  // namespace tessary::engine
