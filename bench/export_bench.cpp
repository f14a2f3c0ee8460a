// The export of one minute of 1080p30 with 40 cuts and captions, against ffmpeg decoding the same source and
// encoding the same 1,800 frames and audio with the same settings (libx264 High, 10 Mbit/s, GOP 60, no B-frames,
// all threads; AAC 192 kbit/s), measured in the same run, for each x264 preset worth considering. Goal: at most
// 1.1 times ffmpeg's time. ffmpeg's runs also report the SSIM of their minute against the source (counter
// "ssim"), which is what a faster preset costs at the fixed bit rate. Also the loudness meter against
// libebur128 on the same ten minutes.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/export/media_exporter.hpp"
#include "TessaryMedia/export/media_writer.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "bench/bench_main.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tessary;

const fs::path& folder() {
    static const fs::path path = [] {
        auto made = fs::temp_directory_path() / ("tessary-export-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        const auto source = made / "source.mp4";
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=72 -f lavfi -i sine=frequency=300:duration=72"
            ":sample_rate=48000 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 '" +
            source.string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
        return made;
    }();
    return path;
}

model::MediaTime seconds(std::int64_t tenths) { return model::MediaTime::create(tenths, 10).value(); }

// 40 pieces of 1.5 s taken 1.7 s apart from the source, one after another, each with a caption.
std::shared_ptr<const media::MediaComposition> composition() {
    const auto source = folder() / "source.mp4";
    auto probed = media::MediaProbe().probe(source.string(), "a", false, std::nullopt).value();
    model::Asset asset = probed.asset;
    asset.locator = model::Locator{"external", source.string()};
    model::RenderPlan plan;
    plan.output = model::Output{1920, 1080, 30, 48000};
    plan.assets = {asset};
    const model::Transform fit{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt};
    for (int i = 0; i < 40; ++i) {
        const std::string id = "s" + std::to_string(i);
        const model::TimeRange from{seconds(17 * i), seconds(17 * i + 15)};
        const model::TimeRange to{seconds(15 * i), seconds(15 * i + 15)};
        plan.spans.push_back(model::RenderSpan{id, id, id, "a", from, to, true, true, 1, fit});
        plan.captions.push_back(model::CaptionCue{
            "c" + std::to_string(i), {}, "Caption number " + std::to_string(i), to, 0.5, 0.85, 60, 0.8});
    }
    plan.duration = seconds(600);
    return media::MediaComposer().prepare(plan, std::nullopt).value();
}

// The x264 presets compared, fastest first; the benchmarks take an index into it.
const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast"};

void preset_arguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("preset");
    for (int i = 0; i < int(std::size(kPresets)); ++i) benchmark->Arg(i);
}

void BM_ExportOneMinute1080p(benchmark::State& state) {
    const auto prepared = composition();
    const char* preset = kPresets[state.range(0)];
    state.SetLabel(preset);
    for (auto _ : state) {
        const auto out = folder() / "export.mp4";
        fs::remove(out);
        media::MediaExportOptions options;
        options.preset = preset;
        options.loudness = media::LoudnessTarget::reel;
        auto receipt = media::MediaExporter().exportComposition(*prepared, out, options);
        if (!receipt) state.SkipWithError(receipt.error().message.c_str());
    }
}
BENCHMARK(BM_ExportOneMinute1080p)
    ->Apply(preset_arguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The mean SSIM of a minute against the source it was encoded from (0 when it cannot be measured).
double ssim_against_source(const fs::path& encoded) {
    const std::string command = "ffmpeg -v info -nostats -i '" + encoded.string() + "' -i '" +
                                (folder() / "source.mp4").string() +
                                "' -lavfi '[0:v][1:v]ssim' -f null - 2>&1 | grep -o 'All:[0-9.]*'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        (void)::pclose(pipe);
    }
    return out.size() > 4 ? std::atof(out.c_str() + 4) : 0.0;
}

void BM_FfmpegEncodeOneMinute1080p(benchmark::State& state) {
    const auto source = folder() / "source.mp4";
    const auto out = folder() / "ffmpeg.mp4";
    const char* preset = kPresets[state.range(0)];
    state.SetLabel(preset);
    for (auto _ : state) {
        const std::string command = "ffmpeg -v error -y -i '" + source.string() +
                                    "' -frames:v 1800 -t 60 -c:v libx264 -preset " + preset +
                                    " -profile:v high -b:v 10M -g 60 -bf 0 -threads 0 -pix_fmt yuv420p -c:a aac -b:a "
                                    "192k -ar 48000 -ac 2 '" +
                                    out.string() + "'";
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
    state.counters["ssim"] = ssim_against_source(out);
}
BENCHMARK(BM_FfmpegEncodeOneMinute1080p)
    ->Apply(preset_arguments)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// What this process (`RUSAGE_SELF`) or its waited-for children used so far: processor time (all of it and the
// kernel's part) in seconds, page faults and context switches.
struct Usage {
    double processorSeconds = 0, kernelSeconds = 0, faults = 0, switches = 0;
    Usage operator-(const Usage& o) const {
        return {processorSeconds - o.processorSeconds, kernelSeconds - o.kernelSeconds, faults - o.faults,
                switches - o.switches};
    }
};
Usage usage_of(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime),
            double(usage.ru_minflt + usage.ru_majflt), double(usage.ru_nvcsw + usage.ru_nivcsw)};
}

