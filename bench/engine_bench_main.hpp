#pragma once

// The engine's benchmark programs end with TARSEL_BENCH_MAIN(<program>): Google Benchmark's main, its context
// header naming the kernel family that ran ("tarsel kernels: avx2"), so that every figure says which it measured.

#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {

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
