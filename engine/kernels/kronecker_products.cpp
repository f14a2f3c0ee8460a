#include "engine/kernels/kronecker_products.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/kernels/cpu_features.hpp"
#include "engine/pool/thread_pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

struct TwoPhaseJob {
    const float* input;
    const float* a;
    int c;
    float* scratch;
    const float* b;
    float* out;
    int pairs;
    int participants;
    CountWait arrivals;
};

void kron32_phase_one_rows(const float* x, const float* a, int c, int first, int end, float* t) {
    for (int i = first; i < end; ++i) {
        float row[32] = {};
        for (int n = 0; n < c; ++n) {
            const float coefficient = a[int64_t{n} * c + i];
            for (int m = 0; m < 32; ++m) row[m] = std::fma(coefficient, x[int64_t{n} * 32 + m], row[m]);
        }
        std::copy(row, row + 32, t + int64_t{i} * 32);
    }
}

void kron32_phase_two_rows(const float* t, const float* b, int first, int end, float* y) {
    for (int i = first; i < end; ++i) {
        float row[32] = {};
        for (int n = 0; n < 32; ++n) {
            const float coefficient = t[int64_t{i} * 32 + n];
            for (int m = 0; m < 32; ++m) row[m] = std::fma(coefficient, b[n * 32 + m], row[m]);
        }
        std::copy(row, row + 32, y + int64_t{i} * 32);
    }
}

void two_phase_matmul32_job(void* context, int64_t first, int64_t end) {
    TwoPhaseJob& job = *static_cast<TwoPhaseJob*>(context);
    if (end - first != 1) {  // inline: one thread holds the whole range
        kron32_phase_one_rows(job.input, job.a, job.c, 0, job.c, job.scratch);
        kron32_phase_two_rows(job.scratch, job.b, 0, job.c, job.out);
        return;
    }
    const int64_t p = first;
    const int r0 = int(2 * (job.pairs * p / job.participants));
    const int r1 = int(2 * (job.pairs * (p + 1) / job.participants));
    kron32_phase_one_rows(job.input, job.a, job.c, r0, r1, job.scratch);
    job.arrivals.raise(job.participants);
    job.arrivals.wait(job.participants);
    kron32_phase_two_rows(job.scratch, job.b, r0, r1, job.out);
}

// y[m] = Σ_k coefficients[k·stride] · rows[k][m] for m < d, each sum from zero in ascending k by fused multiply-adds.
// Sixteen columns at a time stay in registers for the whole sum, so each step loads one source row piece instead
// of also loading and storing the partial sums.
__attribute__((always_inline)) inline void weighted_row_sums(const float* coefficients, int64_t stride,
                                                             const float* rows, int count, int d, float* y) noexcept {
    int m0 = 0;
    for (; m0 + 16 <= d; m0 += 16) {
        float acc[16] = {};
        for (int k = 0; k < count; ++k) {
            const float w = coefficients[k * stride];
            const float* source = rows + int64_t{k} * d + m0;
            for (int m = 0; m < 16; ++m) acc[m] = std::fma(w, source[m], acc[m]);
        }
        std::copy(acc, acc + 16, y + m0);
    }
    for (int m = m0; m < d; ++m) {
        float acc = 0.0f;
        for (int k = 0; k < count; ++k) acc = std::fma(coefficients[k * stride], rows[int64_t{k} * d + m], acc);
        y[m] = acc;
    }
}

// The columns from m0 on of weighted_row_sums4, one element at a time.
__attribute__((always_inline)) inline void weighted_row_sums4_tail(const float* coefficients, int64_t output_stride,
                                                                   int64_t stride, const float* rows, int count, int d,
                                                                   int m0, float* y, int64_t y_stride) noexcept {
    for (int u = 0; u < 4; ++u) {
        for (int m = m0; m < d; ++m) {
            float acc = 0.0f;
            for (int k = 0; k < count; ++k) {
                acc = std::fma(coefficients[u * output_stride + k * stride], rows[int64_t{k} * d + m], acc);
            }
            y[u * y_stride + m] = acc;
        }
    }
}

