// The transcript view on a long project (30,000 words): installing a snapshot until the visible transcript is
// painted, as a ratio to measuring every word once with QFontMetricsF in the same run (goal at most 1.5x); a cut's
// snapshot installed over the shown one, against installing it afresh and against the main thread's part once its
// transcript was prepared elsewhere, as the editor has it; a keystroke in a caption draft until the
// view has repainted, median and worst (goal at most 16 ms); and Delete of a selected word in the real editor
// while keys arrive every 16 ms: the cut's time until its snapshot is drawn against the longest stall of the main
// thread meanwhile (goal at most 50 ms), every key handled in order, and the time until the cut shows as pending
// (struck in place, before the store answers; goal 100 ms), with the process's peak memory once the project is open
// and after the cuts (run it alone for that). The Delete until the cut's snapshot is drawn is also given for the
// first cut (at once after opening) and as the median of the later ones.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

#include "TessaryApp/editor/edit_commands.hpp"
#include "TessaryApp/editor/project_editor_store.hpp"
#include "TessaryApp/transcript/transcript_scroll_view.hpp"
#include "TessaryApp/window/editor_window.hpp"
#include "bench/bench_main.hpp"

#include "TessaryApp/transcript/transcript_view.hpp"
#include "TessaryProject/project_store.hpp"
#include "bench/generated_project.hpp"
#include "bench/qt_bench.hpp"

