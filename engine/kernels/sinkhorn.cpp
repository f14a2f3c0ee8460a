#include "engine/kernels/sinkhorn.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/nan_ignoring_max.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {

namespace {

#if defined(__x86_64__)
// The 4 × 4 matrix e (row-major) transposed in four registers.
__attribute__((target("avx2"))) inline void transpose4(__m256d& a, __m256d& b, __m256d& c, __m256d& d) noexcept {
    const __m256d ab_low = _mm256_unpacklo_pd(a, b), ab_high = _mm256_unpackhi_pd(a, b);
    const __m256d cd_low = _mm256_unpacklo_pd(c, d), cd_high = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab_low, cd_low, 0x20);
    b = _mm256_permute2f128_pd(ab_high, cd_high, 0x20);
    c = _mm256_permute2f128_pd(ab_low, cd_low, 0x31);
    d = _mm256_permute2f128_pd(ab_high, cd_high, 0x31);
}

// The iterations of the 4 × 4 case with the four rows' (or columns') sums side by side: held as columns, the rows'
// sums are lane-wise sums of the registers, and the other way round; each sum pairs its terms as the scalar loop
// does and each division is the same correctly rounded one, so the same results.
// The iterations for N matrices (16 apart) side by side, in registers: register c holds column c, lane r its row r,
// and a transpose turns columns into rows between the halves. Each matrix takes the operations it takes alone, so
// the same results for any N, and the chains of divisions of the N matrices overlap instead of each waiting out
// its own.
template <int N>
__attribute__((target("avx2"))) void sinkhorn4_iterations_side_avx2(double* e, int iterations) noexcept {
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d c[N][4];
    for (int n = 0; n < N; ++n) {
        for (int r = 0; r < 4; ++r) c[n][r] = _mm256_loadu_pd(e + 16 * n + 4 * r);
        transpose4(c[n][0], c[n][1], c[n][2], c[n][3]);
    }
    for (int it = 0; it < iterations; ++it) {
        for (int half = 0; half < 2; ++half) {
            for (int n = 0; n < N; ++n) {
                const __m256d inverse =
                    _mm256_div_pd(one, _mm256_add_pd(_mm256_add_pd(c[n][0], c[n][1]), _mm256_add_pd(c[n][2], c[n][3])));
                for (int r = 0; r < 4; ++r) c[n][r] = _mm256_mul_pd(c[n][r], inverse);
                transpose4(c[n][0], c[n][1], c[n][2], c[n][3]);
            }
        }
    }
    for (int n = 0; n < N; ++n) {
        transpose4(c[n][0], c[n][1], c[n][2], c[n][3]);
        for (int r = 0; r < 4; ++r) _mm256_storeu_pd(e + 16 * n + 4 * r, c[n][r]);
    }
}

// transpose4 of two matrices at once, one in each 256-bit half of the four registers: the unpacks work within
// 128-bit lanes as there, and each half's 128-bit pieces are joined by a two-source permute.
// The masked forms with every lane set: the plain ones start from an undefined register, which g++ 12 takes for an
// uninitialised read at low optimisation.
constexpr __mmask8 kAllEight = 0xFF;

__attribute__((target("avx512f"))) inline void transpose4_pairs(__m512d& a, __m512d& b, __m512d& c,
                                                                __m512d& d) noexcept {
    const __m512d ab_low = _mm512_maskz_unpacklo_pd(kAllEight, a, b);
    const __m512d ab_high = _mm512_maskz_unpackhi_pd(kAllEight, a, b);
    const __m512d cd_low = _mm512_maskz_unpacklo_pd(kAllEight, c, d);
    const __m512d cd_high = _mm512_maskz_unpackhi_pd(kAllEight, c, d);
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13),
                  second = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    a = _mm512_permutex2var_pd(ab_low, first, cd_low);
    b = _mm512_permutex2var_pd(ab_high, first, cd_high);
    c = _mm512_permutex2var_pd(ab_low, second, cd_low);
    d = _mm512_permutex2var_pd(ab_high, second, cd_high);
}

// sinkhorn4_iterations_side_avx2 of eight matrices (16 apart), two to a 512-bit register: each matrix's lanes take
// the same additions, divisions and products, so the same results, with eight chains of divisions overlapping
// instead of four.
__attribute__((target("avx512f"))) void sinkhorn4_iterations_eight_avx512(double* e, int iterations) noexcept {
    constexpr int kPairs = 4;
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d c[kPairs][4];
    for (int m = 0; m < kPairs; ++m) {
        for (int r = 0; r < 4; ++r) {
            c[m][r] = _mm512_maskz_insertf64x4(
                kAllEight,
                _mm512_maskz_insertf64x4(kAllEight, _mm512_setzero_pd(), _mm256_loadu_pd(e + 32 * m + 4 * r), 0),
                _mm256_loadu_pd(e + 32 * m + 16 + 4 * r), 1);
        }
        transpose4_pairs(c[m][0], c[m][1], c[m][2], c[m][3]);
    }
    for (int it = 0; it < iterations; ++it) {
        for (int half = 0; half < 2; ++half) {
            for (int m = 0; m < kPairs; ++m) {
                const __m512d inverse =
                    _mm512_div_pd(one, _mm512_add_pd(_mm512_add_pd(c[m][0], c[m][1]), _mm512_add_pd(c[m][2], c[m][3])));
                for (int r = 0; r < 4; ++r) c[m][r] = _mm512_mul_pd(c[m][r], inverse);
                transpose4_pairs(c[m][0], c[m][1], c[m][2], c[m][3]);
            }
        }
    }
    for (int m = 0; m < kPairs; ++m) {
        transpose4_pairs(c[m][0], c[m][1], c[m][2], c[m][3]);
        for (int r = 0; r < 4; ++r) {
            _mm256_storeu_pd(e + 32 * m + 4 * r, _mm512_maskz_extractf64x4_pd(0xF, c[m][r], 0));
            _mm256_storeu_pd(e + 32 * m + 16 + 4 * r, _mm512_maskz_extractf64x4_pd(0xF, c[m][r], 1));
        }
    }
}
#else
template <int N> void sinkhorn4_iterations_side_avx2(double*, int) noexcept {}
void sinkhorn4_iterations_eight_avx512(double*, int) noexcept {}
#endif

