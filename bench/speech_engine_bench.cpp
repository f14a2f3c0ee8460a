// The fallback speech engine on a seeded 4-bit model of the shipped shape (d 1024, 16 heads of 64 over 4
// key/value heads, 24 encoder and 8 decoder layers, feed-forward 4096, 4 streams, one memory slot, 2 front stages
// of 128 channels, 128 mel bins, vocabulary 52,000, context 448), each against a yardstick of the same run:
// - a 30 s pass through features, front and encoder at 1, 2 and 4 threads (real-time factor = time / 30 s)
//   against all the matrix products of that pass alone (goal: at most 1.5 times them);
// - one decoder step for 1 and 5 hypotheses against one read of the decoder's weights and the logits head
//   (goal: at most 1.6 times that read).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <random>

#include <sys/resource.h>

#include "bench/engine_bench_main.hpp"
#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/kernels/kronecker_products.hpp"
#include "engine/kernels/routed_gains.hpp"
#include "engine/speech/attention.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/encoder.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/features.hpp"
#include "engine/speech/structured_ffn.hpp"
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
    // One pass untimed first, as EncoderPassProducts runs before its own loop: each participant count has a model
    // of its own, and its first pass pays for first touching the working memory (about 150 ms at four), which a
    // helper pays once for the passes of all its jobs. A pass of one iteration would otherwise time it.
    encoder_layers(m, encoder_front(m, compute_speech_features(m, samples.data(), kPassSamples)));
    for (auto _ : state) {
        const int frames = compute_speech_features(m, samples.data(), kPassSamples);
        encoder_layers(m, encoder_front(m, frames));
        benchmark::DoNotOptimize(m.encoder_output.data());
    }
    state.counters["real_time_factor"] =
        benchmark::Counter(30.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The pass's parts alone (argument: participants): 0 the features, 1 the front over them, 2 the encoder layers.
void EncoderPassPart(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(0))).model;
    const std::vector<float> samples = noise(kPassSamples);
    const int features = compute_speech_features(m, samples.data(), kPassSamples);
    const int frames = encoder_front(m, features);
    const std::vector<float> front = m.front_output;
    for (auto _ : state) {
        switch (state.range(1)) {
        case 0: compute_speech_features(m, samples.data(), kPassSamples); break;
        case 1: encoder_front(m, features); break;
        default: m.front_output = front; encoder_layers(m, frames);
        }
        benchmark::DoNotOptimize(m.front_output.data());
    }
}

// The shapes of the front's products as encoder_front walks `frames` feature rows: chunks of 8 output rows, and for
// each chunk the positions of every later stage that feed it (its pointwise product runs on those), then the
// chunk's rows through the projection.
struct FrontChunk {
    std::vector<int> pointwise_positions;  // stage 2 on
    int rows = 0;
};

