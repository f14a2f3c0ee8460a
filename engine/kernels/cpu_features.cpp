/*
 * Works out which instruction families the kernels may use and answers questions about them for
 * the rest of the engine. Processor bits are read once into a constant; a second constant, built
 * from it and the TARSEL_KERNELS variable, fixes the family for the process. The path functions
 * and most has_ functions combine the two, so naming a lower family also hides instructions the
 * processor does have. A separate atomic lets tests override the path alone: kernel_family() and
 * the has_ functions do not look at it.
 */
#include "engine/kernels/cpu_features.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tessary::engine {
namespace {

// What the processor reports, and the operating system saves, before any family caps it.
struct CpuFeatures {
    bool avx_vnni = false;
    bool avx512_vnni = false;
    bool f16c = false;
    bool fma = false;
    bool avx2 = false;
    bool avx512 = false;
    bool avx512bw = false;
    bool avx512dq = false;
    bool prefetchw = false;
};

#if defined(__x86_64__)
// XGETBV with ECX 0 reads XCR0, the mask of register states the operating system saves. The
// instruction faults unless the OSXSAVE bit of CPUID leaf 1 is set, so probe_cpu() tests that bit
// first.
uint64_t read_xcr0() {
    uint32_t eax = 0;
    uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (uint64_t{edx} << 32) | eax;
}
#endif

// Each early return leaves the flags not yet reached false, so an absent CPUID leaf or unsaved
// registers read as a missing feature. On other architectures every flag stays false, which leads
// to the scalar family.
CpuFeatures probe_cpu() {
    CpuFeatures features;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Read before the early returns because the prefetch hint needs no AVX register state.
    if (__get_cpuid(0x80000001, &a, &b, &c, &d)) features.prefetchw = (c & (1u << 8)) != 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return features;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    const bool fma = (c & (1u << 12)) != 0;
    const bool f16c = (c & (1u << 29)) != 0;
    if (!osxsave || !avx) return features;
    const uint64_t xcr0 = read_xcr0();
    // Bits 1 and 2 are the XMM and YMM states. The 0xE6 mask adds bits 5 to 7, the AVX-512 mask
    // registers and the two parts of the ZMM state. All bits of a mask must be set: XCR0 = 0x7
    // allows 256-bit code but not 512-bit code.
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
    // Subleaf 0 returns the highest valid subleaf in EAX, so subleaf 1 is asked for only when a7
    // is at least 1.
    if (a7 >= 1 && __get_cpuid_count(7, 1, &a71, &b71, &c71, &d71)) avxvnni = (a71 & (1u << 4)) != 0;
    features.avx512 = avx512f && zmm_saved && fma;
    features.avx512bw = features.avx512 && avx512bw;
    features.avx512dq = features.avx512 && avx512dq;
    features.avx_vnni = avxvnni;
    // FMA is not part of this flag; missing_for() asks for it through the avx2 family.
    features.avx512_vnni = avx512f && avx512bw && avx512vl && avx512vnni && zmm_saved;
#endif
    return features;
}

const CpuFeatures& cpu_features() {
    static const CpuFeatures features = probe_cpu();  // asked once; a constant, not an executor
    return features;
}

// The instructions `family` needs beyond the one below it that the processor lacks; empty if it runs it.
std::string missing_for(KernelFamily family) {
    const CpuFeatures& f = cpu_features();
    std::string missing;
    const auto need = [&missing](bool present, const char* name) {
        if (present) return;
        if (!missing.empty()) missing += ", ";
        missing += name;
    };
    switch (family) {
    case KernelFamily::scalar: break;
    case KernelFamily::vnni:
        // Builds on avx2 rather than avx512, so a processor with AVX-VNNI and no AVX-512 still
        // runs this family. With nothing beyond the baseline the list reads "AVX2, FMA, F16C,
        // AVX-512 VNNI or AVX-VNNI".
        missing = missing_for(KernelFamily::avx2);
        need(f.avx512_vnni || f.avx_vnni, "AVX-512 VNNI or AVX-VNNI");
        break;
    case KernelFamily::avx512:
        missing = missing_for(KernelFamily::avx2);
        need(f.avx512, "AVX-512 F");
        break;
    case KernelFamily::avx2:
        need(f.avx2, "AVX2");
        need(f.fma, "FMA");
        need(f.f16c, "F16C");
        break;
    }
    return missing;
}

struct FamilyChoice {
    KernelFamily family = KernelFamily::scalar;
    KernelFamilyRequest request;
};

// Runs inside the initialiser of the static in family_choice(), so nothing called from here may
// use kernel_family() or allowed(), which would re-enter that initialiser.
FamilyChoice choose_family() {
    FamilyChoice choice;
    KernelFamily highest = KernelFamily::scalar;
    for (const KernelFamily family : kKernelFamilies) {
        // The last match wins, and a gap does not end the search: with AVX-VNNI but no AVX-512,
        // avx512 is passed over and vnni is still chosen.
        if (missing_for(family).empty()) highest = family;
    }
    choice.family = highest;
    const char* value = std::getenv("TARSEL_KERNELS");
    if (value == nullptr) return choice;
    choice.request.value = value;
    const KernelFamily* named = nullptr;
    // Iterates by reference so that `named` points into kKernelFamilies and stays valid after the
    // loop. The match is exact, so "AVX2" in capitals is an unknown name.
    for (const KernelFamily& family : kKernelFamilies) {
        if (std::string_view(value) == kernel_family_name(family)) named = &family;
    }
    if (named == nullptr) {
        choice.request.reason = "not a kernel family (scalar, avx2, avx512, vnni)";
    } else if (const std::string missing = missing_for(*named); !missing.empty()) {
        choice.request.reason = "this processor lacks " + missing;
        // The highest family below the one named that the processor runs (scalar runs everywhere).
        for (const KernelFamily family : kKernelFamilies) {
            // Ascending order leaves the highest match. Naming avx512 on a processor with AVX-VNNI
            // only gives avx2, although vnni would have been the unforced choice.
            if (family < *named && missing_for(family).empty()) choice.family = family;
        }
    } else {
        choice.family = *named;
        choice.request.granted = true;
    }
    if (!choice.request.granted) {
        std::fprintf(stderr, "tarsel: TARSEL_KERNELS=%s: %s; running the %s kernels\n", value,
                     choice.request.reason.c_str(), kernel_family_name(choice.family));
    }
    return choice;
}

const FamilyChoice& family_choice() {
    static const FamilyChoice choice = choose_family();  // decided once, as the features are
    return choice;
}

// Relies on the enumerators being declared in ascending order. It is true of avx512 when the
// family is vnni, even without AVX-512, which is why has_avx512() and its relatives test the
// processor's flag as well.
bool allowed(KernelFamily family) { return family_choice().family >= family; }

constexpr int kNotForced = -1;
// Holds a KernelPath as an int; −1 matches no enumerator, as they count from 0. Relaxed ordering
// is enough because no other data is published through it.
std::atomic<int> g_forced_path{kNotForced};

}  // namespace

