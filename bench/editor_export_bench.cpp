// Export from the editor window (Try Again to a known file: the composition prepared, written with loudness
// levelling and published through the project store) against the media composer and exporter alone on the same
// render plan in the same run (goal at most 1.05x), with the longest stall of the main thread meanwhile. The
// project holds ten seconds of a generated 640x360 clip with sound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>

#include "TessaryApp/kit/export_destination_picker.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "bench/bench_main.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;
using bench::milliseconds;
using bench::pump_until;
using platform::JsonValue;

// Order matters throughout: the project must exist before the clip is appended, the plan must have
// a duration before exporting, and one export through the panel must succeed before retryExport
// has a file to go to. Setup failures return before the loop, so no figure comes from a half-made
// project.
void BM_ExportFromWindow(benchmark::State& state) {
    const fs::path folder = bench::generated_folder("export", "{}");
    // The project is created in Bench.tessary below this folder, so a project.json at this level
    // is taken away first; fs::remove does nothing if there is none.
    fs::remove(folder / "project.json");
    const fs::path clip = folder / "clip.mp4";
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=s=640x360:r=30:d=10 -f lavfi -i sine=frequency=300:duration=10"
        ":sample_rate=48000 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 '" +
        clip.string() + "'";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg could not make the clip");

    app::EditorWindow editor;
    // Two layers: the outer optional is filled once the callback has run, the inner one holds an
    // error only if creation failed. The wait below tests the outer, the check after it the inner.
    std::optional<std::optional<project::StoreError>> created;
    editor.panes().projects->createProject(folder / "Bench.tessary", [&](auto error) { created = error; });
    pump_until([&] { return created.has_value(); });
    if (*created) return state.SkipWithError(created->value().log_line().c_str());
    auto probed = media::MediaProbe().probe(clip.string(), "m1", false, std::nullopt);
    if (!probed) return state.SkipWithError("the clip could not be probed");
    model::Asset asset = probed->asset;
    asset.locator = model::Locator{"external", clip.string()};
    editor.submitEdit({{{"type", JsonValue("append")},
                        {"asset", model::to_json(asset)},
                        {"segmentId", JsonValue("clip-1")},
                        {"occurrenceId", JsonValue("occurrence-1")}}});
    // The edit is waited for through its effect: exporting starts once the export model has a
    // duration from the appended clip.
    pump_until([&] { return editor.panes().exports->hasDuration(); });

    // The first export chooses the file in the panel; every measured one goes to it again without a panel.
    const fs::path windowFile = folder / "window.mp4";
    editor.panes().exports->exportProject();
    // The picker is tested before its dialog because either may still be null while the event loop
    // builds the panel.
    pump_until([&] {
        return editor.panes().exports->destinationPicker() && editor.panes().exports->destinationPicker()->dialog();
    });
    QFileDialog* panel = editor.panes().exports->destinationPicker()->dialog();
    panel->setDirectory(QString::fromStdString(folder.string()));
    // fileNameEdit is the object name of the name field inside Qt's own file dialog; a native
    // dialog has no such child, hence the test for null.
    if (auto* name = panel->findChild<QLineEdit*>("fileNameEdit")) name->setText("window.mp4");
    // QFileDialog::accept is a protected slot, so it is invoked by name through the meta-object
    // instead of called.
    QMetaObject::invokeMethod(panel, "accept");
    pump_until([&] { return !editor.hasExportTask(); });
    // The task ends after a failure as well as a success, so the file on disk is what tells them
    // apart.
    if (!fs::exists(windowFile)) return state.SkipWithError("the first export from the window failed");

    double window = 0;
    double alone = 0;
    double stall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        editor.panes().exports->retryExport();
        // pump_until keeps the event loop running and returns the longest stall of that wait; the
        // maximum over the rounds is kept, not a mean.
        stall = std::max(stall, pump_until([&] { return !editor.hasExportTask(); }));
        const double fromWindow = milliseconds(Clock::now() - start);
        if (!editor.panes().exports->finishedExport()) {
            state.SkipWithError("an export from the window failed");
            break;
        }

        const auto aloneStart = Clock::now();
        const fs::path projectFolder = folder / "Bench.tessary";
        auto composition = media::MediaComposer().prepare(editor.snapshot()->plan(), projectFolder);
        if (!composition) {
            state.SkipWithError(composition.error().message.c_str());
            break;
        }
        media::MediaExportOptions options;
        // From the second round on, alone.mp4 is already there from the round before.
        options.replacingExisting = true;
        options.protecting = {projectFolder, clip};
        options.loudness = media::LoudnessTarget{-14.0, -1.0, 20.0, 0.5, 6.0};
        auto written = media::MediaExporter().exportComposition(**composition, folder / "alone.mp4", options);
        if (!written) {
            state.SkipWithError(written.error().message.c_str());
            break;
        }
        // Both sums grow only here, after both halves of the round succeeded, so a failed round
        // adds to neither and the ratio compares equal numbers of exports.
        alone += milliseconds(Clock::now() - aloneStart);
        window += fromWindow;
        // Manual time is in seconds: an export of 2100 ms is handed over as 2.1.
        state.SetIterationTime(fromWindow / 1000);
    }
    state.counters["alone_ms"] = alone / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    // A ratio of sums: 6300 ms from the window over 6000 ms alone gives 1.05. With nothing
    // measured, alone is 0 and so is the ratio.
    state.counters["x_alone"] = alone > 0 ? window / alone : 0;
    state.counters["longest_stall_ms"] = stall;
    bool closed = false;
    // Closing finishes through a callback, so it is awaited before the folder under the open
    // project is deleted.
    editor.close([&] { closed = true; });
    pump_until([&] { return closed; });
    fs::remove_all(folder);
}
// With manual time, the yardstick export inside the same loop stays out of the reported time.
BENCHMARK(BM_ExportFromWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

TESSARY_BENCH_MAIN(bench_editor_export) { return tessary::bench::run_window_benchmarks(argc, argv); }
