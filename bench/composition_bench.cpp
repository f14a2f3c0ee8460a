// Composition speed: 60 s of 1080p30 cut 40 times into a 1080×1920 edit with a still overlay and word-revealed
// captions, composed frame by frame (frames/s), beside decoding the same source frames alone in the same run;
// the goal is a ratio of at least 0.5. Also the first frame after preparing, with the sources' hashes cached.
// Run from a Release build:
//   build-release/bench/bench_composition --benchmark_counters_tabular=true

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "bench/bench_main.hpp"
#include "platform/child_process.hpp"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace tessary;

constexpr int kCuts = 40;

model::MediaTime time(std::int64_t value, std::int64_t timescale) {
    return model::MediaTime::create(value, timescale).value();
}

// Runs a program found on PATH, its complaints shown; whether it succeeded.
bool run(const std::vector<std::string>& arguments) {
    const auto program = platform::find_on_path(arguments.front());
    if (!program) return false;
    platform::SpawnRequest request;
    request.program = *program;
    request.arguments.assign(arguments.begin() + 1, arguments.end());
    request.errors = platform::ErrorOutput::inherit;
    const auto status = platform::run_to_end(request);
    return status && *status == 0;
}

// The made sources and the plan over them, shared by the benchmarks and removed at exit.
struct BenchEdit {
    std::filesystem::path folder;
    model::RenderPlan plan;
    media::MediaSourceIdentityCache cache;

    BenchEdit() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessary-composition-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        const auto movie = folder / "talk.mp4";
        run({"ffmpeg", "-v",      "error",       "-y",
             "-f",     "lavfi",   "-i",          "testsrc2=s=1920x1080:r=30:d=60",
             "-f",     "lavfi",   "-i",          "sine=duration=60:sample_rate=48000",
             "-c:v",   "libx264", "-preset",     "veryfast",
             "-g",     "60",      "-pix_fmt",    "yuv420p",
             "-c:a",   "aac",     movie.string()});
        const auto still = folder / "logo.png";
        run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=800x600", "-frames:v", "1",
             still.string()});

        plan.output = model::output(model::OutputPreset::portrait);
        for (auto [id, file] : {std::pair{"talk", movie}, std::pair{"logo", still}}) {
            auto probed = media::MediaProbe().probe(file.string(), id, false, std::nullopt).value();
            probed.asset.locator = model::Locator{"external", file.string()};
            plan.assets.push_back(probed.asset);
        }
        // 41 pieces of 1.2 s, each 0.2 s after the last one's end: 40 cuts.
        const model::Transform fill{0.5, 0.5, 1, "fill", std::nullopt, std::nullopt};
        model::MediaTime cursor = time(0, 1);
        for (int i = 0; i <= kCuts; ++i) {
            const auto start = time(i * 14, 10), end = time(i * 14 + 12, 10);
            const auto next = cursor.adding(time(12, 10)).value();
            plan.spans.push_back(model::RenderSpan{"s" + std::to_string(i),
                                                   "s" + std::to_string(i),
                                                   "o",
                                                   "talk",
                                                   {start, end},
                                                   {cursor, next},
                                                   true,
                                                   true,
                                                   1,
                                                   fill});
            // A caption per piece, one word revealed every 0.2 s.
            std::vector<model::CaptionReveal> reveals;
            const std::string text = "every word comes in turn";
            std::int64_t graphemes = 0;
            for (std::size_t at = 0, word = 0; at <= text.size(); ++at)
                if (at == text.size() || text[at] == ' ') {
                    graphemes = std::int64_t(at);
                    reveals.push_back({cursor.adding(time(std::int64_t(word++) * 2, 10)).value(), graphemes});
                }
            plan.captions.push_back(
                model::CaptionCue{"c" + std::to_string(i), reveals, text, {cursor, next}, 0.5, 0.8, 64, 0.8});
            cursor = next;
        }
        plan.duration = cursor;
        plan.overlays.push_back(
            model::RenderOverlay{"o1",
                                 "o1",
                                 "s10",
                                 "logo",
                                 {time(0, 1), time(10, 1)},
                                 {time(10, 1), time(20, 1)},
                                 true,
                                 false,
                                 1,
                                 model::Transform{0.8, 0.15, 0.3, "fit", std::nullopt, std::nullopt}});
    }
    ~BenchEdit() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

