// The editor window's controller on a long project (30,000 words): opening it through the controller to the
// first installed snapshot, against ProjectStore::open of the same folder in the same run (goal at most 1.2x),
// with the longest stall of the main thread meanwhile (goal at most 50 ms); and ten edits queued back to back
// through the edit chain against the same ten applied through the store alone (goal at most 1.1x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QApplication>

#include "TessaryApp/editor_controller.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;

using bench::milliseconds;
using bench::pump_until;

fs::path generated_folder(const std::string& name) {
    return bench::generated_folder(name, bench::generate_project_json({.words = 30'000}));
}

void close(app::EditorController& editor) {
    bool closed = false;
    editor.close([&] { closed = true; });
    pump_until([&] { return closed; });
}

model::CommandDictionary rename(const std::string& title) {
    return {{"type", platform::JsonValue("rename")}, {"title", platform::JsonValue(title)}};
}

void BM_OpenThroughController(benchmark::State& state) {
    const fs::path folder = generated_folder("open");
    double controller = 0;
    double store_alone = 0;
    double stall = 0;
    for (auto _ : state) {
        app::EditorController editor;
        bool failed = false;
        const auto start = Clock::now();
        editor.openProject(folder, [&](std::optional<project::StoreError> error) { failed = error.has_value(); });
        stall = std::max(stall, pump_until([&] { return editor.snapshot() != nullptr || failed; }));
        const double opened = milliseconds(Clock::now() - start);
        if (failed) {
            state.SkipWithError("the controller could not open the project");
            break;
        }
        state.PauseTiming();
        close(editor);
        const auto alone = Clock::now();
        auto store = project::ProjectStore::open(folder, false);
        store_alone += milliseconds(Clock::now() - alone);
        state.ResumeTiming();
        controller += opened;
        state.SetIterationTime(opened / 1000);
        if (!store) {
            state.SkipWithError(store.error().log_line().c_str());
            break;
        }
    }
    state.counters["store_open_ms"] = store_alone / static_cast<double>(state.iterations());
    state.counters["x_store_open"] = store_alone > 0 ? controller / store_alone : 0;
    state.counters["longest_stall_ms"] = stall;
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenThroughController)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_TenEditsThroughChain(benchmark::State& state) {
    const fs::path folder = generated_folder("chain");
    const fs::path alone_folder = generated_folder("alone");
    app::EditorController editor;
    editor.openProject(folder, [](std::optional<project::StoreError>) {});
    pump_until([&] { return editor.snapshot() != nullptr; });
    auto store = project::ProjectStore::open(alone_folder, false);
    if (!store) {
        state.SkipWithError(store.error().log_line().c_str());
        return;
    }
    double chain = 0;
    double alone = 0;
    double stall = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        int applied = 0;
        const auto start = Clock::now();
        for (int edit = 0; edit < 10; ++edit)
            editor.submitEdit({rename("Take " + std::to_string(round) + "." + std::to_string(edit))}, std::nullopt,
                              std::nullopt, [&](bool ok) { applied += ok ? 1 : 0; });
        stall = std::max(stall, pump_until([&] { return editor.edits().tail()->isDone(); }));
        const double queued = milliseconds(Clock::now() - start);
        state.PauseTiming();
        const auto direct = Clock::now();
        for (int edit = 0; edit < 10; ++edit)
            (void)store->apply({rename("Take " + std::to_string(round) + "." + std::to_string(edit))},
                               "alone-" + std::to_string(round) + "-" + std::to_string(edit));
        alone += milliseconds(Clock::now() - direct);
        state.ResumeTiming();
        chain += queued;
        state.SetIterationTime(queued / 1000);
        if (applied != 10) {
            state.SkipWithError("an edit of the chain failed");
            break;
        }
    }
    state.counters["store_alone_ms"] = alone / static_cast<double>(state.iterations());
    state.counters["x_store_alone"] = alone > 0 ? chain / alone : 0;
    state.counters["longest_stall_ms"] = stall;
    close(editor);
    fs::remove_all(folder);
    fs::remove_all(alone_folder);
}
BENCHMARK(BM_TenEditsThroughChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tessary::bench::run_window_benchmarks(argc, argv); }
