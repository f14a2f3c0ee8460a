// One edit committed through the project store on a long project, as the editor sends it (a request text): the
// request through a forked edit-core session, the journal, project.json, the receipt and the journal's removal,
// each synced with its folder.
// Reports the share of the time spent in fsync (counted by wrapping fsync for this program), and the edit
// against writing the same project.json and its syncs alone (the floor of any durable save), measured in the
// same iterations: goal at most 3x.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "TessaryProject/project_store.hpp"
#include "TessaryProject/safe_files.hpp"
#include "bench/generated_project.hpp"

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

void BM_StoreCommitOneEdit(benchmark::State& state) {
    std::random_device device;
    // On the real disk, not tmpfs: the syncs are what is measured.
    const auto folder = std::filesystem::temp_directory_path() / ("tessary-bench-" + std::to_string(device()));
    std::filesystem::create_directories(folder);
    {
        std::ofstream(folder / "project.json", std::ios::binary)
            << bench::generate_project_json({.words = static_cast<std::size_t>(state.range(0))});
    }
    auto store =
        project::ProjectStore::open(folder, false, std::nullopt, std::filesystem::path(TESSARY_CORE_LIBRARY_PATH));
    if (!store) {
        state.SkipWithError((store.error().code + ": " + store.error().message).c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    };
    g_fsync_nanoseconds = 0;
    g_fsync_calls = 0;
    std::int64_t total = 0;
    std::int64_t write_alone = 0;
    std::uint64_t edit = 0;
    for (auto _ : state) {
        ++edit;
        const model::CommandDictionary rename{{"type", platform::JsonValue("rename")},
                                              {"title", platform::JsonValue("Take " + std::to_string(edit))}};
        auto start = std::chrono::steady_clock::now();
        const auto request =
            project::ProjectStore::requestData(store->snapshot().project, {rename}, "bench-" + std::to_string(edit));
        if (!request) {
            state.SkipWithError(request.error().log_line().c_str());
            break;
        }
        auto applied = store->apply(*request);
        const std::int64_t elapsed = since(start);
        total += elapsed;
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
        const auto text = project::readBounded(folder / "project.json", project::kProjectFileLimit);
        start = std::chrono::steady_clock::now();
        const bool written = text && project::atomicWrite(*text, folder / "alone.json").has_value();
        write_alone += since(start);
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
    state.counters["project_bytes"] = static_cast<double>(std::filesystem::file_size(folder / "project.json"));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StoreCommitOneEdit)->Arg(30'000)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
