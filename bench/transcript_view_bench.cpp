// The transcript view on a long project (30,000 words): installing a snapshot until the visible transcript is
// painted, as a ratio to measuring every word once with QFontMetricsF in the same run (goal at most 1.5x); and a
// keystroke in a caption draft until the view has repainted, median and worst (goal at most 16 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include "TessaryApp/transcript_view.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/generated_project.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// The committed snapshot of a generated 30,000-word project, read through the real store and edit core.
std::shared_ptr<const model::Snapshot> long_snapshot(benchmark::State& state) {
    std::random_device device;
    const fs::path folder = fs::temp_directory_path() / ("tessary-bench-transcript-" + std::to_string(device()));
    fs::create_directories(folder);
    std::ofstream(folder / "project.json", std::ios::binary) << bench::generate_project_json({.words = 30'000});
    auto store = project::ProjectStore::open(folder, false);
    if (!store) {
        state.SkipWithError(store.error().log_line().c_str());
        fs::remove_all(folder);
        return nullptr;
    }
    auto snapshot = std::make_shared<const model::Snapshot>(store->snapshot());
    fs::remove_all(folder);
    return snapshot;
}

// Paints the view's visible part (one window's height) the way an expose would.
void paint_visible(app::TranscriptView& view) {
    QImage image(view.width(), 800, QImage::Format_ARGB32_Premultiplied);
    view.render(&image, QPoint(), QRegion(0, 0, view.width(), 800));
}

void BM_InstallToPainted(benchmark::State& state) {
    const auto snapshot = long_snapshot(state);
    if (!snapshot) return;
    double install = 0;
    double measure = 0;
    for (auto _ : state) {
        app::TranscriptView view;
        view.resize(900, 800);
        const auto start = Clock::now();
        view.setSnapshot(snapshot);
        paint_visible(view);
        const double took = milliseconds(Clock::now() - start);
        install += took;
        state.SetIterationTime(took / 1000);

        state.PauseTiming();
        // The floor: every word measured once, as any layout of the text must.
        const auto alone = Clock::now();
        const QFontMetricsF metrics(app::TranscriptView::wordFont());
        double sum = 0;
        for (const model::TranscriptElement& e : snapshot->renderPlan.elements)
            if (e.kind == "word") sum += metrics.horizontalAdvance(QString::fromStdString(e.text));
        benchmark::DoNotOptimize(sum);
        measure += milliseconds(Clock::now() - alone);
        state.ResumeTiming();
    }
    state.counters["measure_once_ms"] = measure / static_cast<double>(state.iterations());
    state.counters["x_measure_once"] = measure > 0 ? install / measure : 0;
}
BENCHMARK(BM_InstallToPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_DraftKeystrokeToRepaint(benchmark::State& state) {
    const auto snapshot = long_snapshot(state);
    if (!snapshot) return;
    app::TranscriptView view;
    view.resize(900, 800);
    view.setSnapshot(snapshot);
    view.onCorrect = [](const model::TranscriptElement&, const std::string&) {};
    // The caret inside the first word: the first key opens the draft.
    view.model().select(1, 1, false, true, false);
    std::vector<double> times;
    for (auto _ : state) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        const auto start = Clock::now();
        QApplication::sendEvent(&view, &key);
        paint_visible(view);
        const double took = milliseconds(Clock::now() - start);
        times.push_back(took);
        state.SetIterationTime(took / 1000);
    }
    std::ranges::sort(times);
    state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
    state.counters["worst_ms"] = times.empty() ? 0 : times.back();
}
BENCHMARK(BM_DraftKeystrokeToRepaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("TESSARY_CORE_LIBRARY", TESSARY_CORE_LIBRARY_PATH, 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
