// The agent's project view of a long project: building it from the snapshot, building it again after a cut
// from the view before, writing its text, and parsing that text back, as the "view" and "edit" methods and
// the agent's operations do.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_main.hpp"
#include "bench/core_project.hpp"
#include "editcore/agent/parse/reader.hpp"
#include "editcore/agent/view/render.hpp"
#include "editcore/core/edit/apply_commands.hpp"

namespace {

struct Snapshot {
    tessary::timeline::Project project;
    tessary::compile::RenderPlan plan;
};

// The generated project of the benchmark's shape and its plan, or an error on the state.
bool read_view_snapshot(benchmark::State& state, Snapshot& snapshot) {
    return tessary::bench::load_project(state, snapshot.project) &&
           tessary::bench::compile_plan(state, snapshot.project, snapshot.plan);
}

void BM_ViewBuild(benchmark::State& state) {
    Snapshot snapshot;
    if (!read_view_snapshot(state, snapshot)) return;
    for (auto _ : state) benchmark::DoNotOptimize(tessary::agent::view::build(snapshot.project, snapshot.plan));
}

// The view after a one-word cut in the middle clip, made from the view before it, as an agent's plan makes
// its view after each commit; each iteration goes there and back (two views).
void BM_ViewBuildAfterCut(benchmark::State& state) {
    Snapshot before;
    if (!read_view_snapshot(state, before)) return;
    const auto& middle = before.project.main[before.project.main.size() / 2];
    const tessary::edit::Command cut{tessary::edit::Command::CutWords{middle.occurrence_id, {"a5"}}};
    auto edited = tessary::edit::apply_commands(before.project, std::vector<tessary::edit::Command>{cut});
    if (!edited) {
        state.SkipWithError(("the cut was refused: " + edited.error().message).c_str());
        return;
    }
    Snapshot after{std::move(*edited), {}};
    if (!tessary::bench::compile_plan(state, after.project, after.plan)) return;
    auto view = tessary::agent::view::build(before.project, before.plan);
    for (auto _ : state) {
        view = tessary::agent::view::build(after.project, after.plan, before.project, std::move(view));
        view = tessary::agent::view::build(before.project, before.plan, after.project, std::move(view));
        benchmark::DoNotOptimize(view.clips.data());
    }
}

void BM_ViewBuildAndRender(benchmark::State& state) {
    Snapshot snapshot;
    if (!read_view_snapshot(state, snapshot)) return;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto text = tessary::agent::view::render(tessary::agent::view::build(snapshot.project, snapshot.plan));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ParseViewText(benchmark::State& state) {
    Snapshot snapshot;
    if (!read_view_snapshot(state, snapshot)) return;
    const auto text = tessary::agent::view::render(tessary::agent::view::build(snapshot.project, snapshot.plan));
    for (auto _ : state) {
        auto values = tessary::agent::parse::parse_program(text);
        if (!values) {
            state.SkipWithError(tessary::agent::parse::describe(values.error()).c_str());
            return;
        }
        benchmark::DoNotOptimize(values->size());
    }
}

}  // namespace

BENCHMARK(BM_ViewBuild)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewBuildAfterCut)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewBuildAndRender)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseViewText)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
