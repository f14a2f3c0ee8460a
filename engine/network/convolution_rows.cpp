#include "engine/network/convolution_rows.hpp"

#include "engine/kernels/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// y[e] = ((0 + w[0][e]·y[e]) + w[1][e]·from[1][e]) + … over `taps` taps (from[0] unused: the first tap reads y), in
// place: the order of the loop of one tap at a time, with each element's sum kept in a register between the taps.
__attribute__((always_inline)) inline void convolve_row_body(const float* w, int64_t stride, int taps,
                                                             const float* const* from, float* y, int n) noexcept {
    for (int e = 0; e < n; ++e) {
        float sum = 0.0f + w[e] * y[e];
        for (int i = 1; i < taps; ++i) sum += w[int64_t{i} * stride + e] * from[i][e];
        y[e] = sum;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void convolve_row_avx512(const float* w, int64_t stride, int taps,
                                                            const float* const* from, float* y, int n) noexcept {
    int e = 0;
    for (; e + 16 <= n; e += 16) {
        __m512 sum = _mm512_add_ps(_mm512_setzero_ps(), _mm512_mul_ps(_mm512_loadu_ps(w + e), _mm512_loadu_ps(y + e)));
        for (int i = 1; i < taps; ++i) {
            sum = _mm512_add_ps(
                sum, _mm512_mul_ps(_mm512_loadu_ps(w + int64_t{i} * stride + e), _mm512_loadu_ps(from[i] + e)));
        }
        _mm512_storeu_ps(y + e, sum);
    }
    const float* rest[kRegisterTaps];
    for (int i = 1; i < taps; ++i) rest[i] = from[i] + e;
    convolve_row_body(w + e, stride, taps, rest, y + e, n - e);
}
#endif

#if defined(__x86_64__)
// Four tokens' rows of the convolution at once, in place: in[k] is the input row of the last token − k (in[0] to
// in[3] are the rows written, out[0] to out[3]), so the rows the four read are loaded once for them and all four
// rows' loads come before their stores. Each element takes convolve_row_body's operations in its order. Returns
// the elements done (whole runs of sixteen). One call a token spent more on its call and its loop of taps than on
// the sums, and a row's stores right before the next token's loads of rows 4 KiB apart (the queries' rows are)
// held the loads back.
template <int Taps> __attribute__((target("avx512f"))) int convolve_rows4_avx512(const float* w, int64_t stride,
                                                                                 const float* const* in,
                                                                                 float* const* out, int n) noexcept {
    constexpr int kRows = 4;
    int e = 0;
    for (; e + 16 <= n; e += 16) {
        __m512 rows[kRows + Taps - 1];
        for (int k = 0; k < kRows + Taps - 1; ++k) rows[k] = _mm512_loadu_ps(in[k] + e);
        __m512 sum[kRows];
        const __m512 first = _mm512_loadu_ps(w + e);
        for (int r = 0; r < kRows; ++r) sum[r] = _mm512_add_ps(_mm512_setzero_ps(), _mm512_mul_ps(first, rows[r]));
        for (int i = 1; i < Taps; ++i) {
            const __m512 tap = _mm512_loadu_ps(w + int64_t{i} * stride + e);
            for (int r = 0; r < kRows; ++r) sum[r] = _mm512_add_ps(sum[r], _mm512_mul_ps(tap, rows[r + i]));
        }
        for (int r = 0; r < kRows; ++r) _mm512_storeu_ps(out[r] + e, sum[r]);
    }
    return e;
}
#endif

}  // namespace

#if defined(__x86_64__)
int convolve_rows4(const float* w, int64_t stride, int taps, const float* const* in, float* const* out, int n) {
    switch (taps) {
    case 1: return convolve_rows4_avx512<1>(w, stride, in, out, n);
    case 2: return convolve_rows4_avx512<2>(w, stride, in, out, n);
    case 3: return convolve_rows4_avx512<3>(w, stride, in, out, n);
    case 4: return convolve_rows4_avx512<4>(w, stride, in, out, n);
    case 5: return convolve_rows4_avx512<5>(w, stride, in, out, n);
    case 6: return convolve_rows4_avx512<6>(w, stride, in, out, n);
    case 7: return convolve_rows4_avx512<7>(w, stride, in, out, n);
    case 8: return convolve_rows4_avx512<8>(w, stride, in, out, n);
    default: return 0;
    }
}
#endif

void convolve_row(const float* w, int64_t stride, int taps, const float* const* from, float* y, int n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        convolve_row_avx512(w, stride, taps, from, y, n);
        return;
    }
#endif
    convolve_row_body(w, stride, taps, from, y, n);
}

}  // namespace tessary::engine
