#pragma once

#include <vector>

namespace tessary::engine {

// Which family of integer kernels runs: the portable one (16-bit widening multiply-adds) or one built on the
// 8-bit dot-product instruction. Both give identical integer sums.
enum class KernelPath { portable, avx_vnni, avx512_vnni };

// The path this processor supports, asked once (cpuid and the operating system's saved register state); never
// chosen at build time.
[[nodiscard]] KernelPath detected_kernel_path() noexcept;

// The path the kernels take: the detected one unless a test forced the portable one.
[[nodiscard]] KernelPath kernel_path() noexcept;
[[nodiscard]] inline bool fast_kernels() noexcept { return kernel_path() != KernelPath::portable; }

// Every path this processor can run, the portable one first.
[[nodiscard]] std::vector<KernelPath> supported_kernel_paths();

// Test-only: makes every kernel in the process take the portable path (true) or the detected one again (false).
void force_portable_kernels_for_testing(bool portable) noexcept;
// Test-only: makes every kernel take `path` if the processor supports it (false, nothing changed, if not); undone
// by force_portable_kernels_for_testing(false).
bool force_kernel_path_for_testing(KernelPath path) noexcept;

// Whether the processor converts half-precision floats in hardware.
[[nodiscard]] bool has_f16c() noexcept;

// Whether the processor (and the operating system's saved register state) allows fused multiply-add and AVX2
// instructions. Kernels with a build for these pick it at their first call, through a function-local constant:
// never by a resolver the loader runs (a `target_clones` ifunc) or a static initialiser, which run before a
// sanitizer's runtime is ready and crash instrumented builds at load.
[[nodiscard]] bool has_fma() noexcept;
[[nodiscard]] bool has_avx2() noexcept;
// Whether 512-bit float instructions (AVX-512 F with the operating system saving their registers) and fused
// multiply-add are there.
[[nodiscard]] bool has_avx512() noexcept;
// And with it the byte and word instructions (masked byte stores among them).
[[nodiscard]] bool has_avx512bw() noexcept;
// And the doubleword and quadword instructions (a clamp in one range instruction among them).
[[nodiscard]] bool has_avx512dq() noexcept;

}  // namespace tessary::engine
