// The offline recognition engines against yardsticks measured in the same iteration:
// - A 35 s Cohere window through the pipeline (mel, encoder, greedy decode to its 99-token budget) against its
//   predictions alone (the encoder once, the decoder's steps with the caches fed back). Goal: at most 1.15x.
//   The packs have the real shapes: an encoder of 48 layers of width 1,280 (one shared seeded layer), a decoder
//   of 8 layers of width 1,024, a 108-slot cache of 8 layers × 8 heads × 128.
// - The Cohere mel of 35 s against FFTW's r2c of the same 3,501 frames alone. Goal: at most 2x.
// - 30 s of Paraformer through the manager against its four predictions alone. Goal: at most 1.1x.
// - One hour of Transcribe-Lite against its encoder and head predictions alone (inputs made beforehand). Goal:
//   at most 1.1x; `peak_per_data` is the process's peak resident memory against the bytes of the samples, the
//   mel matrix and the states. Goal: at most 1.3x. `before_per_data` is what was resident before the run.
// The Paraformer and Transcribe-Lite packs are the tests' scripted ones with work of the real widths inside each
// prediction: Paraformer a shared 512-wide layer run 50 times in the encoder and 16 in the decoder; Transcribe-Lite
// stacked mel frames projected to 1,280 channels and a shared 1,280-wide layer run twice in the encoder and once
// in the head (fewer layers than the real model: the less the predictions weigh, the stricter the ratio).
// The peak is the resident high-water mark of the Transcribe-Lite run alone (reset before it).
// `median_*` is the median of each iteration's ratio, its two measures taken one after the other.
// Run from a Release build:  scripts/bench bench_offline_engines -- --benchmark_counters_tabular=true
#include "Brenvale/nemotron/nemotron_transcribe_lite_manager.hpp"
#include "Brenvale/nemotron/testing/transcribe_lite_test_models.hpp"
#include "Brenvale/offline/cohere_pipeline.hpp"
#include "Brenvale/offline/paraformer_manager.hpp"
#include "Brenvale/offline/testing/cohere_test_models.hpp"
#include "Brenvale/offline/testing/paraformer_test_models.hpp"
#include "bench/bench_main.hpp"
#include "model-runtime/model.hpp"

#include "bench/asr_bench_support.hpp"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessary::brenvale;
using tessary::bench::BenchFolder;
using tessary::model_runtime::DataType;
using tessary::model_runtime::FeatureProvider;
using tessary::model_runtime::MultiArray;
namespace fs = std::filesystem;

using tessary::bench::PairedTimes;
using tessary::bench::seconds_since;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The process's resident high-water mark starts again from what is resident now.
void resetPeakResident() {
    std::FILE* file = std::fopen("/proc/self/clear_refs", "w");
    if (file == nullptr) fail("cannot reset the peak resident memory");
    std::fputs("5", file);
    std::fclose(file);
}

// A memory line of the process status ("VmHWM:" the high-water mark, "VmRSS:" what is resident now), in bytes.
double statusBytes(const char* field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) fail("cannot read the process status");
    char line[256];
    double kilobytes = 0.0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::strncmp(line, field, length) == 0) kilobytes = std::strtod(line + length, nullptr);
    std::fclose(file);
    return kilobytes * 1024.0;
}

std::vector<float> noise(std::size_t samples, unsigned seed, float level) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0F, level);
    std::vector<float> values(samples);
    for (float& value : values) value = normal(random);
    return values;
}

std::shared_ptr<const CohereMelSpectrogram> cohereMel() {
    auto mel = CohereMelSpectrogram::create(CohereMelSpectrogram::cohereConfig());
    if (!mel) fail(mel.error().errorDescription());
    return *mel;
}

