#pragma once

// What every fuzz program of a reader of untrusted bytes checks beyond "no crash": the reader's peak memory
// during one call stays within a fixed multiple of its input, and a refusal carries a sentence. The sanitizer's
// allocation hooks count every live byte (C and C++ allocations alike), so a reader that sizes a buffer from a
// length field it has not checked is caught even when the allocation succeeds.

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessary::fuzz {
namespace detail {

// Signed: a block allocated before the hooks were installed may be freed while they count.
inline std::atomic<std::int64_t> g_live_bytes{0};
inline std::atomic<std::int64_t> g_peak_bytes{0};

inline void count_allocation(const volatile void*, std::size_t size) {
    const std::int64_t live =
        g_live_bytes.fetch_add(std::int64_t(size), std::memory_order_relaxed) + std::int64_t(size);
    std::int64_t peak = g_peak_bytes.load(std::memory_order_relaxed);
    while (live > peak && !g_peak_bytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {}
}

inline void count_release(const volatile void* pointer) {
    if (pointer == nullptr) return;
    const auto size = __sanitizer_get_allocated_size(const_cast<const void*>(pointer));
    g_live_bytes.fetch_sub(std::int64_t(size), std::memory_order_relaxed);
}

inline const bool g_hooks_installed = [] {
    if (__sanitizer_install_malloc_and_free_hooks(count_allocation, count_release) == 0) {
        std::fputs("fuzz: the allocation hooks could not be installed\n", stderr);
        std::abort();
    }
    return true;
}();

}  // namespace detail

// Stops the run (libFuzzer keeps the input) when the condition does not hold, naming what failed.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// A refusal must say what went wrong in a sentence a person can read.
inline void require_sentence(std::string_view message, const char* reader) {
    if (!message.empty()) return;
    std::fprintf(stderr, "fuzz: %s refused without a sentence\n", reader);
    std::abort();
}

// Measures the peak of live bytes from its construction; `check` stops the run when the reader took more than
// `per_input_byte` times its input plus `fixed` bytes.
class AllocationBudget {
public:
    AllocationBudget(std::size_t input_bytes, std::int64_t per_input_byte, std::int64_t fixed)
        : m_limit(std::int64_t(input_bytes) * per_input_byte + fixed),
          m_start(detail::g_live_bytes.load(std::memory_order_relaxed)) {
        (void)detail::g_hooks_installed;  // installed before main; named so the linker keeps it
        detail::g_peak_bytes.store(m_start, std::memory_order_relaxed);
    }

    void check() const {
        const std::int64_t used = detail::g_peak_bytes.load(std::memory_order_relaxed) - m_start;
        if (used <= m_limit) return;
        std::fprintf(stderr, "fuzz: the reader held %lld bytes at its peak, over its budget of %lld\n",
                     static_cast<long long>(used), static_cast<long long>(m_limit));
        std::abort();
    }

private:
    std::int64_t m_limit;
    std::int64_t m_start;
};

}  // namespace tessary::fuzz
