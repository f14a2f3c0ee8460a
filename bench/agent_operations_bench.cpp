// The agent's longer operations and describing methods on the 30,000-word project through the C interface:
// "outline", "facts", tighten_pauses of every pause (of a project within one request) and fit_length to 80%
// of the length. Each answer is a plan or a description; the session is only read. The counter "ok" is 1
// when the plan succeeded (a plan that needs more edits than one request holds answers ok false by design).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

constexpr tessary::bench::ProjectShape kOperationsShape{.words = 30'000, .clips = 200};

// One session for the whole program, its snapshot taken once before any timing (the first request of a
// session compiles its plan).
TessarySession* opened_session() {
    static TessarySession* const handle = [] {
        TessarySession* opened = tessary_session_new(tessary::bench::generate_project_json(kOperationsShape).c_str());
        if (opened) tessary_buffer_free(tessary_snapshot(opened));
        return opened;
    }();
    return handle;
}

// The length of the generated video in seconds, read from its facts.
double video_seconds() {
    char* answer = tessary_agent(opened_session(), R"({"method":"facts"})");
    const std::string text = answer ? answer : "";
    tessary_buffer_free(answer);
    const auto at = text.find("\"duration\":");
    return at == std::string::npos ? 0 : std::stod(text.substr(at + 11));
}

void run_operation(benchmark::State& state, const std::string& request, TessarySession* on = opened_session()) {
    if (on == nullptr) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    std::size_t bytes = 0;
    bool plan_ok = false;
    std::string errors;
    for (auto _ : state) {
        char* answer = tessary_agent(on, request.c_str());
        if (answer == nullptr) {
            state.SkipWithError("tessary_agent answered NULL");
            return;
        }
        const std::string_view text(answer);
        bytes = text.size();
        if (!text.starts_with(R"({"ok":true,"value":)")) {
            state.SkipWithError(("the request failed: " + std::string(text.substr(0, 400))).c_str());
            tessary_buffer_free(answer);
            return;
        }
        plan_ok = !text.contains(R"("ok":false)");
        if (const auto at = text.find(R"("errors":[)"); !plan_ok && at != std::string_view::npos)
            errors = std::string(text.substr(at, 160));
        tessary_buffer_free(answer);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["ok"] = plan_ok ? 1 : 0;
    if (!plan_ok) state.SetLabel(errors);  // why the plan failed, when it did
}

void BM_AgentOutline(benchmark::State& state) { run_operation(state, R"({"method":"outline"})"); }
void BM_AgentFacts(benchmark::State& state) { run_operation(state, R"({"method":"facts"})"); }
// One request holds the edits of 64 pauses: a project of 30,000 words in 40 clips with one pause each is
// tightened whole (the 2,400 pauses of the other project are more than one request holds, and are refused
// with the requests that do it in parts; bench_agent_long_project times those).
TessarySession* few_pauses_session() {
    static TessarySession* const handle = [] {
        TessarySession* opened = tessary_session_new(
            tessary::bench::generate_project_json({.words = 30'000, .clips = 40, .words_per_pause = 500}).c_str());
        if (opened) tessary_buffer_free(tessary_snapshot(opened));
        return opened;
    }();
    return handle;
}
void BM_AgentTightenEveryPause(benchmark::State& state) {
    run_operation(state, R"json({"method":"ops","source":"tighten_pauses(0.4)"})json", few_pauses_session());
}
void BM_AgentFitLengthTo80Percent(benchmark::State& state) {
    const double target = video_seconds() * 0.8;
    run_operation(state,
                  R"json({"method":"ops","source":"fit_length()json" + std::to_string(target) + R"json()"})json");
}

}  // namespace

BENCHMARK(BM_AgentOutline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentFacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentTightenEveryPause)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentFitLengthTo80Percent)->Unit(benchmark::kMillisecond)->Iterations(3);
TESSARY_BENCHMARK_MAIN();