// weighted_row_sums for four outputs at once: output u from coefficients + u·output_stride into y + u·y_stride.
// One source row piece serves all four, and eight independent chains of multiply-adds keep the units busy where
// one output's two chains would wait on each other's latency; every element is still summed from zero in
// ascending k, so the results are the same.
void weighted_row_sums4(const float* coefficients, int64_t output_stride, int64_t stride, const float* rows, int count,
                        int d, float* y, int64_t y_stride) noexcept {
    int m0 = 0;
    for (; m0 + 16 <= d; m0 += 16) {
        float acc[4][16] = {};
        for (int k = 0; k < count; ++k) {
            const float* source = rows + int64_t{k} * d + m0;
            for (int u = 0; u < 4; ++u) {
                const float w = coefficients[u * output_stride + k * stride];
                for (int m = 0; m < 16; ++m) acc[u][m] = std::fma(w, source[m], acc[u][m]);
            }
        }
        for (int u = 0; u < 4; ++u) std::copy(acc[u], acc[u] + 16, y + u * y_stride + m0);
    }
    weighted_row_sums4_tail(coefficients, output_stride, stride, rows, count, d, m0, y, y_stride);
}

#if defined(__x86_64__)
// y[e]·scale[e] as y's element e is stored, when kScaled (scale laid out as y): the one rounded product a pass over
// y would form, without that pass.
template <bool kScaled>
__attribute__((target("fma"), always_inline)) inline void store_sums8(float* y, const float* scale, int64_t e,
                                                                      __m256 sums) noexcept {
    _mm256_storeu_ps(y + e, kScaled ? _mm256_mul_ps(sums, _mm256_loadu_ps(scale + e)) : sums);
}

