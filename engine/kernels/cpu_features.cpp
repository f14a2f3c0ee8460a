#include "engine/kernels/cpu_features.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tessary::engine {
namespace {

struct CpuFeatures {
    KernelPath path = KernelPath::portable;
    bool avx_vnni = false;
    bool avx512_vnni = false;
    bool f16c = false;
    bool fma = false;
    bool avx2 = false;
    bool avx512 = false;
    bool avx512bw = false;
    bool avx512dq = false;
};

#if defined(__x86_64__)
uint64_t read_xcr0() {
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}
#endif

CpuFeatures probe_cpu() {
    CpuFeatures features;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    const bool fma = (c & (1u << 12)) != 0;
    const bool f16c = (c & (1u << 29)) != 0;
    if (!osxsave || !avx) return features;
    const uint64_t xcr0 = read_xcr0();
    const bool ymm_saved = (xcr0 & 0x6) == 0x6;
    const bool zmm_saved = (xcr0 & 0xE6) == 0xE6;
    if (!ymm_saved) return features;
    features.f16c = f16c;
    features.fma = fma;
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    if (!__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7)) return features;
    const bool avx2 = (b7 & (1u << 5)) != 0;
    features.avx2 = avx2;
    const bool avx512f = (b7 & (1u << 16)) != 0;
    const bool avx512bw = (b7 & (1u << 30)) != 0;
    const bool avx512dq = (b7 & (1u << 17)) != 0;
    const bool avx512vl = (b7 & (1u << 31)) != 0;
    const bool avx512vnni = (c7 & (1u << 11)) != 0;
    unsigned a71 = 0, b71 = 0, c71 = 0, d71 = 0;
    bool avxvnni = false;
    if (a7 >= 1 && __get_cpuid_count(7, 1, &a71, &b71, &c71, &d71)) avxvnni = (a71 & (1u << 4)) != 0;
    features.avx512 = avx512f && zmm_saved && fma;
    features.avx512bw = features.avx512 && avx512bw;
    features.avx512dq = features.avx512 && avx512dq;
    if (!avx2 || !fma || !f16c) return features;
    features.avx_vnni = avxvnni;
    features.avx512_vnni = avx512f && avx512bw && avx512vl && avx512vnni && zmm_saved;
    // The 512-bit family where the processor has it: its single-row products take sixteen rows per pass.
    if (features.avx512_vnni) {
        features.path = KernelPath::avx512_vnni;
    } else if (avxvnni) {
        features.path = KernelPath::avx_vnni;
    }
#endif
    return features;
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = probe_cpu();  // asked once; a constant, not an executor
    return features;
}

constexpr int kNotForced = -1;
std::atomic<int> g_forced_path{kNotForced};

}  // namespace

KernelPath detected_kernel_path() noexcept { return cpu_features().path; }

std::vector<KernelPath> supported_kernel_paths() {
    std::vector<KernelPath> paths{KernelPath::portable};
    if (cpu_features().avx_vnni) paths.push_back(KernelPath::avx_vnni);
    if (cpu_features().avx512_vnni) paths.push_back(KernelPath::avx512_vnni);
    return paths;
}

KernelPath kernel_path() noexcept {
    const int forced = g_forced_path.load(std::memory_order_relaxed);
    if (forced != kNotForced) return static_cast<KernelPath>(forced);
    return detected_kernel_path();
}

void force_portable_kernels_for_testing(bool portable) noexcept {
    g_forced_path.store(portable ? static_cast<int>(KernelPath::portable) : kNotForced, std::memory_order_relaxed);
}

bool force_kernel_path_for_testing(KernelPath path) noexcept {
    const bool supported = path == KernelPath::portable || (path == KernelPath::avx_vnni && cpu_features().avx_vnni) ||
                           (path == KernelPath::avx512_vnni && cpu_features().avx512_vnni);
    if (supported) g_forced_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return supported;
}

bool has_f16c() noexcept { return cpu_features().f16c; }

bool has_fma() noexcept { return cpu_features().fma; }

bool has_avx2() noexcept { return cpu_features().avx2; }

bool has_avx512() noexcept { return cpu_features().avx512; }

bool has_avx512bw() noexcept { return cpu_features().avx512bw; }

bool has_avx512dq() noexcept { return cpu_features().avx512dq; }

}  // namespace tessary::engine
