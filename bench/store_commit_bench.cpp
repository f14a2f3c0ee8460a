// One edit committed through the project store on a long project, as the editor sends it (a request text; a rename,
// and a one-word cut with cut:1): the request through a forked edit-core session, the journal, project.json, the
// receipt and the journal's removal, each synced with its folder.
// Ten edits in a run, the first one also on its own (first_edit_ms, x_first_edit), with the time of the later ones
// by step (see the commit points below).
// Reports the page faults of the later edits (faults_per_edit: fresh memory the system must clear first, a
// steadier measure than time on a loaded machine), the share of the time spent in fsync (counted by wrapping fsync for
// this program), the processor time of each step (steadier than its time on a machine shared with other work, since
// waiting for the disk and for the processor is left out), and the edit against writing the same project.json and its
// syncs alone (the floor of any durable save), measured in the same iterations: goal at most 3x. The edit's render
// plan is read when first asked for: plan_read_ms is that reading after each edit, outside the edit's time, and
// x_with_plan_read the edit with it (what the window pays, since it reads every plan). With ahead:1 the store
// reads each plan beside the edit's file steps, as it does for the window: plan_read_ms is then what is left of
// the reading when the edit returns. media_key_ms is the preview's media key made after that (the window makes
// it off the main thread; a rename takes the key of the snapshot shown before). durable_ms is the time until the
// journal is durable, when the window shows the edit, and x_durable that against the yardstick.
// The project is opened and its plan read (as the window shows it) before the edits.
// With settled:1 the project was last changed over two seconds before it is opened, as a person's project is: the
// store then keeps the opened file with its stamp, and the first edit (first_edit_ms) need not read it again.
// TESSARY_BENCH_CORE_LIBRARY names another edit-core library to load (an older build, to compare in turn).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/safe_files.hpp"
#include "bench/bench_main.hpp"
#include "bench/generated_project.hpp"
#include "project-model/model_json.hpp"

namespace {

std::atomic<std::int64_t> g_fsync_nanoseconds{0};
std::atomic<std::int64_t> g_fsync_calls{0};

}  // namespace

// Every fsync of the store (file and folder) passes here: the store is linked into this program statically.
extern "C" int fsync(int fd) {
    const auto start = std::chrono::steady_clock::now();
    const int result = static_cast<int>(::syscall(SYS_fsync, fd));
    g_fsync_nanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    ++g_fsync_calls;
    return result;
}