void CohereMelThirtyFiveSeconds(benchmark::State& state) {
    const auto mel = cohereMel();
    const std::vector<float> audio = noise(560000, 1, 0.1F);
    PairedTimes times;
    // FFTW's aligned buffers, as the front end uses.
    const std::unique_ptr<float, decltype(&fftwf_free)> frame(fftwf_alloc_real(512), &fftwf_free);
    const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(fftwf_alloc_complex(257), &fftwf_free);
    const fftwf_plan plan = [&] {
        std::scoped_lock lock(fftw_planner_mutex());
        return fftwf_plan_dft_r2c_1d(512, frame.get(), spectrum.get(), FFTW_ESTIMATE);
    }();
    // The caller keeps its features between windows, as the pipeline does: the first call touches the block's
    // pages, the measured ones the transform alone. A fresh block per call is timed beside, for its faults.
    CohereMelSpectrogram::Output output = mel->compute(audio);
    double fresh = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        mel->compute(audio, output);
        benchmark::DoNotOptimize(output.mel.data());
        const double measured = seconds_since(start);
        const auto freshStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mel->compute(audio).mel.data());
        fresh += seconds_since(freshStart);
        const auto bare = std::chrono::steady_clock::now();
        for (std::size_t t = 0; t < 3501; ++t) {
            const std::size_t from = std::min<std::size_t>(t * 160, audio.size() - 512);
            std::memcpy(frame.get(), audio.data() + from, 512 * sizeof(float));
            fftwf_execute_dft_r2c(plan, frame.get(), spectrum.get());
            benchmark::DoNotOptimize(spectrum.get());
        }
        times.add(measured, seconds_since(bare));
    }
    {
        std::scoped_lock lock(fftw_planner_mutex());
        fftwf_destroy_plan(plan);
    }
    times.report(state, "mel", "fft");
    state.counters["fresh_block_s"] = fresh / static_cast<double>(state.iterations());
}
BENCHMARK(CohereMelThirtyFiveSeconds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void CohereWindowThirtyFiveSeconds(benchmark::State& state) {
    BenchFolder folder("bench-cohere");
    testing::CohereTestSet set;
    set.cacheLength = 108;
    set.script = std::vector<std::int64_t>(120, 9);
    set.encoderLayers = 48;
    set.encoderWidth = 1280;
    set.decoderLayers = 8;
    set.decoderWidth = 1024;
    if (!testing::writeCohereTestSet(folder.path(), set)) fail("cannot write the Cohere packs");
    auto models = CohereLoading::loadModels(folder.path(), folder.path(), folder.path(), CohereDecoderVariant::v3);
    if (!models) fail(models.error().errorDescription());
    auto pipeline = CoherePipeline::create(cohereMel());
    if (!pipeline) fail(pipeline.error().errorDescription());
    const std::vector<float> audio = noise(560000, 2, 0.1F);

    // The yardstick's inputs, made beforehand.
    FeatureProvider encoderInputs;
    encoderInputs.set("input_features", MultiArray::make({1, 128, 3500}, DataType::float32));
    MultiArray length = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(length.data())[0] = 3500;
    encoderInputs.set("feature_length", length);
    PairedTimes times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = pipeline->transcribe(audio, *models, CohereAsrConfig::Language::english, std::nullopt, 1.0F, 0);
        if (!result) fail(result.error().errorDescription());
        const double measured = seconds_since(start);
        const auto bare = std::chrono::steady_clock::now();
        auto encoded = models->encoder.predict(encoderInputs);
        if (!encoded) fail(encoded.error().message);
        std::vector<MultiArray> caches;
        for (int i = 0; i < 16; ++i) caches.push_back(MultiArray::make({1, 8, 108, 128}, DataType::float32));
        const MultiArray cross = CoherePipeline::makeCrossAttentionMask(438, 438, DataType::float32);
        for (std::int64_t s = 0; s < 108; ++s) {
            FeatureProvider inputs;
            MultiArray id = MultiArray::make({1, 1}, DataType::int32);
            MultiArray position = MultiArray::make({1, 1}, DataType::int32);
            static_cast<std::int32_t*>(position.data())[0] = static_cast<std::int32_t>(s);
            inputs.set("input_id", id);
            inputs.set("position_id", position);
            inputs.set("encoder_hidden_states", *encoded->find("hidden_states"));
            inputs.set("cross_attention_mask", cross);
            inputs.set("attention_mask", CoherePipeline::makeSelfAttentionMask(s, 108, true, DataType::float32));
            for (int layer = 0; layer < 8; ++layer) {
                inputs.set("k_cache_" + std::to_string(layer), caches[static_cast<std::size_t>(2 * layer)]);
                inputs.set("v_cache_" + std::to_string(layer), caches[static_cast<std::size_t>(2 * layer + 1)]);
            }
            auto step = models->decoder.predict(inputs);
            if (!step) fail(step.error().message);
            for (int layer = 0; layer < 8; ++layer) {
                caches[static_cast<std::size_t>(2 * layer)] = *step->find("k_cache_" + std::to_string(layer) + "_out");
                caches[static_cast<std::size_t>(2 * layer + 1)] =
                    *step->find("v_cache_" + std::to_string(layer) + "_out");
            }
        }
        times.add(measured, seconds_since(bare));
        state.counters["tokens"] = static_cast<double>(result->tokenIds.size());
    }
    times.report(state, "window", "predictions");
}
BENCHMARK(CohereWindowThirtyFiveSeconds)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// Levels of 80 ms frames: two frames per token, one silent between.
std::vector<float> spokenLevels(std::size_t frames) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i)
        samples.insert(samples.end(), 1280, i % 3 == 2 ? 0.0F : static_cast<float>(10 + (i / 3) % 200) / 1000.0F);
    return samples;
}

