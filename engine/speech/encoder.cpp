#include "engine/speech/encoder.hpp"

#include <cmath>
#include <numeric>

#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/attention.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"

namespace tessary::engine {
namespace {

struct EncoderSlots;
struct EncoderStreamMean;
struct EncoderStreamProducts;

// Rows normalised together, so their sums run side by side (see rms_norm_rows).
constexpr int64_t kNormBlock = 16;

// What every job of one layer reads: the model with its buffers, the layer's weights and sizes.
struct EncoderLayerCall {
    SpeechModel* model = nullptr;
    const EncoderLayerWeights* layer = nullptr;
    KvView kv;
    int frames = 0;
    int d = 0;
    int streams = 0;
    int selected = 0;
    int query_width = 0;  // H·Dk
    int value_width = 0;  // H·Dv
    float residual_gate = 0.0f;
    float scale = 1.0f;
    // Where the jobs that end in rows a product reads quantise those rows themselves (several frames); null: the
    // product quantises them in a dispatch of its own.
    QuantisedRows* quantised = nullptr;
};

// Quantises rows [first, end) of `rows` (n floats each) into the call's activation rows, when it has them.
void quantise_own_rows(const EncoderLayerCall& c, const float* rows, int n, int64_t first, int64_t end) {
    if (c.quantised != nullptr) quantize_rows_part(*c.quantised, rows, n, first, end);
}

void stream_premix_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    const int64_t width = int64_t{c.streams} * c.d;
    if (c.layer == &m.encoder_layer_weights.front()) {
        // Every stream of a row starts as the front's row: set here, by rows, before the first layer reads them.
        for (int64_t t = first; t < end; ++t) {
            for (int k = 0; k < c.streams; ++k) {
                std::copy_n(m.front_output.begin() + t * c.d, c.d, m.streams.begin() + t * width + int64_t{k} * c.d);
            }
        }
    }
    stream_premix_rows_in_order(c.layer->hc, c.selected, m.streams.data() + first * width, c.d, c.streams,
                                static_cast<int>(end - first), m.stream_q.data() + first * width,
                                &m.stream_q_scales[first], m.layer_input.data() + first * c.d);
    // The layer's running rows start as its input: copied here, by rows, instead of by the caller alone.
    std::copy(m.layer_input.begin() + first * c.d, m.layer_input.begin() + end * c.d,
              m.front_output.begin() + first * c.d);
}

void encoder_attention_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    ScratchVector<int32_t>& slots = thread_local_scratch<EncoderSlots, int32_t>();
    slots.resize(c.frames);
    std::iota(slots.begin(), slots.end(), 0);
    for (int64_t t = first; t < end; ++t) {
        float* out = m.enc_attn_out.data() + t * c.value_width;
        speech_attention(m, c.kv, slots.data(), c.frames, m.enc_queries.data() + t * c.query_width, out, c.scale);
        gate_by_sigmoid(out, m.enc_attn_gate.data() + t * c.value_width, c.value_width);
    }
    quantise_own_rows(c, m.enc_attn_out.data(), c.value_width, first, end);
}

void encoder_post_attention_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    for (int64_t t0 = first; t0 < end; t0 += kNormBlock) {
        const int rows = static_cast<int>(std::min(kNormBlock, end - t0));
        float* projected = m.enc_attn_proj.data() + t0 * c.d;
        float* row = m.front_output.data() + t0 * c.d;
        rms_norm_rows(projected, c.d, f16_weights(c.layer->norms[2]), projected, c.d, c.d, rows);
        for (int r = 0; r < rows; ++r) {
            fused_scaled_add(c.residual_gate, projected + r * c.d, row + r * c.d, row + r * c.d, c.d);
        }
        rms_norm_rows(row, c.d, f16_weights(c.layer->norms[3]), m.enc_normed.data() + t0 * c.d, c.d, c.d, rows);
    }
    quantise_own_rows(c, m.enc_normed.data(), c.d, first, end);
}

struct EncoderGated;

// The gated rows [first, end) of the convolution's input (up · σ(gate)) into `work`, row `first` first.
void encoder_glu_rows(const EncoderLayerCall& c, int64_t first, int64_t end, float* work) {
    const SpeechModel& m = *c.model;
    for (int64_t t = first; t < end; ++t) {
        const float* up = m.enc_conv_up.data() + t * 2 * c.d;
        float* out = work + (t - first) * c.d;
        std::copy(up, up + c.d, out);
        gate_by_sigmoid(out, up + c.d, c.d);
    }
}