// The goal as one number, for the default preset: our export's time over ffmpeg's, both measured in this run one
// after the other so that the machine's load weighs on both alike (goal: at most 1.1). On a shared machine the
// same ratio by processor time ("cpu_ratio") is the steadier figure.
void BM_ExportAgainstFfmpeg(benchmark::State& state) {
    const auto prepared = composition();
    const auto source = folder() / "source.mp4";
    const std::string preset = media::MediaWriterSettings{}.preset;
    state.SetLabel(preset);
    struct Cost {
        double seconds = 0;
        Usage used;
    };
    const auto cost_of = [](int who, const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        const Usage before = usage_of(who);
        work();
        return Cost{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    usage_of(who) - before};
    };
    Cost ours, theirs;
    for (auto _ : state) {
        ours = cost_of(RUSAGE_SELF, [&] {
            const auto out = folder() / "export.mp4";
            fs::remove(out);
            media::MediaExportOptions options;
            options.loudness = media::LoudnessTarget::reel;
            auto receipt = media::MediaExporter().exportComposition(*prepared, out, options);
            if (!receipt) state.SkipWithError(receipt.error().message.c_str());
        });
        theirs = cost_of(RUSAGE_CHILDREN, [&] {
            const std::string command = "ffmpeg -v error -y -i '" + source.string() +
                                        "' -frames:v 1800 -t 60 -c:v libx264 -preset " + preset +
                                        " -profile:v high -b:v 10M -g 60 -bf 0 -threads 0 -pix_fmt yuv420p -c:a aac "
                                        "-b:a 192k -ar 48000 -ac 2 '" +
                                        (folder() / "ffmpeg.mp4").string() + "'";
            if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
        });
    }
    state.counters["export_s"] = ours.seconds;
    state.counters["ffmpeg_s"] = theirs.seconds;
    state.counters["ratio"] = theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0;
    state.counters["export_cpu_s"] = ours.used.processorSeconds;
    state.counters["ffmpeg_cpu_s"] = theirs.used.processorSeconds;
    state.counters["cpu_ratio"] =
        theirs.used.processorSeconds > 0 ? ours.used.processorSeconds / theirs.used.processorSeconds : 0;
    // Where an export's extra processor time may hide: the kernel's share, page faults, thread handoffs.
    state.counters["export_sys_s"] = ours.used.kernelSeconds;
    state.counters["ffmpeg_sys_s"] = theirs.used.kernelSeconds;
    state.counters["export_faults"] = ours.used.faults;
    state.counters["ffmpeg_faults"] = theirs.used.faults;
    state.counters["export_switches"] = ours.used.switches;
    state.counters["ffmpeg_switches"] = theirs.used.switches;
}
BENCHMARK(BM_ExportAgainstFfmpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

std::vector<float> ten_minutes() {
    std::vector<float> samples(2 * 600 * 48000);
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.1F);
    for (auto& v : samples) v = noise(random);
    return samples;
}

void BM_LoudnessMeterTenMinutes(benchmark::State& state) {
    static const auto samples = ten_minutes();
    for (auto _ : state) {
        media::LoudnessMeter meter(2);
        for (std::size_t at = 0; at < samples.size() / 2; at += 4096)
            meter.process(samples.data() + 2 * at, std::min<std::int64_t>(4096, std::int64_t(samples.size() / 2 - at)));
        benchmark::DoNotOptimize(meter.measurement());
    }
}
BENCHMARK(BM_LoudnessMeterTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Libebur128TenMinutes(benchmark::State& state) {
    static const auto samples = ten_minutes();
    for (auto _ : state) {
        auto* meter = ebur128_init(2, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        for (std::size_t at = 0; at < samples.size() / 2; at += 4096)
            ebur128_add_frames_float(meter, samples.data() + 2 * at,
                                     std::min<std::size_t>(4096, samples.size() / 2 - at));
        double integrated = 0;
        ebur128_loudness_global(meter, &integrated);
        benchmark::DoNotOptimize(integrated);
        ebur128_destroy(&meter);
    }
}
BENCHMARK(BM_Libebur128TenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

TESSARY_BENCH_MAIN(bench_export) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    return 0;
}