namespace {

using namespace tessary;

// Processor time of this thread, which runs the whole edit.
std::int64_t thread_cpu_nanoseconds() {
    timespec now{};
    (void)::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

std::int64_t page_faults() {
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The edits: a rename, which changes no clip, or a one-word cut, which compiles one clip again (the edit the
// transcript's Delete sends). The n-th cut takes every other word, clip by clip in turn, so each cut is a new
// omission.
model::CommandDictionary rename(std::uint64_t edit) {
    return {{"type", platform::JsonValue("rename")}, {"title", platform::JsonValue("Take " + std::to_string(edit))}};
}

model::CommandDictionary cut_one_word(std::uint64_t edit) {
    const bench::WordCut cut = bench::nth_word_cut(bench::ProjectShape{}, edit - 1);
    return {{"type", platform::JsonValue("cut_words")},
            {"occurrenceId", platform::JsonValue(cut.occurrence_id)},
            {"atomIds", platform::JsonValue(platform::JsonValue::Array{platform::JsonValue(cut.atom_id)})}};
}

void BM_StoreCommitOneEdit(benchmark::State& state) {
    std::random_device device;
    // On the real disk, not tmpfs: the syncs are what is measured.
    const auto folder = std::filesystem::temp_directory_path() / ("tessary-bench-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
    {
        // In the form the store writes, as a project last saved by the editor is: the first edit then rewrites a
        // text of about the same length, not one two and a half times as long as the compact generated text.
        const auto project = model::decode<model::Project>(
            bench::generate_project_json({.words = static_cast<std::size_t>(state.range(0))}));
        const auto text = project ? model::jsonData(*project) : model::Result<std::string>(std::string());
        if (!project || !text) {
            state.SkipWithError((project ? text.error() : project.error()).message.c_str());
            std::filesystem::remove_all(folder);
            return;
        }
        // Durable, as the editor saves it: the first edit's syncs do not write this file out as well.
        if (!project::atomicWrite(*text, folder / "project.json")) {
            state.SkipWithError("the project file could not be written");
            std::filesystem::remove_all(folder);
            return;
        }
    }
    // Older than the coarsest file times (two seconds) at opening.
    if (state.range(3) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(3'100));
    const char* library = std::getenv("TESSARY_BENCH_CORE_LIBRARY");
    auto store = project::ProjectStore::open(
        folder, false, std::nullopt, std::filesystem::path(library != nullptr ? library : TESSARY_CORE_LIBRARY_PATH));
    if (!store) {
        state.SkipWithError((store.error().code + ": " + store.error().message).c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    if (state.range(2) != 0) store->readPlansAhead();
    // The window shows the opened project before a person can edit it: its plan is read, as each edit's is below.
    benchmark::DoNotOptimize(store->snapshot().plan().revision);
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // Where each edit's time goes, by the store's own commit points: everything up to the journal (the request,
    // the core's answer and the mirror's reading of it, project.json's text and digest), the journal, project.json,
    // the receipt, and the rest (the journal's removal, the new snapshot taking the old one's place).
    constexpr project::StoreFaultPoint kPoints[] = {
        project::StoreFaultPoint::beforeJournal, project::StoreFaultPoint::afterJournal,
        project::StoreFaultPoint::afterProject, project::StoreFaultPoint::afterReceipt};
    constexpr const char* kStepNames[] = {"prepare_ms", "journal_ms", "project_ms", "receipt_ms", "finish_ms"};
    constexpr const char* kStepCpuNames[] = {"prepare_cpu_ms", "journal_cpu_ms", "project_cpu_ms", "receipt_cpu_ms",
                                             "finish_cpu_ms"};
    std::array<std::chrono::steady_clock::time_point, std::size(kPoints)> reached{};
    std::array<std::int64_t, std::size(kPoints)> reached_cpu{};
    std::array<std::int64_t, std::size(kStepNames)> step_nanoseconds{};
    std::array<std::int64_t, std::size(kStepNames)> step_cpu_nanoseconds{};
    store->setFaultHook([&](project::StoreFaultPoint point) -> project::Result<void> {
        for (std::size_t i = 0; i < std::size(kPoints); ++i)
            if (kPoints[i] == point) {
                reached[i] = std::chrono::steady_clock::now();
                reached_cpu[i] = thread_cpu_nanoseconds();
            }
        return {};
    });
    g_fsync_nanoseconds = 0;
    g_fsync_calls = 0;
    std::int64_t total = 0;
    std::int64_t write_alone = 0;
    std::int64_t plan_read = 0;
    std::int64_t media_key = 0;
    std::shared_ptr<const model::Snapshot> shown;  // as the window holds the snapshot it shows
    std::int64_t first_edit = 0;
    std::int64_t first_write_alone = 0;
    std::int64_t later_faults = 0;
    std::uint64_t edit = 0;
    for (auto _ : state) {
        ++edit;
        auto start = std::chrono::steady_clock::now();
        const auto request = project::ProjectStore::requestData(
            store->snapshot().project, {state.range(1) == 0 ? rename(edit) : cut_one_word(edit)},
            "bench-" + std::to_string(edit));
        if (!request) {
            state.SkipWithError(request.error().log_line().c_str());
            break;
        }
        reached.fill({});
        const std::int64_t faults = page_faults();
        const std::int64_t start_cpu = thread_cpu_nanoseconds();
        auto applied = store->apply(*request);
        const auto end = std::chrono::steady_clock::now();
        const std::int64_t end_cpu = thread_cpu_nanoseconds();
        if (edit > 1) later_faults += page_faults() - faults;
        const std::int64_t elapsed = since(start);
        total += elapsed;
        if (edit == 1) {
            first_edit = elapsed;
        } else if (reached.back() != std::chrono::steady_clock::time_point{}) {  // the edit went through them all
            auto from = start;
            std::int64_t from_cpu = start_cpu;
            for (std::size_t i = 0; i < step_nanoseconds.size(); ++i) {
                const auto to = i < reached.size() ? reached[i] : end;
                const std::int64_t to_cpu = i < reached_cpu.size() ? reached_cpu[i] : end_cpu;
                step_nanoseconds[i] += std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
                step_cpu_nanoseconds[i] += to_cpu - from_cpu;
                from = to;
                from_cpu = to_cpu;
            }
        }
        state.SetIterationTime(static_cast<double>(elapsed) / 1e9);
        if (!applied) {
            state.SkipWithError((applied.error().code + ": " + applied.error().message).c_str());
            break;
        }
        // The yardstick: the project file the edit wrote, written again as the store writes it (temporary file,
        // sync, rename, folder sync), beside it.
        state.PauseTiming();
        const std::int64_t fsync_nanoseconds = g_fsync_nanoseconds;
        const std::int64_t fsync_calls = g_fsync_calls;
        // The render plan is read when first asked for: what the window pays after the edit (it reads the plan
        // for its media key on the store's thread), beside the edit.
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(applied->snapshot->plan().revision);
        plan_read += since(start);
        // Then the preview's media key, taken from the snapshot shown before when the plan is the same.
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(shown ? applied->snapshot->mediaKeyAfter(*shown) : applied->snapshot->mediaKey());
        media_key += since(start);
        shown = applied->snapshot;
        const auto text = project::readBounded(folder / "project.json", project::kProjectFileLimit);
        start = std::chrono::steady_clock::now();
        const bool written = text && project::atomicWrite(*text, folder / "alone.json").has_value();
        const std::int64_t alone = since(start);
        write_alone += alone;
        if (edit == 1) first_write_alone = alone;
        g_fsync_nanoseconds = fsync_nanoseconds;  // the store's syncs only
        g_fsync_calls = fsync_calls;
        state.ResumeTiming();
        if (!written) {
            state.SkipWithError("the project file could not be written alone");
            break;
        }
    }
    state.counters["fsync_share"] =
        total > 0 ? static_cast<double>(g_fsync_nanoseconds) / static_cast<double>(total) : 0;
    state.counters["fsyncs_per_edit"] = edit > 0 ? static_cast<double>(g_fsync_calls) / static_cast<double>(edit) : 0;
    state.counters["write_alone_ms"] =
        edit > 0 ? static_cast<double>(write_alone) / 1e6 / static_cast<double>(edit) : 0;
    state.counters["x_write_alone"] =
        write_alone > 0 ? static_cast<double>(total) / static_cast<double>(write_alone) : 0;
    state.counters["plan_read_ms"] = edit > 0 ? static_cast<double>(plan_read) / 1e6 / static_cast<double>(edit) : 0;
    state.counters["media_key_ms"] = edit > 0 ? static_cast<double>(media_key) / 1e6 / static_cast<double>(edit) : 0;
    state.counters["x_with_plan_read"] =
        write_alone > 0 ? static_cast<double>(total + plan_read) / static_cast<double>(write_alone) : 0;
    // The first edit after opening pays for memory that later edits reuse; the steps are those of the later edits.
    state.counters["first_edit_ms"] = static_cast<double>(first_edit) / 1e6;
    state.counters["x_first_edit"] =
        first_write_alone > 0 ? static_cast<double>(first_edit) / static_cast<double>(first_write_alone) : 0;
    for (std::size_t i = 0; i < step_nanoseconds.size(); ++i) {
        state.counters[kStepNames[i]] =
            edit > 1 ? static_cast<double>(step_nanoseconds[i]) / 1e6 / static_cast<double>(edit - 1) : 0;
        state.counters[kStepCpuNames[i]] =
            edit > 1 ? static_cast<double>(step_cpu_nanoseconds[i]) / 1e6 / static_cast<double>(edit - 1) : 0;
    }
    // The window shows an edit once its journal is durable: what it waits for, beside the yardstick, both of the
    // later edits.
    if (edit > 1 && write_alone > first_write_alone) {
        const auto later = static_cast<double>(edit - 1);
        const double durable = static_cast<double>(step_nanoseconds[0] + step_nanoseconds[1]) / later;
        state.counters["durable_ms"] = durable / 1e6;
        state.counters["x_durable"] = durable / (static_cast<double>(write_alone - first_write_alone) / later);
    }
    state.counters["faults_per_edit"] =
        edit > 1 ? static_cast<double>(later_faults) / static_cast<double>(edit - 1) : 0;
    state.counters["project_bytes"] = static_cast<double>(std::filesystem::file_size(folder / "project.json"));
    std::filesystem::remove_all(folder);
}
// Ten edits: the first after opening and nine that find the memory of the ones before.
BENCHMARK(BM_StoreCommitOneEdit)
    ->ArgNames({"words", "cut", "ahead", "settled"})
    ->Args({30'000, 0, 0, 0})
    ->Args({30'000, 1, 0, 0})
    ->Args({30'000, 0, 1, 0})
    ->Args({30'000, 1, 1, 0})
    ->Args({30'000, 1, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace

TESSARY_BENCHMARK_MAIN();