// The same in explicit 8-lane registers for the fused multiply-add build: the compiler's own vectorisation of the
// loop above shuffles and spills its accumulators. With kScaled each element of y is stored times its scale. A
// feed's lines are asked for as each run of sums starts.
template <bool kScaled> __attribute__((target("fma"), always_inline)) inline void weighted_row_sums4_fma_body(
    const float* coefficients, int64_t output_stride, int64_t stride, const float* rows, int count, int d, float* y,
    int64_t y_stride, const float* scale, LineFeed* feed) noexcept {
    int m0 = 0;
    for (; m0 + 16 <= d; m0 += 16) {
        if (feed != nullptr) feed->ask_for_steps(count);
        __m256 acc[8];
        for (__m256& a : acc) a = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k) {
            const float* source = rows + int64_t{k} * d + m0;
            const __m256 low = _mm256_loadu_ps(source), high = _mm256_loadu_ps(source + 8);
            for (int u = 0; u < 4; ++u) {
                const __m256 w = _mm256_set1_ps(coefficients[u * output_stride + k * stride]);
                acc[2 * u] = _mm256_fmadd_ps(w, low, acc[2 * u]);
                acc[2 * u + 1] = _mm256_fmadd_ps(w, high, acc[2 * u + 1]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            store_sums8<kScaled>(y, scale, u * y_stride + m0, acc[2 * u]);
            store_sums8<kScaled>(y, scale, u * y_stride + m0 + 8, acc[2 * u + 1]);
        }
    }
    weighted_row_sums4_tail(coefficients, output_stride, stride, rows, count, d, m0, y, y_stride);
    if (kScaled) {
        for (int u = 0; u < 4; ++u) {
            for (int m = m0; m < d; ++m) y[u * y_stride + m] *= scale[u * y_stride + m];
        }
    }
}

__attribute__((target("fma"))) void weighted_row_sums4_fma(const float* coefficients, int64_t output_stride,
                                                           int64_t stride, const float* rows, int count, int d,
                                                           float* y, int64_t y_stride, LineFeed* feed) noexcept {
    weighted_row_sums4_fma_body<false>(coefficients, output_stride, stride, rows, count, d, y, y_stride, nullptr, feed);
}

__attribute__((target("fma"))) void weighted_row_sums4_scaled_fma(const float* coefficients, int64_t output_stride,
                                                                  int64_t stride, const float* rows, int count, int d,
                                                                  float* y, int64_t y_stride,
                                                                  const float* scale) noexcept {
    weighted_row_sums4_fma_body<true>(coefficients, output_stride, stride, rows, count, d, y, y_stride, scale, nullptr);
}

// y[e]·scale[e] as y's element e is stored, when kScaled (scale laid out as y): the one rounded product a pass over
// y would form, without that pass.
template <bool kScaled>
__attribute__((target("avx512f"), always_inline)) inline void store_sums(float* y, const float* scale, int64_t e,
                                                                         __m512 sums) noexcept {
    _mm512_storeu_ps(y + e, kScaled ? _mm512_mul_ps(sums, _mm512_loadu_ps(scale + e)) : sums);
}

// The same with 16-lane registers where the processor has them: 32 columns of the four outputs per pass (the rest
// one by one), each element still one chain of fused multiply-adds from zero in ascending k, so the results are the
// same.
template <bool kScaled>
__attribute__((target("avx512f,fma"), always_inline)) inline void weighted_row_sums4_avx512_body(
    const float* coefficients, int64_t output_stride, int64_t stride, const float* rows, int count, int d, float* y,
    int64_t y_stride, const float* scale) noexcept {
    int m0 = 0;
    // 64 columns a pass first: sixteen chains, four source loads and four broadcasts for sixteen multiply-adds, so
    // the loads no longer keep the multiply-add units waiting.
    for (; m0 + 64 <= d; m0 += 64) {
        __m512 acc[16];
        for (__m512& a : acc) a = _mm512_setzero_ps();
        for (int k = 0; k < count; ++k) {
            const float* source = rows + int64_t{k} * d + m0;
            const __m512 s0 = _mm512_loadu_ps(source), s1 = _mm512_loadu_ps(source + 16);
            const __m512 s2 = _mm512_loadu_ps(source + 32), s3 = _mm512_loadu_ps(source + 48);
            for (int u = 0; u < 4; ++u) {
                const __m512 w = _mm512_set1_ps(coefficients[u * output_stride + k * stride]);
                acc[4 * u] = _mm512_fmadd_ps(w, s0, acc[4 * u]);
                acc[4 * u + 1] = _mm512_fmadd_ps(w, s1, acc[4 * u + 1]);
                acc[4 * u + 2] = _mm512_fmadd_ps(w, s2, acc[4 * u + 2]);
                acc[4 * u + 3] = _mm512_fmadd_ps(w, s3, acc[4 * u + 3]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            for (int q = 0; q < 4; ++q) store_sums<kScaled>(y, scale, u * y_stride + m0 + 16 * q, acc[4 * u + q]);
        }
    }
    for (; m0 + 32 <= d; m0 += 32) {
        __m512 acc[8];
        for (__m512& a : acc) a = _mm512_setzero_ps();
        for (int k = 0; k < count; ++k) {
            const float* source = rows + int64_t{k} * d + m0;
            const __m512 low = _mm512_loadu_ps(source), high = _mm512_loadu_ps(source + 16);
            for (int u = 0; u < 4; ++u) {
                const __m512 w = _mm512_set1_ps(coefficients[u * output_stride + k * stride]);
                acc[2 * u] = _mm512_fmadd_ps(w, low, acc[2 * u]);
                acc[2 * u + 1] = _mm512_fmadd_ps(w, high, acc[2 * u + 1]);
            }
        }
        for (int u = 0; u < 4; ++u) {
            store_sums<kScaled>(y, scale, u * y_stride + m0, acc[2 * u]);
            store_sums<kScaled>(y, scale, u * y_stride + m0 + 16, acc[2 * u + 1]);
        }
    }
    weighted_row_sums4_tail(coefficients, output_stride, stride, rows, count, d, m0, y, y_stride);
    if (kScaled) {
        for (int u = 0; u < 4; ++u) {
            for (int m = m0; m < d; ++m) y[u * y_stride + m] *= scale[u * y_stride + m];
        }
    }
}

__attribute__((target("avx512f,fma"))) void weighted_row_sums4_avx512(const float* coefficients, int64_t output_stride,
                                                                      int64_t stride, const float* rows, int count,
                                                                      int d, float* y, int64_t y_stride) noexcept {
    weighted_row_sums4_avx512_body<false>(coefficients, output_stride, stride, rows, count, d, y, y_stride, nullptr);
}

__attribute__((target("avx512f,fma"))) void weighted_row_sums4_scaled_avx512(const float* coefficients,
                                                                             int64_t output_stride, int64_t stride,
                                                                             const float* rows, int count, int d,
                                                                             float* y, int64_t y_stride,
                                                                             const float* scale) noexcept {
    weighted_row_sums4_avx512_body<true>(coefficients, output_stride, stride, rows, count, d, y, y_stride, scale);
}
#else
void weighted_row_sums4_fma(const float* coefficients, int64_t output_stride, int64_t stride, const float* rows,
                            int count, int d, float* y, int64_t y_stride, LineFeed*) noexcept {
    weighted_row_sums4(coefficients, output_stride, stride, rows, count, d, y, y_stride);
}
void weighted_row_sums4_avx512(const float* coefficients, int64_t output_stride, int64_t stride, const float* rows,
                               int count, int d, float* y, int64_t y_stride) noexcept {
    weighted_row_sums4(coefficients, output_stride, stride, rows, count, d, y, y_stride);
}
#endif

// The feed-forward blocks spend most of a pass here: on processors with fused multiply-add the build made for
// them turns each std::fma into one instruction (and vectorises the loops) instead of a library call, with the
// same results, since a fused multiply-add rounds once either way.
// Rows [first, end) of both factors' products: scratch row i = aᵀ·input's row i, out row i = scratch row i · b. A row
// of out needs only the same row of scratch, so row ranges are independent of each other. Only the first
// `input_rows` rows of input are read: the rest are zero (padding), and a zero row adds nothing to a sum of finite
// products, so the sums skip it.
// A feed, where given (the 8-lane form's), goes on to each call of kRowSums4.
template <auto kRowSums4, class... Feed>
__attribute__((always_inline)) inline void kron_matmul_body(const float* input, int input_rows, const float* a,
                                                            const float* b, int c, int d, float* scratch, float* out,
                                                            int first, int end, Feed... feed) noexcept {
    // scratch = aᵀ·input (row i sums a[l][i]·input[l] over l), then out = scratch·b (row l sums scratch[l][j]·b[j]
    // over j); every element in ascending order of its sum.
    int i = first;
    for (; i + 4 <= end; i += 4) kRowSums4(a + i, 1, c, input, input_rows, d, scratch + int64_t{i} * d, d, feed...);
    for (; i < end; ++i) weighted_row_sums(a + i, c, input, input_rows, d, scratch + int64_t{i} * d);
    int l = first;
    for (; l + 4 <= end; l += 4) kRowSums4(scratch + int64_t{l} * d, d, 1, b, d, d, out + int64_t{l} * d, d, feed...);
    for (; l < end; ++l) weighted_row_sums(scratch + int64_t{l} * d, 1, b, d, d, out + int64_t{l} * d);
}

__attribute__((target("fma"))) void kron_matmul_fma(const float* input, int input_rows, const float* a, const float* b,
                                                    int c, int d, float* scratch, float* out, int first, int end,
                                                    LineFeed* feed) noexcept {
    kron_matmul_body<weighted_row_sums4_fma>(input, input_rows, a, b, c, d, scratch, out, first, end, feed);
}

__attribute__((target("avx512f,fma"))) void kron_matmul_avx512(const float* input, int input_rows, const float* a,
                                                               const float* b, int c, int d, float* scratch, float* out,
                                                               int first, int end, LineFeed*) noexcept {
    kron_matmul_body<weighted_row_sums4_avx512>(input, input_rows, a, b, c, d, scratch, out, first, end);
}

void kron_matmul_default(const float* input, int input_rows, const float* a, const float* b, int c, int d,
                         float* scratch, float* out, int first, int end, LineFeed*) noexcept {
    kron_matmul_body<weighted_row_sums4>(input, input_rows, a, b, c, d, scratch, out, first, end);
}

#if defined(__x86_64__)
// Columns [i0, i0 + 16·Q) (the last register's lanes as `last` masks them) of `U` rows of the transposed first
// factor's product, scratch[(j + u)·c + i] = Σ_l input[l][j + u]·a[l][i], the input's elements read through the
// permutation and broadcast: each element from zero in ascending l, as kron_matmul_body sums it. 16-bit indices are
// read four to a load: with few columns the loads bound the loop (an index and an element for each multiply-add).
template <int Q, int U, class Index>
__attribute__((target("avx512f,fma"), always_inline)) inline void gathered_sums_block(const float* source,
                                                                                      const Index* perm, const float* a,
                                                                                      int c, int d, int i0,
                                                                                      __mmask16 last, int j,
                                                                                      float* scratch) noexcept {
    constexpr int kGroup = sizeof(Index) == 2 && U % 4 == 0 ? 4 : 1;
    __m512 acc[U][Q];
    for (auto& row : acc) {
        for (__m512& v : row) v = _mm512_setzero_ps();
    }
    for (int l = 0; l < c; ++l) {
        const float* row = a + int64_t{l} * c + i0;
        __m512 s[Q];
        for (int q = 0; q < Q; ++q)
            s[q] = q == Q - 1 ? _mm512_maskz_loadu_ps(last, row + 16 * q) : _mm512_loadu_ps(row + 16 * q);
        const Index* p = perm + int64_t{l} * d + j;
        for (int u = 0; u < U; u += kGroup) {
            uint32_t index[kGroup];
            if constexpr (kGroup == 4) {
                uint64_t four;
                std::memcpy(&four, p + u, sizeof four);
                for (int k = 0; k < 4; ++k) index[k] = static_cast<uint16_t>(four >> (16 * k));
            } else {
                index[0] = static_cast<uint32_t>(p[u]);
            }
            for (int k = 0; k < kGroup; ++k) {
                const __m512 w = _mm512_set1_ps(source[index[k]]);
                for (int q = 0; q < Q; ++q) acc[u + k][q] = _mm512_fmadd_ps(w, s[q], acc[u + k][q]);
            }
        }
    }
    for (int u = 0; u < U; ++u) {
        float* y = scratch + int64_t{j + u} * c + i0;
        for (int q = 0; q < Q - 1; ++q) _mm512_storeu_ps(y + 16 * q, acc[u][q]);
        _mm512_mask_storeu_ps(y + 16 * (Q - 1), last, acc[u][Q - 1]);
    }
}

template <int Q, class Index>
__attribute__((target("avx512f,fma"))) void gathered_sums_columns(const float* source, const Index* perm,
                                                                  const float* a, int c, int d, int i0, __mmask16 last,
                                                                  float* scratch) noexcept {
    // Some sixteen chains of multiply-adds side by side: four input elements a pass gave a block's last map (its kept
    // rows one register of sixteen) four chains, which waited on the adds' latency.
    constexpr int kWide = Q == 3 ? 5 : 16 / Q;
    int j = 0;
    for (; j + kWide <= d; j += kWide) {
        gathered_sums_block<Q, kWide, Index>(source, perm, a, c, d, i0, last, j, scratch);
    }
    for (; j + 4 <= d; j += 4) gathered_sums_block<Q, 4, Index>(source, perm, a, c, d, i0, last, j, scratch);
    for (; j < d; ++j) gathered_sums_block<Q, 1, Index>(source, perm, a, c, d, i0, last, j, scratch);
}

// The first factor's product transposed, so that the input's elements are the broadcast coefficients and the
// permutation costs an index load each (16-bit ones four to a load) instead of a pass that gathers them; the second
// factor's product then takes its coefficients from the transposed scratch by stride.
template <class Index>
__attribute__((target("avx512f,fma"))) void kron_matmul_gathered_avx512(const float* source, const Index* perm,
                                                                        const float* a, const float* b, int c, int d,
                                                                        float* scratch, float* out, int first, int end,
                                                                        const float* scale) noexcept {
    for (int i0 = first; i0 < end; i0 += 64) {
        const int n = std::min(64, end - i0);
        const int q = (n + 15) / 16;
        const auto last = static_cast<__mmask16>((1u << (n - 16 * (q - 1))) - 1u);
        switch (q) {
        case 1: gathered_sums_columns<1, Index>(source, perm, a, c, d, i0, last, scratch); break;
        case 2: gathered_sums_columns<2, Index>(source, perm, a, c, d, i0, last, scratch); break;
        case 3: gathered_sums_columns<3, Index>(source, perm, a, c, d, i0, last, scratch); break;
        default: gathered_sums_columns<4, Index>(source, perm, a, c, d, i0, last, scratch); break;
        }
    }
    int l = first;
    for (; l + 4 <= end; l += 4) {
        float* rows = out + int64_t{l} * d;
        if (scale != nullptr) {
            weighted_row_sums4_scaled_avx512(scratch + l, 1, c, b, d, d, rows, d, scale + int64_t{l} * d);
        } else {
            weighted_row_sums4_avx512(scratch + l, 1, c, b, d, d, rows, d);
        }
    }
    for (; l < end; ++l) {
        float* row = out + int64_t{l} * d;
        weighted_row_sums(scratch + l, c, b, d, d, row);
        if (scale != nullptr) {
            for (int m = 0; m < d; ++m) row[m] *= scale[int64_t{l} * d + m];
        }
    }
}

// The indices of U consecutive elements of a row of the permutation: 16-bit ones four to a load.
template <int U, class Index>
__attribute__((always_inline)) inline void gathered_indices(const Index* p, uint32_t (&index)[U]) noexcept {
    if constexpr (sizeof(Index) == 2 && U % 4 == 0) {
        for (int u = 0; u < U; u += 4) {
            uint64_t four;
            std::memcpy(&four, p + u, sizeof four);
            for (int k = 0; k < 4; ++k) index[u + k] = static_cast<uint16_t>(four >> (16 * k));
        }
    } else {
        for (int u = 0; u < U; ++u) index[u] = static_cast<uint32_t>(p[u]);
    }
}

// gathered_sums_block in 8-lane registers: columns [i0, i0 + 8·Q) of U rows of the transposed first factor's product,
// the last register's lanes as `last` selects them where kPartial (masked loads and stores: the columns past them
// may be another participant's), each element from zero in ascending l, as kron_matmul_body sums it.
template <int Q, int U, bool kPartial, class Index>
__attribute__((target("avx2,fma"), always_inline)) inline void gathered_sums_block_fma(const float* source,
                                                                                       const Index* perm,
                                                                                       const float* a, int c, int d,
                                                                                       int i0, __m256i last, int j,
                                                                                       float* scratch) noexcept {
    __m256 acc[U][Q];
    for (auto& row : acc) {
        for (__m256& v : row) v = _mm256_setzero_ps();
    }
    for (int l = 0; l < c; ++l) {
        const float* row = a + int64_t{l} * c + i0;
        __m256 s[Q];
        for (int q = 0; q < Q; ++q) {
            s[q] = kPartial && q == Q - 1 ? _mm256_maskload_ps(row + 8 * q, last) : _mm256_loadu_ps(row + 8 * q);
        }
        uint32_t index[U];
        gathered_indices<U>(perm + int64_t{l} * d + j, index);
        for (int u = 0; u < U; ++u) {
            const __m256 w = _mm256_broadcast_ss(source + index[u]);
            for (int q = 0; q < Q; ++q) acc[u][q] = _mm256_fmadd_ps(w, s[q], acc[u][q]);
        }
    }
    for (int u = 0; u < U; ++u) {
        float* y = scratch + int64_t{j + u} * c + i0;
        for (int q = 0; q < Q; ++q) {
            if (kPartial && q == Q - 1) {
                _mm256_maskstore_ps(y + 8 * q, last, acc[u][q]);
            } else {
                _mm256_storeu_ps(y + 8 * q, acc[u][q]);
            }
        }
    }
}

// Every input element j of columns [i0, i0 + 8·Q): four elements a pass with two registers of columns, eight with
// one, so that some eight chains of multiply-adds run side by side.
template <int Q, bool kPartial, class Index>
__attribute__((target("avx2,fma"))) void gathered_sums_columns_fma(const float* source, const Index* perm,
                                                                   const float* a, int c, int d, int i0, __m256i last,
                                                                   float* scratch) noexcept {
    constexpr int kWide = Q == 1 ? 8 : 4;
    int j = 0;
    for (; j + kWide <= d; j += kWide) {
        gathered_sums_block_fma<Q, kWide, kPartial, Index>(source, perm, a, c, d, i0, last, j, scratch);
    }
    for (; j + 4 <= d; j += 4)
        gathered_sums_block_fma<Q, 4, kPartial, Index>(source, perm, a, c, d, i0, last, j, scratch);
    for (; j < d; ++j) gathered_sums_block_fma<Q, 1, kPartial, Index>(source, perm, a, c, d, i0, last, j, scratch);
}

// kron_matmul_gathered_avx512 in 8-lane registers: the input's elements read through the permutation as broadcast
// coefficients of the transposed first factor's product (no pass that gathers them), then the second factor's
// product from the transposed scratch by stride, each element of out stored times its scale if one is given.
template <class Index>
__attribute__((target("avx2,fma"))) void kron_matmul_gathered_fma(const float* source, const Index* perm,
                                                                  const float* a, const float* b, int c, int d,
                                                                  float* scratch, float* out, int first, int end,
                                                                  const float* scale) noexcept {
    for (int i0 = first; i0 < end; i0 += 16) {
        const int n = std::min(16, end - i0);
        // Lane k of the last register is taken where k < its count of columns (the mask's sign bits).
        const int lanes = n > 8 ? n - 8 : n;
        const __m256i last = _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        if (n == 16) {
            gathered_sums_columns_fma<2, false, Index>(source, perm, a, c, d, i0, last, scratch);
        } else if (n > 8) {
            gathered_sums_columns_fma<2, true, Index>(source, perm, a, c, d, i0, last, scratch);
        } else if (n == 8) {
            gathered_sums_columns_fma<1, false, Index>(source, perm, a, c, d, i0, last, scratch);
        } else {
            gathered_sums_columns_fma<1, true, Index>(source, perm, a, c, d, i0, last, scratch);
        }
    }
    int l = first;
    for (; l + 4 <= end; l += 4) {
        float* rows = out + int64_t{l} * d;
        if (scale != nullptr) {
            weighted_row_sums4_scaled_fma(scratch + l, 1, c, b, d, d, rows, d, scale + int64_t{l} * d);
        } else {
            weighted_row_sums4_fma(scratch + l, 1, c, b, d, d, rows, d, nullptr);
        }
    }
    for (; l < end; ++l) {
        float* row = out + int64_t{l} * d;
        weighted_row_sums(scratch + l, c, b, d, d, row);
        if (scale != nullptr) {
            for (int m = 0; m < d; ++m) row[m] *= scale[int64_t{l} * d + m];
        }
    }
}
#endif

struct KronGathered;

struct KronRowsJob {
    const float* input;
    int input_rows;
    const float* a;
    const float* b;
    int c;
    int d;
    float* scratch;
    float* out;
    int output_rows;
    int blocks;      // of four rows; the last block takes the rows past them
    LineFeed* feed;  // the caller's, fed by the first slice (the calling thread's)
};

void kron_rows_job(void* context, int64_t first, int64_t end) {
    const KronRowsJob& job = *static_cast<const KronRowsJob*>(context);
    const int r0 = static_cast<int>(4 * first);
    const int r1 = end == job.blocks ? job.output_rows : static_cast<int>(4 * end);
    kron_matmul_part(job.input, job.input_rows, job.a, job.b, job.c, job.d, job.scratch, job.out, r0, r1,
                     first == 0 ? job.feed : nullptr);
}

}  // namespace

void LineFeed::add(const void* from, int64_t bytes) noexcept {
    if (bytes <= 0 || m_spans == kMaxSpans) return;
    constexpr uintptr_t kLine = 64;
    m_next[m_spans] = reinterpret_cast<uintptr_t>(from) & ~(kLine - 1);
    m_end[m_spans] = reinterpret_cast<uintptr_t>(from) + uintptr_t(bytes);
    ++m_spans;
}

void LineFeed::ask_for_steps(int steps) noexcept {
    int lines = steps * m_per_sixteen / 16;
    while (lines > 0 && m_at < m_spans) {
        if (m_next[m_at] >= m_end[m_at]) {
            ++m_at;
            continue;
        }
        __builtin_prefetch(reinterpret_cast<const void*>(m_next[m_at]), 0, 2);
        m_next[m_at] += 64;
        --lines;
    }
}

void kron_matmul(const float* input, const float* a, const float* b, int c, int d, float* scratch,
                 float* out) noexcept {
    if (c < 1 || d < 1) {
        std::fill(out, out + std::max(0, c) * std::max(0, d), 0.0f);
        return;
    }
    kron_matmul_part(input, c, a, b, c, d, scratch, out, 0, c);
}

void kron_matmul_part(const float* input, int input_rows, const float* a, const float* b, int c, int d, float* scratch,
                      float* out, int first, int end, LineFeed* feed) noexcept {
    static const auto chosen = has_avx512() ? kron_matmul_avx512
                               : has_fma()  ? kron_matmul_fma
                                            : kron_matmul_default;  // see has_fma
    chosen(input, input_rows, a, b, c, d, scratch, out, first, end, feed);
}

namespace {

template <class Index> void kron_matmul_part_gathered_of(const float* source, const Index* perm, const float* a,
                                                         const float* b, int c, int d, float* scratch, float* out,
                                                         int first, int end, const float* scale) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        kron_matmul_gathered_avx512<Index>(source, perm, a, b, c, d, scratch, out, first, end, scale);
        return;
    }
    static const bool eight = has_avx2() && has_fma();
    if (eight) {
        kron_matmul_gathered_fma<Index>(source, perm, a, b, c, d, scratch, out, first, end, scale);
        return;
    }
#endif
    ScratchVector<float>& input = thread_local_scratch<KronGathered, float>();
    input.resize(size_t(c) * size_t(d));
    for (size_t e = 0; e < input.size(); ++e) input[e] = source[perm[e]];
    kron_matmul_part(input.data(), c, a, b, c, d, scratch, out, first, end);
    if (scale != nullptr) {
        for (int64_t e = int64_t{first} * d; e < int64_t{end} * d; ++e) out[e] *= scale[e];
    }
}

}  // namespace