namespace {

using namespace tessary;
namespace fs = std::filesystem;
using bench::Clock;
using bench::milliseconds;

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

// The process's peak resident memory so far, in MiB.
double peak_resident_mib() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is KiB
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
        for (const model::TranscriptElement& e : snapshot->plan().elements)
            if (e.kind == "word") sum += metrics.horizontalAdvance(QString::fromStdString(e.text));
        benchmark::DoNotOptimize(sum);
        measure += milliseconds(Clock::now() - alone);
        state.ResumeTiming();
    }
    state.counters["measure_once_ms"] = measure / static_cast<double>(state.iterations());
    state.counters["x_measure_once"] = measure > 0 ? install / measure : 0;
}
BENCHMARK(BM_InstallToPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// What the editor does after every edit: a cut's snapshot installed over the one before it, against the same
// snapshot installed into a view that never showed the project (every word measured, every item placed), in the
// same run.
void BM_InstallCutOverShown(benchmark::State& state) {
    const fs::path folder = bench::generated_folder("transcript-cut", bench::generate_project_json({.words = 30'000}));
    auto store = project::ProjectStore::open(folder, false);
    if (!store) {
        state.SkipWithError(store.error().log_line().c_str());
        fs::remove_all(folder);
        return;
    }
    const auto before = std::make_shared<const model::Snapshot>(store->snapshot());
    std::vector<std::string> word;
    std::size_t seen = 0;
    for (const model::TranscriptElement& e : before->plan().elements)
        if (e.kind == "word" && ++seen == 15'000) word = {e.id};
    const auto cut = tessary::editor::cut_units_command(before->plan(), word);
    auto applied = cut ? store->apply({cut->command}, "bench-cut")
                       : std::unexpected(project::StoreError{"bench", "no word to cut"});
    fs::remove_all(folder);
    if (!applied) {
        state.SkipWithError("the cut failed");
        return;
    }
    const auto after = std::make_shared<const model::Snapshot>(std::move(*applied));
    // The editor's store reads every edit's plan on a thread of its own before the window installs it: reading it
    // is not the install's cost.
    (void)after->plan();
    app::TranscriptView view;
    view.resize(900, 800);
    view.setSnapshot(before);
    double kept = 0;
    double fresh = 0;
    double prepare = 0;
    double prepared = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        view.setSnapshot(after);
        const double took = milliseconds(Clock::now() - start);
        kept += took;
        state.SetIterationTime(took / 1000);

        state.PauseTiming();
        view.setSnapshot(before);  // the next round cuts again
        // As the editor installs an edit: prepared off the main thread, then installed over the shown snapshot.
        const auto making = Clock::now();
        app::TranscriptView::Preparation preparation = app::TranscriptViewPreparation::prepareEdit(after);
        prepare += milliseconds(Clock::now() - making);
        const auto swapping = Clock::now();
        view.adopt(std::move(preparation));
        view.setSnapshot(after);
        prepared += milliseconds(Clock::now() - swapping);
        view.setSnapshot(before);
        app::TranscriptView other;
        other.resize(900, 800);
        const auto alone = Clock::now();
        other.setSnapshot(after);
        fresh += milliseconds(Clock::now() - alone);
        state.ResumeTiming();
    }
    const auto per_round = [&](double total) { return total / static_cast<double>(state.iterations()); };
    state.counters["fresh_install_ms"] = per_round(fresh);
    state.counters["x_fresh_install"] = fresh > 0 ? kept / fresh : 0;
    state.counters["prepare_ms"] = per_round(prepare);
    state.counters["prepared_install_ms"] = per_round(prepared);
}
BENCHMARK(BM_InstallCutOverShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_DraftKeystrokeToRepaint(benchmark::State& state) {
    const auto snapshot = long_snapshot(state);
    if (!snapshot) return;
    // In its scroll view, as the window has it: a height change moves the scroll range, not a window.
    app::TranscriptScrollView scroll(new app::TranscriptView);
    scroll.resize(900, 800);
    scroll.show();
    QCoreApplication::processEvents();
    app::TranscriptView& view = *scroll.transcript();
    view.setSnapshot(snapshot);
    view.onCorrect = [](const model::TranscriptElement&, const std::string&) {};
    // The caret inside the first word: the first key opens the draft. The transcript was on screen before the
    // typing began, so its text has been drawn once.
    view.model().select(1, 1, false, true, false);
    paint_visible(view);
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

// Counts the keys the view receives, in the order it receives them.
class KeyLog : public QObject {
public:
    std::vector<int> keys;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) keys.push_back(static_cast<QKeyEvent*>(event)->key());
        return QObject::eventFilter(watched, event);
    }
};

void BM_DeleteWhileKeysArrive(benchmark::State& state) {
    const fs::path folder = bench::generated_folder("delete", bench::generate_project_json({.words = 30'000}));
    app::EditorWindow editor;
    editor.panes().projects->openProject(folder, [](std::optional<project::StoreError>) {});
    bench::pump_until([&] { return editor.snapshot() != nullptr; });
    app::TranscriptView& view = *editor.views().transcript;
    view.resize(900, view.height());
    const double openedPeak = peak_resident_mib();
    KeyLog log;
    view.installEventFilter(&log);
    double applied = 0;
    std::vector<double> drawn_after;      // each cut's, in order
    std::vector<double> saved_after;      // each cut's end, its files written, in order
    std::vector<double> installed_after;  // each cut's showing in every view of the window, in order
    double struck = 0;
    bool shownPending = true;
    double stall = 0;
    bool inOrder = true;
    std::size_t keys = 0;
    int round = 0;
    for (auto _ : state) {
        // Each cut starts on an idle store, as a person's next Delete comes after the last one's files are
        // written: the store may answer an edit before it has written all of them.
        bool idle = false;
        editor.session().store()->run([](project::ProjectStore&) {}, [&] { idle = true; });
        bench::pump_until([&] { return idle; });
        // A word well inside the text, a different one each round.
        const auto& runs = view.model().editing.document.runs();
        std::size_t word = 200 + static_cast<std::size_t>(round++) * 37;
        while (word < runs.size() && view.model().items[word].kind != "word") ++word;
        if (word >= runs.size()) {
            state.SkipWithError("no word left to cut");
            break;
        }
        view.model().select(runs[word].range.location, runs[word].range.end(), false, true, false);
        const std::uint64_t before = editor.snapshot()->project.revision;
        log.keys.clear();
        std::vector<int> sent;
        const auto start = Clock::now();
        QKeyEvent remove(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(&view, &remove);
        // The cut shows at once as pending: its repaint comes before the store's answer.
        shownPending = shownPending && !view.marks().pendingCutIDs().empty();
        paint_visible(view);
        struck += milliseconds(Clock::now() - start);
        sent.push_back(Qt::Key_Delete);
        auto nextKey = Clock::now() + std::chrono::milliseconds(16);
        bool drawn = false;
        stall =
            std::max(stall, bench::pump_until([&] {
                         if (Clock::now() >= nextKey) {
                             // Right and Left by turns: the caret wanders but stays near the cut.
                             const int key = sent.size() % 2 == 1 ? Qt::Key_Right : Qt::Key_Left;
                             QCoreApplication::postEvent(&view, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
                             sent.push_back(key);
                             nextKey += std::chrono::milliseconds(16);
                         }
                         if (!drawn && view.snapshot()->project.revision > before) {
                             paint_visible(view);
                             drawn = true;
                             applied += milliseconds(Clock::now() - start);
                             drawn_after.push_back(milliseconds(Clock::now() - start));
                             state.SetIterationTime(milliseconds(Clock::now() - start) / 1000);
                         }
                         return drawn;
                     }));
        // The edit ends once the store has written its last files, which it does after the window shows the edit.
        bool saved = false;
        bool installed = false;
        bench::pump_until([&] {
            if (!installed && editor.snapshot()->project.revision > before) {
                installed = true;
                installed_after.push_back(milliseconds(Clock::now() - start));
            }
            if (!saved && editor.session().edits().tail()->isDone()) {
                saved = true;
                saved_after.push_back(milliseconds(Clock::now() - start));
            }
            return saved && installed;
        });
        // The keys still queued are handled before the comparison.
        QCoreApplication::processEvents();
        inOrder = inOrder && log.keys == sent;
        keys += sent.size();
    }
    const double rounds = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["cut_to_drawn_ms"] = applied / rounds;
    // The first cut comes at once after opening, beside the window's work on the opened project (its preview and
    // library); the later ones, as a person's Deletes come, find it done.
    const auto later_median = [&](const char* name, const std::vector<double>& after) {
        if (after.size() < 2) return;
        std::vector<double> later(after.begin() + 1, after.end());
        std::ranges::sort(later);
        state.counters[name] = later[later.size() / 2];
    };
    if (!drawn_after.empty()) state.counters["first_cut_to_drawn_ms"] = drawn_after.front();
    later_median("later_cut_to_drawn_median_ms", drawn_after);
    // The other views show each cut once its whole plan is read, after the transcript.
    later_median("later_cut_to_installed_median_ms", installed_after);
    // What the window no longer waits for: from each later cut's repaint to the end of its edit.
    if (saved_after.size() == drawn_after.size() && saved_after.size() > 1) {
        std::vector<double> waited;
        for (std::size_t i = 1; i < saved_after.size(); ++i) waited.push_back(saved_after[i] - drawn_after[i]);
        std::ranges::sort(waited);
        state.counters["later_drawn_before_saved_median_ms"] = waited[waited.size() / 2];
    }
    state.counters["cut_to_struck_ms"] = struck / rounds;
    state.counters["shown_pending"] = shownPending ? 1 : 0;
    state.counters["longest_stall_ms"] = stall;
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["keys_in_order"] = inOrder ? 1 : 0;
    // Alone in its run (--benchmark_filter), the process's peak is the editor's: once the project is open, and
    // once the cuts are made.
    state.counters["opened_peak_MiB"] = openedPeak;
    state.counters["peak_MiB"] = peak_resident_mib();
    bool closed = false;
    editor.close([&] { closed = true; });
    bench::pump_until([&] { return closed; });
    fs::remove_all(folder);
}
BENCHMARK(BM_DeleteWhileKeysArrive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace

TESSARY_BENCH_MAIN(bench_transcript_view) { return tessary::bench::run_window_benchmarks(argc, argv); }
