// The dot-product kernels on AVX512-VNNI with VL (the same 256-bit vpdpbusd in its EVEX form, and the 512-bit one
// for the single-row products). This file alone is compiled with those instructions enabled; nothing here runs
// unless the processor reports them.
#define TESSARY_DPBUSD(acc, u, s) _mm256_dpbusd_epi32(acc, u, s)
#define TESSARY_DPBUSD512(acc, u, s) _mm512_dpbusd_epi32(acc, u, s)
#define TESSARY_FAST_WIDE 1
#define TESSARY_FAST_NAMESPACE avx512_vnni_kernels
#include "engine/kernels/fast_kernels_body.inc"

namespace tessary::engine::detail {
const FastKernels& fast_kernels_avx512_vnni() noexcept { return avx512_vnni_kernels::kTable; }
}  // namespace tessary::engine::detail
