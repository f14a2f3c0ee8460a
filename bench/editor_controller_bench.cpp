// The editor window's controller on a long project (30,000 words): opening it through the controller to the
// first installed snapshot, against ProjectStore::open of the same folder in the same run (goal at most 1.2x),
// with the longest stall of the main thread meanwhile (goal at most 50 ms); and ten edits queued back to back
// through the edit chain against the same ten applied through the store alone (goal at most 1.1x), after one
// untimed round of each, the two taking turns going first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include <QApplication>

#include "TessaryApp/window/editor_window.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;

using bench::milliseconds;
using bench::pump_until;
using bench::settle;

fs::path long_project_folder(const std::string& name) {
    return bench::generated_folder(name, bench::generate_project_json({.words = 30'000}));
}

void close(app::EditorWindow& editor) {
    bool closed = false;
    editor.close([&] { closed = true; });
    pump_until([&] { return closed; });
}

model::CommandDictionary rename(const std::string& title) {
    return {{"type", platform::JsonValue("rename")}, {"title", platform::JsonValue(title)}};
}

// The controller's open to its first installed snapshot, in milliseconds; the longest stall of the main thread
// meanwhile goes into `stall`. The editor is closed afterwards, outside the time.
std::expected<double, std::string> open_through_controller(const fs::path& folder, double& stall) {
    app::EditorWindow editor;
    bool failed = false;
    const auto start = Clock::now();
    editor.panes().projects->openProject(folder,
                                         [&](std::optional<project::StoreError> error) { failed = error.has_value(); });
    stall = std::max(stall, pump_until([&] { return editor.snapshot() != nullptr || failed; }));
    const double opened = milliseconds(Clock::now() - start);
    close(editor);
    if (failed) return std::unexpected("the controller could not open the project");
    return opened;
}

// ProjectStore::open of the same folder on the main thread, in milliseconds; the store is freed outside the time.
std::expected<double, std::string> open_store_alone(const fs::path& folder) {
    const auto start = Clock::now();
    auto store = project::ProjectStore::open(folder, false);
    const double opened = milliseconds(Clock::now() - start);
    if (!store) return std::unexpected(store.error().log_line());
    return opened;
}

void BM_OpenThroughController(benchmark::State& state) {
    const fs::path folder = long_project_folder("open");
    double controller = 0;
    double store_alone = 0;
    double stall = 0;
    // One open of each before the timed ones: the process's first open pays for loading the edit core, fonts and
    // allocator growth, which neither side should carry alone. It is reported on its own (first_*).
    double first_stall = 0;
    const auto first = open_through_controller(folder, first_stall);
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    settle();
    const auto first_alone = open_store_alone(folder);
    bool store_first = false;
    for (auto _ : state) {
        // The two take turns going first, each after the other's leftovers ended: neither gains from always
        // finding the process warm or the machine quiet.
        std::expected<double, std::string> alone;
        std::expected<double, std::string> opened;
        if (store_first) {
            settle();
            alone = open_store_alone(folder);
        }
        settle();
        opened = open_through_controller(folder, stall);
        if (!store_first) {
            settle();
            alone = open_store_alone(folder);
        }
        store_first = !store_first;
        if (!opened || !alone) {
            state.SkipWithError((opened ? alone : opened).error().c_str());
            break;
        }
        controller += *opened;
        store_alone += *alone;
        state.SetIterationTime(*opened / 1000);
    }
    const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["controller_open_ms"] = controller / iterations;
    state.counters["store_open_ms"] = store_alone / iterations;
    state.counters["x_store_open"] = store_alone > 0 ? controller / store_alone : 0;
    state.counters["longest_stall_ms"] = stall;
    state.counters["first_open_ms"] = *first;
    state.counters["first_store_open_ms"] = first_alone.value_or(0);
    state.counters["first_stall_ms"] = first_stall;
    fs::remove_all(folder);
}
BENCHMARK(BM_OpenThroughController)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_TenEditsThroughChain(benchmark::State& state) {
    const fs::path folder = long_project_folder("chain");
    const fs::path alone_folder = long_project_folder("alone");
    app::EditorWindow editor;
    editor.panes().projects->openProject(folder, [](std::optional<project::StoreError>) {});
    pump_until([&] { return editor.snapshot() != nullptr; });
    auto store = project::ProjectStore::open(alone_folder, false);
    if (!store) {
        state.SkipWithError(store.error().log_line().c_str());
        return;
    }
    const auto title = [](int round, int edit) { return "Take " + std::to_string(round) + "." + std::to_string(edit); };
    double stall = 0;
    // Ten renames queued back to back through the window's chain, to the last one installed.
    const auto through_chain = [&](int round) -> std::expected<double, std::string> {
        settle();
        int applied = 0;
        const auto start = Clock::now();
        for (int edit = 0; edit < 10; ++edit)
            editor.submitEdit({rename(title(round, edit))}, std::nullopt, std::nullopt,
                              [&](bool ok) { applied += ok ? 1 : 0; });
        stall = std::max(stall, pump_until([&] { return editor.session().edits().tail()->isDone(); }));
        const double queued = milliseconds(Clock::now() - start);
        if (applied != 10) return std::unexpected("an edit of the chain failed");
        return queued;
    };
    // The same ten through the store alone, on the main thread.
    const auto through_store = [&](int round) -> std::expected<double, std::string> {
        settle();
        const auto start = Clock::now();
        for (int edit = 0; edit < 10; ++edit) {
            auto applied = store->apply({rename(title(round, edit))},
                                        "alone-" + std::to_string(round) + "-" + std::to_string(edit));
            if (!applied) return std::unexpected(applied.error().log_line());
        }
        return milliseconds(Clock::now() - start);
    };
    // One untimed round of each warms the process; then the two take turns going first.
    using Round = std::function<std::expected<double, std::string>(int)>;
    for (const Round& warm : {Round(through_chain), Round(through_store)}) {
        if (auto warmed = warm(0); !warmed) {
            state.SkipWithError(warmed.error().c_str());
            return;
        }
    }
    double chain = 0;
    double alone = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        state.PauseTiming();
        std::expected<double, std::string> queued;
        std::expected<double, std::string> direct;
        if (round % 2 == 1) {
            queued = through_chain(round);
            direct = through_store(round);
        } else {
            direct = through_store(round);
            queued = through_chain(round);
        }
        state.ResumeTiming();
        if (!queued || !direct) {
            state.SkipWithError((queued ? direct : queued).error().c_str());
            break;
        }
        std::string name = std::to_string(round);
        name.insert(name.begin(), 'r');
        state.counters[name + "_chain_ms"] = *queued;
        state.counters[name + "_alone_ms"] = *direct;
        chain += *queued;
        alone += *direct;
        state.SetIterationTime(*queued / 1000);
    }
    state.counters["store_alone_ms"] = alone / std::max(1, round);
    state.counters["x_store_alone"] = alone > 0 ? chain / alone : 0;
    state.counters["longest_stall_ms"] = stall;
    close(editor);
    fs::remove_all(folder);
    fs::remove_all(alone_folder);
}
BENCHMARK(BM_TenEditsThroughChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

TESSARY_BENCH_MAIN(bench_editor_controller) { return tessary::bench::run_window_benchmarks(argc, argv); }
