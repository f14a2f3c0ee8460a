// Tighten Pauses on a long project (30,000 words, a pause after every twelfth): from the menu action to the last
// of its requests installed in the window, against the same requests applied through the project store alone in
// the same run (goal at most 1.1x), with the longest stall of the main thread meanwhile (goal at most 50 ms).
//
// A first pass in a process pays for growing the process's memory that later passes reuse, so one untimed pass
// of each kind warms the process; then the rounds alternate a pass through the window and one through the store
// alone, each on a fresh copy of the project and once the process's other threads went quiet. Every pass is
// reported with the process's page faults, so a difference between the two shows where it comes from.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include <QApplication>

#include "TessaryApp/editor/edit_request.hpp"
#include "TessaryApp/editor/tighten_pauses.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;

using bench::generated_folder;
using bench::milliseconds;
using bench::pump_until;

// What the whole process used so far.
struct Usage {
    double cpu_ms = 0;
    double faults = 0;

    static Usage now() {
        rusage usage{};
        (void)getrusage(RUSAGE_SELF, &usage);
        const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
        return {ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_minflt + usage.ru_majflt)};
    }
};

struct Pass {
    double wall_ms = 0;
    double cpu_ms = 0;
    double faults = 0;
    double stall_ms = 0;
    std::string failure;  // empty when the pass made every request
};

// Times `body` (which returns its failure, empty for none) with the process's usage meanwhile.
template <class Body> Pass timed(Body&& body) {
    Pass pass;
    const Usage before = Usage::now();
    const auto start = Clock::now();
    pass.failure = body(pass);
    pass.wall_ms = milliseconds(Clock::now() - start);
    const Usage after = Usage::now();
    pass.cpu_ms = after.cpu_ms - before.cpu_ms;
    pass.faults = after.faults - before.faults;
    return pass;
}

// The menu action on a freshly opened window, to the last of its requests installed.
Pass window_pass(const std::string& text) {
    const fs::path folder = generated_folder("tighten", text);
    auto editor = std::make_unique<app::EditorWindow>();
    editor->panes().projects->openProject(folder, [](std::optional<project::StoreError>) {});
    pump_until([&] { return editor->snapshot() != nullptr; });
    const std::uint64_t opened = editor->snapshot()->project.revision;
    const std::size_t expected = tessary::editor::grouped_batches(tessary::editor::tighten_pauses::pauseEdgeCommands(
                                                                      editor->snapshot()->plan(), std::nullopt),
                                                                  "tighten-", true)
                                     .batches.size();
    bench::settle();
    Pass pass = timed([&](Pass& running) -> std::string {
        const auto start = Clock::now();
        // The action itself runs on the main thread (planning every pause, building and queueing the requests).
        editor->panes().edits->tightenPauses();
        running.stall_ms = milliseconds(Clock::now() - start);
        running.stall_ms =
            std::max(running.stall_ms, pump_until([&] { return editor->session().edits().tail()->isDone(); }));
        return {};
    });
    // The generated project names media that does not exist, so the window shows a missing-files notice from the
    // start; only the edits' own failures and a short count of requests mean Tighten Pauses failed.
    if (editor->session().edits().editFailures() > 0 || editor->snapshot()->project.revision - opened != expected)
        pass.failure = "Tighten Pauses failed in the window";
    bool closed = false;
    editor->close([&] { closed = true; });
    pump_until([&] { return closed; });
    editor.reset();
    fs::remove_all(folder);
    return pass;
}

// The same requests through the store alone: planned and grouped alike, applied one after the other.
Pass store_pass(const std::string& text) {
    const fs::path folder = generated_folder("tighten-alone", text);
    Pass pass;
    if (auto store = project::ProjectStore::open(folder, false); !store) {
        pass.failure = store.error().log_line();
    } else {
        bench::settle();
        pass = timed([&](Pass&) -> std::string {
            const tessary::editor::GroupedBatches grouped = tessary::editor::grouped_batches(
                tessary::editor::tighten_pauses::pauseEdgeCommands(store->snapshot().plan(), std::nullopt), "tighten-",
                true);
            for (const tessary::editor::CommandList& batch : grouped.batches) {
                auto request = tessary::editor::encodeCommandBatch(batch, store->snapshot().project, grouped.undoGroup,
                                                                   "Tighten Pauses");
                auto applied = request ? store->apply(*request) : std::unexpected(request.error());
                if (!applied) return applied.error().log_line();
            }
            return {};
        });
    }
    fs::remove_all(folder);
    return pass;
}

void BM_TightenPausesThroughController(benchmark::State& state) {
    const std::string text = bench::generate_project_json({.words = 30'000});
    for (Pass (*warm)(const std::string&) : {store_pass, window_pass}) {
        if (const Pass warmed = warm(text); !warmed.failure.empty()) {
            state.SkipWithError(warmed.failure.c_str());
            return;
        }
    }
    Pass window_total;
    Pass alone_total;
    int round = 0;
    for (auto _ : state) {
        ++round;
        state.PauseTiming();
        const Pass window = window_pass(text);
        const Pass alone = window.failure.empty() ? store_pass(text) : Pass{};
        if (!window.failure.empty() || !alone.failure.empty()) {
            state.SkipWithError((window.failure.empty() ? alone.failure : window.failure).c_str());
            break;
        }
        std::string name = std::to_string(round);
        name.insert(name.begin(), 'r');
        name += '_';
        state.counters[name + "window_ms"] = window.wall_ms;
        state.counters[name + "alone_ms"] = alone.wall_ms;
        state.counters[name + "window_faults"] = window.faults;
        state.counters[name + "alone_faults"] = alone.faults;
        window_total.wall_ms += window.wall_ms;
        window_total.cpu_ms += window.cpu_ms;
        window_total.stall_ms = std::max(window_total.stall_ms, window.stall_ms);
        alone_total.wall_ms += alone.wall_ms;
        alone_total.cpu_ms += alone.cpu_ms;
        state.ResumeTiming();
        state.SetIterationTime(window.wall_ms / 1000);
    }
    const double rounds = std::max(1, round);
    state.counters["store_alone_ms"] = alone_total.wall_ms / rounds;
    state.counters["x_store_alone"] = alone_total.wall_ms > 0 ? window_total.wall_ms / alone_total.wall_ms : 0;
    // The window's CPU time counts the main thread's installs beside the store's work.
    state.counters["cpu_x_store_alone"] = alone_total.cpu_ms > 0 ? window_total.cpu_ms / alone_total.cpu_ms : 0;
    state.counters["longest_stall_ms"] = window_total.stall_ms;
}
BENCHMARK(BM_TightenPausesThroughController)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

TESSARY_BENCH_MAIN(bench_tighten_pauses) { return tessary::bench::run_window_benchmarks(argc, argv); }
