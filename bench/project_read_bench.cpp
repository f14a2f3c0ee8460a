// Reading and validating a project document through the C interface, as opening a project does.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/generated_project.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

void BM_SessionNewFromDocument(benchmark::State& state) {
    const std::string text = tessary::bench::generate_project_json(
        {.words = static_cast<std::size_t>(state.range(0)), .clips = static_cast<std::size_t>(state.range(1))});
    for (auto _ : state) {
        TessarySession* session = tessary_session_new(text.c_str());
        if (session == nullptr) {
            state.SkipWithError("the generated document was refused");
            break;
        }
        tessary_session_free(session);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["document_bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_SessionNewFromDocument)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
