// Media speeds: the identity of a 1 GiB file (SHA-256 through the identity cache) in MB/s beside `cat` to
// /dev/null and `openssl dgst -sha256` on the same file in the same run, and the probe's time per file.
// The goal for identity is at most 1.1 times openssl's time. The analyses (audio envelope with silences,
// shots, subject track, thumbnail) run on a made 1080p movie with speech-like sound, 10 minutes long unless
// TESSARY_BENCH_MINUTES says otherwise, and report "x realtime": seconds of media per second of work.
// Run from a Release build:
//   build-release/bench/bench_media --benchmark_counters_tabular=true
//   build-release/bench/bench_media --benchmark_filter=Analysis

#include "TessaryMedia/analysis/shot_analysis.hpp"
#include "TessaryMedia/analysis/subject_analysis.hpp"
#include "TessaryMedia/audio_envelope.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/media_source_identity.hpp"
#include "TessaryMedia/source_thumbnail.hpp"
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tessary;

constexpr std::int64_t kIdentityBytes = 1024ll * 1024 * 1024;

// A folder of made files shared by the benchmarks, removed at exit.
struct BenchFiles {
    std::filesystem::path folder;
    std::filesystem::path big;
    std::filesystem::path movie;
    std::filesystem::path still;

    BenchFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-media-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        big = folder / "big.bin";
        {
            std::ofstream out(big, std::ios::binary);
            std::string block(1024 * 1024, '\0');
            for (std::size_t i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 24);
            for (std::int64_t written = 0; written < kIdentityBytes; written += std::int64_t(block.size()))
                out << block;
        }
        movie = folder / "talk.mp4";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=5", "-f", "lavfi", "-i",
             "sine=duration=5", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", movie.string()});
        still = folder / "photo.jpg";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=4032x3024", "-frames:v", "1",
             still.string()});
    }
    ~BenchFiles() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    // Runs a program found on PATH, its output discarded; whether it succeeded.
    static bool run(const std::vector<std::string>& arguments) {
        const auto program = platform::find_on_path(arguments.front());
        if (!program) return false;
        platform::SpawnRequest request;
        request.program = *program;
        request.arguments.assign(arguments.begin() + 1, arguments.end());
        const auto status = platform::run_to_end(request);
        return status && *status == 0;
    }
};

BenchFiles& files() {
    static BenchFiles made;
    return made;
}

void set_rate(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * kIdentityBytes);
    state.counters["MB/s"] =
        benchmark::Counter(double(state.iterations()) * double(kIdentityBytes) / 1e6, benchmark::Counter::kIsRate);
}

void BM_IdentityOf1GiB(benchmark::State& state) {
    const auto& path = files().big;
    int round = 0;
    for (auto _ : state) {
        // A fresh cache each time, so the file is really hashed (an unchanged file is otherwise hashed once).
        media::MediaSourceIdentityCache cache;
        auto identity = cache.identity(path, "bench-" + std::to_string(round++), std::nullopt);
        if (!identity) state.SkipWithError(identity.error().message.c_str());
        benchmark::DoNotOptimize(identity);
    }
    set_rate(state);
}
BENCHMARK(BM_IdentityOf1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CatToDevNull(benchmark::State& state) {
    for (auto _ : state)
        if (!BenchFiles::run({"sh", "-c", "cat \"$0\" > /dev/null", files().big.string()})) state.SkipWithError("cat");
    set_rate(state);
}
BENCHMARK(BM_CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_OpensslSha256(benchmark::State& state) {
    for (auto _ : state)
        if (!BenchFiles::run({"openssl", "dgst", "-sha256", files().big.string()})) state.SkipWithError("openssl");
    set_rate(state);
}
BENCHMARK(BM_OpensslSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ProbeMovie(benchmark::State& state) {
    for (auto _ : state) {
        auto result = media::MediaProbe().probe(files().movie.string(), "bench", false, std::nullopt);
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProbeMovie)->Unit(benchmark::kMillisecond);

void BM_ProbeStill(benchmark::State& state) {
    for (auto _ : state) {
        auto result = media::MediaProbe().probe(files().still.string(), "bench", false, std::nullopt);
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ProbeStill)->Unit(benchmark::kMillisecond);

// The long movie of the analyses: a moving test pattern with a moving square, tone bursts with gaps.
struct LongMovie {
    std::filesystem::path path;
    double seconds = 600;

    LongMovie() {
        if (const char* minutes = std::getenv("TESSARY_BENCH_MINUTES"))
            seconds = std::max(std::atof(minutes), 0.1) * 60;
        path = files().folder / "long.mp4";
        const std::string length = std::to_string(seconds);
        BenchFiles::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=s=1920x1080:r=30:d=" + length +
                             ",drawbox=x='mod(t*200\\,1800)':y=400:w=120:h=120:"
                             "c=white:t=fill",
                         "-f", "lavfi", "-i", "sine=f=220:d=" + length + ",volume='lt(mod(t\\,3)\\,2)':eval=frame",
                         "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", path.string()});
    }
};

const LongMovie& long_movie() {
    static LongMovie made;
    return made;
}

template <class Work> void analyse(benchmark::State& state, Work work) {
    const LongMovie& movie = long_movie();
    for (auto _ : state) {
        auto result = work(movie.path);
        if (!result) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(result);
    }
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * movie.seconds, benchmark::Counter::kIsRate);
}

void BM_AnalysisEnvelopeAndSilences(benchmark::State& state) {
    analyse(state, [](const std::filesystem::path& path) -> media::MediaResult<std::size_t> {
        auto envelope = media::AudioEnvelope::read(path);
        if (!envelope) return std::unexpected(envelope.error());
        return envelope->silences(-40, 3, -80, 0.4, 0.35f, 12).size();
    });
}
BENCHMARK(BM_AnalysisEnvelopeAndSilences)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AnalysisShots(benchmark::State& state) {
    analyse(state, [](const std::filesystem::path& path) { return media::ShotAnalysis::read(path); });
}
BENCHMARK(BM_AnalysisShots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AnalysisSubjectTrack(benchmark::State& state) {
    analyse(state, [](const std::filesystem::path& path) { return media::SubjectAnalysis::read(path); });
}
BENCHMARK(BM_AnalysisSubjectTrack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_AnalysisThumbnail(benchmark::State& state) {
    model::Asset asset;
    asset.kind = "video";
    asset.duration = *model::MediaTime::create(std::int64_t(long_movie().seconds), 1);
    for (auto _ : state) {
        auto image = media::SourceThumbnail::image(long_movie().path.string(), asset, 512);
        if (!image) state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_AnalysisThumbnail)->Unit(benchmark::kMillisecond);

}  // namespace

TESSARY_BENCHMARK_MAIN();