const char* kernel_family_name(KernelFamily family) noexcept {
    switch (family) {
    case KernelFamily::scalar: return "scalar";
    case KernelFamily::avx2: return "avx2";
    case KernelFamily::avx512: return "avx512";
    case KernelFamily::vnni: return "vnni";
    }
    return "scalar";
}

bool processor_runs(KernelFamily family, std::string* missing) {
    std::string lacking = missing_for(family);
    const bool runs = lacking.empty();
    // Also overwrites the caller's string when the family runs, leaving it empty. The move comes
    // after `runs` has been taken from the same string.
    if (missing != nullptr) *missing = std::move(lacking);
    return runs;
}

KernelFamily kernel_family() noexcept { return family_choice().family; }

const KernelFamilyRequest& kernel_family_request() { return family_choice().request; }

KernelPath detected_kernel_path() noexcept {
    switch (kernel_family()) {
    case KernelFamily::scalar: return KernelPath::portable;
    case KernelFamily::avx2:
    case KernelFamily::avx512: return KernelPath::avx2;
    case KernelFamily::vnni: return cpu_features().avx512_vnni ? KernelPath::avx512_vnni : KernelPath::avx_vnni;
    }
    return KernelPath::portable;
}

std::vector<KernelPath> supported_kernel_paths() {
    std::vector<KernelPath> paths{KernelPath::portable};
    if (allowed(KernelFamily::avx2)) paths.push_back(KernelPath::avx2);
    if (allowed(KernelFamily::vnni)) {
        if (cpu_features().avx_vnni) paths.push_back(KernelPath::avx_vnni);
        if (cpu_features().avx512_vnni) paths.push_back(KernelPath::avx512_vnni);
    }
    return paths;
}

KernelPath kernel_path() noexcept {
    // Loaded once, so the value compared with kNotForced is the value cast.
    const int forced = g_forced_path.load(std::memory_order_relaxed);
    if (forced != kNotForced) return static_cast<KernelPath>(forced);
    return detected_kernel_path();
}

void force_portable_kernels_for_testing(bool portable) noexcept {
    g_forced_path.store(portable ? static_cast<int>(KernelPath::portable) : kNotForced, std::memory_order_relaxed);
}

bool force_kernel_path_for_testing(KernelPath path) noexcept {
    bool supported = false;
    // The list is capped by the family: with TARSEL_KERNELS=avx2 granted it holds portable and
    // avx2, and forcing a dot-product path returns false.
    for (const KernelPath p : supported_kernel_paths()) supported = supported || p == path;
    if (supported) g_forced_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return supported;
}

bool has_f16c() noexcept { return allowed(KernelFamily::avx2) && cpu_features().f16c; }

bool has_fma() noexcept { return allowed(KernelFamily::avx2) && cpu_features().fma; }

bool has_avx2() noexcept { return allowed(KernelFamily::avx2) && cpu_features().avx2; }

bool has_avx512() noexcept { return allowed(KernelFamily::avx512) && cpu_features().avx512; }

bool has_avx512bw() noexcept { return allowed(KernelFamily::avx512) && cpu_features().avx512bw; }

bool has_avx512dq() noexcept { return allowed(KernelFamily::avx512) && cpu_features().avx512dq; }

bool has_prefetchw() noexcept { return cpu_features().prefetchw; }

}  // namespace tessary::engine
