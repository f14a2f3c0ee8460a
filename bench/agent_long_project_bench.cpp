// The agent's length and pause operations on the generated 30,000-word project, through the agent library as
// the C interface runs it (a plan over the open session): fit_length at a few targets down to the floor,
// the whole sweep from 15,000 s down to 1,300 s in steps of 500 s over a project of 2,400 long pauses, and
// tighten_pauses(0.3) of every pause, its requests applied in turn. The counter "unreached"
// counts targets neither reached nor refused with a length that is then reached; "over" counts pauses still
// longer than 0.35 s after the parts. Long programs: cut_fillers() called 2,000 times in one program, and a
// program of 10,000 statements mixing calls that commit with calls that find nothing left to do.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_main.hpp"
#include "bench/long_project_session.hpp"
#include "editcore/agent/lib/steps.hpp"
#include "editcore/agent/view/project_view.hpp"

namespace {

using namespace tessary;
using namespace tessary::agent;
using bench::asked_length;

using Opened = bench::OpenedProject;

std::optional<Opened> open(const bench::ProjectShape& shape) { return bench::open_generated(shape); }

const Opened* talk() {
    static const std::optional<Opened> opened = open({});
    return opened ? &*opened : nullptr;
}

const Opened* long_pauses() {
    static const std::optional<Opened> opened = open({.shortest_pause_ms = 600});
    return opened ? &*opened : nullptr;
}

plan::PlanOutcome run_program(const Opened& opened, const std::string& program) {
    return lib::run_program(plan::Start(opened.snapshot, opened.session), {}, program, "bench");
}

// Whether fit_length(target) reaches it, or refuses naming a length that is then reached.
bool fits(const Opened& opened, double target) {
    const auto outcome = run_program(opened, "fit_length(" + std::to_string(target) + ")");
    if (outcome.ok) return true;
    const auto asked = outcome.errors.empty() ? std::nullopt : asked_length(outcome.errors.front());
    return asked && run_program(opened, "fit_length(" + std::to_string(*asked) + ")").ok;
}

void BM_AgentFitLength(benchmark::State& state) {
    const Opened* opened = talk();
    if (!opened) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    const double target = static_cast<double>(state.range(0));
    bool ok = false;
    for (auto _ : state) ok = run_program(*opened, "fit_length(" + std::to_string(target) + ")").ok;
    state.counters["ok"] = ok ? 1 : 0;
}

void BM_AgentFitLengthSweepOverLongPauses(benchmark::State& state) {
    const Opened* opened = long_pauses();
    if (!opened) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    std::size_t unreached = 0;
    for (auto _ : state) {
        unreached = 0;
        for (double target = 15'000; target >= 1'300; target -= 500)
            if (!fits(*opened, target)) ++unreached;
    }
    state.counters["unreached"] = static_cast<double>(unreached);
}

void BM_AgentLongTightenEveryPause(benchmark::State& state) {
    const Opened* start = talk();
    if (!start) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    std::size_t over = 0;
    std::size_t parts = 0;
    for (auto _ : state) {
        Opened opened = *start;
        const auto outcome = run_program(opened, "tighten_pauses(0.3)");
        parts = outcome.requests.size() + (outcome.request ? 1 : 0);
        for (const auto& request : outcome.request ? std::vector{*outcome.request} : outcome.requests) {
            auto applied = opened.session.apply(request);
            if (!applied) break;
            opened.snapshot = std::move(*applied);
        }
        over = 0;
        for (const auto word : opened.snapshot.render_plan.words())
            if (word->kind == timeline::AtomKind::pause &&
                view::seconds_of(word.timeline.end) - view::seconds_of(word.timeline.start) > 0.35)
                ++over;
    }
    state.counters["parts"] = static_cast<double>(parts);
    state.counters["over"] = static_cast<double>(over);
}

void BM_AgentRepeatedCutFillers(benchmark::State& state) {
    const Opened* opened = talk();
    if (!opened) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    std::string program;
    for (std::int64_t i = 0; i < state.range(0); ++i) program += "cut_fillers()\n";
    bool ok = false;
    for (auto _ : state) ok = run_program(*opened, program).ok;
    state.counters["ok"] = ok ? 1 : 0;
}

// Statements of four kinds in turn: cut_fillers(), a restore with nothing to restore, a cut of one of 50
// sentences (so at most 50 cuts are committed) and keep_only("all").
std::string mixed_program(std::int64_t statements) {
    std::string program;
    for (std::int64_t i = 0; i < statements; ++i) {
        const std::string sentence = "\"s" + std::to_string(1 + i % 50) + "\"";
        switch (i % 4) {
        case 0: program += "cut_fillers()\n"; break;
        case 1: program += "restore(\"s" + std::to_string(1000 + i % 997) + "\")\n"; break;
        case 2: program += "cut(" + sentence + ")\n"; break;
        default: program += "keep_only(\"all\")\n"; break;
        }
    }
    return program;
}

// Statements that each commit: a cut of one sentence, then the same sentence restored, over the first 500
// sentences in turn (cut("s1"), restore("s1"), cut("s2"), ...).
std::string committing_program(std::int64_t statements) {
    std::string program;
    for (std::int64_t i = 0; i < statements; ++i) {
        const std::string sentence = "\"s" + std::to_string(1 + (i / 2) % 500) + "\"";
        program += (i % 2 == 0 ? "cut(" : "restore(") + sentence + ")\n";
    }
    return program;
}

void BM_AgentCommittingProgram(benchmark::State& state) {
    const Opened* opened = talk();
    if (!opened) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    const std::string program = committing_program(state.range(0));
    bool ok = false;
    std::size_t requests = 0;
    for (auto _ : state) {
        const auto outcome = run_program(*opened, program);
        ok = outcome.ok;
        if (!ok) state.SkipWithError(outcome.errors.empty() ? "refused" : outcome.errors.front().c_str());
        requests = outcome.requests.size() + (outcome.request ? 1 : 0);
    }
    state.counters["ok"] = ok ? 1 : 0;
    state.counters["requests"] = static_cast<double>(requests);
}

void BM_AgentLongProgram(benchmark::State& state) {
    const Opened* opened = talk();
    if (!opened) {
        state.SkipWithError("the generated project was refused");
        return;
    }
    const std::string program = mixed_program(state.range(0));
    bool ok = false;
    std::size_t steps = 0;
    for (auto _ : state) {
        const auto outcome = run_program(*opened, program);
        ok = outcome.ok;
        steps = outcome.steps.size();
    }
    state.counters["ok"] = ok ? 1 : 0;
    state.counters["steps"] = static_cast<double>(steps);
}

}  // namespace

BENCHMARK(BM_AgentRepeatedCutFillers)->Arg(1)->Arg(200)->Arg(2'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AgentLongProgram)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AgentCommittingProgram)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AgentFitLength)
    ->Arg(10'000)
    ->Arg(6'000)
    ->Arg(4'000)
    ->Arg(1'300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_AgentFitLengthSweepOverLongPauses)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_AgentLongTightenEveryPause)->Unit(benchmark::kSecond)->Iterations(1);
TESSARY_BENCHMARK_MAIN();
