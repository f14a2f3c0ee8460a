#pragma once

#include <cstdint>

namespace tessary::engine {

// Asks for every cache line of [from, from + bytes), a hint ahead of reads (or, with kForStores, of stores; without a
// processor target that has the write form the compiler emits the read form). kLocality is __builtin_prefetch's: 3
// into the first-level cache, 2 into the second.
template <bool kForStores, int kLocality> inline void prefetch_lines(const void* from, int64_t bytes) noexcept {
    if (bytes <= 0) return;
    constexpr uintptr_t kLine = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) & ~(kLine - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(from) + uintptr_t(bytes) - 1;
    for (uintptr_t at = first; at <= last; at += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(at), kForStores ? 1 : 0, kLocality);
}

// Asks for every cache line of [from, from + bytes) to be written: the write form of the hint, so that each line
// comes owned and the stores into it wait on no other processor's copy (a store that waits holds up every store
// behind it). Only where has_prefetchw(), which the caller asks. An instruction, not the builtin: without a processor
// target the builtin has only the read form, and in a function with that target it was dropped once inlined.
inline void ask_to_write_lines(const void* from, int64_t bytes) noexcept {
#if defined(__x86_64__)
    if (bytes <= 0) return;
    constexpr uintptr_t kLine = 64;
    const uintptr_t first = reinterpret_cast<uintptr_t>(from) & ~(kLine - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(from) + uintptr_t(bytes) - 1;
    for (uintptr_t at = first; at <= last; at += kLine) asm volatile("prefetchw (%0)" : : "r"(at));
#else
    (void)from, (void)bytes;
#endif
}

}  // namespace tessary::engine
