// Long audio through the chunked driver: ten minutes of scripted words decoded in parallel windows on 4 worker
// managers with 2 BLAS threads each (and with 1), against the same windows decoded one after another by one
// worker with 8 BLAS threads, in the same run; and one hour on 4 workers with the process's peak resident memory.
//
// There are no real-shape transducer packs in the tree, so the packs are the scripted ones of the recognition
// core's tests (levels as words) with an encoder that also runs 12 dense blocks of the real encoder's width
// (1,024 x 4,096 x 1,024) over its frames: the compute of a window sits in the encoder as in the real models,
// and the decoder and joint cost what the scripted ones cost. The model runtime runs each prediction on one
// operator thread; each benchmark sets the BLAS library's threads. The ratio of the realtime_x figures is what
// the pool brings; realtime_x is audio seconds per wall second, cores_used the process's CPU seconds per second.
// Run from a Release build:  build-release/bench/bench_asr_chunk --benchmark_counters_tabular=true
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "model-runtime/model.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

namespace {

using namespace tessary::brenvale;

constexpr int kWorkers = 4;

// The packs, written once into a temporary folder that is removed at exit.
struct Packs {
    std::filesystem::path folder;
    std::optional<AsrModels> models;
    Packs() {
        tessary::model_runtime::configure_prediction_threads(kWorkers);
        std::string pattern = (std::filesystem::temp_directory_path() / "asr-chunk-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        if (!testing::writeScriptedModelFolder(folder / "models", testing::kExactMelLength, 12).empty()) std::abort();
        auto loaded = AsrModels::loadLocal(folder / "models", AsrModelVersion::ultra);
        if (!loaded) std::abort();
        models = std::move(loaded).value();
    }
    ~Packs() {
        models.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};
Packs& packs() {
    static Packs made;
    return made;
}

// The BLAS library's threads per call (the runtime runs each prediction's operators on one thread; the encoder's
// products go to BLAS). Asked by symbol, as the runtime does.
void setBlasThreads(int threads) {
    using SetThreads = void (*)(int);
    if (auto* set = reinterpret_cast<SetThreads>(::dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) set(threads);
}

// Words as levels (2 to 5 frames each) with pauses of 2 to 6 frames.
std::shared_ptr<const std::vector<float>> recording(double seconds) {
    std::mt19937 random(26);
    std::vector<double> levels;
    const auto frames = static_cast<std::size_t>(seconds / 0.08);
    std::int64_t last = 0;
    while (levels.size() < frames) {
        std::int64_t token = 0;
        do token = std::uniform_int_distribution<std::int64_t>(1, 999)(random);
        while (token == last);
        last = token;
        levels.insert(levels.end(), std::uniform_int_distribution<std::size_t>(2, 5)(random),
                      static_cast<double>(token) / 1000.0);
        levels.insert(levels.end(), std::uniform_int_distribution<std::size_t>(2, 6)(random), 0.0);
    }
    levels.resize(frames, 0.0);
    return std::make_shared<const std::vector<float>>(testing::scripted(levels));
}

void transcribe(benchmark::State& state, int workers, double seconds) {
    const auto samples = recording(seconds);
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = workers;
    AsrManager manager(config, packs().models);
    const auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = cpuSeconds();
    for (auto _ : state) {
        auto result = manager.processSource(ArrayAudioSampleSource(samples));
        if (!result) {
            state.SkipWithError(result.error().errorDescription().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
    }
    state.counters["realtime_x"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // CPU seconds of every thread of the process: on a machine shared with other work, cores_used shows how
    // much of the pool's parallelism the machine allowed.
    state.counters["cores_used"] = benchmark::Counter(cpuSeconds() - cpuBefore, benchmark::Counter::kIsRate);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;  // ru_maxrss is KiB
}

// Arguments: worker managers, BLAS threads.
void TenMinutes(benchmark::State& state) {
    setBlasThreads(static_cast<int>(state.range(1)));
    transcribe(state, static_cast<int>(state.range(0)), 600);
}
BENCHMARK(TenMinutes)
    ->ArgNames({"workers", "blas_threads"})
    ->Args({kWorkers, 2})
    ->Args({kWorkers, 1})
    ->Args({1, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void OneHourOnFourWorkers(benchmark::State& state) {
    setBlasThreads(2);
    transcribe(state, kWorkers, 3600);
}
BENCHMARK(OneHourOnFourWorkers)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