// Fused multiply-add build: each std::fma one instruction instead of a library call, the same results. Picked at
// the first call (see has_fma). `gated` holds the gated input rows from `gated_first` on.
__attribute__((always_inline)) inline void encoder_conv_block(const EncoderLayerCall& c, int64_t first, int64_t end,
                                                              const float* gated, int64_t gated_first) {
    SpeechModel& m = *c.model;
    const int taps = m.audio.conv_kernel;
    const float* weights = c.layer->conv_taps.data();
    for (int64_t t = first; t < end; ++t) {
        float* out = m.enc_normed.data() + t * c.d;
        std::fill(out, out + c.d, 0.0f);
        for (int j = 0; j < taps; ++j) {
            const int64_t f = t + j - taps / 2;
            if (f < 0 || f >= c.frames) continue;
            const float* in = gated + (f - gated_first) * c.d;
            const float* w = weights + int64_t{j} * c.d;
            for (int i = 0; i < c.d; ++i) out[i] = std::fma(w[i], in[i], out[i]);
        }
    }
}

__attribute__((always_inline)) inline void encoder_conv_rows(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    // The gated input of these rows and of the neighbours their taps reach, gated here rather than in a job of its
    // own before: the few neighbour rows gated twice cost less than a hand-off of the whole pool.
    const int taps = m.audio.conv_kernel;
    const int64_t gated_first = std::max<int64_t>(first - taps / 2, 0);
    const int64_t gated_end = std::min<int64_t>(end + (taps - 1 - taps / 2), c.frames);
    ScratchVector<float>& gated = thread_local_scratch<EncoderGated, float>();
    gated.resize(size_t(gated_end - gated_first) * c.d);
    encoder_glu_rows(c, gated_first, gated_end, gated.data());
    for (int64_t t0 = first; t0 < end; t0 += kNormBlock) {
        const int64_t block_end = std::min(t0 + kNormBlock, end);
        encoder_conv_block(c, t0, block_end, gated.data(), gated_first);
        float* rows = m.enc_normed.data() + t0 * c.d;
        rms_norm_rows(rows, c.d, f16_weights(c.layer->norms[4]), rows, c.d, c.d, static_cast<int>(block_end - t0));
        for (int64_t t = t0; t < block_end; ++t) silu_in_place(m.enc_normed.data() + t * c.d, c.d);
    }
    quantise_own_rows(c, m.enc_normed.data(), c.d, first, end);
}

__attribute__((target("fma"))) void encoder_conv_job_fma(void* context, int64_t first, int64_t end) {
    encoder_conv_rows(context, first, end);
}

void encoder_conv_job_default(void* context, int64_t first, int64_t end) { encoder_conv_rows(context, first, end); }

void encoder_conv_job(void* context, int64_t first, int64_t end) {
    static const auto chosen = has_fma() ? encoder_conv_job_fma : encoder_conv_job_default;
    chosen(context, first, end);
}

void encoder_final_norm_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    ScratchVector<float>& mean = thread_local_scratch<EncoderStreamMean, float>();
    mean.resize(c.d);
    const float inverse = c.streams > 0 ? 1.0f / static_cast<float>(c.streams) : 0.0f;
    for (int64_t t = first; t < end; ++t) {
        const float* streams = m.streams.data() + t * c.streams * c.d;
        for (int i = 0; i < c.d; ++i) {
            float sum = 0.0f;
            for (int k = 0; k < c.streams; ++k) sum += streams[int64_t{k} * c.d + i];
            mean[i] = sum * inverse;
        }
        rms_norm(mean.data(), f16_weights(m.encoder_final_norm), m.encoder_output.data() + t * c.d, c.d);
    }
}

// A layer's last row step, its hyper-connection update, and on the last layer the final norm: run inside the
// second feed-forward block's jobs.
void encoder_hyper_connection_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    SpeechModel& m = *c.model;
    const int64_t width = int64_t{c.streams} * c.d;
    // The products of the rows' codes with the update's weight rows for the whole run first: four rows at a time
    // read each weight row once for the four, the same sums as row by row.
    const int all = c.streams + c.streams * c.streams;
    ScratchVector<float>& products = thread_local_scratch<EncoderStreamProducts, float>();
    products.resize(size_t(end - first) * all);
    hyper_connection_products_rows(c.layer->hc, m.stream_q.data() + first * width, &m.stream_q_scales[first], c.streams,
                                   c.d, static_cast<int>(end - first), products.data());
    for (int64_t t = first; t < end; ++t) {
        const StreamUpdateMix mix =
            hyper_connection_mix(c.layer->hc, c.selected, products.data() + (t - first) * all, c.streams);
        stream_update_columns(mix, m.front_output.data() + t * c.d, m.layer_input.data() + t * c.d,
                              m.streams.data() + t * width, c.streams, c.d, 0, c.d);
    }
    if (c.layer == &m.encoder_layer_weights.back()) encoder_final_norm_job(context, first, end);
}

