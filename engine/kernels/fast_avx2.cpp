// The integer kernels on AVX2 alone (no 8-bit dot-product instruction): the dot-product family's code, each
// 8-bit dot product of four unsigned by four signed bytes made from 16-bit multiply-adds. This file alone is
// compiled with AVX2, FMA and F16C enabled; nothing here runs unless the processor reports them.
#include <immintrin.h>

namespace tessary::engine::detail::avx2_kernels {
namespace {

// acc + Σ of each four products u·s (u unsigned, s signed), exactly as the dot-product instruction: the unsigned
// bytes split into their low seven bits and their top bit, so that no pair of products saturates the 16-bit
// multiply-add (|127·s0 + 127·s1| ≤ 32512, 128·(s0 + s1) within −32768 .. 32512).
__attribute__((always_inline)) inline __m256i dpbusd_avx2(__m256i acc, __m256i u, __m256i s) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i low = _mm256_and_si256(u, _mm256_set1_epi8(0x7F));
    const __m256i top = _mm256_and_si256(u, _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i a = _mm256_madd_epi16(_mm256_maddubs_epi16(low, s), ones);
    const __m256i b = _mm256_madd_epi16(_mm256_maddubs_epi16(top, s), ones);
    return _mm256_add_epi32(acc, _mm256_add_epi32(a, b));
}

}  // namespace
}  // namespace tessary::engine::detail::avx2_kernels

#define TESSARY_DPBUSD(acc, u, s) dpbusd_avx2(acc, u, s)
#define TESSARY_FAST_NAMESPACE avx2_kernels
#include "engine/kernels/fast_kernels_body.inc"

namespace tessary::engine::detail {
const FastKernels& fast_kernels_avx2() noexcept { return avx2_kernels::kTable; }
}  // namespace tessary::engine::detail
