// The editor window's controller on a long project (30,000 words): opening it through the controller to the
// first installed snapshot, against ProjectStore::open of the same folder in the same run (goal at most 1.2x),
// with the longest stall of the main thread meanwhile (goal at most 50 ms); and ten edits queued back to back
// through the edit chain against the same ten applied through the store alone (goal at most 1.1x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <expected>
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

// Waits for what the last step left running on other threads (a preview preparation, snapshots freed off the
// main thread, a closed store's worker) to end, so it does not share the machine with the next timed open: the
// process stays under a tenth of a core for 100 ms in a row (at most ten seconds).
void settle() {
    // The main thread's own polling does not count.
    const auto cpu = [] {
        const auto read = [](clockid_t clock) {
            timespec spent{};
            clock_gettime(clock, &spent);
            return static_cast<double>(spent.tv_sec) * 1e3 + static_cast<double>(spent.tv_nsec) / 1e6;
        };
        return read(CLOCK_PROCESS_CPUTIME_ID) - read(CLOCK_THREAD_CPUTIME_ID);
    };
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const double before = cpu();
        const auto start = Clock::now();
        const auto until = start + std::chrono::milliseconds(100);
        (void)pump_until([&] { return Clock::now() >= until; });
        if (cpu() - before < 0.1 * milliseconds(Clock::now() - start)) return;
    }
}

// The controller's open to its first installed snapshot, in milliseconds; the longest stall of the main thread
// meanwhile goes into `stall`. The editor is closed afterwards, outside the time.
std::expected<double, std::string> open_through_controller(const fs::path& folder, double& stall) {
    app::EditorController editor;
    bool failed = false;
    const auto start = Clock::now();
    editor.openProject(folder, [&](std::optional<project::StoreError> error) { failed = error.has_value(); });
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
    const fs::path folder = generated_folder("open");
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