void ParaformerThirtySeconds(benchmark::State& state) {
    BenchFolder folder("bench-paraformer");
    std::string vocabulary = "[";
    for (int id = 0; id < 300; ++id) vocabulary += (id ? ", \"t" : "\"t") + std::to_string(id) + "\"";
    if (!testing::writeParaformerTestSet(folder.path(), vocabulary + "]", {50, 16}))
        fail("cannot write the Paraformer packs");
    auto models = ParaformerModels::load(folder.path(), ParaformerPrecision::fp16);
    if (!models) fail(models.error().errorDescription());
    const auto preprocessor = models->preprocessor;
    const auto encoder = models->encoder;
    const auto cif = models->cifAlphas;
    const auto decoder = models->decoder;
    ParaformerManager manager(std::move(*models));
    const std::vector<float> audio = spokenLevels(375);  // 30 s, 125 tokens
    MultiArray waveform = MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, DataType::float32);
    FeatureProvider pre;
    pre.set("waveform", waveform);
    FeatureProvider encoding;
    encoding.set("speech", MultiArray::make({1, 512, 560}, DataType::float32));
    encoding.set("speech_lengths", MultiArray::make({1}, DataType::int32));
    FeatureProvider decoding;
    decoding.set("enc", MultiArray::make({1, 512, 512}, DataType::float32));
    decoding.set("elen", MultiArray::make({1}, DataType::int32));
    decoding.set("ac", MultiArray::make({1, 128, 512}, DataType::float32));
    decoding.set("tn", MultiArray::make({1}, DataType::int32));
    PairedTimes times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto text = manager.transcribe(audio);
        if (!text) fail(text.error().errorDescription());
        const double measured = seconds_since(start);
        const auto bare = std::chrono::steady_clock::now();
        auto features = preprocessor.predict(pre);
        auto encoded = encoder.predict(encoding);
        if (!features || !encoded) fail("prediction failed");
        FeatureProvider weighing;
        weighing.set("enc_out", *encoded->find("enc_out"));
        auto alphas = cif.predict(weighing);
        auto logits = decoder.predict(decoding);
        if (!alphas || !logits) fail("prediction failed");
        times.add(measured, seconds_since(bare));
    }
    times.report(state, "manager", "predictions");
}
BENCHMARK(ParaformerThirtySeconds)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void TranscribeLiteOneHour(benchmark::State& state) {
    BenchFolder folder("bench-transcribe-lite");
    if (!testing::writeTranscribeLiteTestSet(folder.path(), false, false, {2, 1}))
        fail("cannot write the Transcribe-Lite packs");
    auto models = NemotronTranscribeLiteModels::load(folder.path(), tessary::model_runtime::ComputeUnits::cpu_only);
    if (!models) fail(models.error().errorDescription());
    const auto encoder = models->encoder;
    const auto head = models->ctcHead;
    auto manager = NemotronTranscribeLiteManager::create(std::move(*models));
    if (!manager) fail(manager.error().errorDescription());
    const std::vector<float> audio = noise(3600 * 16000, 3, 0.05F);
    const std::int64_t frames = static_cast<std::int64_t>(audio.size()) / 160;
    const std::int64_t encoderFrames = (frames + 7) / 8;
    FeatureProvider encoding;
    encoding.set("mel", MultiArray::make({1, 128, 4800}, DataType::float32));
    MultiArray encoderLength = MultiArray::make({1}, DataType::int32);
    static_cast<std::int32_t*>(encoderLength.data())[0] = 600;
    encoding.set("enc_len", encoderLength);
    FeatureProvider heading;
    heading.set("states", MultiArray::make({1, 1280, 600}, DataType::float32));
    heading.set("enc_len", encoderLength);
    const auto encoderWindows = NemotronTranscribeLiteManager::windows(frames, 4000, 400).size();
    const auto headWindows = NemotronTranscribeLiteManager::windows(encoderFrames, 500, 50).size();
    PairedTimes times;
    resetPeakResident();
    const double before = statusBytes("VmRSS:");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto result = (*manager)->transcribe(audio);
        if (!result) fail(result.error().errorDescription());
        const double measured = seconds_since(start);
        const auto bare = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < encoderWindows; ++i)
            if (!encoder.predict(encoding)) fail("encoder prediction failed");
        for (std::size_t i = 0; i < headWindows; ++i)
            if (!head.predict(heading)) fail("head prediction failed");
        times.add(measured, seconds_since(bare));
    }
    times.report(state, "hour", "predictions");
    const double data = static_cast<double>(audio.size() + 128 * (frames + 1) + 1280 * encoderFrames) * 4.0;
    state.counters["peak_per_data"] = statusBytes("VmHWM:") / data;
    // What was resident before the run (the program, its libraries and models, and the samples), for reading
    // the peak.
    state.counters["before_per_data"] = before / data;
}
BENCHMARK(TranscribeLiteOneHour)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

TESSARY_BENCHMARK_MAIN();
