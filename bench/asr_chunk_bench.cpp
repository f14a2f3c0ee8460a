// Long audio through the chunked driver: ten minutes of scripted words decoded in parallel windows on 4 worker
// managers with 2 BLAS threads each (and with 1), against the same windows decoded one after another by one
// worker with 8 BLAS threads, in the same run; one hour on 4 workers with the process's peak resident memory;
// and one and two hours from a 16-bit WAV file through the disk-backed road, whose peak memory must stay far
// below the file's decoded size (the samples are read window by window, never held whole) and must not grow
// with the length (two hours within 1.2x of one hour's peak; each run's peak is its own).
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
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <utility>

namespace {

using namespace tessary::brenvale;

constexpr int kWorkers = 4;

// The packs, written once into a temporary folder that is removed at exit; `loadLayers` dense blocks in the
// encoder (0: the scripted packs alone, for measuring what the driver itself holds).
struct Packs {
    tessary::bench::BenchFolder scratch{"asr-chunk-bench"};
    const std::filesystem::path& folder = scratch.path();
    std::optional<AsrModels> models;
    explicit Packs(int loadLayers) {
        tessary::model_runtime::configure_prediction_threads(kWorkers);
        if (!testing::write_scripted_model_folder(folder / "models", testing::kExactMelLength, loadLayers).empty())
            std::abort();
        auto loaded = AsrModels::loadLocal(folder / "models", AsrModelVersion::ultra);
        if (!loaded) std::abort();
        models = std::move(loaded).value();
    }
    ~Packs() { models.reset(); }  // before the folder goes
};
Packs& packs() {
    static Packs made(12);
    return made;
}
Packs& scripted_packs() {
    static Packs made(0);
    return made;
}

// Scripted speech of `seconds`.
std::shared_ptr<const std::vector<float>> recording(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds / 0.08);
    return std::make_shared<const std::vector<float>>(
        testing::scripted(tessary::bench::scripted_word_levels(frames, 26)));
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
    tessary::bench::set_blas_threads(static_cast<int>(state.range(1)));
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
    tessary::bench::set_blas_threads(2);
    transcribe(state, kWorkers, 3600);
}
BENCHMARK(OneHourOnFourWorkers)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Writes `seconds` of scripted words as 16 kHz mono 16-bit WAV, one minute at a time, so the benchmark process
// itself never holds the whole recording. Returns the file's byte count.
std::uintmax_t write_recording_file(const std::filesystem::path& path, double seconds) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    const auto sampleCount = static_cast<std::uint32_t>(seconds * 16000);
    const auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), file);
    };
    const auto le16 = [&](std::uint16_t v) {
        std::fputc(v & 0xff, file);
        std::fputc(v >> 8, file);
    };
    std::fwrite("RIFF", 1, 4, file);
    le32(36 + sampleCount * 2);
    std::fwrite("WAVEfmt ", 1, 8, file);
    le32(16);
    le16(1);
    le16(1);
    le32(16000);
    le32(32000);
    le16(2);
    le16(16);
    std::fwrite("data", 1, 4, file);
    le32(sampleCount * 2);
    // The same minute of words over and over (each minute's levels from the same seed).
    const auto minute = recording(60);
    std::vector<std::int16_t> pcm(minute->size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(std::lround((*minute)[i] * 32767.0f));
    for (std::uint32_t written = 0; written < sampleCount;) {
        const std::uint32_t count =
            std::min<std::uint32_t>(sampleCount - written, static_cast<std::uint32_t>(pcm.size()));
        std::fwrite(pcm.data(), sizeof(std::int16_t), count, file);
        written += count;
    }
    std::fclose(file);
    return std::filesystem::file_size(path);
}

// The process's resident memory now and at its peak since the last reset, in bytes (VmRSS, VmHWM).
std::pair<double, double> resident_now_and_peak() {
    std::ifstream status("/proc/self/status");
    double now = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) now = std::stod(line.substr(6)) * 1024;
        if (line.starts_with("VmHWM:")) peak = std::stod(line.substr(6)) * 1024;
    }
    return {now, peak};
}

// Starts the peak over from the memory resident now, so that each run's peak is its own.
void reset_resident_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Hours of scripted words from a 16-bit WAV file through the disk-backed road (seam-gap repair on, as in the
// application). The peak of two hours must stay within 1.2x of one hour's: nothing may grow with the length.
void FromDisk(benchmark::State& state) {
    static double oneHourPeak = 0;
    const auto hours = static_cast<double>(state.range(0));
    tessary::bench::set_blas_threads(2);
    const std::filesystem::path wav = scripted_packs().folder / "recording.wav";
    const std::uintmax_t bytes = write_recording_file(wav, hours * 3600);
    ASRConfig config = ASRConfig::defaultConfig();
    config.parallelChunkConcurrency = kWorkers;
    AsrManager manager(config, scripted_packs().models);
    reset_resident_peak();
    const double before = resident_now_and_peak().first;
    for (auto _ : state) {
        auto result = manager.transcribeDiskBacked(wav);
        if (!result) {
            state.SkipWithError(result.error().errorDescription().c_str());
            return;
        }
        benchmark::DoNotOptimize(result->text.data());
    }
    const double peak = resident_now_and_peak().second;
    if (hours == 1) oneHourPeak = peak;
    state.counters["realtime_x"] =
        benchmark::Counter(hours * 3600 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["samples_MB"] = hours * 3600 * 16000 * sizeof(float) / 1e6;  // holding the audio whole
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["rss_before_MB"] = before / 1e6;
    state.counters["peak_vs_one_hour"] = oneHourPeak > 0 ? peak / oneHourPeak : 0;  // goal: at most 1.2
    std::error_code ignored;
    std::filesystem::remove(wav, ignored);
}
// One hour first: two hours' peak is then also given against it.
BENCHMARK(FromDisk)->ArgName("hours")->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
