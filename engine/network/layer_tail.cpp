#include "engine/network/layer_tail.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/group_products.hpp"
#include "engine/kernels/paced_runs.hpp"
#include "engine/kernels/routed_gains.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"

namespace tessary::engine {
namespace {

float text_sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

struct RouterWeights;
struct RoutedGains;
struct StreamProducts;
struct StreamMixes;

}  // namespace

KroneckerFfnShape text_ffn_shape(const TextModel& m) {
    KroneckerFfnShape shape = model_ffn_shape(m, GateRounding::fused);
    shape.product_order = m.ffn_product_order;
    return shape;
}

namespace {

void residual_stream_update_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    const float lambda = text_sigmoid(c.layer->attn_residual_gate);
    const KroneckerFfnShape shape = text_ffn_shape(m);
    const int64_t width = int64_t{c.streams} * c.d;
    // The feed-forward norm's rows and, from the same pass, the block's first input (the rows times the input scale).
    const int64_t input_size = kronecker_ffn_input_size(shape);
    // These rows' codes for the next layer are stored at the end, into lines the other participants have just read:
    // asked for now, they come over while the block runs.
    if (c.next_input != nullptr && c.quantise_rows && m.pool->participants() > 1) {
        quantize_rows_prefetch(m.batch_act, first, end);
    }
    for (int64_t i = first; i < end; ++i) {
        norm_add_norm(b.projected.data() + i * c.d, c.layer->attn_post_norm_gains, lambda, attended_rows(c) + i * c.d,
                      c.layer->mlp_norm_gains, b.residual.data() + i * c.d, b.ffn_input.data() + i * c.d, c.d,
                      c.layer->ffn.in_scale, b.ffn_scaled.data() + i * input_size);
    }
    // The router's weights of all the tokens first: their chains of sums run side by side.
    ScratchVector<float>& router = thread_local_scratch<RouterWeights, float>();
    router.resize(8 * size_t(end - first));
    router_softmax_rows(b.ffn_input.data() + first * c.d, c.d, static_cast<int>(end - first),
                        c.layer->ffn.router_matrix, router.data());
    // And the stream update's int8 products of all of them, several positions against the same weight rows.
    const int all = c.streams + c.streams * c.streams;
    ScratchVector<float>& products = thread_local_scratch<StreamProducts, float>();
    products.resize(size_t(all) * size_t(end - first));
    hyper_connection_products_rows(c.layer->hc, b.stream_codes.data() + first * width, &b.stream_scales[first],
                                   c.streams, c.d, static_cast<int>(end - first), products.data());
    // And their mixing matrices, normalised side by side.
    ScratchVector<StreamUpdateMix>& mixes = thread_local_scratch<StreamMixes, StreamUpdateMix>();
    mixes.resize(size_t(end - first));
    hyper_connection_mixes(c.layer->hc, c.selected, products.data(), c.streams, static_cast<int>(end - first),
                           mixes.data());
    // The routed gains of four tokens at a time, their vectors read once for the four.
    constexpr int64_t kGainRows = 4;
    // A multiple of the pre-mix's four positions and the memory gate's eight rows, so they group as in one call.
    constexpr int64_t kInputRows = 8;
    ScratchVector<float>& gains = thread_local_scratch<RoutedGains, float>();
    gains.resize(kGainRows * size_t(shape.width));
    for (int64_t i = first; i < end; ++i) {
        const int64_t row = (i - first) % kGainRows;
        if (row == 0) {
            routed_gains_rows(router.data() + 8 * (i - first), static_cast<int>(std::min(kGainRows, end - i)),
                              c.layer->ffn.router_vectors, shape.width, gains.data(), shape.width);
        }
        const float* r = b.residual.data() + i * c.d;
        float* out = b.block_output.data() + i * c.d;
        kronecker_ffn_gained_input(shape, b.ffn_input.data() + i * c.d, b.ffn_scaled.data() + i * input_size,
                                   gains.data() + row * shape.width, c.layer->ffn, out);
        float* streams = b.streams.data() + i * width;
        stream_update_sum(mixes[size_t(i - first)], out, r, b.layer_input.data() + i * c.d, streams, c.streams, c.d);
        if (c.probe != nullptr) {
            float* row = c.probe + i * c.d;
            const float inverse = 1.0f / static_cast<float>(c.streams);
            for (int j = 0; j < c.d; ++j) {
                float sum = 0.0f;
                for (int s = 0; s < c.streams; ++s) sum += streams[int64_t{s} * c.d + j];
                row[j] = sum * inverse;
            }
        }
        // The next layer's opening steps of every eight tokens as soon as their streams are updated, while those are
        // still in the second-level cache (after a whole slice's blocks they come from further out).
        if (c.next_input != nullptr && ((i - first) % kInputRows == kInputRows - 1 || i == end - 1)) {
            layer_input_job(const_cast<LayerCall*>(c.next_input), i - (i - first) % kInputRows, i + 1);
        }
    }
}

// The closing half of a layer for one token shared by the pool's participants in phases of claimed slices (see
// PhasedSlices): the feed-forward block's phases, the stream update's products beside its first and the block output
// with the stream update of the last phase's columns. A participant forms the post-attention norms itself (they are
// short) before its first slice. Every element comes from the same operations in the same order as
// residual_stream_update_job, so the results are the same.
struct OneTokenTail {
    LayerCall* call = nullptr;
    KroneckerFfnShape shape;
    KroneckerFfnShared* shared = nullptr;
    float products[8 + 64] = {};
};

struct TailNormed;

void one_token_tail_job(void* context, int64_t first, int64_t end) {
    OneTokenTail& job = *static_cast<OneTokenTail*>(context);
    const LayerCall& c = *job.call;
    if (end - first != 1) {  // the dispatch ran inline: the whole step on this thread
        residual_stream_update_job(job.call, 0, 1);
        return;
    }
    TextForwardBuffers& b = c.model->work;
    KroneckerFfnShared& shared = *job.shared;
    ScratchVector<float>& own = thread_local_scratch<TailNormed, float>();
    float *r = nullptr, *normed = nullptr, *input = nullptr;
    auto prepare = [&] {
        if (r != nullptr) return;
        own.resize(2 * size_t(c.d) + size_t(kronecker_ffn_input_size(job.shape)));
        r = own.data();
        normed = r + c.d;
        input = normed + c.d;
        norm_add_norm(b.projected.data(), c.layer->attn_post_norm_gains, text_sigmoid(c.layer->attn_residual_gate),
                      attended_rows(c), c.layer->mlp_norm_gains, r, normed, c.d);
        kronecker_ffn_input(job.shape, normed, c.layer->ffn, input);
    };
    const int all = c.streams + c.streams * c.streams;
    float* out = b.block_output.data();
    float* streams = b.streams.data();
    const int phases = kronecker_ffn_phases(job.shape);
    // Its own slices first: the ones whose weights it asked for while the heads ran (layer_tail_prefetch).
    shared.phases.run(phases, thread_pool_participant(), [&](int phase, int slice) {
        prepare();
        const auto [c0, c1] = kronecker_ffn_phase(job.shape, normed, input, c.layer->ffn, shared, phase, slice, out);
        if (phase == 0) {
            hyper_connection_products(c.layer->hc, b.stream_codes.data(), b.stream_scales[0], c.streams, c.d,
                                      all * slice / shared.slices, all * (slice + 1) / shared.slices, job.products);
        }
        if (phase != phases - 1) return;
        add_in_place(out + c0, r + c0, c1 - c0);
        const StreamUpdateMix mix = hyper_connection_mix(c.layer->hc, c.selected, job.products, c.streams);
        stream_update_columns(mix, out, b.layer_input.data(), streams, c.streams, c.d, c0, c1);
        if (c.probe != nullptr) {
            const float inverse = 1.0f / static_cast<float>(c.streams);
            for (int j = c0; j < c1; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < c.streams; ++k) sum += streams[int64_t{k} * c.d + j];
                c.probe[j] = sum * inverse;
            }
        }
    });
}

}  // namespace

