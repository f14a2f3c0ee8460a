#pragma once

#include <string>
#include <vector>

namespace tessary::engine {

// The kernel families, each allowed the instructions of the one before it and its own:
// - scalar: the portable reference, nothing past the x86-64 baseline (no fused multiply-add, no AVX);
// - avx2: AVX2, FMA and F16C;
// - avx512: and AVX-512 F (with BW, DQ and VL where the processor has them) for the float kernels;
// - vnni: and an 8-bit dot-product instruction (AVX-512 VNNI, or AVX-VNNI on processors without AVX-512).
// The integer sums of the products are exact in every family and each output is formed by the same float
// operations, so the products give the same bits in all of them; the float kernels (exponentials, norms) may round
// differently from one family to another, never with where an element sits in a row or how rows are split.
enum class KernelFamily { scalar, avx2, avx512, vnni };

// Every family, in order.
inline constexpr KernelFamily kKernelFamilies[] = {KernelFamily::scalar, KernelFamily::avx2, KernelFamily::avx512,
                                                   KernelFamily::vnni};

// "scalar", "avx2", "avx512" or "vnni": the values TARSEL_KERNELS takes.
[[nodiscard]] const char* kernel_family_name(KernelFamily family) noexcept;

// Whether this processor (and the operating system's saved register state) runs `family`; if not and `missing`
// is given, it is set to the instructions that are not there ("AVX-512 F").
[[nodiscard]] bool processor_runs(KernelFamily family, std::string* missing = nullptr);

// The family the kernels run, decided once per process at its first use: the highest this processor runs, or the
// one the environment variable TARSEL_KERNELS names. A family the processor cannot run is not forced: the highest
// family below it that it runs takes its place, and one line on the standard error says so; an unknown name is
// likewise reported and ignored. Never chosen at build time.
[[nodiscard]] KernelFamily kernel_family() noexcept;

// What TARSEL_KERNELS asked for, for a program or test to report: empty when unset; otherwise `granted` says
// whether kernel_family() is the family named, and `reason` why not.
struct KernelFamilyRequest {
    std::string value;
    bool granted = false;
    std::string reason;
};
[[nodiscard]] const KernelFamilyRequest& kernel_family_request();

// Which integer kernels the products take: the portable ones (16-bit widening multiply-adds), the AVX2 ones (byte
// shuffles for the code look-ups, 8-bit by 16-bit multiply-adds) or one built on the 8-bit dot-product
// instruction. All give identical integer sums.
enum class KernelPath { portable, avx2, avx_vnni, avx512_vnni };

// The path of kernel_family(): the AVX2 one for the avx2 and avx512 families, the dot-product one for vnni (the
// 512-bit one where the processor has it: its single-row products take sixteen rows per pass).
[[nodiscard]] KernelPath detected_kernel_path() noexcept;

// The path the kernels take: the detected one unless a test forced another.
[[nodiscard]] KernelPath kernel_path() noexcept;
[[nodiscard]] inline bool fast_kernels() noexcept { return kernel_path() != KernelPath::portable; }

// Every path kernel_family() allows on this processor, the portable one first.
[[nodiscard]] std::vector<KernelPath> supported_kernel_paths();

// Test-only: makes every kernel in the process take the portable path (true) or the detected one again (false).
void force_portable_kernels_for_testing(bool portable) noexcept;
// Test-only: makes every kernel take `path` if it is among supported_kernel_paths() (false, nothing changed, if
// not); undone by force_portable_kernels_for_testing(false).
bool force_kernel_path_for_testing(KernelPath path) noexcept;

// The instructions below, each as the processor has them and kernel_family() allows.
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
// Whether the processor has the write form of the prefetch hint (the line comes owned, as a store needs it). A
// hint changes no result, so no family caps it.
[[nodiscard]] bool has_prefetchw() noexcept;

}  // namespace tessary::engine
