// Importing: 128 short files into the main sequence through the import coordinator, against probing the same
// files alone; and identifying a 1 GiB source (the coordinator's hashing) against sha256sum of the same file.
// The ratios are the goals: import cost over probing, and hashing at most 1.1 times sha256sum.

#include "TessaryMedia/media_probe.hpp"
#include "TessaryProject/file_hash.hpp"
#include "TessaryProject/import/import_coordinator.hpp"
#include "bench/bench_main.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tessary;
namespace fs = std::filesystem;

// Answers every recognition request at once with an error and reports no ready model, so a
// coordinator can be built without a speech engine and no transcription adds to the import's time.
class NoSpeech final : public project::SpeechService {
public:
    project::Result<Recognition> recognize(const model::Asset&, const fs::path&, const std::string&, std::uint64_t,
                                           bool, const std::function<void(Stage)>&, std::stop_token) override {
        return std::unexpected(project::StoreError{"speech_model_unavailable", "No speech here."});
    }
    void cancel() override {}
    bool defaultModelReady() const override { return false; }
};

// A folder of 128 one-second clips made once by ffmpeg, and a 1 GiB file.
struct Fixture {
    fs::path folder;
    std::vector<fs::path> clips;
    fs::path big;

    // Makes all the inputs in one go and ends the process if ffmpeg or head fails, so no benchmark
    // runs on a partial set.
    Fixture() {
        // In the working folder: the files are large for a temporary folder kept in memory.
        folder = fs::current_path() / ("tessary-import-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const fs::path first = folder / "clip-0.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi "
            "-i sine=duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
            first.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
        clips.push_back(first);
        // Only the first clip is encoded; the other 127 are copies with the same bytes under
        // different paths, which brings the list to 128.
        for (int i = 1; i < 128; ++i) {
            clips.push_back(folder / ("clip-" + std::to_string(i) + ".mp4"));
            fs::copy_file(first, clips.back());
        }
        big = folder / "big.bin";
        const std::string fill = "head -c 1073741824 /dev/urandom > '" + big.string() + "'";
        if (std::system(fill.c_str()) != 0) std::abort();
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// Built on the first call and then shared. Each benchmark calls this before its timing loop, so
// making the files is not timed. The folder goes when the static is destroyed at normal exit;
// std::abort skips that and leaves it on disk.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_Import128IntoMain(benchmark::State& state) {
    Fixture& f = fixture();
    NoSpeech speech;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each round gets its own directory, so an import never meets the clips of the round
        // before.
        const fs::path project = f.folder / ("project-" + std::to_string(round++));
        auto store = project::ProjectStoreActor::open(project, true, "Bench", fs::path(TESSARY_FFI_PATH));
        if (!store) std::abort();
        auto coordinator = std::make_unique<project::ImportCoordinator>(**store, speech, nullptr, nullptr);
        state.ResumeTiming();
        auto result = coordinator->importFilesWithResult(f.clips, project::ImportDestination::main(), "bench", {});
        if (!result) std::abort();
        state.PauseTiming();
        // The order matters: the coordinator was built on a reference to the store, so it is
        // destroyed first, then the store, and only then are the project's files deleted. All of
        // it happens with the clock stopped.
        coordinator->cancelAll();
        coordinator.reset();
        store->reset();
        fs::remove_all(project);
        // The loop stops the clock itself after the last iteration, so it has to be running again
        // here.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Import128IntoMain)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Probe128Alone(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        for (std::size_t i = 0; i < f.clips.size(); ++i) {
            // The baseline probes one clip after another on this thread, with a new MediaProbe for
            // each and ids from asset-0 to asset-127.
            auto probed = media::MediaProbe().probe(f.clips[i].string(), "asset-" + std::to_string(i), false, {});
            if (!probed) std::abort();
            benchmark::DoNotOptimize(probed);
        }
    }
}
BENCHMARK(BM_Probe128Alone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdentifyHash1GiB(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Opening and closing are inside the measured time, as they are for sha256sum, which opens
        // the file itself.
        const int fd = ::open(f.big.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        auto hash = project::fileHash(fd, f.big, {});
        ::close(fd);
        if (!hash) std::abort();
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(BM_IdentifyHash1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sum1GiB(benchmark::State& state) {
    Fixture& f = fixture();
    // The hashing runs in a child process, so compare the wall time: the CPU time of this thread
    // hardly shows it. Starting the shell is included, which is small beside reading 1 GiB.
    const std::string command = "sha256sum '" + f.big.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) std::abort();
}
BENCHMARK(BM_Sha256sum1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

TESSARY_BENCHMARK_MAIN();
