// The dot-product kernels on AVX-VNNI (256-bit vpdpbusd without AVX-512). This file alone is compiled with those
// instructions enabled; nothing here runs unless the processor reports them.
#define TESSARY_DPBUSD(acc, u, s) _mm256_dpbusd_avx_epi32(acc, u, s)
#define TESSARY_FAST_NAMESPACE avx_vnni_kernels
#include "engine/kernels/fast_kernels_body.inc"

namespace tessary::engine::detail {
const FastKernels& fast_kernels_avx_vnni() noexcept { return avx_vnni_kernels::kTable; }
}  // namespace tessary::engine::detail
