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

}  // namespace tessary::engine