// Row r of the 4 × 4 matrix's exponentials, less the row's largest logit (in double).
void sinkhorn4_exponentials(const float* logits, double* e) noexcept {
    for (int r = 0; r < 4; ++r) {
        float m = logits[4 * r];
        for (int c = 1; c < 4; ++c) m = detail::nan_ignoring_max(m, logits[4 * r + c]);
        for (int c = 0; c < 4; ++c) e[4 * r + c] = std::exp(double{logits[4 * r + c]} - double{m});
    }
}

}  // namespace

void sinkhorn_normalize(const float* logits, float* out, int k, int iterations) noexcept {
    if (k <= 0) return;
    if (k == 4) {
        double e[16];
        sinkhorn4_exponentials(logits, e);
        static const bool avx2 = has_avx2();
        if (avx2) {
            sinkhorn4_iterations_side_avx2<1>(e, iterations);
            for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(e[i]);
            return;
        }
        for (int it = 0; it < iterations; ++it) {
            for (int r = 0; r < 4; ++r) {
                const double inverse = 1.0 / ((e[4 * r] + e[4 * r + 1]) + (e[4 * r + 2] + e[4 * r + 3]));
                for (int c = 0; c < 4; ++c) e[4 * r + c] *= inverse;
            }
            for (int c = 0; c < 4; ++c) {
                const double inverse = 1.0 / ((e[c] + e[4 + c]) + (e[8 + c] + e[12 + c]));
                for (int r = 0; r < 4; ++r) e[4 * r + c] *= inverse;
            }
        }
        for (int i = 0; i < 16; ++i) out[i] = static_cast<float>(e[i]);
        return;
    }
    float l[64];
    std::copy(logits, logits + k * k, l);
    auto normalise = [&](int count, auto at) {
        for (int line = 0; line < k; ++line) {
            float m = -1.0e30f;
            for (int i = 0; i < count; ++i) m = detail::nan_ignoring_max(m, l[at(line, i)]);
            float sum = 0.0f;
            for (int i = 0; i < count; ++i) sum += std::exp(l[at(line, i)] - m);
            const float lse = m + std::log(sum);
            for (int i = 0; i < count; ++i) l[at(line, i)] -= lse;
        }
    };
    for (int it = 0; it < iterations; ++it) {
        normalise(k, [k](int row, int i) { return row * k + i; });
        normalise(k, [k](int column, int i) { return i * k + column; });
    }
    for (int i = 0; i < k * k; ++i) out[i] = std::exp(l[i]);
}

void sinkhorn_normalize_many(const float* logits, float* out, int count, int k, int iterations) noexcept {
    static const bool avx2 = has_avx2();
    if (k != 4 || !avx2) {
        for (int i = 0; i < count; ++i) sinkhorn_normalize(logits + i * k * k, out + i * k * k, k, iterations);
        return;
    }
    static const bool wide = has_avx512();
    constexpr int kEight = 8;
    int first = 0;
    if (wide) {
        double eight[16 * kEight];
        for (; first + kEight <= count; first += kEight) {
            for (int i = 0; i < kEight; ++i) sinkhorn4_exponentials(logits + 16 * (first + i), eight + 16 * i);
            sinkhorn4_iterations_eight_avx512(eight, iterations);
            for (int i = 0; i < 16 * kEight; ++i) out[16 * first + i] = static_cast<float>(eight[i]);
        }
    }
    constexpr int kSide = 4;
    double e[16 * kSide];
    for (; first < count; first += kSide) {
        const int n = std::min(kSide, count - first);
        for (int i = 0; i < n; ++i) sinkhorn4_exponentials(logits + 16 * (first + i), e + 16 * i);
        switch (n) {
        case 1: sinkhorn4_iterations_side_avx2<1>(e, iterations); break;
        case 2: sinkhorn4_iterations_side_avx2<2>(e, iterations); break;
        case 3: sinkhorn4_iterations_side_avx2<3>(e, iterations); break;
        default: sinkhorn4_iterations_side_avx2<4>(e, iterations); break;
        }
        for (int i = 0; i < 16 * n; ++i) out[16 * first + i] = static_cast<float>(e[i]);
    }
}

}  // namespace tessary::engine
