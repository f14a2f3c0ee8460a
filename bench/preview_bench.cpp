// Exact seeks of the preview's player engine to random times of a long-GOP 1080p30 source (key frames 10 s
// apart): p50 and p95 from the seek request to the composed frame, against decoding the same targets from their
// key frame with FFmpeg alone (no compositing), measured in the same run. Goal: p95 at most 1.5 times the
// decoding alone.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>

#include "TessaryMedia/composition/media_composer.hpp"
#include "TessaryMedia/media_probe.hpp"
#include "TessaryMedia/playback/preview_player.hpp"
#include "bench/bench_main.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using namespace tessary;
using Clock = std::chrono::steady_clock;

// Length of the source, and also the upper bound of the random targets and the end of the plan's
// span, so every target lies inside both the file and the composition.
constexpr int kSeconds = 30;
// With 60 samples, p50 is the 30th smallest and p95 the 57th, which leaves three slower seeks
// above it.
constexpr int kSeeks = 60;

// The static runs the encoder on the first call only; later calls return the same folder. The
// process id in the name keeps two runs at once apart.
const fs::path& preview_folder() {
    static const fs::path path = [] {
        auto made = fs::temp_directory_path() / ("tessary-preview-bench-" + std::to_string(::getpid()));
        fs::create_directories(made);
        // At 30 frames a second, -g 300 allows at most 10 s between key frames, and -bf 0 leaves
        // out B-frames, so frames are decoded in display order. The single quotes keep a path with
        // spaces in one piece for the shell.
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + std::to_string(kSeconds) +
            " -c:v libx264 -preset ultrafast -g 300 -bf 0 -pix_fmt yuv420p '" + (made / "source.mp4").string() + "'";
        if (std::system(command.c_str()) != 0) std::abort();
        return made;
    }();
    return path;
}

// The same random frames every run.
std::vector<std::int64_t> targets() {
    std::mt19937 random(23);
    // Both bounds are inclusive, hence the minus one: 30 s gives frames 0 to 899.
    std::uniform_int_distribution<std::int64_t> frame(0, kSeconds * 30 - 1);
    std::vector<std::int64_t> out(kSeeks);
    for (auto& t : out) t = frame(random);
    return out;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank, without interpolation: the result is one of the measured times. The samples come
// by value because sorting reorders them, and there must be at least one.
double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    // Ranks count from 1, and the lower clamp makes p = 0 give the smallest sample instead of rank
    // 0.
    const auto index = std::clamp<std::size_t>(std::size_t(std::ceil(p * double(samples.size()))), 1, samples.size());
    return samples[index - 1];
}

// Seek to the key frame at or before the target and decode up to the target's frame: what any player must do.
std::vector<double> keyframe_decodes(const fs::path& source, const std::vector<std::int64_t>& frames) {
    // Opening the file and the decoder happens once, before any clock starts, so the times hold
    // only seeking and decoding.
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, source.c_str(), nullptr, nullptr) < 0) std::abort();
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, stream->codecpar);
    // Zero lets libavcodec choose the number of threads; it has to be set before the codec is
    // opened.
    codec->thread_count = 0;
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> out;
    for (const auto target : frames) {
        const auto start = Clock::now();
        // Frame number to stream ticks: in a time base of 1/15360, frame 45 becomes 45 × 512 =
        // 23040.
        const std::int64_t pts = av_rescale_q(target, AVRational{1, 30}, stream->time_base);
        // The backward flag lands at or before the target. With key frames at 0, 300 and 600,
        // frame 450 starts from 300 and costs 151 decoded frames.
        av_seek_frame(format, index, pts, AVSEEK_FLAG_BACKWARD);
        // Drops what the decoder still holds from the previous target; a leftover later frame
        // would otherwise pass the timestamp test and end the search too soon.
        avcodec_flush_buffers(codec);
        bool found = false;
        while (!found && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) avcodec_send_packet(codec, packet);
            // Each successful read hands over a new reference, so it is released here for packets
            // of other streams too.
            av_packet_unref(packet);
            while (!found && avcodec_receive_frame(codec, frame) == 0) found = frame->best_effort_timestamp >= pts;
        }
        out.push_back(milliseconds(Clock::now() - start));
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return out;
}

void BM_PreviewExactSeek1080p(benchmark::State& state) {
    const auto source = preview_folder() / "source.mp4";
    auto probed = media::MediaProbe().probe(source.string(), "a", false, std::nullopt).value();
    model::Asset asset = probed.asset;
    asset.locator = model::Locator{"external", source.string()};
    model::RenderPlan plan;
    plan.output = model::Output{1920, 1080, 30, 48000};
    plan.assets = {asset};
    const auto whole =
        model::TimeRange{model::MediaTime::create(0, 1).value(), model::MediaTime::create(kSeconds, 1).value()};
    // The same range serves as source and timeline, so frame n of the composition is frame n of
    // the file and both measurements reach for the same picture.
    plan.spans = {model::RenderSpan{"s1", "s1", "s1", "a", whole, whole, true, true, 1,
                                    model::Transform{0.5, 0.5, 1, "fit", std::nullopt, std::nullopt}}};
    plan.duration = whole.end;
    const auto composition = media::MediaComposer().prepare(plan, std::nullopt).value();
    const auto frames = targets();
    for (auto _ : state) {
        // Runs to its end before the player exists, so the two do not compete for the processor.
        const auto alone = keyframe_decodes(source, frames);
        media::PreviewPlayer player;
        player.replaceCurrentItem(composition->makePlayerItem(0));
        std::vector<double> seeks;
        for (const auto target : frames) {
            // A promise cannot be copied, so the callback shares it by pointer. That also keeps it
            // alive while set_value is still returning after this thread has woken and moved on.
            auto done = std::make_shared<std::promise<bool>>();
            auto finished = done->get_future();
            const auto start = Clock::now();
            player.seek({target, 30}, media::SeekTolerance::zero, [done](bool ok) { done->set_value(ok); });
            // Waiting blocks this thread without running an event loop, so the completion must not
            // depend on one here. Fetching the frame is inside the timed stretch: a seek counts
            // until its picture can be had.
            if (!finished.get() || !player.frame({target, 30})) state.SkipWithError("a seek did not finish");
            seeks.push_back(milliseconds(Clock::now() - start));
        }
        state.counters["p50_ms"] = percentile(seeks, 0.5);
        state.counters["p95_ms"] = percentile(seeks, 0.95);
        state.counters["decode_p50_ms"] = percentile(alone, 0.5);
        state.counters["decode_p95_ms"] = percentile(alone, 0.95);
        state.counters["ratio_p50"] = percentile(seeks, 0.5) / percentile(alone, 0.5);
        // A ratio of the two percentiles, not a percentile of ratios per target: 30 ms against 20
        // ms gives 1.5, just within the goal.
        state.counters["ratio_p95"] = percentile(seeks, 0.95) / percentile(alone, 0.95);
    }
}
// One iteration is already the full set of 60 seeks, and the counters are overwritten in each.
// Real time is used because work on other threads would not show in this thread's CPU time.
BENCHMARK(BM_PreviewExactSeek1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

TESSARY_BENCH_MAIN(bench_preview) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt is told of the program name only, so the benchmark flags stay for Initialize.
    // QGuiApplication keeps a reference to this count, so it is declared first and outlives it.
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ignored;
    fs::remove_all(preview_folder(), ignored);
    return 0;
}
