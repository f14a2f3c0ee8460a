// Library search in the real editor window (offscreen) over the generated 30,000-word project (200 transcribed
// videos): words typed into the pane's search field a letter at a time, each letter's results timed from the
// search's own answer reaching the main thread to the results' rows painted (goal: at most 50 ms), beside the
// time from the letter to that answer (the search itself, off the main thread) and the rows shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QListWidget>

#include "TessaryApp/library/library_search_view.hpp"
#include "TessaryApp/library/library_view.hpp"
#include "TessaryApp/window/editor_root_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
using namespace tessary::bench;
namespace fs = std::filesystem;

// Words of the generated transcripts and words they never hold, typed whole, one letter after another.
const std::vector<std::string> kWords = {"today", "simple", "going to", "the new", "begin now", "zebra", "works well"};

double ranked(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Every paint of the results' rows, by time.
class RowPaints final : public QObject {
public:
    explicit RowPaints(QWidget& viewport) { viewport.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

void BM_TypedWordToRowsPainted(benchmark::State& state) {
    app::EditorWindow editor;
    const fs::path folder = generated_folder("library-search", generate_project_json({}));
    bool opened = false;
    bool failed = false;
    editor.panes().projects->openProject(folder, [&](std::optional<project::StoreError> failure) {
        failed = failure.has_value();
        opened = true;
    });
    pump_until([&] { return opened; });
    if (failed) return state.SkipWithError("the project did not open");
    editor.view()->resize(1240, 810);
    editor.view()->show();
    editor.views().root->setPane(app::EditorRestorationState::Pane::library);
    app::LibrarySearchField& field = *editor.panes().library->view()->search().field();
    app::LibrarySearchResults& results = *editor.panes().library->view()->search().results();
    RowPaints log(*results.table()->viewport());
    std::optional<Clock::time_point> answered;
    results.onAnswer = [&] { answered = Clock::now(); };
    settle();

    std::vector<double> shown;   // answer to rows painted
    std::vector<double> search;  // letter to answer
    double rows = 0;
    double longest = 0;
    for (auto _ : state) {
        for (const std::string& word : kWords) {
            field.clear();
            pump_until([&] { return !results.isSearching(); });
            for (std::size_t letters = 1; letters <= word.size(); ++letters) {
                answered.reset();
                const auto typed = Clock::now();
                field.setText(QString::fromStdString(word.substr(0, letters)));
                longest = std::max(longest, pump_until([&] { return answered.has_value(); }));
                const int paints = log.paints;
                const double turn = pump_until([&] { return log.paints > paints; });
                longest = std::max(longest, turn);
                shown.push_back(milliseconds(Clock::now() - *answered));
                search.push_back(milliseconds(*answered - typed));
                rows = std::max(rows, static_cast<double>(results.table()->count()));
            }
        }
    }
    state.counters["answer_to_painted_p50_ms"] = ranked(shown, 0.5);
    state.counters["answer_to_painted_p95_ms"] = ranked(shown, 0.95);
    state.counters["answer_to_painted_max_ms"] = ranked(shown, 1.0);
    state.counters["letter_to_answer_p50_ms"] = ranked(search, 0.5);
    state.counters["longest_loop_turn_ms"] = longest;
    state.counters["most_rows"] = rows;
    bool closed = false;
    editor.close([&] { closed = true; });
    pump_until([&] { return closed; });
}
BENCHMARK(BM_TypedWordToRowsPainted)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARY_BENCH_MAIN(bench_library_search_window) { return tessary::bench::run_window_benchmarks(argc, argv); }