// The first feed-forward block's normalised rows quantised for the attention's projections, in its jobs.
void encoder_projection_rows_job(void* context, int64_t first, int64_t end) {
    const EncoderLayerCall& c = *static_cast<const EncoderLayerCall*>(context);
    quantise_own_rows(c, c.model->enc_normed.data(), c.d, first, end);
}

}  // namespace

void encoder_layer_product(SpeechModel& m, const EncoderLayerWeights& w, EncoderProduct product, int frames,
                           bool quantised, QkNormRopeStoreArgs* store) {
    if (product == EncoderProduct::projections) {
        // The four from one quantisation of the normalised rows, in one dispatch.
        float* const outputs[4] = {m.enc_queries.data(), m.enc_keys.data(), m.enc_values.data(),
                                   m.enc_attn_gate.data()};
        const TensorRef weights[4] = {w.attn_q, w.attn_k, w.attn_v, w.attn_gate};
        if (!quantised) {
            shared_projections(m, m.enc_normed.data(), frames, weights, outputs);
            return;
        }
        const int group = m.tables.group_size;
        QuantisedMatrix matrices[4];
        for (int i = 0; i < 4; ++i) matrices[i] = quantised_matrix_view(*weights[i], group);
        if (store == nullptr) {
            qmatmul_shared(*m.pool, m.tables, matrices, outputs, 4, m.batch_act);
            return;
        }
        // Each head's columns normalised, rotated and stored by whoever made them, while they are in its caches.
        qmatmul_shared_units(*m.pool, m.tables, matrices, outputs, 4, m.batch_act, store->dk, qk_norm_rope_store_unit,
                             store);
        return;
    }
    const float* input = m.enc_normed.data();
    const VeskTensorEntry* weight = w.conv_out;
    float* output = m.enc_conv_work.data();
    if (product == EncoderProduct::attention_out) {
        input = m.enc_attn_out.data();
        weight = w.attn_out;
        output = m.enc_attn_proj.data();
    } else if (product == EncoderProduct::conv_in) {
        weight = w.conv_in;
        output = m.enc_conv_up.data();
    }
    if (!quantised) {
        speech_linear(m, input, *weight, output, frames);
        return;
    }
    qmatmul(*m.pool, m.tables, quantised_matrix_view(*weight, m.tables.group_size), m.batch_act, output);
}