bool layer_tail_shares_one_token(const TextModel& m) {
    const int parts = m.pool->participants();
    return parts > 1 && thread_pool_nesting_depth() == 0 && kronecker_ffn_slices_fit(text_ffn_shape(m), parts);
}

// The closing half of a layer over every token: one token shares its block over the pool, several run a token each
// and then the next layer's opening steps of that token. True when those ran.
bool layer_tail(TextModel& m, LayerCall& call, int32_t t) {
    ThreadPool& pool = *m.pool;
    OneTokenTail job;
    job.call = &call;
    job.shape = text_ffn_shape(m);
    const int parts = pool.participants();
    if (t == 1 && layer_tail_shares_one_token(m)) {
        call.next_input = nullptr;
        job.shared = &m.work.ffn_shared;
        kronecker_ffn_share(job.shape, parts, *job.shared);
        pool.run(parts, &job, one_token_tail_job);
        return false;
    }
    // A token's closing half costs the same whatever its place, so runs sized by each participant's pace end together.
    run_paced(pool, t, m.work.tail_pace, &call, residual_stream_update_job);
    return call.next_input != nullptr;
}

void layer_tail_prefetch(const TextModel& m, const TextLayerWeights& w) noexcept {
    const int slices = m.pool->participants();
    const int slice = thread_pool_participant() % slices;
    kronecker_ffn_prefetch_slice(text_ffn_shape(m), w.ffn, slice, slices);
    const int streams = static_cast<int>(m.config.stream_count);
    const int all = streams + streams * streams;
    hyper_connection_products_prefetch(w.hc, streams, static_cast<int>(m.config.d_model), all * slice / slices,
                                       all * (slice + 1) / slices);
}

void layer_tail_rows(LayerCall& call, int64_t first, int64_t end) { residual_stream_update_job(&call, first, end); }

}  // namespace tessary::engine