std::vector<FrontChunk> front_chunks(const SpeechModel& m, int frames) {
    const int stages = m.audio.front_stages;
    std::vector<int> rows(stages + 1), widths(stages + 1);
    rows[0] = frames;
    widths[0] = m.audio.mel_bins;
    for (int s = 1; s <= stages; ++s) {
        rows[s] = (rows[s - 1] + 1) / 2;
        widths[s] = (widths[s - 1] + 1) / 2;
    }
    std::vector<FrontChunk> chunks;
    for (int c = 0; c < rows[stages]; c += 8) {
        FrontChunk chunk;
        chunk.rows = std::min(c + 8, rows[stages]) - c;
        std::vector<int> count(stages + 1);
        count[stages] = chunk.rows;
        int start = c;
        for (int s = stages; s >= 2; --s) {
            const int below = std::min(2 * (start + count[s]), rows[s - 1]) - 2 * start;
            start *= 2;
            count[s - 1] = below;
        }
        for (int s = 2; s <= stages; ++s) chunk.pointwise_positions.push_back(count[s] * widths[s]);
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

struct FfnProductsCall {
    const SpeechModel* model = nullptr;
    const FfnWeights* weights = nullptr;
    const float* rows = nullptr;
};

struct BenchFfnWide;
struct BenchFfnOut;
struct BenchFfnScratch;

// The products of one feed-forward block on each row, as the block runs them: the router (hidden × 8) and the
// three factored maps Aᵀ·X·B, the first reading only the rows of X that hold the hidden values, the last keeping only
// the rows of the output that become them. The pool and the choice of kernel are the block's: on a pool inside a job
// a map runs on the calling thread, as it does there.
void ffn_products_job(void* context, int64_t first, int64_t end) {
    const FfnProductsCall& call = *static_cast<const FfnProductsCall*>(context);
    const SpeechModel& m = *call.model;
    const FfnWeights& w = *call.weights;
    const KroneckerFfnShape s = encoder_ffn_shape(m);
    const int hidden_rows = kronecker_ffn_input_size(s) / s.d;
    ScratchVector<float>& x = thread_local_scratch<BenchFfnWide, float>();
    ScratchVector<float>& y = thread_local_scratch<BenchFfnOut, float>();
    ScratchVector<float>& t = thread_local_scratch<BenchFfnScratch, float>();
    x.resize(size_t(s.width));
    y.resize(size_t(s.width));
    t.resize(size_t(s.c) * s.d);
    const auto map = [&](const float* input, int input_rows, int output_rows, int factor, float* out) {
        const float* a = w.factors[factor];
        const float* b = w.factors[factor + 1];
        if (s.d == 32) {
            kron_matmul32_on_pool(*s.pool, input, a, b, s.c, t.data(), out);
        } else {
            kron_matmul_part_on_pool(*s.pool, input, input_rows, a, b, s.c, s.d, t.data(), out, output_rows);
        }
    };
    for (int64_t r = first; r < end; ++r) {
        const float* row = call.rows + r * s.hidden;
        float p[8];
        router_softmax_rows(row, s.hidden, 1, w.router_matrix, p);
        std::copy_n(row, s.hidden, x.data());
        if (s.product_order) {
            // The block's own calls in product order: the later maps read their input through the permutations
            // and store their outputs times the middle and output scales.
            kron_matmul_part(x.data(), hidden_rows, w.factors[0], w.factors[1], s.c, s.d, t.data(), y.data(), 0, s.c);
            kronecker_ffn_gathered_map(s, GatheredMap::second, y.data(), w, t.data(), x.data(), 0, s.c, w.mid_scale);
            kronecker_ffn_gathered_map(s, GatheredMap::last, x.data(), w, t.data(), y.data(), 0, hidden_rows,
                                       w.out_scale);
        } else {
            map(x.data(), hidden_rows, s.c, 0, y.data());
            map(y.data(), s.c, s.c, 2, x.data());
            map(x.data(), s.c, hidden_rows, 4, y.data());
        }
        benchmark::DoNotOptimize(p);
    }
}

// The attention's products of each frame, as its kernel runs them on the store the pass filled: for each kv head
// and chunk of at most 256 slots (the cut inside a job), the scores of its query heads against the chunk's keys,
// then for each query head the three digit products of its weights with the chunk's values. The weights' digits
// are made up here: the products take the same time whatever their values.
struct AttentionProductsCall {
    const SpeechModel* model = nullptr;
    KvView kv;
    int frames = 0;
    const int8_t* queries = nullptr;  // one frame's heads, int8
    const float* factors = nullptr;
    const uint8_t* digits = nullptr;  // three rows of padded_len
};

struct BenchScores;
struct BenchPartials;

void attention_products_job(void* context, int64_t first, int64_t end) {
    const AttentionProductsCall& call = *static_cast<const AttentionProductsCall*>(context);
    const VeskHeader& config = call.model->config;
    const int dk = static_cast<int>(config.head_dim), dv = static_cast<int>(config.value_head_dim);
    const int group = static_cast<int>(config.n_heads) / call.kv.kv_heads;
    const KvView& kv = call.kv;
    const AttentionSplit split = attention_split(call.frames, 1, kv.kv_heads, true);
    ScratchVector<float>& scores = thread_local_scratch<BenchScores, float>();
    ScratchVector<float>& partials = thread_local_scratch<BenchPartials, float>();
    scores.resize(size_t(group) * 256);
    partials.resize(size_t(dv));
    const uint8_t* high = call.digits;
    const uint8_t* middle = high + kv.padded_len;
    const uint8_t* low = middle + kv.padded_len;
    for (int64_t t = first; t < end; ++t) {
        for (int g = 0; g < kv.kv_heads; ++g) {
            for (int32_t begin = 0; begin < call.frames; begin += split.chunk_length) {
                const int32_t count = std::min(begin + split.chunk_length, call.frames) - begin;
                const int64_t at = int64_t{g} * kv.padded_len + begin;
                qmatmul_block_i8_keys16(call.queries + int64_t{g} * group * dk, call.factors + g * group, group, dk,
                                        kv.keys_t + at * dk, kv.key_scales_t + at, count, scores.data());
                const int32_t span = (begin + count - 1) / 16 * 16 - begin + 16;
                const int8_t* values = kv.values_t + int64_t{g} * dv * kv.padded_len + begin;
                for (int k = 0; k < group; ++k) {
                    qmatmul_block_i8_tail(high + begin, middle + begin, low + begin, span, values, kv.padded_len, dv,
                                          partials.data(), scores[size_t(k) * 256]);
                }
            }
        }
        benchmark::DoNotOptimize(partials.data());
    }
}

struct FrontProductsCall {
    SpeechModel* model = nullptr;
    const std::vector<FrontChunk>* chunks = nullptr;
    const float* rows = nullptr;
};

struct BenchFrontOut;

// The front's products of chunks [first, end), each participant with activation rows of its own, as the front's
// chunk jobs run them.
void front_products_job(void* context, int64_t first, int64_t end) {
    const FrontProductsCall& call = *static_cast<const FrontProductsCall*>(context);
    SpeechModel& m = *call.model;
    thread_local QuantisedRows act;
    thread_local QuantisedActivations one_row;
    ScratchVector<float>& out = thread_local_scratch<BenchFrontOut, float>();
    for (int64_t k = first; k < end; ++k) {
        const FrontChunk& c = (*call.chunks)[k];
        size_t floats = size_t(c.rows) * m.config.d_model;
        for (const int positions : c.pointwise_positions) {
            floats = std::max(floats, size_t(positions) * m.audio.front_channels);
        }
        out.resize(floats);
        for (size_t s = 0; s < m.front_pointwise.size(); ++s) {
            speech_linear(m, call.rows, *m.front_pointwise[s], out.data(), c.pointwise_positions[s], act, one_row);
        }
        speech_linear_rows(m, call.rows, *m.front_projection, out.data(), c.rows, act);
    }
}

// The yardstick of the pass: all of its matrix products, each run alone with the calls, kernels, pool, claims and
// shapes the pass gives it, so that what the pass spends beyond them is the work around the products (features,
// convolutions, norms, quantising the rows, the attention's softmax, hand-offs). Counted: every encoder layer's
// seven projections (the four of the attention in one product) from activation rows quantised once before, as the
// layer's row jobs quantise them for its products; its two feed-forward blocks' products per frame (router and three
// factored maps each) and the attention's scores and weighted sums (their products, without the softmax between
// them), in runs of rows claimed as the layer claims them; the front's pointwise products and projections, each
// with the quantisation of its input as the front runs them, in the front's chunks claimed as the front claims them.
// Not counted: the convolutions, which are no matrix products. EncoderAttention below times the whole attention,
// softmax included.
void EncoderPassProducts(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(0))).model;
    const int frames = 750;
    const int d = static_cast<int>(m.config.d_model);
    const std::vector<float> rows = noise(frames * 2 * d);
    const std::vector<FrontChunk> chunks = front_chunks(m, 3000);
    const std::vector<float> samples = noise(kPassSamples);
    encoder_layers(m, encoder_front(m, compute_speech_features(m, samples.data(), kPassSamples)));
    // Every product of a layer reads rows of d values (the attention's output too: 16 heads of 64).
    quantize_rows_hadamard(*m.pool, m.batch_act, rows.data(), d, frames, m.tables.group_size);
    const int heads = static_cast<int>(m.config.n_heads), dk = static_cast<int>(m.config.head_dim);
    std::vector<int8_t> queries(size_t(heads) * dk);
    std::vector<float> factors(heads, 0.001f);
    std::mt19937 random(11);
    for (int8_t& q : queries) q = static_cast<int8_t>(static_cast<int>(random() % 255) - 127);
    AttentionProductsCall attention{&m, m.encoder_kv.view(), frames, queries.data(), factors.data(), nullptr};
    std::vector<uint8_t> digits(3 * size_t(attention.kv.padded_len));
    for (uint8_t& v : digits) v = static_cast<uint8_t>(random() % 128);
    attention.digits = digits.data();
    FrontProductsCall front{&m, &chunks, rows.data()};
    const int64_t count = static_cast<int64_t>(chunks.size());
    const int64_t grain = speech_rows_grain(*m.pool, frames);
    for (auto _ : state) {
        run_claimed_rows(*m.pool, count, front_chunk_grain(*m.pool, count), &front, front_products_job);
        for (const EncoderLayerWeights& w : m.encoder_layer_weights) {
            encoder_layer_product(m, w, EncoderProduct::projections, frames, true);
            run_claimed_rows(*m.pool, frames, grain, &attention, attention_products_job);
            for (const EncoderProduct p :
                 {EncoderProduct::attention_out, EncoderProduct::conv_in, EncoderProduct::conv_out}) {
                encoder_layer_product(m, w, p, frames, true);
            }
            for (const FfnWeights* ffn : {&w.ffn_first, &w.ffn_second}) {
                FfnProductsCall call{&m, ffn, rows.data()};
                run_claimed_rows(*m.pool, frames, grain, &call, ffn_products_job);
            }
        }
        benchmark::DoNotOptimize(m.enc_conv_work.data());
    }
}