BenchEdit& edit() {
    static BenchEdit* shared = new BenchEdit();
    return *shared;
}

// Composes every frame of the edit in order; the count, or -1 when a frame fails.
std::int64_t compose_all(const media::MediaComposition& composition) {
    media::CompositionVideoReader reader(composition.asset(), composition.videoComposition(),
                                         {{0, 1}, *media::exact_native_time(composition.timing().effectiveEnd)});
    reader.startReading();
    std::int64_t frames = 0;
    for (;;) {
        auto frame = reader.copyNextFrame();
        if (!frame) return -1;
        if (!*frame) return frames;
        benchmark::DoNotOptimize((*frame)->image.constBits());
        ++frames;
    }
}

// The same source frames decoded alone: each piece's range, from a keyframe seek, with the same decoder threads.
std::int64_t decode_all(const BenchEdit& e) {
    const std::string path = (e.folder / "talk.mp4").string();
    std::int64_t frames = 0;
    AVFormatContext* format = nullptr;
    avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* video = format->streams[stream];
    const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, video->codecpar);
    codec->thread_count = std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 8);
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double base = av_q2d(video->time_base);
    for (const auto& span : e.plan.spans) {
        const double start = span.source.start.seconds(), end = span.source.end.seconds();
        av_seek_frame(format, stream, std::int64_t(start / base), AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec);
        bool done = false;
        while (!done && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(codec, frame) == 0) {
                const double at = double(frame->pts) * base;
                if (at >= start && at < end) ++frames;
                if (at >= end) done = true;
                av_frame_unref(frame);
            }
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return frames;
}

void BM_Compose(benchmark::State& state) {
    auto& e = edit();
    auto composition = media::MediaComposer(e.cache).prepare(e.plan, std::nullopt).value();
    std::int64_t frames = 0;
    for (auto _ : state) {
        const std::int64_t composed = compose_all(*composition);
        if (composed < 0) state.SkipWithError("a frame failed");
        frames += std::max<std::int64_t>(composed, 0);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecodeAlone(benchmark::State& state) {
    auto& e = edit();
    std::int64_t frames = 0;
    for (auto _ : state) frames += decode_all(e);
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The processor time this process has used so far (every thread), in seconds.
double processor_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The goal as one number: composing's frame rate over decoding alone's, both measured in this run one after the
// other so that the machine's load weighs on both alike (goal: at least 0.5). On a shared machine the same ratio
// by processor time ("cpu_ratio": frames per processor second) is the steadier figure.
void BM_ComposeAgainstDecode(benchmark::State& state) {
    auto& e = edit();
    auto composition = media::MediaComposer(e.cache).prepare(e.plan, std::nullopt).value();
    struct Rate {
        double perSecond = 0, perProcessorSecond = 0;
    };
    const auto rate_of = [](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        const double processor = processor_seconds();
        const double frames = double(work());
        return Rate{frames / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    frames / (processor_seconds() - processor)};
    };
    Rate composed, decoded;
    for (auto _ : state) {
        composed = rate_of([&] { return compose_all(*composition); });
        decoded = rate_of([&] { return decode_all(e); });
    }
    state.counters["compose_fps"] = composed.perSecond;
    state.counters["decode_fps"] = decoded.perSecond;
    state.counters["ratio"] = decoded.perSecond > 0 ? composed.perSecond / decoded.perSecond : 0;
    state.counters["cpu_ratio"] =
        decoded.perProcessorSecond > 0 ? composed.perProcessorSecond / decoded.perProcessorSecond : 0;
}
BENCHMARK(BM_ComposeAgainstDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Preparing again (hashes cached) and reading the first frame, as the preview does after an edit.
void BM_FirstFrameAfterPrepare(benchmark::State& state) {
    auto& e = edit();
    (void)media::MediaComposer(e.cache).prepare(e.plan, std::nullopt).value();  // hashes the sources once
    for (auto _ : state) {
        auto composition = media::MediaComposer(e.cache).prepare(e.plan, std::nullopt).value();
        auto frame = composition->frame(time(0, 1));
        if (!frame) state.SkipWithError(frame.error().message.c_str());
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_FirstFrameAfterPrepare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

TESSARY_BENCH_MAIN(bench_composition) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // captions are laid out with QtGui, no display needed
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);  // the application's fonts are released by the process ending
}