void encoder_layers(SpeechModel& model, int frames) {
    const VeskHeader& config = model.config;
    const int d = static_cast<int>(config.d_model);
    const int a = model.audio.encoder_streams;
    const int heads = static_cast<int>(config.n_heads);
    const int kv_heads = static_cast<int>(config.n_kv_heads);
    const int dk = static_cast<int>(config.head_dim);
    const int dv = static_cast<int>(config.value_head_dim);
    const size_t t = static_cast<size_t>(std::max(frames, 0));
    model.streams.resize(t * a * d);
    model.layer_input.resize(t * d);
    model.stream_q.resize(t * a * d);
    model.stream_q_scales.resize(t);
    model.enc_normed.resize(t * d);
    model.enc_queries.resize(t * heads * dk);
    model.enc_keys.resize(t * kv_heads * dk);
    model.enc_values.resize(t * kv_heads * dv);
    model.enc_attn_gate.resize(t * heads * dv);
    model.enc_attn_out.resize(t * heads * dv);
    model.enc_attn_proj.resize(t * d);
    model.enc_conv_up.resize(t * 2 * d);
    model.enc_conv_work.resize(t * d);
    model.encoder_output.resize(t * d);
    model.front_output.resize(t * d);  // the premix jobs write its rows
    if (frames < 1) return;
    // The first layer's premix jobs set the streams from the front's rows (a model has at least one layer).
    model.encoder_kv.reserve(model, frames);
    rope_prepare_tables(model.rope, 0, frames);

    EncoderLayerCall base;
    base.model = &model;
    base.kv = model.encoder_kv.view();
    base.frames = frames;
    base.d = d;
    base.streams = a;
    base.query_width = heads * dk;
    base.value_width = heads * dv;
    base.scale = 1.0f / std::sqrt(static_cast<float>(dk));
    ThreadPool& pool = *model.pool;
    const int64_t grain = speech_rows_grain(pool, frames);
    // Several frames: each row job that ends in rows a product reads quantises them itself (one frame keeps the
    // single-row products, whose bits differ).
    const bool quantised = frames > 1;
    const int group = model.tables.group_size;
    base.quantised = quantised ? &model.batch_act : nullptr;
    // Two layers' calls: a layer's second feed-forward block runs in one dispatch with the next layer's first.
    EncoderLayerCall calls[2];
    auto layer_call = [&](size_t e) -> EncoderLayerCall& {
        const EncoderLayerWeights& w = model.encoder_layer_weights[e];
        EncoderLayerCall& c = calls[e % 2];
        c = base;
        c.layer = &w;
        c.selected = static_cast<int>(e % a);
        c.residual_gate = 1.0f / (1.0f + std::exp(-w.attn_residual_gate));
        return c;
    };
    // The first block starts with the streams' premix and ends quantising its normalised rows for the projections;
    // the second starts adding the convolution's rows and ends with the streams' update.
    auto first_block = [&](EncoderLayerCall& c) {
        FfnBlockCall block;
        block.norm = f16_weights(c.layer->norms[0]);
        block.weights = &c.layer->ffn_first;
        block.steps.before = stream_premix_job;
        block.steps.before_context = &c;
        block.steps.then_norm = f16_weights(c.layer->norms[1]);
        block.steps.normed = model.enc_normed.data();
        block.steps.after = encoder_projection_rows_job;
        block.steps.after_context = &c;
        return block;
    };
    auto second_block = [&](EncoderLayerCall& c) {
        FfnBlockCall block;
        block.norm = f16_weights(c.layer->norms[5]);
        block.weights = &c.layer->ffn_second;
        block.steps.add_first = model.enc_conv_work.data();
        block.steps.after = encoder_hyper_connection_job;
        block.steps.after_context = &c;
        return block;
    };
    float* const x = model.front_output.data();
    const size_t layers = model.encoder_layer_weights.size();
    EncoderLayerCall* call = &layer_call(0);
    if (quantised) quantize_rows_prepare(model.batch_act, d, frames, group);
    const FfnBlockCall opening = first_block(*call);
    ffn_residual_rows(model, x, frames, opening.norm, *opening.weights, opening.steps);
    for (size_t e = 0; e < layers; ++e) {
        const EncoderLayerWeights& w = model.encoder_layer_weights[e];
        QkNormRopeStoreArgs store;
        store.model = &model;
        store.heads = heads;
        store.kv_heads = kv_heads;
        store.dk = dk;
        store.dv = dv;
        store.q = model.enc_queries.data();
        store.k = model.enc_keys.data();
        store.v = model.enc_values.data();
        store.q_norm = f16_weights(w.q_norm);
        store.k_norm = f16_weights(w.k_norm);
        store.view = call->kv;
        store.positions = frames;
        // Heads of one width and whole blocks of sixteen: the head steps run in the product's dispatch, a head a unit.
        if (quantised && dk == dv && dk % 16 == 0) {
            encoder_layer_product(model, w, EncoderProduct::projections, frames, quantised, &store);
        } else {
            encoder_layer_product(model, w, EncoderProduct::projections, frames, quantised);
            run_claimed_rows(pool, frames, grain, &store, qk_norm_rope_store_job);
        }
        if (quantised) quantize_rows_prepare(model.batch_act, call->value_width, frames, group);
        run_claimed_rows(pool, frames, grain, call, encoder_attention_job);
        encoder_layer_product(model, w, EncoderProduct::attention_out, frames, quantised);
        if (quantised) quantize_rows_prepare(model.batch_act, d, frames, group);
        run_claimed_rows(pool, frames, grain, call, encoder_post_attention_job);
        encoder_layer_product(model, w, EncoderProduct::conv_in, frames, quantised);
        run_claimed_rows(pool, frames, grain, call, encoder_conv_job);
        encoder_layer_product(model, w, EncoderProduct::conv_out, frames, quantised);
        const FfnBlockCall closing = second_block(*call);
        if (e + 1 == layers) {
            ffn_residual_rows(model, x, frames, closing.norm, *closing.weights, closing.steps);
            break;
        }
        // Every step of the two blocks reads and writes its own rows only, so each run of rows finishes this layer
        // and starts the next without waiting for the others.
        call = &layer_call(e + 1);
        if (quantised) quantize_rows_prepare(model.batch_act, d, frames, group);
        ffn_residual_rows_pair(model, x, frames, closing, first_block(*call));
    }
}

}  // namespace tessary::engine
