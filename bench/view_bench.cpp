// The agent's project view of a long project: building it from the snapshot, writing its text, and
// parsing that text back, as the "view" and "edit" methods do.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/core_project.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/view/render.hpp"

namespace {

struct Snapshot {
    tessary::timeline::Project project;
    tessary::compile::RenderPlan plan;
};

// The generated project of the benchmark's shape and its plan, or an error on the state.
bool load(benchmark::State& state, Snapshot& snapshot) {
    return tessary::bench::load_project(state, snapshot.project) &&
           tessary::bench::compile_plan(state, snapshot.project, snapshot.plan);
}

void BM_ViewBuild(benchmark::State& state) {
    Snapshot snapshot;
    if (!load(state, snapshot)) return;
    for (auto _ : state) benchmark::DoNotOptimize(tessary::view::build(snapshot.project, snapshot.plan));
}

void BM_ViewBuildAndRender(benchmark::State& state) {
    Snapshot snapshot;
    if (!load(state, snapshot)) return;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = tessary::view::render(tessary::view::build(snapshot.project, snapshot.plan));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ParseViewText(benchmark::State& state) {
    Snapshot snapshot;
    if (!load(state, snapshot)) return;
    const auto text = tessary::view::render(tessary::view::build(snapshot.project, snapshot.plan));
    for (auto _ : state) {
        auto values = tessary::parse::parse_program(text);
        if (!values) {
            state.SkipWithError(tessary::parse::describe(values.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(values->size());
    }
}

}  // namespace

BENCHMARK(BM_ViewBuild)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewBuildAndRender)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseViewText)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