void kron_matmul_part_gathered(const float* source, const int32_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale) noexcept {
    kron_matmul_part_gathered_of(source, perm, a, b, c, d, scratch, out, first, end, scale);
}

void kron_matmul_part_gathered(const float* source, const uint16_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale) noexcept {
    kron_matmul_part_gathered_of(source, perm, a, b, c, d, scratch, out, first, end, scale);
}

void kron_matmul_on_pool(ThreadPool& pool, const float* input, const float* a, const float* b, int c, int d,
                         float* scratch, float* out) noexcept {
    kron_matmul_part_on_pool(pool, input, c, a, b, c, d, scratch, out, c);
}

void kron_matmul_part_on_pool(ThreadPool& pool, const float* input, int input_rows, const float* a, const float* b,
                              int c, int d, float* scratch, float* out, int output_rows, LineFeed* feed) noexcept {
    if (output_rows < 8 || d < 1) {
        kron_matmul_part(input, input_rows, a, b, c, d, scratch, out, 0, output_rows, feed);
        return;
    }
    KronRowsJob job{input, input_rows, a, b, c, d, scratch, out, output_rows, output_rows / 4, feed};
    pool.run(job.blocks, &job, kron_rows_job);
}

void kron_matmul32_on_pool(ThreadPool& pool, const float* input, const float* a, const float* b, int c, float* scratch,
                           float* out) noexcept {
    TwoPhaseJob job{input, a, c, scratch, b, out, c / 2, 0, {}};
    job.participants = std::min(job.pairs, pool.participants());
    pool.run(job.participants, &job, two_phase_matmul32_job);
}

}  // namespace tessary::engine