struct AttentionCall {
    SpeechModel* model = nullptr;
    KvView kv;
    const int32_t* slots = nullptr;
    int frames = 0;
    float scale = 1.0f;
};

void attention_rows_job(void* context, int64_t first, int64_t end) {
    const AttentionCall& c = *static_cast<const AttentionCall*>(context);
    SpeechModel& m = *c.model;
    const int64_t query_width = int64_t{m.config.n_heads} * m.config.head_dim;
    const int64_t value_width = int64_t{m.config.n_heads} * m.config.value_head_dim;
    for (int64_t t = first; t < end; ++t) {
        speech_attention(m, c.kv, c.slots, c.frames, m.enc_queries.data() + t * query_width,
                         m.enc_attn_out.data() + t * value_width, c.scale);
    }
}

// The pass's attention alone: every layer's 750 queries over the 750 keys and values its last layer stored (scores,
// softmax and weighted sums in one kernel), as the pass runs it.
void EncoderAttention(benchmark::State& state) {
    SpeechModel& m = *bench_model(static_cast<int>(state.range(0))).model;
    const std::vector<float> samples = noise(kPassSamples);
    const int frames = encoder_front(m, compute_speech_features(m, samples.data(), kPassSamples));
    encoder_layers(m, frames);
    std::vector<int32_t> slots(frames);
    std::iota(slots.begin(), slots.end(), 0);
    AttentionCall call{&m, m.encoder_kv.view(), slots.data(), frames,
                       1.0f / std::sqrt(static_cast<float>(m.config.head_dim))};
    for (auto _ : state) {
        for (size_t layer = 0; layer < m.encoder_layer_weights.size(); ++layer) {
            run_claimed_rows(*m.pool, frames, claimed_rows_grain(*m.pool, frames), &call, attention_rows_job);
        }
        benchmark::DoNotOptimize(m.enc_attn_out.data());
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
    std::vector<double> steps;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto loop_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (DecoderSequence* s : sequences) {
            s->tokens.resize(position);
            s->tokens.push_back(5 + position % 100);
        }
        benchmark::DoNotOptimize(decoder_step(m, sequences, position).data());
        position = (position + 1) % 64;
        steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // The steps' own times, apart from the mean: on a busy machine a few steps whose participants were preempted
    // weigh on the mean, while the median shows what a step costs when it has its processors.
    std::sort(steps.begin(), steps.end());
    if (!steps.empty()) {
        state.counters["step_median_ms"] = steps[steps.size() / 2];
        state.counters["step_p90_ms"] = steps[steps.size() * 9 / 10];
        // What the system gave the process meanwhile: processors = its threads' processor time over the loop's
        // time (waiting participants spin a while, so this counts what it held, not only its work), and how often a
        // thread of it was preempted a step. Fewer processors than participants means others took them.
        auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
        const double used =
            seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
        state.counters["processors"] = wall > 0 ? used / wall : 0.0;
        state.counters["preempted_per_step"] = double(after.ru_nivcsw - before.ru_nivcsw) / double(steps.size());
    }
}

// What a decoder step reads of the model's weights, as spans of bytes. Not counted: the cross-attention stores,
// which the encoder's output fills, and the key/value projections that fill them (read once a pass).
using WeightSpans = std::vector<std::pair<const uint8_t*, uint64_t>>;

template <class T> void add_span(WeightSpans& spans, const T* data, uint64_t count) {
    spans.push_back({reinterpret_cast<const uint8_t*>(data), count * sizeof(T)});
}

// Every byte of one decoder layer's weights that a step reads, as the step reads it: the norms, the self-attention's
// projections (and q/k/v convolution), the cross-attention's query, gate and output, the feed-forward block and the
// hyper-connection weights. Of the feed-forward block, its input and output scales only the first d of their
// ffn_width values, of the first map's left factor only the rows of the d hidden values, and of the last map's only
// the columns of them (the kernels skip the rest: the hidden values are padded with zeros to the width, and only
// the first d outputs are kept).
WeightSpans decoder_layer_spans(const SpeechModel& m, const DecoderLayerWeights& w) {
    const VeskHeader& c = m.config;
    const int d = static_cast<int>(c.d_model), width = static_cast<int>(c.ffn_width);
    const int kc = m.ffn_kron_c, kd = m.ffn_kron_d;
    const int hidden_rows = std::min((d + kd - 1) / kd, kc);
    const HyperConnectionWeights& hc = w.hc;
    const uint64_t a = c.stream_count, streams_width = a * c.d_model;
    WeightSpans spans;
    add_span(spans, hc.w_pre, a * streams_width);
    add_span(spans, hc.scales_pre, a);
    add_span(spans, hc.alpha_pre, 1);
    add_span(spans, hc.bias_pre, a);
    auto tensors = [&](std::initializer_list<TensorRef> list) {
        for (TensorRef t : list) spans.push_back({t->data, t->size});
    };
    tensors({w.attn_norm, w.attn_q, w.attn_k, w.attn_v, w.attn_gate});
    if (w.qkv_conv != nullptr) {
        const uint64_t channels = uint64_t{c.n_heads} * c.head_dim + uint64_t{c.n_kv_heads} * c.head_dim +
                                  uint64_t{c.n_kv_heads} * c.value_head_dim;
        add_span(spans, w.qkv_conv, 3 * channels);
    }
    tensors({w.q_norm, w.k_norm, w.attn_out, w.attn_post_norm, w.cross_norm, w.cross_q, w.cross_gate, w.cross_q_norm,
             w.cross_out, w.cross_post_norm, w.mlp_norm});
    const FfnWeights& f = w.ffn;
    add_span(spans, f.router_matrix, uint64_t(d) * 8);
    add_span(spans, f.router_vectors, uint64_t(width) * 8);
    add_span(spans, f.in_scale, d);
    add_span(spans, f.factors[0], uint64_t(hidden_rows) * kc);
    add_span(spans, f.factors[1], uint64_t(kd) * kd);
    add_span(spans, f.gate_scale, width);
    add_span(spans, f.gate_bias, width);
    add_span(spans, f.factors[2], uint64_t(kc) * kc);
    add_span(spans, f.factors[3], uint64_t(kd) * kd);
    add_span(spans, f.mid_scale, width);
    for (int row = 0; row < kc; ++row) add_span(spans, f.factors[4] + int64_t{row} * kc, hidden_rows);
    add_span(spans, f.factors[5], uint64_t(kd) * kd);
    add_span(spans, f.out_scale, d);
    add_span(spans, hc.w_post, a * streams_width);
    add_span(spans, hc.scales_post, a);
    add_span(spans, hc.w_res, a * a * streams_width);
    add_span(spans, hc.scales_res, a * a);
    add_span(spans, hc.alpha_post, 1);
    add_span(spans, hc.bias_post, a);
    add_span(spans, hc.alpha_res, 1);
    add_span(spans, hc.bias_res, a * a);
    return spans;
}

// Once a step, not per layer: each memory slot of a listed layer's key and value projections, convolution taps and
// the table rows of one hashed n-gram (a row of every memory head: all hypotheses of the step benchmarks carry the
// same tokens, so read the same rows; which rows depends on the tokens, their bytes do not), the two permutations
// of the feed-forward blocks (every layer's gather reads the same ones) and the final norm. The logits head, which
// also gives each hypothesis's input row, is the caller's.
WeightSpans decoder_step_spans(const SpeechModel& m) {
    const VeskHeader& c = m.config;
    WeightSpans spans;
    for (uint32_t j = 0; j < c.memory_layer_count; ++j) {
        if (!std::binary_search(m.layer_list.begin(), m.layer_list.end(), static_cast<int32_t>(c.memory_layers[j]))) {
            continue;
        }
        const MemoryWeights& w = m.memory_slots[j];
        spans.push_back({w.memory_key->data, w.memory_key->size});
        spans.push_back({w.memory_value->data, w.memory_value->size});
        add_span(spans, w.memory_conv.data(), w.memory_conv.size());
        const QuantisedMatrix table = quantised_matrix_view(*w.memory_table, m.tables.group_size);
        std::mt19937 random(13 + j);
        for (uint32_t head = 0; head < c.memory_heads; ++head) {
            const uint64_t row = random() % c.memory_rows + uint64_t{c.memory_rows} * head;
            add_span(spans, table.codes + row * table.row_bytes, table.row_bytes);
            add_span(spans, table.scales + row * table.groups, table.groups);
        }
    }
    add_span(spans, m.ffn_perm_1.data(), m.ffn_perm_1.size());
    add_span(spans, m.ffn_perm_2.data(), m.ffn_perm_2.size());
    spans.push_back({m.final_norm->data, m.final_norm->size});
    return spans;
}

uint64_t span_bytes(const WeightSpans& spans) {
    uint64_t bytes = 0;
    for (const auto& s : spans) bytes += s.second;
    return bytes;
}

uint64_t read_spans(const WeightSpans& spans) {
    uint64_t sum = 0;
    for (const auto& [data, size] : spans) sum += read_words(data, size);
    return sum;
}

// One read of what a decoder step reads of the weights: every listed decoder layer's, the once-a-step ones and the
// logits head; "bytes" is their sum. Argument: participants. With one, the calling thread reads them in order, the
// yardstick of a step on one thread; with more, the spans cut into pieces of at most 1 MiB on the model's pool, as
// fast as that many threads read memory (the yardstick of a step on as many).
void DecoderWeightRead(benchmark::State& state) {
    const int participants = static_cast<int>(state.range(0));
    SpeechModel& m = *bench_model(participants == 1 ? 4 : participants).model;
    WeightSpans spans;
    for (const int32_t layer : m.layer_list) {
        const WeightSpans layer_spans = decoder_layer_spans(m, m.decoder_layer_weights[layer]);
        spans.insert(spans.end(), layer_spans.begin(), layer_spans.end());
    }
    const WeightSpans once = decoder_step_spans(m);
    spans.insert(spans.end(), once.begin(), once.end());
    spans.push_back({m.token_embedding->data, m.token_embedding->size});
    const uint64_t bytes = span_bytes(spans);
    WeightSpans pieces;
    for (const auto& [data, size] : spans) {
        for (uint64_t at = 0; at < size; at += uint64_t{1} << 20) {
            pieces.push_back({data + at, std::min<uint64_t>(uint64_t{1} << 20, size - at)});
        }
    }
    std::vector<uint64_t> sums(pieces.size());
    auto job = [&](int64_t first, int64_t end) {
        for (int64_t p = first; p < end; ++p) sums[p] = read_words(pieces[p].first, pieces[p].second);
    };
    for (auto _ : state) {
        if (participants == 1) {
            benchmark::DoNotOptimize(read_spans(spans));
        } else {
            m.pool->run(static_cast<int64_t>(pieces.size()), job);
            benchmark::DoNotOptimize(sums.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The cross-attention of a one-hypothesis step alone (its eight layers' calls, timed by hand): with range 1, each
// call after a read of its layer's weights and an eighth of the logits head, as in a step, whose reads push the
// stores out of the caches; with range 0 straight after one another, the stores as cached as they can be. The
// difference is what the attention waits on memory.
void DecoderCrossAttention(benchmark::State& state) {
    SpeechModel& m = *bench_model(1).model;
    const std::vector<float> encoder = noise(750 * static_cast<int>(m.config.d_model));
    cross_cache_prepare(m, encoder.data(), 750);
    const int heads = static_cast<int>(m.config.n_heads);
    const int dk = static_cast<int>(m.config.head_dim), dv = static_cast<int>(m.config.value_head_dim);
    const std::vector<float> q = noise(heads * dk);
    std::vector<float> out(size_t(heads) * dv);
    const int32_t slots = m.cross_caches[m.layer_list[0]].slots;
    std::vector<int32_t> frames(slots);
    std::iota(frames.begin(), frames.end(), 0);
    const size_t layers = m.layer_list.size();
    std::vector<WeightSpans> between(layers);
    const uint64_t head_share = m.token_embedding->size / layers / 64 * 64;
    for (size_t l = 0; l < layers && state.range(0) != 0; ++l) {
        between[l] = decoder_layer_spans(m, m.decoder_layer_weights[m.layer_list[l]]);
        between[l].push_back({m.token_embedding->data + l * head_share, head_share});
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(dk));
    for (auto _ : state) {
        double seconds = 0.0;
        for (size_t l = 0; l < layers; ++l) {
            benchmark::DoNotOptimize(read_spans(between[l]));
            FrameKvCache& cross = m.cross_caches[m.layer_list[l]];
            const auto start = std::chrono::steady_clock::now();
            speech_attention(m, cross.view(), frames.data(), slots, q.data(), out.data(), scale);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(seconds);
    }
}

}  // namespace

BENCHMARK(EncoderPass)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncoderPassProducts)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncoderPassPart)->ArgsProduct({{1, 4}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EncoderAttention)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecoderStep)
    ->Args({1, 1})
    ->Args({1, 4})
    ->Args({5, 1})
    ->Args({5, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DecoderWeightRead)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecoderCrossAttention)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();
TARSEL_BENCH_MAIN(bench_speech_engine)
