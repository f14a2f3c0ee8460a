// Compiling the render plan of a large project, as every edit and snapshot does, and writing it as JSON.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_main.hpp"
#include "bench/core_project.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/value.hpp"

namespace {

using tessary::timeline::Project;

// The plan of the generated project, or an error on the state.
bool load_plan(benchmark::State& state, tessary::compile::RenderPlan& plan) {
    Project project;
    return tessary::bench::load_project(state, project) && tessary::bench::compile_plan(state, project, plan);
}

void BM_Compile(benchmark::State& state) {
    Project project;
    if (!tessary::bench::load_project(state, project)) return;
    std::size_t words = 0;
    for (auto _ : state) {
        auto plan = tessary::compile::compile(project);
        if (!plan) {
            state.SkipWithError(("the generated project does not compile: " + plan.error().message).c_str());
            break;
        }
        words = plan->words().size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["words"] = static_cast<double>(words);
}

// The value tree, printed: the general snapshot path.
void BM_WritePlanJson(benchmark::State& state) {
    tessary::compile::RenderPlan plan;
    if (!load_plan(state, plan)) return;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = tessary::json::print(tessary::compile::render_plan_to_value(plan));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["plan_bytes"] = static_cast<double>(bytes);
}

// The same text written straight from the plan.
void BM_AppendPlanJson(benchmark::State& state) {
    tessary::compile::RenderPlan plan;
    if (!load_plan(state, plan)) return;
    std::string text;
    for (auto _ : state) {
        text.clear();
        tessary::compile::append_render_plan_json(text, plan);
        benchmark::DoNotOptimize(text);
    }
    state.counters["plan_bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_Compile)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePlanJson)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendPlanJson)->Args({30'000, 200})->Unit(benchmark::kMillisecond);

TESSARY_BENCHMARK_MAIN();
