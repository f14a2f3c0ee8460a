// The source library: 100 generated sources analysed by the library coordinator from reconcile() to wait(),
// against the same hashing and readers called in one plain loop (the goal: the coordinator costs at most 1.15
// times the loop); and the restore of the reopened project from its cache (milliseconds, no reader runs).

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/import/library_catalog.hpp"
#include "TessaryProject/library/library_coordinator.hpp"
#include "TessaryProject/project_store_actor.hpp"
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"
#include "platform/json/json_value.hpp"
#include "platform/sha256.hpp"
#include "project-model/model_json.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tessary;
namespace fs = std::filesystem;

constexpr int kSources = 100;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// 100 one-second clips of distinct content (each its own tone), made once by ffmpeg, registered as the assets of
// a project with their content hashes.
struct LibraryFixture {
    fs::path folder;
    std::vector<model::Asset> assets;

    LibraryFixture() {
        folder = fs::current_path() / ("tessary-library-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        for (int i = 0; i < kSources; ++i) {
            const fs::path clip = folder / ("clip-" + std::to_string(i) + ".mp4");
            platform::SpawnRequest request;
            request.program = platform::find_on_path("ffmpeg").value();
            request.arguments = {"-v",
                                 "error",
                                 "-y",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc=size=64x48:rate=10:duration=1",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=frequency=" + std::to_string(200 + 10 * i) + ":duration=1",
                                 "-c:v",
                                 "libx264",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-c:a",
                                 "aac",
                                 "-shortest",
                                 clip.string()};
            const auto status = platform::run_to_end(request);
            if (!status || *status != 0) std::abort();
            auto probed = media::MediaProbe().probe(clip.string(), "asset-" + std::to_string(i), true, {});
            if (!probed) std::abort();
            model::Asset asset = probed->asset;
            asset.locator = {"external", clip.string()};
            asset.contentHash = platform::sha256_hex(bytes_of(clip));
            assets.push_back(std::move(asset));
        }
    }
    ~LibraryFixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    // A new project holding every source.
    std::unique_ptr<project::ProjectStoreActor> project(const std::string& name) const {
        auto store = project::ProjectStoreActor::open(folder / name, true, "Bench", fs::path(TESSARY_FFI_PATH));
        if (!store) std::abort();
        platform::JsonValue::Array commands;
        for (const model::Asset& asset : assets)
            commands.push_back(
                platform::JsonValue::Object{{"type", "register_asset"}, {"asset", model::to_json(asset)}});
        const model::Project current = (*store)->committedSnapshot().project;
        const platform::JsonValue request(platform::JsonValue::Object{{"projectId", current.id},
                                                                      {"expectedRevision", current.revision},
                                                                      {"operationId", "register"},
                                                                      {"commands", std::move(commands)}});
        if (!(*store)->apply(platform::write_json(request, platform::JsonStyle::compact).value(), {})) std::abort();
        return std::move(*store);
    }

    // New stamps for every file, so that each round hashes again instead of meeting the identity cache.
    void touch() const {
        const auto now = fs::file_time_type::clock::now();
        for (const model::Asset& asset : assets) fs::last_write_time(asset.locator.path, now);
    }
};

LibraryFixture& library_fixture() {
    static LibraryFixture shared;
    return shared;
}

void BM_LibraryReconcileToWait(benchmark::State& state) {
    LibraryFixture& f = library_fixture();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.touch();
        auto store = f.project("analysed-" + std::to_string(round++));
        project::LibraryCatalog catalog(store->directory());
        auto library = std::make_unique<project::LibraryCoordinator>(*store, catalog, nullptr);
        state.ResumeTiming();
        library->reconcile();
        library->wait();
        state.PauseTiming();
        library.reset();
        store.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LibraryReconcileToWait)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SameReadersInAPlainLoop(benchmark::State& state) {
    LibraryFixture& f = library_fixture();
    const project::LibraryReaders readers = project::LibraryReaders::standard();
    for (auto _ : state) {
        state.PauseTiming();
        f.touch();
        state.ResumeTiming();
        // On a thread of the same background band as the coordinator's worker, so that a busy machine weighs on
        // both alike.
        std::jthread loop([&] {
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
            for (const model::Asset& asset : f.assets) {
                const fs::path file = asset.locator.path;
                if (!readers.verify(file, asset.id, *asset.contentHash, {})) std::abort();
                benchmark::DoNotOptimize(readers.readMetadata(file, {}));
                benchmark::DoNotOptimize(readers.readSilences(file, asset.duration, {}));
                benchmark::DoNotOptimize(readers.readShots(file, asset.duration, {}));
            }
        });
    }
}
BENCHMARK(BM_SameReadersInAPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reopened project: a fresh coordinator answers the silences of every source from the cache.
void BM_LibraryRestoreReopened(benchmark::State& state) {
    LibraryFixture& f = library_fixture();
    auto store = f.project("reopened");
    project::LibraryCatalog catalog(store->directory());
    {
        project::LibraryCoordinator first(*store, catalog, nullptr);
        first.reconcile();
        first.wait();
    }
    for (auto _ : state) {
        project::LibraryCoordinator library(*store, catalog, nullptr);
        const auto silences = library.sourceSignals();
        if (silences.size() != f.assets.size()) std::abort();
        benchmark::DoNotOptimize(silences);
    }
}
BENCHMARK(BM_LibraryRestoreReopened)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

TESSARY_BENCHMARK_MAIN();
