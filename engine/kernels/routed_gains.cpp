#include "engine/kernels/routed_gains.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/nan_ignoring_max.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {

namespace {

// The softmax of eight logits in place.
inline void router_softmax_of_logits(float* z) noexcept {
    float largest = z[0];
    for (int e = 1; e < 8; ++e) largest = detail::nan_ignoring_max(largest, z[e]);
    float sum = 0.0f;
    for (int e = 0; e < 8; ++e) {
        z[e] = std::exp(z[e] - largest);
        sum += z[e];
    }
    const float inverse = 1.0f / sum;
    for (int e = 0; e < 8; ++e) z[e] *= inverse;
}

// The router's softmax weights of kRows rows x (stride apart): logits Σ_i x[i]·R[i][e], each one chain of fused
// multiply-adds in order (the rows' chains side by side), then their softmax into p (8 per row).
template <int kRows> __attribute__((always_inline)) inline void router_softmax_body(const float* x, int64_t stride,
                                                                                    int n, const float* router,
                                                                                    float* p) noexcept {
    float z[kRows][8] = {};
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < kRows; ++r) {
            for (int e = 0; e < 8; ++e) z[r][e] = std::fma(x[r * stride + i], router[int64_t{i} * 8 + e], z[r][e]);
        }
    }
    for (int r = 0; r < kRows; ++r) {
        std::copy(z[r], z[r] + 8, p + 8 * r);
        router_softmax_of_logits(p + 8 * r);
    }
}

__attribute__((always_inline)) inline void router_softmax_rows_body(const float* x, int n, int count,
                                                                    const float* router, float* p) noexcept {
    int r = 0;
    for (; r + 4 <= count; r += 4) router_softmax_body<4>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (; r + 2 <= count; r += 2) router_softmax_body<2>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (; r < count; ++r) router_softmax_body<1>(x + int64_t{r} * n, n, n, router, p + 8 * r);
}

__attribute__((always_inline)) inline void routed_gains_body(const float* z, const float* vectors, int m, float* out,
                                                             int first, int end) noexcept {
    // Each output from 1 by one fused multiply-add per vector in order. A run of outputs stays in registers through
    // all eight vectors, so the sums are not stored and loaded again between vectors.
    constexpr int kRun = 32;
    int j0 = first;
    for (; j0 + kRun <= end; j0 += kRun) {
        float acc[kRun];
        for (float& a : acc) a = 1.0f;
        for (int e = 0; e < 8; ++e) {
            const float* vector = vectors + int64_t{e} * m + j0;
            for (int j = 0; j < kRun; ++j) acc[j] = std::fma(z[e], vector[j], acc[j]);
        }
        std::copy(acc, acc + kRun, out + j0);
    }
    for (int j = j0; j < end; ++j) {
        float acc = 1.0f;
        for (int e = 0; e < 8; ++e) acc = std::fma(z[e], vectors[int64_t{e} * m + j], acc);
        out[j] = acc;
    }
}

#if defined(__x86_64__)
// The eight logits of a row in one 8-lane register, lane e the chain of logit e, and up to eight rows' registers
// side by side: the compiler kept the scalar chains, bound by the multiply-adds' throughput. The same chains, so the
// same results. Eight chains, not four: a multiply-add waits four cycles for its chain's last, and two start a cycle.
template <int kRows>
__attribute__((target("avx2,fma"), always_inline)) inline void router_logits8(const float* x, int64_t stride, int n,
                                                                              const float* router, float* z) noexcept {
    __m256 acc[kRows];
    for (__m256& a : acc) a = _mm256_setzero_ps();
    for (int i = 0; i < n; ++i) {
        const __m256 w = _mm256_loadu_ps(router + int64_t{i} * 8);
        for (int r = 0; r < kRows; ++r) acc[r] = _mm256_fmadd_ps(_mm256_set1_ps(x[r * stride + i]), w, acc[r]);
    }
    for (int r = 0; r < kRows; ++r) _mm256_storeu_ps(z + 8 * r, acc[r]);
}

__attribute__((target("avx2,fma"))) void router_softmax_rows_fma(const float* x, int n, int count, const float* router,
                                                                 float* p) noexcept {
    int r = 0;
    for (; r + 8 <= count; r += 8) router_logits8<8>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (; r + 4 <= count; r += 4) router_logits8<4>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (; r + 2 <= count; r += 2) router_logits8<2>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (; r < count; ++r) router_logits8<1>(x + int64_t{r} * n, n, n, router, p + 8 * r);
    for (r = 0; r < count; ++r) router_softmax_of_logits(p + 8 * r);
}
#else
void router_softmax_rows_fma(const float* x, int n, int count, const float* router, float* p) noexcept {
    router_softmax_rows_body(x, n, count, router, p);
}
#endif

