// Compiling the render plan of a large project, as every edit and snapshot does, and writing it as JSON.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/core_project.hpp"
#include "editcore/core/compile/compile.hpp"
#include "editcore/core/compile/plan_json.hpp"
#include "editcore/core/json/value.hpp"
#include "editcore/core/time/media_time.hpp"

namespace {

using tessary::time::MediaTime;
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

// Exact time sums as a compile and an edit's checks make them, over the plan's word times (the generated
// project's times are milliseconds, reduced: timescales that divide 1000): a word's length, the running total of
// the lengths, and a source time moved to its place on the timeline. items_per_second counts sums.
void BM_TimeSums(benchmark::State& state) {
    tessary::compile::RenderPlan plan;
    if (!load_plan(state, plan)) return;
    std::vector<std::array<MediaTime, 3>> times;  // source start, source end, the word's shift to the timeline
    for (const auto& word : plan.words()) {
        auto shift = MediaTime::sub(word.timeline.start, word->source.start);
        if (!shift) {
            state.SkipWithError(shift.error().message.c_str());
            return;
        }
        times.push_back({word->source.start, word->source.end, *shift});
    }
    for (auto _ : state) {
        MediaTime total;
        for (const auto& [start, end, shift] : times) {
            auto length = MediaTime::sub(end, start);
            auto sum = length ? MediaTime::add(total, *length) : length;
            auto moved = MediaTime::add(start, shift);
            if (!sum || !moved) {
                state.SkipWithError("a word's times do not add up");
                return;
            }
            total = *sum;
            benchmark::DoNotOptimize(moved);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(times.size()) *
                            3);
}

}  // namespace

BENCHMARK(BM_Compile)->Args({30'000, 200})->Args({3'000, 20})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePlanJson)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendPlanJson)->Args({30'000, 200})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimeSums)->Args({30'000, 200})->Unit(benchmark::kMicrosecond);

TESSARY_BENCHMARK_MAIN();
