// Reading and validating a project document: through the C interface, as opening a project does, and the
// two stages on their own so a change in either shows where it came from.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/core/codec/project_document.hpp"
#include "editcore/core/validate/validate_project.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

// Argument 0 is the word count and argument 1 the clip count, so each registration that uses this
// must pass both, in that order.
std::string document_for(const benchmark::State& state) {
    return tessary::bench::generate_project_json(
        {.words = static_cast<std::size_t>(state.range(0)), .clips = static_cast<std::size_t>(state.range(1))});
}

// Called after the loop, when the iteration count is final. Bytes are totals over all iterations;
// the rate flag makes the library divide the document count by the elapsed time.
void report_documents(benchmark::State& state, const std::string& document) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document.size()));
    state.counters["documents"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["document_bytes"] = static_cast<double>(document.size());
}

// Freeing the session is inside the timed loop, so the figure covers a session's whole life, not
// only its opening. A refused document gives null, which ends the run with an error instead of a
// time.
void BM_SessionNewFromDocument(benchmark::State& state) {
    const std::string document = document_for(state);
    for (auto _ : state) {
        TessarySession* session = tessary_session_new(document.c_str());
        if (session == nullptr) {
            state.SkipWithError("the generated document was refused");
            break;
        }
        tessary_session_free(session);
    }
    report_documents(state, document);
}

// Takes the text to a project value without a session or the separate validation call. Each result
// is destroyed at the end of its iteration, so that cost is timed as well.
void BM_ReadProjectDocument(benchmark::State& state) {
    const std::string document = document_for(state);
    for (auto _ : state) {
        auto project = tessary::codec::read_project_document(document);
        if (!project) {
            state.SkipWithError(project.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(project);
    }
    report_documents(state, document);
}

// The document is read once before the loop, and every iteration validates that same const
// project. The byte rate still refers to the size of the text, which keeps it comparable with the
// reading benchmark.
void BM_ValidateProject(benchmark::State& state) {
    const std::string document = document_for(state);
    const auto project = tessary::codec::read_project_document(document);
    if (!project) {
        state.SkipWithError(project.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto valid = tessary::validate::validate_project(*project);
        if (!valid) {
            state.SkipWithError(valid.error().message.c_str());
            break;
        }
    }
    report_documents(state, document);
}

}  // namespace

// The benchmark shape (30,000 words over 200 clips) and a tenth of it.
BENCHMARK(BM_SessionNewFromDocument)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);
// Same shape as the larger session run, so the stage times can be set beside the time of the whole
// call.
BENCHMARK(BM_ReadProjectDocument)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateProject)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