void router_softmax_rows_default(const float* x, int n, int count, const float* router, float* p) noexcept {
    router_softmax_rows_body(x, n, count, router, p);
}

__attribute__((target("fma"))) void routed_gains_fma(const float* z, const float* vectors, int m, float* out, int first,
                                                     int end) noexcept {
    routed_gains_body(z, vectors, m, out, first, end);
}

void routed_gains_default(const float* z, const float* vectors, int m, float* out, int first, int end) noexcept {
    routed_gains_body(z, vectors, m, out, first, end);
}

// kRows rows of routed_gains_rows: 64 outputs of every row stay in registers through the eight vectors, and each
// piece of a vector is loaded once for all the rows. Each output is the chain of routed_gains_body.
#if defined(__x86_64__)
template <int kRows> __attribute__((target("avx512f,fma"), always_inline)) inline void routed_gains_block_avx512(
    const float* p, const float* vectors, int m, float* out, int64_t out_stride) noexcept {
    int j0 = 0;
    for (; j0 + 64 <= m; j0 += 64) {
        __m512 acc[kRows][4];
        for (auto& row : acc) {
            for (__m512& a : row) a = _mm512_set1_ps(1.0f);
        }
        for (int e = 0; e < 8; ++e) {
            const float* vector = vectors + int64_t{e} * m + j0;
            const __m512 v[4] = {_mm512_loadu_ps(vector), _mm512_loadu_ps(vector + 16), _mm512_loadu_ps(vector + 32),
                                 _mm512_loadu_ps(vector + 48)};
            for (int r = 0; r < kRows; ++r) {
                const __m512 z = _mm512_set1_ps(p[8 * r + e]);
                for (int q = 0; q < 4; ++q) acc[r][q] = _mm512_fmadd_ps(z, v[q], acc[r][q]);
            }
        }
        for (int r = 0; r < kRows; ++r) {
            for (int q = 0; q < 4; ++q) _mm512_storeu_ps(out + r * out_stride + j0 + 16 * q, acc[r][q]);
        }
    }
    for (int r = 0; r < kRows; ++r) routed_gains_body(p + 8 * r, vectors, m, out + r * out_stride, j0, m);
}

__attribute__((target("avx512f,fma"))) void routed_gains_rows_avx512(const float* p, int count, const float* vectors,
                                                                     int m, float* out, int64_t out_stride) noexcept {
    int r = 0;
    for (; r + 4 <= count; r += 4)
        routed_gains_block_avx512<4>(p + 8 * r, vectors, m, out + r * out_stride, out_stride);
    switch (count - r) {
    case 3: routed_gains_block_avx512<3>(p + 8 * r, vectors, m, out + r * out_stride, out_stride); break;
    case 2: routed_gains_block_avx512<2>(p + 8 * r, vectors, m, out + r * out_stride, out_stride); break;
    case 1: routed_gains_block_avx512<1>(p + 8 * r, vectors, m, out + r * out_stride, out_stride); break;
    default: break;
    }
}
#endif

}  // namespace

void softmax_weighted_sum(const float* x, int n, const float* router, const float* vectors, float* out,
                          int m) noexcept {
    softmax_weighted_sum_part(x, n, router, vectors, m, out, 0, m);
}

void softmax_weighted_sum_part(const float* x, int n, const float* router, const float* vectors, int m, float* out,
                               int first, int end) noexcept {
    float p[8];
    router_softmax_rows(x, n, 1, router, p);
    routed_gains(p, vectors, m, out, first, end);
}

void router_softmax_rows(const float* x, int n, int count, const float* router, float* p) noexcept {
    static const auto chosen =
        has_fma() && has_avx2() ? router_softmax_rows_fma : router_softmax_rows_default;  // see has_fma
    chosen(x, n, count, router, p);
}

void routed_gains(const float* p, const float* vectors, int m, float* out, int first, int end) noexcept {
    static const auto chosen = has_fma() ? routed_gains_fma : routed_gains_default;  // see has_fma
    chosen(p, vectors, m, out, first, end);
}

void routed_gains_rows(const float* p, int count, const float* vectors, int m, float* out,
                       int64_t out_stride) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        routed_gains_rows_avx512(p, count, vectors, m, out, out_stride);
        return;
    }
#endif
    for (int r = 0; r < count; ++r) routed_gains(p + 8 * r, vectors, m, out + r * out_stride, 0, m);
}

}  // namespace tessary::engine
