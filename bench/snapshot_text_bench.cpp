// Writing the snapshot text of a long project (project and render plan, as every edit answers), against
// simdjson parsing the same text: the writer should run near memory speed (goal: at most 1.5x the parse).
// BM_SnapshotTextVsParse times both on the same snapshot in one run and reports the ratio.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <chrono>
#include <string>

#include "bench/bench_main.hpp"
#include "bench/core_project.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/session/snapshot.hpp"
#include "editcore/core/session/snapshot_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

bool load_snapshot(benchmark::State& state, tessary::edit::Snapshot& snapshot) {
    return tessary::bench::load_project(state, snapshot.project) &&
           tessary::bench::compile_plan(state, snapshot.project, snapshot.render_plan);
}

void BM_WriteSnapshotText(benchmark::State& state) {
    tessary::edit::Snapshot snapshot;
    if (!load_snapshot(state, snapshot)) return;
    std::string text;
    for (auto _ : state) {
        text.clear();
        tessary::edit::append_snapshot_json(text, snapshot);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["snapshot_bytes"] = static_cast<double>(text.size());
}

void BM_SimdjsonParseSnapshot(benchmark::State& state) {
    tessary::edit::Snapshot snapshot;
    if (!load_snapshot(state, snapshot)) return;
    std::string text;
    tessary::edit::append_snapshot_json(text, snapshot);
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    (void)parser.parse(padded);  // sizes the parser's buffers before timing; errors show in the loop
    for (auto _ : state) {
        auto document = parser.parse(padded);
        if (document.error()) {
            state.SkipWithError(simdjson::error_message(document.error()));
            break;
        }
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Both in one loop, so the ratio compares the same machine state.
void BM_SnapshotTextVsParse(benchmark::State& state) {
    tessary::edit::Snapshot snapshot;
    if (!load_snapshot(state, snapshot)) return;
    std::string text;
    tessary::edit::append_snapshot_json(text, snapshot);
    if (text != tessary::json::print(tessary::edit::snapshot_to_value(snapshot))) {
        state.SkipWithError("the snapshot text differs from the printed snapshot value");
        return;
    }
    const simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    if (parser.parse(padded).error()) {  // also sizes the parser's buffers before timing
        state.SkipWithError("simdjson refused the snapshot text");
        return;
    }
    Clock::duration writing{};
    Clock::duration parsing{};
    for (auto _ : state) {
        const auto start = Clock::now();
        text.clear();
        tessary::edit::append_snapshot_json(text, snapshot);
        benchmark::DoNotOptimize(text);
        const auto written = Clock::now();
        auto document = parser.parse(padded);
        benchmark::DoNotOptimize(document);
        writing += written - start;
        parsing += Clock::now() - written;
    }
    const auto seconds = [&](Clock::duration d) {
        return std::chrono::duration<double>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["write_ms"] = seconds(writing) * 1e3;
    state.counters["parse_ms"] = seconds(parsing) * 1e3;
    state.counters["write_over_parse"] = seconds(writing) / seconds(parsing);
}

}  // namespace

BENCHMARK(BM_WriteSnapshotText)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonParseSnapshot)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotTextVsParse)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
