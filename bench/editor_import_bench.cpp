// 128 files dropped on the editor window, from the drop to the snapshot that shows them, against the import
// coordinator importing the same files alone into a fresh project (the ratio), with the longest stall of the
// main thread meanwhile (goal at most 50 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>

#include "TessaryApp/editor/incoming_media.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryApp/window/models/import_entry.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "bench/bench_main.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;
using bench::milliseconds;
using bench::pump_until;

// Fills the speech service that the coordinator takes by reference. Recognition fails at once and
// no model is ever ready, so no recognition work enters the yardstick's time.
class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const fs::path&, const std::string&, std::uint64_t,
                                           bool, const std::function<void(Stage)>&, std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_unavailable", "No speech here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

// 128 short clips made once by ffmpeg, in the working folder.
struct Clips {
    // The process id keeps two runs started in the same directory from sharing, or deleting, each
    // other's clips.
    fs::path folder = fs::current_path() / ("tessary-editor-import-bench-" + std::to_string(::getpid()));
    std::vector<fs::path> files;

    Clips() {
        fs::create_directories(folder);
        const fs::path first = folder / "clip-0.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi "
            "-i sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
            first.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
        files.push_back(first);
        // The loop starts at 1 because clip-0 is already listed: 1 + 127 copies make 128 files.
        // They have different names but identical bytes, so ffmpeg runs just once.
        for (int i = 1; i < 128; ++i) {
            files.push_back(folder / ("clip-" + std::to_string(i) + ".mp4"));
            fs::copy_file(first, files.back());
        }
    }
    ~Clips() {
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the program.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

Clips& clips() {
    // Built on the first call and shared by later ones; the destructor removes the folder when the
    // program exits.
    static Clips shared;
    return shared;
}

void BM_Drop128OnTheWindow(benchmark::State& state) {
    Clips& c = clips();
    tessary::editor::IncomingMedia incoming;
    for (const fs::path& file : c.files) incoming.items.push_back(file.string());
    double window = 0;
    double alone = 0;
    double stall = 0;
    int round = 0;
    for (auto _ : state) {
        // Each round gets its own project folder, so no import meets the files of an earlier one.
        // The round number also names the coordinator's folder below, and is raised there.
        const fs::path project = c.folder / ("window-" + std::to_string(round));
        app::EditorWindow editor;
        bool created = false;
        editor.panes().projects->createProject(project, [&](auto) { created = true; });
        pump_until([&] { return created; });
        // The callback ignores its argument and only says that creation has ended; the snapshot
        // tells whether there is a project.
        if (!editor.snapshot()) {
            state.SkipWithError("the project could not be made");
            break;
        }
        const auto start = Clock::now();
        editor.receive(incoming, app::IncomingPlacement{app::IncomingPlacement::AtEnd{}});
        // Two ways out: the main track holds as many items as there are files, or the status line
        // reports a failure. Without the second, a failed import would leave the size short of 128
        // and the wait without its end.
        stall = std::max(stall, pump_until([&] {
                             return editor.snapshot()->project.main.size() == c.files.size() ||
                                    editor.panes().statusLine->failure();
                         }));
        // The clock is read before the failure check, so the figure covers just the drop and its
        // wait.
        const double dropped = milliseconds(Clock::now() - start);
        if (editor.panes().statusLine->failure()) {
            state.SkipWithError(editor.panes().statusLine->failure()->first.message.c_str());
            break;
        }
        // The reported time is set by hand below; pausing keeps the closing and the yardstick out
        // of the library's own timers too.
        state.PauseTiming();
        bool closed = false;
        editor.close([&] { closed = true; });
        pump_until([&] { return closed; });

        // The same files through the coordinator alone.
        NoSpeech speech;
        const fs::path other = c.folder / ("alone-" + std::to_string(round++));
        auto store = project::ProjectStoreActor::open(other, true, "Bench", fs::path(TESSARY_CORE_LIBRARY_PATH));
        if (!store) std::abort();
        auto coordinator = std::make_unique<project::ImportCoordinator>(**store, speech, nullptr, nullptr);
        // Opening the store and building the coordinator come before this clock starts, just as
        // the window's project was made before its drop.
        const auto aloneStart = Clock::now();
        auto result = coordinator->importFilesWithResult(c.files, project::ImportDestination::main(), "bench", {});
        alone += milliseconds(Clock::now() - aloneStart);
        if (!result) std::abort();
        // Teardown goes from user to used: imports are cancelled, then the coordinator goes, then
        // the store it was built on. The speech service, a local declared earlier, outlives both.
        coordinator->cancelAll();
        coordinator.reset();
        store->reset();
        state.ResumeTiming();
        // Reached only when both imports succeeded, so the two sums cover the same rounds.
        window += dropped;
        state.SetIterationTime(dropped / 1000);
    }
    // The divisor is held at 1 or more, for a run that stops before completing a round.
    state.counters["coordinator_alone_ms"] = alone / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    // Totals are divided, not per-round ratios averaged: 900 ms over 600 ms gives 1.5.
    state.counters["x_coordinator_alone"] = alone > 0 ? window / alone : 0;
    state.counters["longest_stall_ms"] = stall;
}
BENCHMARK(BM_Drop128OnTheWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TESSARY_BENCH_MAIN(bench_editor_import) { return tessary::bench::run_window_benchmarks(argc, argv); }
