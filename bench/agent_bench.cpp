// Agent requests on the 30,000-word project through the C interface, as the application and outside agents
// send them: the "view" method (the project-view text), and an "ops" program of 20 sentence cuts, each
// planned on the scratch session after the one before (the answer carries the edit request).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "editcore/ffi/tessary_ffi.h"

namespace {

constexpr tessary::bench::ProjectShape kAgentShape{.words = 30'000, .clips = 200};

// One session over the generated project for the whole program: agent requests only read it.
TessarySession* session() {
    static TessarySession* const handle =
        tessary_session_new(tessary::bench::generate_project_json(kAgentShape).c_str());
    return handle;
}

// The answer of one request, its size, or the error on the state when the answer is not a success.
bool ask(benchmark::State& state, const std::string& request, std::size_t& bytes) {
    char* answer = tessary_agent(session(), request.c_str());
    if (answer == nullptr) {
        state.SkipWithError("tessary_agent answered NULL");
        return false;
    }
    const std::string_view text(answer);
    bytes = text.size();
    const bool ok = text.starts_with(R"({"ok":true,"value":)") && !text.contains(R"("ok":false)");
    if (!ok) state.SkipWithError(("the request failed: " + std::string(text.substr(0, 400))).c_str());
    tessary_buffer_free(answer);
    return ok;
}

void ask_each(benchmark::State& state, const std::string& request) {
    if (session() == nullptr) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state)
        if (!ask(state, request, bytes)) return;
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_AgentView(benchmark::State& state) { ask_each(state, R"({"method":"view"})"); }

// cut("s1"), cut("s101"), … cut("s1901"): twenty sentences spread over the video.
void BM_AgentOpsTwentyCuts(benchmark::State& state) {
    std::string program;
    for (int i = 0; i < 20; ++i) program += R"(cut(\"s)" + std::to_string(1 + 100 * i) + R"(\")\n)";
    ask_each(state, R"({"method":"ops","source":")" + program + R"("})");
}

}  // namespace

// A warm-up first: an agent talks to a running application, whose heap has long grown to the project's size;
// the first call of a fresh process would add that growth (up to a second here) to the program's cost.
BENCHMARK(BM_AgentView)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1);
BENCHMARK(BM_AgentOpsTwentyCuts)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2)->MinTime(3);
TESSARY_BENCHMARK_MAIN();
