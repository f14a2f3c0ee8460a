#pragma once

#include <benchmark/benchmark.h>

// A benchmark file ends with its program's main: TESSARY_BENCHMARK_MAIN(); for Google Benchmark's own, or
// TESSARY_BENCH_MAIN(<program>) { ... } for one that prepares the process first. scripts/bench builds each program
// on its own and runs it. The test build (TESSARY_BENCH_SHARED) compiles the benchmarks only so that they keep
// building, several programs' files to one program (parsing the headers they share is nearly all of their
// compile): there a file's main is a function named after its program, which nothing calls.
#ifdef TESSARY_BENCH_SHARED
#define TESSARY_BENCHMARK_MAIN() static_assert(true)
#define TESSARY_BENCH_MAIN(program) int program##_main(int argc, char** argv)
#else
#define TESSARY_BENCHMARK_MAIN() BENCHMARK_MAIN()
#define TESSARY_BENCH_MAIN(program) int main(int argc, char** argv)
#endif
