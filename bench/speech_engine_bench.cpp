// The fallback speech engine on a seeded 4-bit model of the shipped shape (d 1024, 16 heads of 64 over 4
// key/value heads, 24 encoder and 8 decoder layers, feed-forward 4096, 4 streams, one memory slot, 2 front stages
// of 128 channels, 128 mel bins, vocabulary 52,000, context 448), each against a yardstick of the same run:
// - a 30 s pass through features, front and encoder at 1, 2 and 4 threads (real-time factor = time / 30 s)
//   against the matrix products of that pass alone (goal: at most 1.5 times them);
// - one decoder step for 1 and 5 hypotheses against one read of the decoder's weights and the logits head
//   (goal: at most 1.6 times that read).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <numeric>
#include <random>

#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/encoder.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/features.hpp"
#include "engine/testing/shipped_speech_shape.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace {

using namespace tessary::engine;

constexpr int kPassSamples = 480000;

// One model per pool size, bound once for all benchmarks, each on its own copy of the image as tarsel_load makes
// it (its pages are the ones the weights stream through).
struct BenchModel {
    ImageBytes image;
    std::unique_ptr<SpeechModel> model;
};

BenchModel& bench_model(int participants) {
    static std::vector<uint8_t> image = testing::speech_image(testing::shipped_speech_shape()).build();
    static std::map<int, BenchModel> models;
    BenchModel& b = models[participants];
    if (!b.model) {
        b.model = std::move(*speech_model_create(participants));
        b.image = copy_image_bytes(image.data(), image.size());
        if (!speech_model_load(*b.model, b.image.get(), image.size()) || !speech_vocabulary_load(*b.model)) {
            std::abort();
        }
    }
    return b;
}

std::vector<float> noise(int n) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> x(n);
    for (float& v : x) v = normal(random);
    return x;
}

void EncoderPass(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(0))).model;
    const std::vector<float> samples = noise(kPassSamples);
    for (auto _ : state) {
        const int frames = compute_speech_features(m, samples.data(), kPassSamples);
        encoder_layers(m, encoder_front(m, frames));
        benchmark::DoNotOptimize(m.encoder_output.data());
    }
    state.counters["real_time_factor"] =
        benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The pass's matrix products alone: every encoder layer's seven projections over the 750 frames and the front's.
void EncoderPassProducts(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(0))).model;
    const int frames = 750;
    const int d = static_cast<int>(m.config.d_model);
    const std::vector<float> rows = noise(frames * 2 * d);
    std::vector<float> out(size_t(frames) * 2 * d);
    for (auto _ : state) {
        for (const EncoderLayerWeights& w : m.encoder_layer_weights) {
            for (TensorRef weight : {w.attn_q, w.attn_k, w.attn_v, w.attn_gate, w.attn_out, w.conv_in, w.conv_out}) {
                speech_linear(m, rows.data(), *weight, out.data(), frames);
            }
        }
        speech_linear(m, rows.data(), *m.front_projection, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
}

// Arguments: hypotheses, pool participants (one participant: the step's own work without hand-offs).
void DecoderStep(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(1))).model;
    const int hypotheses = static_cast<int>(state.range(0));
    const std::vector<float> encoder = noise(750 * static_cast<int>(m.config.d_model));
    cross_cache_prepare(m, encoder.data(), 750);
    decoder_prepare_run(m, static_cast<int>(m.config.max_context));
    m.sequence_pool.resize(hypotheses);
    decoder_swap_sequence(m, m.sequence_pool[0]);
    for (int i = 1; i < hypotheses; ++i) decoder_clone_sequence(m, m.sequence_pool[0], m.sequence_pool[i], 0);
    std::vector<DecoderSequence*> sequences;
    for (DecoderSequence& s : m.sequence_pool) sequences.push_back(&s);
    int32_t position = 0;
    for (auto _ : state) {
        for (DecoderSequence* s : sequences) {
            s->tokens.resize(position);
            s->tokens.push_back(5 + position % 100);
        }
        benchmark::DoNotOptimize(decoder_step(m, sequences, position).data());
        position = (position + 1) % 64;
    }
}

// One read of what a decoder step must read: every decoder layer's weights and the logits head.
void DecoderWeightRead(benchmark::State& state) {
    SpeechModel& m = *bench_model(4).model;
    std::vector<std::pair<const uint8_t*, uint64_t>> spans;
    for (const DecoderLayerWeights& w : m.decoder_layer_weights) {
        for (TensorRef t :
             {w.attn_q, w.attn_k, w.attn_v, w.attn_gate, w.attn_out, w.cross_q, w.cross_gate, w.cross_out}) {
            spans.push_back({t->data, t->size});
        }
    }
    spans.push_back({m.token_embedding->data, m.token_embedding->size});
    uint64_t bytes = 0;
    for (const auto& s : spans) bytes += s.second;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& [data, size] : spans) {
            const auto* words = reinterpret_cast<const uint64_t*>(data);
            for (uint64_t i = 0; i < size / 8; ++i) sum += words[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

}  // namespace

BENCHMARK(EncoderPass)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncoderPassProducts)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecoderStep)
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({5, 1})
    ->Args({5, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DecoderWeightRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
