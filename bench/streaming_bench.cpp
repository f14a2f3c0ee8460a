// Streaming recognition against its model calls, in the same run: one minute of scripted words streamed in
// 0.1 s buffers through the sliding-window manager (default windows: 11 s chunks, 2 s either side), against
// the same windows decoded one after another through the recogniser's streaming window operation alone, the
// tokens carried from window to window as the manager carries them. The goal is at most 1.1x.
//
// The packs are the scripted ones of the recognition core's tests (levels as words) with an encoder that also
// runs 12 dense blocks of the real encoder's width over its frames, so a window costs what its encoder costs.
// realtime_x is audio seconds per wall second.
// Run from a Release build:  build-bench/bench/bench_streaming --benchmark_counters_tabular=true
#include "Brenvale/asr/asr_manager.hpp"
#include "Brenvale/asr/scripted_test_pack.hpp"
#include "Brenvale/streaming/sliding_window_asr_manager.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using namespace tessary::brenvale;

struct StreamingPacks {
    tessary::bench::BenchFolder scratch{"streaming-bench"};
    std::optional<AsrModels> models;
    StreamingPacks() {
        if (!testing::write_scripted_model_folder(scratch.path(), testing::kExactMelLength, 12).empty()) std::abort();
        auto loaded = AsrModels::loadLocal(scratch.path(), AsrModelVersion::ultra);
        if (!loaded) std::abort();
        models = std::move(loaded).value();
    }
    ~StreamingPacks() { models.reset(); }  // before the folder goes
};
StreamingPacks& streaming_packs() {
    static StreamingPacks made;
    return made;
}

// One minute of scripted speech (750 frames of 80 ms).
const std::vector<float>& minute() {
    static const std::vector<float> samples = testing::scripted(tessary::bench::scripted_word_levels(750, 34));
    return samples;
}

// The windows one streamed minute decodes: (window, last-window flag), read from its token revisions. Made
// once, before either benchmark times anything, so the first one does not pay the models' warm-up.
std::vector<std::pair<SampleRange, bool>> stream_a_minute() {
    auto manager = SlidingWindowAsrManager::create();
    manager->loadModels(*streaming_packs().models);
    auto tokens = manager->tokenUpdates();
    if (!manager->startStreaming(AudioSource::microphone)) std::abort();
    const std::vector<float>& samples = minute();
    for (std::size_t at = 0; at < samples.size(); at += 1600)
        manager->streamAudio({16000,
                              1,
                              1600,
                              {{samples.begin() + static_cast<std::ptrdiff_t>(at),
                                samples.begin() + static_cast<std::ptrdiff_t>(at + 1600)}}});
    if (!manager->finish()) std::abort();
    std::vector<std::pair<SampleRange, bool>> windows;
    for (auto next = tokens.next(); next.element; next = tokens.next())
        if (!next.element->revision.isTerminal)
            windows.emplace_back(next.element->revision.window,
                                 next.element->revision.center.upperBound == static_cast<std::int64_t>(samples.size()));
    return windows;
}
const std::vector<std::pair<SampleRange, bool>>& streamed_windows() {
    static const auto windows = stream_a_minute();
    return windows;
}

void SlidingWindowMinute(benchmark::State& state) {
    const std::vector<float>& samples = minute();
    (void)streamed_windows();  // the warm-up
    for (auto _ : state) {
        auto manager = SlidingWindowAsrManager::create();
        manager->loadModels(*streaming_packs().models);
        if (!manager->startStreaming(AudioSource::microphone)) std::abort();
        for (std::size_t at = 0; at < samples.size(); at += 1600)
            manager->streamAudio({16000,
                                  1,
                                  1600,
                                  {{samples.begin() + static_cast<std::ptrdiff_t>(at),
                                    samples.begin() + static_cast<std::ptrdiff_t>(at + 1600)}}});
        auto text = manager->finish();
        if (!text) state.SkipWithError(describeFailure(text.error()).c_str());
        benchmark::DoNotOptimize(text);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SlidingWindowMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void StreamingWindowCallsAlone(benchmark::State& state) {
    const std::vector<float>& samples = minute();
    const auto& windows = streamed_windows();
    AsrManager recognizer(ASRConfig::defaultConfig(), *streaming_packs().models);
    for (auto _ : state) {
        TdtDecoderState decoderState = TdtDecoderState::make(recognizer.decoderLayerCount());
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> frames;
        for (const auto& [window, isLast] : windows) {
            auto chunk = recognizer.transcribeStreamingChunk(
                {samples.begin() + static_cast<std::ptrdiff_t>(window.lowerBound),
                 samples.begin() + static_cast<std::ptrdiff_t>(window.upperBound)},
                decoderState, tokens, frames, window.lowerBound / 1280, isLast, std::nullopt, 0);
            if (!chunk) {
                state.SkipWithError(chunk.error().errorDescription().c_str());
                break;
            }
            tokens.resize(tokens.size() - std::min(chunk->droppedPreviousCount, tokens.size()));
            frames.resize(tokens.size());
            tokens.insert(tokens.end(), chunk->emittedTokens.begin(), chunk->emittedTokens.end());
            for (std::int64_t frame : chunk->emittedFrames) frames.push_back(frame + window.lowerBound / 1280);
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(StreamingWindowCallsAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
