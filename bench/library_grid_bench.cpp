// The library grid over 10,000 sources: scrolled a screen at a time, each step timed from the scroll through the
// tiles' layout, reuse and fill to a paint of the pane (p50/p95 against a 16.7 ms frame, with the number of tile
// widgets); and new rows with one changed state against a reload of the whole grid.

#include <algorithm>
#include <string>
#include <vector>

#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include "TessaryApp/library/library_grid.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "bench/bench_main.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
using app::LibraryView;
using bench::Clock;
using bench::milliseconds;
using tessary::project::LibraryItem;

std::vector<LibraryItem> sources(int count) {
    std::vector<LibraryItem> items;
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        tessary::model::Asset asset;
        asset.id = "asset-" + std::to_string(i);
        asset.name = "clip " + std::to_string(i) + ".mp4";
        asset.kind = i % 7 == 0 ? "image" : "video";
        asset.duration = *tessary::model::MediaTime::create(600 * (i % 300 + 1), 600);
        LibraryItem item;
        item.asset = asset;
        item.state = i % 5 == 0 ? "analyzing" : "ready";
        items.push_back(std::move(item));
    }
    return items;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

void BM_ScrollAScreenAtATime(benchmark::State& state) {
    LibraryView pane;
    pane.resize(420, 900);
    pane.show();
    pane.setItems(sources(10'000));
    QScrollBar* bar = pane.grid()->verticalScrollBar();
    QPixmap frame(pane.size());
    std::vector<double> steps;
    for (auto _ : state) {
        const int next = bar->value() + pane.grid()->viewport()->height();
        const auto start = Clock::now();
        bar->setValue(next > bar->maximum() ? 0 : next);
        pane.render(&frame);
        const double step = milliseconds(Clock::now() - start);
        steps.push_back(step);
        state.SetIterationTime(step / 1000);
    }
    state.counters["p50_ms"] = percentile(steps, 0.5);
    state.counters["p95_ms"] = percentile(steps, 0.95);
    state.counters["frame_ms"] = 16.7;
    state.counters["tile_widgets"] = pane.grid()->tileWidgetCount();
}
BENCHMARK(BM_ScrollAScreenAtATime)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(400);

void BM_OneChangedStateAgainstReload(benchmark::State& state) {
    LibraryView pane;
    pane.resize(420, 900);
    pane.show();
    std::vector<LibraryItem> items = sources(10'000);
    pane.setItems(items);
    double changed = 0;
    double reloaded = 0;
    int round = 0;
    for (auto _ : state) {
        items[std::size_t(round % 12)].state = round % 2 ? "ready" : "failed";
        // The copies handed over are made before the clock starts: the pane's own work is measured.
        std::vector<LibraryItem> handed = items;
        auto start = Clock::now();
        pane.setItems(std::move(handed));
        const double one = milliseconds(Clock::now() - start);
        changed += one;
        // The same rows after a list that differs in its sources (one fewer): the whole grid is loaded again, and
        // the list before is let go, as a change lets its list go.
        std::vector<LibraryItem> other(items.begin(), items.end() - 1);
        pane.setItems(std::move(other));
        handed = items;
        start = Clock::now();
        pane.setItems(std::move(handed));
        reloaded += milliseconds(Clock::now() - start);
        state.SetIterationTime(one / 1000);
        ++round;
    }
    state.counters["changed_ms"] = changed / double(state.iterations());
    state.counters["reload_ms"] = reloaded / double(state.iterations());
}
BENCHMARK(BM_OneChangedStateAgainstReload)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

}  // namespace

TESSARY_BENCH_MAIN(bench_library_grid) { return tessary::bench::run_window_benchmarks(argc, argv); }
