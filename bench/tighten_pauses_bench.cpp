// Tighten Pauses on a long project (30,000 words, a pause after every twelfth): from the menu action to the last
// of its requests installed in the window, against the same requests applied through the project store alone in
// the same run (goal at most 1.1x), with the longest stall of the main thread meanwhile (goal at most 50 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <QApplication>

#include "TessaryApp/core/edit_request.hpp"
#include "TessaryApp/core/tighten_pauses.hpp"
#include "TessaryApp/editor_controller.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;

using bench::generated_folder;
using bench::milliseconds;
using bench::pump_until;

void BM_TightenPausesThroughController(benchmark::State& state) {
    const std::string text = bench::generate_project_json({.words = 30'000});
    double controller = 0;
    double alone = 0;
    double stall = 0;
    std::size_t requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = generated_folder("tighten", text);
        const fs::path aloneFolder = generated_folder("tighten-alone", text);
        auto editor = std::make_unique<app::EditorController>();
        editor->openProject(folder, [](std::optional<project::StoreError>) {});
        pump_until([&] { return editor->snapshot() != nullptr; });
        const std::uint64_t opened = editor->snapshot()->project.revision;
        const std::size_t expected =
            app::grouped_batches(app::tighten_pauses::pauseEdgeCommands(editor->snapshot()->renderPlan, std::nullopt),
                                 "tighten-", true)
                .batches.size();
        state.ResumeTiming();

        const auto start = Clock::now();
        // The action itself runs on the main thread (planning every pause, building and queueing the requests).
        editor->tightenPauses();
        stall = std::max(stall, milliseconds(Clock::now() - start));
        stall = std::max(stall, pump_until([&] { return editor->edits().tail()->isDone(); }));
        const double tightened = milliseconds(Clock::now() - start);

        state.PauseTiming();
        requests = editor->snapshot()->project.revision - opened;
        // The generated project names media that does not exist, so the window shows a missing-files notice
        // from the start; only the edits' own failures and a short count of requests mean Tighten Pauses failed.
        const bool failed = editor->edits().editFailures() > 0 || requests != expected;
        bool closed = false;
        editor->close([&] { closed = true; });
        pump_until([&] { return closed; });
        editor.reset();
        // The same requests through the store alone: planned and grouped alike, applied one after the other.
        auto store = project::ProjectStore::open(aloneFolder, false);
        if (!store || failed) {
            state.SkipWithError(failed ? "Tighten Pauses failed in the window" : store.error().log_line().c_str());
            break;
        }
        const auto direct = Clock::now();
        const auto scope = std::optional<std::set<std::string>>();
        const app::GroupedBatches grouped = app::grouped_batches(
            app::tighten_pauses::pauseEdgeCommands(store->snapshot().renderPlan, scope), "tighten-", true);
        for (const app::CommandList& batch : grouped.batches) {
            auto request =
                app::encodeCommandBatch(batch, store->snapshot().project, grouped.undoGroup, "Tighten Pauses");
            auto applied = request ? store->apply(*request) : std::unexpected(request.error());
            if (!applied) {
                state.SkipWithError(applied.error().log_line().c_str());
                break;
            }
        }
        alone += milliseconds(Clock::now() - direct);
        fs::remove_all(folder);
        fs::remove_all(aloneFolder);
        state.ResumeTiming();
        controller += tightened;
        state.SetIterationTime(tightened / 1000);
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["store_alone_ms"] = alone / static_cast<double>(state.iterations());
    state.counters["x_store_alone"] = alone > 0 ? controller / alone : 0;
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_TightenPausesThroughController)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return tessary::bench::run_window_benchmarks(argc, argv); }
