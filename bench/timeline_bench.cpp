// The timeline view on the generated 3-hour project (30,000 words, 200 clips): assigning a snapshot of a new
// revision (drag state reset, badges, colours and gains rebuilt, frame resized), and a full redraw of the visible
// strip at the fit zoom and at the 2400 points-per-second cap. Goal for each: within one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <QImage>
#include <QScrollBar>

#include "TessaryApp/timeline/timeline_view.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
using bench::Clock;

// The committed snapshot of the generated project, read through the real store and edit core, its render plan
// read as the window has it before the timeline is given it (the store's plan reader or the window's worker
// reads it off the main thread).
std::shared_ptr<const model::Snapshot> timeline_snapshot(benchmark::State& state) {
    const std::filesystem::path folder =
        bench::generated_folder("timeline", bench::generate_project_json({.words = 30'000, .clips = 200}));
    auto store = project::ProjectStore::open(folder, false);
    std::filesystem::remove_all(folder);
    if (!store) {
        state.SkipWithError(store.error().log_line().c_str());
        return nullptr;
    }
    auto snapshot = std::make_shared<const model::Snapshot>(store->snapshot());
    (void)snapshot->plan();
    return snapshot;
}

// The timeline as the window first draws it, with no project open.
void paint_empty(app::TimelineView& view, int height) {
    QImage image(1200, height, QImage::Format_ARGB32_Premultiplied);
    view.render(&image);
}

// The same document one revision on: what every edit hands the timeline.
std::shared_ptr<const model::Snapshot> next_revision(const model::Snapshot& snapshot) {
    auto next = std::make_shared<model::Snapshot>(snapshot);
    ++next->project.revision;
    return next;
}

void BM_SnapshotAssignment(benchmark::State& state) {
    const auto first = timeline_snapshot(state);
    if (!first) return;
    const auto second = next_revision(*first);
    app::TimelineScrollView scroll;
    scroll.resize(1200, 170);
    scroll.show();
    std::vector<double> times;
    bool flip = false;
    for (auto _ : state) {
        const auto start = Clock::now();
        scroll.timeline()->setSnapshot(flip ? first : second);
        const double took = bench::milliseconds(Clock::now() - start);
        flip = !flip;
        times.push_back(took);
        state.SetIterationTime(took / 1000);
    }
    std::ranges::sort(times);
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
}
BENCHMARK(BM_SnapshotAssignment)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// A 1200-point window of the strip, redrawn whole. Arg 0: the plan fitted into the view; arg 1: zoomed in as far
// as the zoom bounds allow in that view (2400 times the fit scale, far below 2400 points per second for a plan
// of hours); arg 2: 2400 points per second, in a view wide enough that the fit scale reaches one point per second,
// scrolled to the middle.
void BM_FullRedraw(benchmark::State& state) {
    const auto snapshot = timeline_snapshot(state);
    if (!snapshot) return;
    const double duration = snapshot->plan().duration.seconds();
    app::TimelineScrollView scroll;
    scroll.resize(state.range(0) == 2 ? int(std::ceil(duration)) + 80 : 1200, 170);
    scroll.show();
    app::TimelineView& view = *scroll.timeline();
    // The window paints its empty timeline before a project opens, and with it sets up the fonts the process
    // draws text with (some 8 ms, once): not a cost of drawing a project, so it is paid here first.
    paint_empty(view, scroll.viewport()->height());
    view.setSnapshot(snapshot);
    view.setPlayhead(duration / 2);
    view.selectItem(snapshot->project.main[snapshot->project.main.size() / 2].id);
    if (state.range(0) > 0) {
        view.setZoom(1e9, 0, false);
        view.scrollToReveal(duration / 2);
    }
    state.counters["points_per_second"] = view.timelineGeometry().pointsPerSecond();
    const int origin = scroll.horizontalScrollBar()->value();
    const QRect visible(origin, 0, 1200, scroll.viewport()->height());
    QImage image(visible.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        view.render(&image, QPoint(), QRegion(visible));
        const double took = bench::milliseconds(Clock::now() - start);
        times.push_back(took);
        state.SetIterationTime(took / 1000);
    }
    std::ranges::sort(times);
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["worst_ms"] = times.back();
}
BENCHMARK(BM_FullRedraw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);

}  // namespace

TESSARY_BENCH_MAIN(bench_timeline) { return tessary::bench::run_window_benchmarks(argc, argv); }
