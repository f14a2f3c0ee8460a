#pragma once

// The engine's benchmark programs end with TARSEL_BENCH_MAIN(<program>): Google Benchmark's main, its context
// header naming the kernel family that ran ("tarsel kernels: avx2"), so that every figure says which it measured.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench/bench_main.hpp"
#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {

#if defined(__x86_64__)
// Four 32-byte loads a step into four sums: on an AVX2 processor this reads memory 15-20% faster than the portable
// build's loop of 16-byte loads into one sum (single thread 16 -> 19 GB/s, four threads 47 -> 56 GB/s here), which
// made every yardstick slower than the machine's read.
__attribute__((target("avx2"))) inline uint64_t read_words_avx2(const uint8_t* bytes, uint64_t words) noexcept {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    uint64_t i = 0;
    for (; i + 16 <= words; i += 16) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 8 * (i + 4 * k)));
            sums[k] = _mm256_add_epi64(sums[k], v);
        }
    }
    const __m256i all = _mm256_add_epi64(_mm256_add_epi64(sums[0], sums[1]), _mm256_add_epi64(sums[2], sums[3]));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), all);
    uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < words; ++i) {
        uint64_t word;
        std::memcpy(&word, bytes + 8 * i, 8);
        sum += word;
    }
    return sum;
}
#endif

// The yardsticks' read: the sum of the bytes [bytes, bytes + n) taken as 64-bit words (and the last n mod 8 bytes
// one by one), as fast as this processor reads them, whatever kernel family runs: the memory's speed is the
// machine's.
inline uint64_t read_words(const uint8_t* bytes, uint64_t n) noexcept {
    const uint64_t words = n / 8;
    uint64_t sum = 0;
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        sum = read_words_avx2(bytes, words);
    } else
#endif
    {
        for (uint64_t i = 0; i < words; ++i) {
            uint64_t word;
            std::memcpy(&word, bytes + 8 * i, 8);
            sum += word;
        }
    }
    for (uint64_t i = 8 * words; i < n; ++i) sum += bytes[i];
    return sum;
}

inline int run_engine_benchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("tarsel kernels", kernel_family_name(kernel_family()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace tessary::engine

#define TARSEL_BENCH_MAIN(program) \
    TESSARY_BENCH_MAIN(program) { return tessary::engine::run_engine_benchmarks(argc, argv); }
