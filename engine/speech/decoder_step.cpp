#include "engine/speech/decoder_step.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <span>

#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/kronecker_ffn.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/kernels/routed_gains.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/attention.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

float step_sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }

// The position table of the memory ring: the local one when the model has local layers.
const std::vector<int32_t>& step_memory_positions(const SpeechModel& m) {
    return m.local_ring != 0 ? m.local_positions : m.global_positions;
}

// What the batched jobs of one layer read.
struct StepCall {
    SpeechModel* model = nullptr;
    const DecoderLayerWeights* layer = nullptr;
    int layer_index = 0;
    int d = 0;
    int streams = 0;
    int selected = 0;
    int heads = 0;
    int dk = 0;
    int dv = 0;
    float scale = 1.0f;
    std::vector<float>* collector = nullptr;
    size_t collected = 0;             // the collector's length before this layer's rows
    std::span<const int32_t> frames;  // every frame of the cross-attention stores
    int32_t position = 0;
    std::span<DecoderSequence* const> sequences;
    // Several hypotheses: the jobs that finish the rows of the next product quantise them here as well (prepared
    // for the hypotheses before the dispatch), so that the product needs no dispatch of its own to do it.
    QuantisedRows* quantised = nullptr;
    // Several hypotheses: what each hypothesis's post-cross work is followed by in the same job
    // (step_after_post_cross): the input of the next layer, whose call `next` is, or after the last layer (`last`) the
    // rows of the logits.
    const StepCall* next = nullptr;
    bool last = false;
};

// Hypotheses [first, end) of `rows` (one row of `width` floats each) into the call's quantised rows, if any.
void step_quantise_rows(const StepCall& c, const float* rows, int width, int64_t first, int64_t end) {
    if (c.quantised != nullptr) quantize_rows_part(*c.quantised, rows, width, first, end);
}

// The call's quantised rows made ready for a row of `width` floats of each hypothesis, if it has them.
void step_prepare_rows(const StepCall& c, int width) {
    if (c.quantised != nullptr) {
        quantize_rows_prepare(*c.quantised, width, static_cast<int>(c.sequences.size()), c.model->tables.group_size);
    }
}

// A layer's input of each hypothesis: the streams' pre-mix, the residual with the gated n-gram memory of every
// memory slot on this layer added, and its norm; the hypotheses' chains of sums side by side
// (stream_premix_rows_in_order, rms_norm_rows: each row the results of one alone).
void step_layer_input_rows(const StepCall& c, int64_t first, int64_t end) {
    const SpeechModel& m = *c.model;
    auto& b = c.model->step;
    const int64_t width = int64_t{c.streams} * c.d;
    const int rows = static_cast<int>(end - first);
    stream_premix_rows_in_order(c.layer->hc, c.selected, b.streams.data() + first * width, c.d, c.streams, rows,
                                b.stream_q.data() + first * width, &b.stream_q_scales[first],
                                b.input.data() + first * c.d);
    for (int64_t n = first; n < end; ++n) {
        const float* input = b.input.data() + n * c.d;
        float* residual = b.residual.data() + n * c.d;
        std::copy(input, input + c.d, residual);
        for (uint32_t j = 0; j < m.config.memory_layer_count; ++j) {
            if (static_cast<int>(m.config.memory_layers[j]) != c.layer_index) continue;
            memory_gate_add(input, b.memory_keys[j].data() + n * c.d, b.memory_values[j].data() + n * c.d, residual,
                            c.d);
        }
    }
    rms_norm_rows(b.residual.data() + first * c.d, c.d, f16_weights(c.layer->attn_norm), b.normed.data() + first * c.d,
                  c.d, c.d, rows);
    step_quantise_rows(c, b.normed.data(), c.d, first, end);
}

void step_layer_input_job(void* context, int64_t first, int64_t end) {
    step_layer_input_rows(*static_cast<const StepCall*>(context), first, end);
}

// The streams of hypotheses [first, end) at the step's start: each one's token's embedding row, from far in the
// table, scaled, in every stream.
void step_embed_rows(const StepCall& c, int64_t first, int64_t end) {
    const SpeechModel& m = *c.model;
    float* const streams = c.model->step.streams.data();
    const QuantisedMatrix embedding = quantised_matrix_view(*m.token_embedding, m.tables.group_size);
    const float scale = std::sqrt(static_cast<float>(c.d));
    for (int64_t n = first; n < end; ++n) {
        float* row = streams + n * c.streams * c.d;
        weight_dequantize_row(m.tables, embedding, c.sequences[n]->tokens[c.position], row);
        for (int i = 0; i < c.d; ++i) row[i] *= scale;
        for (int s = 1; s < c.streams; ++s) std::copy(row, row + c.d, row + size_t(s) * c.d);
    }
}

void step_embed_job(void* context, int64_t first, int64_t end) {
    step_embed_rows(*static_cast<const StepCall*>(context), first, end);
}

// The first layer's input of hypotheses [first, end) from their embeddings, both on the participant that then reads
// the streams it has just written.
void step_first_input_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    step_embed_rows(c, first, end);
    step_layer_input_rows(c, first, end);
}

// After the last layer, the rows of the logits' product of hypotheses [first, end): the mean of each one's streams,
// normed (the rows' chains of sums side by side, as in step_layer_input_rows).
void step_final_rows(const StepCall& c, int64_t first, int64_t end) {
    const SpeechModel& m = *c.model;
    auto& b = c.model->step;
    const float inverse = 1.0f / static_cast<float>(c.streams);
    for (int64_t n = first; n < end; ++n) {
        float* out = b.output.data() + n * c.d;
        const float* streams = b.streams.data() + n * c.streams * c.d;
        for (int i = 0; i < c.d; ++i) {
            float sum = 0.0f;
            for (int s = 0; s < c.streams; ++s) sum += streams[size_t(s) * c.d + i];
            out[i] = sum * inverse;
        }
    }
    float* out = b.output.data() + first * c.d;
    rms_norm_rows(out, c.d, f16_weights(m.final_norm), out, c.d, c.d, static_cast<int>(end - first));
}

// What follows the post-cross work of hypotheses [first, end) of the call's layer in the same job (see
// StepCall::next): the work of the next dispatch on those hypotheses' rows, by the participant that has just written
// them.
void step_after_post_cross(const StepCall& c, int64_t first, int64_t end) {
    if (c.next != nullptr) {
        step_layer_input_rows(*c.next, first, end);
    } else if (c.last) {
        step_final_rows(c, first, end);
        step_quantise_rows(c, c.model->step.output.data(), c.d, first, end);
    }
}

// Hypotheses [first, end) after the self-attention: its output's norm and residual, and the norm before the
// cross-attention, the hypotheses' chains of sums side by side (rms_norm_rows: each row the results of one alone).
void step_post_attention_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    auto& b = c.model->step;
    const float g = step_sigmoid(c.layer->attn_residual_gate);
    const int rows = static_cast<int>(end - first);
    float* projected = b.projected.data() + first * c.d;
    float* residual = b.residual.data() + first * c.d;
    rms_norm_rows(projected, c.d, f16_weights(c.layer->attn_post_norm), projected, c.d, c.d, rows);
    for (int64_t i = 0; i < int64_t{rows} * c.d; ++i) residual[i] = residual[i] + g * projected[i];
    rms_norm_rows(residual, c.d, f16_weights(c.layer->cross_norm), b.normed.data() + first * c.d, c.d, c.d, rows);
    step_quantise_rows(c, b.normed.data(), c.d, first, end);
}

// The norm of query head h of hypothesis n before the cross-attention.
void step_cross_query_norm(const StepCall& c, int64_t n, int h) {
    float* q = c.model->step.cross_q.data() + n * c.heads * c.dk + int64_t{h} * c.dk;
    rms_norm(q, f16_weights(c.layer->cross_q_norm), q, c.dk);
}

// Per hypothesis before the cross-attention: the query heads' norms, their chains of sums side by side and their
// gains converted once (rms_norm_rows: each head the results of rms_norm alone).
void step_cross_query_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    for (int64_t n = first; n < end; ++n) {
        float* q = c.model->step.cross_q.data() + n * c.heads * c.dk;
        rms_norm_rows(q, c.dk, f16_weights(c.layer->cross_q_norm), q, c.dk, c.dk, c.heads);
    }
}

// The query heads' norms of every hypothesis for a unit of the cross-attention's projections (queries, then gates):
// one head's rows of the queries, as soon as the product has made them.
void step_cross_query_unit(void* context, int matrix, int first_row, int) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    if (matrix != 0) return;
    for (size_t n = 0; n < c.sequences.size(); ++n) step_cross_query_norm(c, int64_t(n), first_row / c.dk);
}

// When collecting: the cross-attention probabilities of query head h of hypothesis n (item n · heads + h) over every
// frame, into the collector's row for it after `collected`.
void step_cross_probabilities_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    SpeechModel& m = *c.model;
    const KvView view = m.cross_caches[c.layer_index].view();
    const int32_t count = static_cast<int32_t>(c.frames.size());
    for (int64_t item = first; item < end; ++item) {
        const int h = static_cast<int>(item % c.heads);
        const float* q = m.step.cross_q.data() + item * c.dk;
        float* row = c.collector->data() + c.collected + item * count;
        const float top = attention_head_scores(m, view, h, c.frames.data(), count, q, row, c.scale);
        for (int i = 0; i < count; ++i) row[i] -= top;
        vec_exp_in_place(row, count);
        float sum = 0.0f;
        for (int i = 0; i < count; ++i) sum += row[i];
        for (int i = 0; i < count; ++i) row[i] /= sum;
    }
}

void step_cross_gate_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    auto& b = c.model->step;
    const int64_t width = int64_t{c.heads} * c.dv;
    for (int64_t n = first; n < end; ++n) {
        gate_by_sigmoid(b.cross_out.data() + n * width, b.cross_gate.data() + n * width, static_cast<int>(width));
    }
    step_quantise_rows(c, b.cross_out.data(), static_cast<int>(width), first, end);
}

// A per-hypothesis job of the step over the pool, one slice a participant, the slices that take a hypothesis more than
// the others first (the pool's own split puts them last): slice 0 is the caller's, which starts it at once while each
// worker starts a little after, so five hypotheses on four participants leave their two to the caller.
struct FrontSlices {
    StepCall* call = nullptr;
    PoolJobFn job = nullptr;
    int64_t count = 0;
    int64_t slices = 1;
};

void step_front_slices_job(void* context, int64_t first, int64_t end) {
    const FrontSlices& f = *static_cast<const FrontSlices*>(context);
    const int64_t each = f.count / f.slices, more = f.count % f.slices;
    auto start = [&](int64_t s) { return s * each + std::min(s, more); };
    f.job(f.call, start(first), start(end));
}

void step_run_hypotheses(StepCall& call, int64_t count, PoolJobFn job) {
    ThreadPool& pool = *call.model->pool;
    FrontSlices f{&call, job, count, std::max<int64_t>(1, std::min<int64_t>(count, pool.participants()))};
    pool.run(f.slices, &f, step_front_slices_job);
}

// Hypotheses [first, end) after the cross-attention: its output's norm and residual, the feed-forward block and the
// stream update, each followed by what follows it in the job (step_after_post_cross).
void step_post_cross_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    SpeechModel& m = *c.model;
    auto& b = m.step;
    const float g = step_sigmoid(c.layer->cross_residual_gate);
    const int64_t width = int64_t{c.streams} * c.d;
    for (int64_t n = first; n < end; ++n) {
        float* p = b.projected.data() + n * c.d;
        float* r = b.residual.data() + n * c.d;
        float* normed = b.normed.data() + n * c.d;
        float* out = b.output.data() + n * c.d;
        rms_norm(p, f16_weights(c.layer->cross_post_norm), p, c.d);
        for (int i = 0; i < c.d; ++i) r[i] = r[i] + g * p[i];
        rms_norm(r, f16_weights(c.layer->mlp_norm), normed, c.d);
        // The job's first hypothesis meets the layer's block and stream update weights in memory: it asks for them
        // ahead of their reads, the ones after it find them in the caches.
        structured_ffn(m, normed, c.layer->ffn, out, n == first,
                       hyper_connection_weight_spans(c.layer->hc, c.streams, c.d));
        for (int i = 0; i < c.d; ++i) out[i] += r[i];
        hyper_connection_update(c.layer->hc, c.selected, b.stream_q.data() + n * width, b.stream_q_scales[n], out,
                                b.input.data() + n * c.d, b.streams.data() + n * width, c.streams, c.d);
        step_after_post_cross(c, n, n + 1);
    }
}

// step_post_cross_job over the pool with no hypothesis left to one participant: with n hypotheses and P participants,
// the first n mod P are each shared by all participants in phases of claimed slices (see PhasedSlices), the
// feed-forward block's phases, the stream update's products beside its first and the update of the last phase's
// columns, and each slice (one a participant) runs hypotheses n mod P + i, n mod P + i + P, … whole. A participant
// forms the norms and router weights before the block itself, with its whole hypotheses' (post_cross_rows), instead
// of waiting for one to. Five hypotheses on four participants then take one hypothesis and a quarter each rather
// than two on one of them. A participant runs its whole hypotheses in the same phases, each phase of them between its
// slices of the shared ones' phase and the wait for the others' slices, so that the wait is spent on its own work.
// Every element comes from the same operations in the same order as step_post_cross_job, so the results are the
// same.
struct SharedPostCross {
    StepCall* call = nullptr;
    int shared_count = 0;  // hypotheses [0, shared_count) shared, the others run whole, one participant each
    int participants = 1;
    KroneckerFfnShape shape;
    KroneckerFfnShared* shared = nullptr;  // one a shared hypothesis
    float products[ThreadPool::kMaxParticipants - 1][8 + 64] = {};
    // Calls forming the shared hypotheses' rows now, and whether slice 0's call has begun to write what follows
    // over the rows they are formed from (see step_shared_post_cross_job).
    alignas(64) std::atomic<int> readers{0};
    std::atomic<bool> closed{false};
};

// One hypothesis's post-cross work phase by phase (kronecker_ffn_phase), shared or on one participant, from its rows
// before the block (post_cross_rows): each slice of a phase, the stream update's products beside the first phase's
// and the update of the last phase's columns.
struct PostCrossPhases {
    const StepCall* call = nullptr;
    const KroneckerFfnShape* shape = nullptr;
    int64_t n = 0;
    KroneckerFfnShared* shared = nullptr;
    float* products = nullptr;      // the stream update's, 8 + 64
    const float* r = nullptr;       // the residual with the cross-attention's normed output added
    const float* normed = nullptr;  // its norm, the block's input
    const float* input = nullptr;   // the first map's input (kronecker_ffn_input)
    const float* router = nullptr;  // the router's softmax weights of normed

    void run(int phase, int slice) const {
        const StepCall& c = *call;
        auto& b = c.model->step;
        const int64_t width = int64_t{c.streams} * c.d;
        const int all = c.streams + c.streams * c.streams;
        float* out = b.output.data() + n * c.d;
        const auto [c0, c1] =
            kronecker_ffn_phase(*shape, normed, input, c.layer->ffn, *shared, phase, slice, out, router);
        if (phase == 0) {
            hyper_connection_products(c.layer->hc, b.stream_q.data() + n * width, b.stream_q_scales[n], c.streams, c.d,
                                      all * slice / shared->slices, all * (slice + 1) / shared->slices, products);
        }
        if (phase != kronecker_ffn_phases(*shape) - 1) return;
        for (int i = c0; i < c1; ++i) out[i] += r[i];
        const StreamUpdateMix mix = hyper_connection_mix(c.layer->hc, c.selected, products, c.streams);
        stream_update_columns(mix, out, b.input.data() + n * c.d, b.streams.data() + n * width, c.streams, c.d, c0, c1);
    }
};

// What PostCrossPhases reads before the block, for every hypothesis of `work` (a participant's shared and whole
// ones) into `rows`: the cross-attention output's norm p, r = residual + g·p, its norm, the first map's input and the
// router's weights. The hypotheses' chains of sums run side by side (rms_norm_rows, router_softmax_rows: each row
// the results of one alone), where one after another each waited on an addition's latency per element.
void post_cross_rows(const StepCall& c, const KroneckerFfnShape& shape, std::span<PostCrossPhases> work,
                     ScratchVector<float>& rows) {
    const auto& b = c.model->step;
    const int count = static_cast<int>(work.size());
    const int64_t d = c.d, in = kronecker_ffn_input_size(shape);
    rows.resize(size_t(count) * size_t(3 * d + in + 8));
    float* p = rows.data();
    float* r = p + count * d;
    float* normed = r + count * d;
    float* input = normed + count * d;
    float* router = input + count * in;
    for (int k = 0; k < count; ++k) std::copy_n(b.projected.data() + work[k].n * d, d, p + k * d);
    rms_norm_rows(p, d, f16_weights(c.layer->cross_post_norm), p, d, c.d, count);
    const float g = step_sigmoid(c.layer->cross_residual_gate);
    for (int k = 0; k < count; ++k) {
        const float* residual = b.residual.data() + work[k].n * d;
        for (int64_t i = 0; i < d; ++i) r[k * d + i] = residual[i] + g * p[k * d + i];
    }
    rms_norm_rows(r, d, f16_weights(c.layer->mlp_norm), normed, d, c.d, count);
    for (int k = 0; k < count; ++k) kronecker_ffn_input(shape, normed + k * d, c.layer->ffn, input + k * in);
    router_softmax_rows(normed, shape.hidden, count, c.layer->ffn.router_matrix, router);
    for (int k = 0; k < count; ++k) {
        work[k].r = r + k * d;
        work[k].normed = normed + k * d;
        work[k].input = input + k * in;
        work[k].router = router + 8 * k;
    }
}

// A participant's own copy of what PostCrossPhases needs for a hypothesis it runs whole.
struct WholePostCross {
    KroneckerFfnShared shared;
    float products[8 + 64] = {};
};

struct SharedPostCrossRows;

void step_shared_post_cross_job(void* context, int64_t first, int64_t end) {
    SharedPostCross& job = *static_cast<SharedPostCross*>(context);
    const StepCall& c = *job.call;
    const int n_seq = static_cast<int>(c.sequences.size());
    const int phases = kronecker_ffn_phases(job.shape);
    const int shared_count = job.shared_count;
    // The shared hypotheses, then this participant's whole ones (kept by the participant from call to call). Once
    // every slice of the shared ones has ended, slice 0's call writes what follows over the rows theirs are formed
    // from, and a call that starts then (a slice taken after another, or a worker that came late) has no slice of
    // them left to run: it leaves them out rather than read rows being written. Its count among the readers and that
    // write's start (all seq_cst) are ordered one way or the other: either it sees the write begun, or the writer
    // sees it reading and waits until it has read.
    thread_local std::vector<PostCrossPhases> work;
    thread_local std::vector<std::unique_ptr<WholePostCross>> wholes;
    work.clear();
    job.readers.fetch_add(1, std::memory_order_seq_cst);
    const int taken = job.closed.load(std::memory_order_seq_cst) ? 0 : shared_count;
    for (int n = 0; n < taken; ++n) work.push_back({&c, &job.shape, n, &job.shared[n], job.products[n]});
    size_t whole_count = 0;
    for (int64_t slice = first; slice < end; ++slice) {
        for (int64_t n = shared_count + slice; n < n_seq; n += job.participants) {
            if (whole_count == wholes.size()) wholes.push_back(std::make_unique<WholePostCross>());
            WholePostCross& state = *wholes[whole_count++];
            kronecker_ffn_share(job.shape, 1, state.shared);
            work.push_back({&c, &job.shape, n, &state.shared, state.products});
        }
    }
    post_cross_rows(c, job.shape, work, thread_local_scratch<SharedPostCrossRows, float>());
    job.readers.fetch_sub(1, std::memory_order_seq_cst);
    if (job.closed.load(std::memory_order_seq_cst)) job.readers.notify_all();
    const int count = static_cast<int>(work.size());
    const int home = thread_pool_participant();
    for (int phase = 0; phase < phases; ++phase) {
        for (int k = 0; k < taken; ++k) {
            PhasedSlices& slices = work[k].shared->phases;
            for (int slice; (slice = slices.claim(phase, home)) >= 0; slices.finish(phase)) work[k].run(phase, slice);
        }
        for (int k = taken; k < count; ++k) work[k].run(phase, 0);
        if (phase == phases - 1) break;
        for (int k = 0; k < taken; ++k) work[k].shared->phases.wait(phase);
    }
    if (c.next == nullptr && !c.last) return;
    // What follows each hypothesis: the participant's own whole ones', the first of them with the shared ones before
    // it (once their last phase has ended: they need their whole rows) as one run of rows whose chains of sums go side
    // by side (step_after_post_cross). The first whole hypothesis is slice 0's, which the caller starts at once.
    for (int k = taken; k < count; ++k) {
        if (work[k].n != shared_count) {
            step_after_post_cross(c, work[k].n, work[k].n + 1);
            continue;
        }
        for (int j = 0; j < shared_count; ++j) job.shared[j].phases.wait(phases - 1);
        job.closed.store(true, std::memory_order_seq_cst);
        for (int now; (now = job.readers.load(std::memory_order_seq_cst)) != 0;) {
            job.readers.wait(now, std::memory_order_seq_cst);
        }
        step_after_post_cross(c, 0, shared_count + 1);
    }
}

// step_post_cross_job of every hypothesis, the first n mod P shared by the pool where that leaves none of them to one
// participant (see SharedPostCross).
void step_post_cross(StepCall& call, int n_seq) {
    SpeechModel& m = *call.model;
    ThreadPool& pool = *m.pool;
    const int participants = pool.participants();
    const int shared = n_seq > participants ? n_seq % participants : 0;
    SharedPostCross job;
    job.shape = model_ffn_shape(m, GateRounding::separate);
    if (shared == 0 || thread_pool_nesting_depth() > 0 || !kronecker_ffn_slices_fit(job.shape, participants)) {
        pool.run(n_seq, &call, step_post_cross_job);
        return;
    }
    job.call = &call;
    job.shared_count = shared;
    job.participants = participants;
    job.shared = m.step.ffn_shared.data();
    for (int k = 0; k < shared; ++k) kronecker_ffn_share(job.shape, participants, job.shared[k]);
    pool.run(participants, &job, step_shared_post_cross_job);
}

// The causal q/k/v convolution of one hypothesis (its state and the position the state follows) for one layer, of
// channels [first, end) (the queries', then the keys', then the values'): y = w0·x + w1·(previous) + w2·(the one
// before), the history shifted by one position. Each channel on its own, so a part of them gives what the whole does.
void step_qkv_convolution(SpeechModel& m, const DecoderLayerWeights& w, int layer, int32_t a,
                          std::vector<float>& conv_state, int32_t conv_position, float* q, float* k, float* v,
                          int first, int end) {
    const VeskHeader& c = m.config;
    const int qw = static_cast<int>(c.n_heads * c.head_dim);
    const int kw = static_cast<int>(c.n_kv_heads * c.head_dim);
    const int vw = static_cast<int>(c.n_kv_heads * c.value_head_dim);
    const int channels = qw + kw + vw;
    float* older = conv_state.data() + size_t(layer) * 2 * channels;
    float* previous = older + channels;
    if (conv_position != a) {
        std::fill(older + first, older + end, 0.0f);
        std::fill(previous + first, previous + end, 0.0f);
    }
    const float* w0 = w.qkv_conv;
    const float* w1 = w0 + channels;
    const float* w2 = w1 + channels;
    for (int ch = first; ch < end; ++ch) {
        float* x = ch < qw ? q + ch : ch < qw + kw ? k + (ch - qw) : v + (ch - qw - kw);
        const float y = w0[ch] * *x + w1[ch] * previous[ch] + w2[ch] * older[ch];
        older[ch] = previous[ch];
        previous[ch] = *x;
        *x = y;
    }
}

// Before the self-attention of hypothesis n at the call's layer, for kv head g and its query heads alone: their
// channels' q/k/v convolution, the heads' norms and rotations and the new key and value into the store (`view`).
// Nothing of one kv head's group depends on another's, so the groups in any order give what all at once do.
void step_self_attention_group_input(const StepCall& c, int64_t n, int g, std::vector<float>& conv_state,
                                     int32_t conv_position, const KvView& view) {
    SpeechModel& m = *c.model;
    auto& b = m.step;
    const int kv_heads = static_cast<int>(m.config.n_kv_heads);
    const int group = c.heads / kv_heads;
    const int32_t a = c.position;
    float* q = b.q.data() + n * c.heads * c.dk;
    float* k = b.k.data() + n * kv_heads * c.dk;
    float* v = b.v.data() + n * kv_heads * c.dv;
    if (m.config.qkv_conv_width != 0) {
        const int qw = c.heads * c.dk, kw = kv_heads * c.dk;
        const int ranges[3][2] = {{g * group * c.dk, (g + 1) * group * c.dk},
                                  {qw + g * c.dk, qw + (g + 1) * c.dk},
                                  {qw + kw + g * c.dv, qw + kw + (g + 1) * c.dv}};
        for (const auto& [first, end] : ranges) {
            step_qkv_convolution(m, *c.layer, c.layer_index, a, conv_state, conv_position, q, k, v, first, end);
        }
    }
    // The group's query heads side by side (each the results of head_norm_rope alone).
    head_norm_rope_rows(m, q + g * group * c.dk, c.dk, group, c.dk, f16_weights(c.layer->q_norm), a, 0);
    const int32_t ring = decoder_layer_is_global(m, c.layer_index) ? m.global_ring : m.local_ring;
    head_norm_rope(m, k + g * c.dk, c.dk, f16_weights(c.layer->k_norm), a);
    kv_cache_store(m, view, g, ring_slot(a, m.pinned_prefix, ring), k + g * c.dk, v + g * c.dv);
}

// The same for every kv head of hypothesis n.
void step_self_attention_input(const StepCall& c, int64_t n, std::vector<float>& conv_state, int32_t conv_position,
                               const KvView& view) {
    const int kv_heads = static_cast<int>(c.model->config.n_kv_heads);
    for (int g = 0; g < kv_heads; ++g) step_self_attention_group_input(c, n, g, conv_state, conv_position, view);
}

// The self-attention of hypothesis n at the call's layer over the visible slots, gated.
void step_self_attention(const StepCall& c, int64_t n, std::vector<float>& conv_state, int32_t conv_position,
                         const KvView& view) {
    step_self_attention_input(c, n, conv_state, conv_position, view);
    auto& b = c.model->step;
    float* out = b.attn_out.data() + n * c.heads * c.dv;
    speech_attention(*c.model, view, b.visible.data(), static_cast<int32_t>(b.visible.size()),
                     b.q.data() + n * c.heads * c.dk, out, c.scale);
    gate_by_sigmoid(out, b.gate.data() + n * c.heads * c.dv, c.heads * c.dv);
}

// Whether each kv head's group of the self-attention's output fills whole blocks of the quantised rows, so that the
// job making a group's output can quantise it for the output product.
bool step_groups_fill_blocks(const StepCall& c) {
    const int kv_heads = static_cast<int>(c.model->config.n_kv_heads);
    return c.quantised != nullptr && c.heads / kv_heads * c.dv % c.model->tables.group_size == 0;
}

// Item n · kv heads + g: the self-attention of hypothesis n for kv head g's group, each hypothesis on its own region
// through its own views (none is exchanged into the model): the group's input, its query heads' attention, gated,
// and, where the groups fill whole blocks (step_groups_fill_blocks), the group's quantised output rows. Items of one
// kv head rather than of one hypothesis, in one dispatch, so that five hypotheses spread evenly over four
// participants; claimed one at a time (run_claimed_rows), so that a participant ahead takes the last items of one
// behind instead of waiting for it at the join.
void step_self_attention_groups_job(void* context, int64_t first, int64_t end) {
    const StepCall& c = *static_cast<const StepCall*>(context);
    SpeechModel& m = *c.model;
    auto& b = m.step;
    const int kv_heads = static_cast<int>(m.config.n_kv_heads);
    const int width = c.heads / kv_heads * c.dv;
    const bool quantise = step_groups_fill_blocks(c);
    const int blocks = quantise ? width / m.tables.group_size : 0;
    for (int64_t item = first; item < end; ++item) {
        const int64_t n = item / kv_heads;
        const int g = static_cast<int>(item % kv_heads);
        DecoderSequence& sequence = *c.sequences[n];
        const KvView& view = b.sequence_views[n].layers[c.layer_index];
        step_self_attention_group_input(c, n, g, sequence.conv_state, sequence.conv_position, view);
        float* out = b.attn_out.data() + n * c.heads * c.dv;
        speech_attention_kv_heads(m, view, b.visible.data(), static_cast<int32_t>(b.visible.size()),
                                  b.q.data() + n * c.heads * c.dk, out, c.scale, g, g + 1);
        gate_by_sigmoid(out + g * width, b.gate.data() + n * c.heads * c.dv + g * width, width);
        if (quantise) {
            quantize_row_blocks_part(*c.quantised, b.attn_out.data(), c.heads * c.dv, n, g * blocks, (g + 1) * blocks);
        }
    }
}

}  // namespace

uint32_t ngram_hash(const std::vector<int32_t>& tokens, int32_t p, uint32_t length, uint32_t head_number) {
    uint32_t h = (head_number + 1u) * 0x9E3779B9u;
    for (uint32_t k = 0; k < length; ++k) {
        const int64_t at = int64_t{p} - k;
        const uint32_t token = at >= 0 ? static_cast<uint32_t>(tokens[at]) : 0u;
        h = (h ^ token) * 16777619u;
    }
    return h ^ (h >> 15);
}

namespace {

// One sequence's share of an n-gram memory call: its token history, its positions a … a + count − 1 as rows
// [row, row + count) of the call's rows, and its store. Several hypotheses' shares go through one call, so that
// their work spreads over the pool instead of one hypothesis's few rows after another's.
struct NgramPart {
    const std::vector<int32_t>* tokens = nullptr;
    int64_t row = 0;
    int count = 0;
    NgramStore store;
};

// The part whose rows hold row r of the call (parts in row order).
const NgramPart& ngram_part_of(std::span<const NgramPart> parts, int64_t r) {
    size_t p = 0;
    while (r >= parts[p].row + parts[p].count) ++p;
    return parts[p];
}

// The rows of the call's parts, in row order.
int64_t ngram_rows(std::span<const NgramPart> parts) { return parts.back().row + parts.back().count; }

// The hashed table rows of slot `slot` of every part's positions into rows (d floats each; zero where an n-gram
// would reach before the first token).
struct NgramTableRow;

// An item of the pool a row and memory head, filling only its head's width of the row (the heads fill d).
void ngram_memory_rows(NetworkModel& m, int slot, std::span<const NgramPart> parts, int32_t a, float* rows) {
    const VeskHeader& c = m.config;
    const int d = static_cast<int>(c.d_model);
    const MemoryWeights& w = m.memory_slots[slot];
    const uint32_t heads = c.memory_heads, table_rows = c.memory_rows, width = c.memory_width;
    const uint32_t orders = std::max(c.memory_orders, 1u);
    const uint32_t per_order = std::max(heads / orders, 1u);
    const uint32_t stride = c.memory_order_stride != 0 ? c.memory_order_stride : per_order;
    const QuantisedMatrix table = quantised_matrix_view(*w.memory_table, m.tables.group_size);
    // The table row of item `item` (row · heads + head), or −1 where the n-gram would reach before the first token.
    auto table_row = [&](int64_t item) -> int {
        const int64_t r = item / heads;
        const uint32_t head = static_cast<uint32_t>(item % heads);
        const NgramPart& part = ngram_part_of(parts, r);
        const int32_t p = static_cast<int32_t>(a + (r - part.row));
        const uint32_t order = std::min(head / per_order, 3u);
        const uint32_t within = head - order * per_order;
        const uint32_t length = c.memory_order_lengths[order];
        if (int64_t{p} < int64_t{length} - 1) return -1;
        const uint32_t h = ngram_hash(*part.tokens, p, length, order * stride + within);
        return static_cast<int>(h % table_rows + table_rows * head);
    };
    auto items = [&](int64_t first, int64_t end) {
        ScratchVector<float>& row = thread_local_scratch<NgramTableRow, float>();
        row.resize(width);
        // The rows of all the items asked for first: hashed rows are far apart, and one at a time each waited on
        // memory.
        for (int64_t item = first; item < end; ++item) {
            const int r = table_row(item);
            if (r >= 0) weight_row_fetch(table, r);
        }
        for (int64_t item = first; item < end; ++item) {
            float* out = rows + item / heads * d + item % heads * width;
            const int r = table_row(item);
            if (r < 0) {
                std::fill(out, out + width, 0.0f);
                continue;
            }
            weight_dequantize_row(m.tables, table, r, row.data());
            std::copy(row.begin(), row.end(), out);
        }
    };
    m.pool->run(ngram_rows(parts) * heads, items);
}

// out[e] += weights[e] · (codes[e] · scales[e / 32]) over d elements: the product of the stored code and its scale,
// then the weight's product, then the sum, one rounding each.
void add_weighted_codes_default(const int8_t* codes, const float* scales, const float* weights, float* out, int d) {
    for (int e = 0; e < d; ++e) out[e] += weights[e] * (codes[e] * scales[e / 32]);
}

#if defined(__x86_64__)
// The same sixteen elements at a time (each takes the same three roundings): the scalar loop, with a division for
// each element's scale, was not vectorised.
__attribute__((target("avx512f"))) void add_weighted_codes_avx512(const int8_t* codes, const float* scales,
                                                                  const float* weights, float* out, int d) {
    int e = 0;
    for (; e + 16 <= d; e += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + e));
        const __m512 stored =
            _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(sixteen)), _mm512_set1_ps(scales[e / 32]));
        const __m512 sum = _mm512_add_ps(_mm512_loadu_ps(out + e), _mm512_mul_ps(_mm512_loadu_ps(weights + e), stored));
        _mm512_storeu_ps(out + e, sum);
    }
    for (; e < d; ++e) out[e] += weights[e] * (codes[e] * scales[e / 32]);
}
#endif

void add_weighted_codes(const int8_t* codes, const float* scales, const float* weights, float* out, int d) {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        add_weighted_codes_avx512(codes, scales, weights, out, d);
        return;
    }
#endif
    add_weighted_codes_default(codes, scales, weights, out, d);
}

// The columns of one item of ngram_memory_store: whole groups of 32, one scale each.
constexpr int kNgramStoreColumns = 256;

// Each part's projected values (a row of d floats a position, rows as the parts say) kept as int8 in its store's
// ring, and their dilated convolution over the stored values into the same rows of value_out. An item of the pool
// a part and a run of columns: it keeps its columns of the part's positions, then convolves them, which reads only
// those columns of the stored values (the positions of one call never share a slot), so no item waits for another.
void ngram_memory_store(NetworkModel& m, int slot, int32_t a, std::span<const NgramPart> parts, const float* projected,
                        float* value_out) {
    const VeskHeader& c = m.config;
    const int d = static_cast<int>(c.d_model);
    const MemoryWeights& w = m.memory_slots[slot];
    const int groups = d / 32;
    const int column_runs = (d + kNgramStoreColumns - 1) / kNgramStoreColumns;
    const int taps = static_cast<int>(c.memory_conv_taps);
    const int dilation = static_cast<int>(c.memory_conv_dilation);
    auto items = [&](int64_t first, int64_t end) {
        for (int64_t item = first; item < end; ++item) {
            const NgramPart& part = parts[size_t(item / column_runs)];
            const NgramStore& store = part.store;
            const int c0 = static_cast<int>(item % column_runs) * kNgramStoreColumns;
            const int c1 = std::min(d, c0 + kNgramStoreColumns);
            int8_t* values = store.values + int64_t{slot} * store.rows * d;
            float* scales = store.scales + int64_t{slot} * store.rows * groups;
            for (int i = 0; i < part.count; ++i) {
                const int32_t s = ring_slot(a + i, store.pinned, store.ring);
                const float* from = projected + (part.row + i) * d;
                for (int g = c0 / 32; g < c1 / 32; ++g) {
                    scales[int64_t{s} * groups + g] =
                        quantise_head_int8(from + g * 32, 32, values + int64_t{s} * d + g * 32);
                }
            }
            const std::vector<int32_t>& table_positions = *store.positions;
            for (int i = 0; i < part.count; ++i) {
                const int64_t p = a + i;
                float* out = value_out + (part.row + i) * d;
                std::fill(out + c0, out + c1, 0.0f);
                for (int tap = 0; tap < taps; ++tap) {
                    const int64_t q = p - int64_t{tap} * dilation;
                    if (q < 0) continue;
                    const int32_t s = ring_slot(static_cast<int32_t>(q), store.pinned, store.ring);
                    if (size_t(s) >= table_positions.size() || table_positions[s] != q) continue;
                    add_weighted_codes(values + int64_t{s} * d + c0, scales + int64_t{s} * groups + c0 / 32,
                                       w.memory_conv.data() + size_t(tap) * d + c0, out + c0, c1 - c0);
                }
            }
        }
    };
    m.pool->run(int64_t(parts.size()) * column_runs, items);
}

}  // namespace

void ngram_memory_run(NetworkModel& m, int slot, const std::vector<int32_t>& tokens, int32_t a, const NgramStore& store,
                      NgramBuffers& b, float* key_out, float* value_out) {
    const int d = static_cast<int>(m.config.d_model);
    const int count = static_cast<int>(tokens.size()) - a;
    if (count < 1) return;
    const NgramPart parts[1] = {{&tokens, 0, count, store}};
    b.rows.resize(size_t(count) * d);
    ngram_memory_rows(m, slot, parts, a, b.rows.data());
    b.projected.resize(size_t(count) * d);
    const MemoryWeights& w = m.memory_slots[slot];
    const TensorRef projections[2] = {w.memory_key, w.memory_value};
    float* const outputs[2] = {key_out, b.projected.data()};
    shared_projections(m, b.rows.data(), count, projections, outputs);
    ngram_memory_store(m, slot, a, parts, b.projected.data(), value_out);
}

void ngram_memory_update(SpeechModel& m, int slot, int32_t a, float* key_out, float* value_out) {
    const NgramStore store{m.memory_values, m.memory_scales,  m.memory_capacity,
                           m.pinned_prefix, m.local_capacity, &step_memory_positions(m)};
    ngram_memory_run(m, slot, m.live.tokens, a, store, m.step.memory, key_out, value_out);
}

void decoder_visible_slots(const SpeechModel& m, int layer, int32_t a, std::vector<int32_t>& slots) {
    const bool global = decoder_layer_is_global(m, layer);
    const int32_t ring = global ? m.global_ring : m.local_ring;
    const std::vector<int32_t>& table = global ? m.global_positions : m.local_positions;
    const int32_t pinned = m.pinned_prefix;
    const int32_t window = static_cast<int32_t>(m.config.local_window);
    slots.clear();
    const int32_t first = !global && window != 0 && a + 1 >= window ? a + 1 - window : 0;
    for (int32_t p = first; p < std::min(a + 1, pinned); ++p) {
        if (table[p] == p) slots.push_back(p);
    }
    const int32_t from = std::max({std::min(a + 1, pinned), pinned, a + 1 - ring});
    for (int32_t p = from; p <= a; ++p) {
        const int32_t s = ring_slot(p, pinned, ring);
        if (table[s] == p) slots.push_back(s);
    }
}

namespace {

// The n-gram memory keys and values of position a of every hypothesis, per memory slot of a listed layer. With
// views of every hypothesis's region the table rows of all of them go through one product (the projections are
// read once a step); otherwise each hypothesis is exchanged into the model in turn.
void step_memory(SpeechModel& m, std::span<DecoderSequence* const> sequences, int32_t a, bool own_views) {
    const VeskHeader& c = m.config;
    const int d = static_cast<int>(c.d_model);
    const size_t N = sequences.size();
    const int slots = static_cast<int>(c.memory_layer_count);
    auto& b = m.step;
    b.memory_keys.resize(slots);
    b.memory_values.resize(slots);
    for (int j = 0; j < slots; ++j) {
        b.memory_keys[j].resize(N * d);
        b.memory_values[j].resize(N * d);
    }
    auto listed = [&](int j) {
        return std::binary_search(m.layer_list.begin(), m.layer_list.end(), static_cast<int32_t>(c.memory_layers[j]));
    };
    // Each hypothesis's new positions a … len − 1 as rows [first[n], first[n + 1]) of the product.
    std::vector<int64_t> first(N + 1, 0);
    for (size_t n = 0; n < N; ++n) {
        const int64_t count = int64_t(sequences[n]->tokens.size()) - a;
        own_views = own_views && count >= 1;
        first[n + 1] = first[n] + std::max<int64_t>(count, 0);
    }
    if (!own_views) {
        for (size_t n = 0; n < N; ++n) {
            decoder_swap_sequence(m, *sequences[n]);
            const size_t positions = m.live.tokens.size() - size_t(a);
            for (int j = 0; j < slots; ++j) {
                if (!listed(j)) continue;
                b.memory_key_out.resize(positions * d);
                std::vector<float> values(positions * d);
                ngram_memory_update(m, j, a, b.memory_key_out.data(), values.data());
                std::copy_n(b.memory_key_out.begin(), d, b.memory_keys[j].begin() + n * d);
                std::copy_n(values.begin(), d, b.memory_values[j].begin() + n * d);
            }
            decoder_swap_sequence(m, *sequences[n]);
        }
        return;
    }
    const int total = static_cast<int>(first[N]);
    std::vector<NgramPart> parts(N);
    for (size_t n = 0; n < N; ++n) {
        const RegionViews& views = b.sequence_views[n];
        const NgramStore store{views.memory_values, views.memory_scales, m.memory_capacity,
                               m.pinned_prefix,     m.local_capacity,    &step_memory_positions(m)};
        parts[n] = {&sequences[n]->tokens, first[n], static_cast<int>(first[n + 1] - first[n]), store};
    }
    // One new position a hypothesis (a step's own call): row n of the product is hypothesis n's, so its keys and
    // values go straight to their rows.
    const bool one_each = size_t(total) == N;
    std::vector<float> values(one_each ? 0 : size_t(total) * d);
    for (int j = 0; j < slots; ++j) {
        if (!listed(j)) continue;
        b.memory.rows.resize(size_t(total) * d);
        ngram_memory_rows(m, j, parts, a, b.memory.rows.data());
        if (!one_each) b.memory_key_out.resize(size_t(total) * d);
        b.memory.projected.resize(size_t(total) * d);
        const MemoryWeights& w = m.memory_slots[j];
        const TensorRef projections[2] = {w.memory_key, w.memory_value};
        float* const outputs[2] = {one_each ? b.memory_keys[j].data() : b.memory_key_out.data(),
                                   b.memory.projected.data()};
        shared_projections(m, b.memory.rows.data(), total, projections, outputs);
        ngram_memory_store(m, j, a, parts, b.memory.projected.data(),
                           one_each ? b.memory_values[j].data() : values.data());
        if (one_each) continue;
        for (size_t n = 0; n < N; ++n) {
            std::copy_n(b.memory_key_out.begin() + first[n] * d, d, b.memory_keys[j].begin() + n * d);
            std::copy_n(values.begin() + first[n] * d, d, b.memory_values[j].begin() + n * d);
        }
    }
}

// The projections of the normed rows, then `job` (finish's work) over the hypotheses: from the rows the jobs
// quantised where the call has them, and there, where every matrix's rows are whole heads of keys, `finish` (when
// given) on each head's rows in place of the job, as soon as the product has made them; else as shared_projections
// makes them.
template <size_t kCount> void step_projections(StepCall& c, const float* normed, const TensorRef (&weights)[kCount],
                                               float* const (&outputs)[kCount], ProductUnitFn finish = nullptr,
                                               PoolJobFn job = nullptr) {
    SpeechModel& m = *c.model;
    const int64_t n_seq = static_cast<int64_t>(c.sequences.size());
    if (c.quantised == nullptr) {
        shared_projections(m, normed, static_cast<int>(n_seq), weights, outputs);
    } else {
        QuantisedMatrix matrices[kCount];
        // (Value heads narrower than key heads can leave a matrix's rows no whole number of units.)
        bool whole_units = finish != nullptr;
        for (size_t k = 0; k < kCount; ++k) {
            matrices[k] = quantised_matrix_view(*weights[k], m.tables.group_size);
            whole_units = whole_units && matrices[k].rows % c.dk == 0;
        }
        const int count = static_cast<int>(kCount);
        if (whole_units) {
            qmatmul_shared_units(*m.pool, m.tables, matrices, outputs, count, *c.quantised, c.dk, finish, &c);
            return;
        }
        qmatmul_shared(*m.pool, m.tables, matrices, outputs, count, *c.quantised);
    }
    if (job != nullptr) m.pool->run(n_seq, &c, job);
}

// speech_linear of one row a hypothesis, from the rows the jobs quantised where the call has them.
void step_linear(const StepCall& c, const float* input, const VeskTensorEntry& weight, float* output) {
    SpeechModel& m = *c.model;
    if (c.quantised == nullptr) {
        speech_linear(m, input, weight, output, static_cast<int>(c.sequences.size()));
        return;
    }
    qmatmul(*m.pool, m.tables, quantised_matrix_view(weight, m.tables.group_size), *c.quantised, output);
}

}  // namespace

const std::vector<float>& decoder_step(SpeechModel& m, std::span<DecoderSequence* const> sequences, int32_t a,
                                       std::vector<float>* collector) {
    const VeskHeader& c = m.config;
    const int n_seq = static_cast<int>(sequences.size());
    const int d = static_cast<int>(c.d_model);
    const int S = static_cast<int>(c.stream_count);
    const int heads = static_cast<int>(c.n_heads);
    const int kv_heads = static_cast<int>(c.n_kv_heads);
    const int dk = static_cast<int>(c.head_dim);
    const int dv = static_cast<int>(c.value_head_dim);
    const size_t N = static_cast<size_t>(n_seq);
    rope_prepare_tables(m.rope, a, 1);
    m.global_positions[ring_slot(a, m.pinned_prefix, m.global_ring)] = a;
    if (m.local_ring > 0) m.local_positions[ring_slot(a, m.pinned_prefix, m.local_ring)] = a;

    auto& b = m.step;
    b.streams.resize(N * S * d);
    b.input.resize(N * d);
    b.residual.resize(N * d);
    b.normed.resize(N * d);
    b.q.resize(N * heads * dk);
    b.k.resize(N * kv_heads * dk);
    b.v.resize(N * kv_heads * dv);
    b.gate.resize(N * heads * dv);
    b.attn_out.resize(N * heads * dv);
    b.projected.resize(N * d);
    b.cross_q.resize(N * heads * dk);
    b.cross_gate.resize(N * heads * dv);
    b.cross_out.resize(N * heads * dv);
    b.stream_q.resize(N * S * d);
    b.stream_q_scales.resize(N);
    b.output.resize(N * d);

    // Several hypotheses are worked on through views of their own regions when every one holds its region.
    bool own_views = n_seq > 1;
    if (own_views) {
        b.sequence_views.resize(N);
        for (size_t n = 0; n < N && own_views; ++n)
            own_views = sequence_region_views(m, *sequences[n], b.sequence_views[n]);
    }
    const int memory_slot_count = static_cast<int>(c.memory_layer_count);
    if (memory_slot_count > 0 && !m.layer_list.empty()) step_memory(m, sequences, a, own_views);

    StepCall call;
    call.model = &m;
    call.d = d;
    call.streams = S;
    call.heads = heads;
    call.dk = dk;
    call.dv = dv;
    call.scale = 1.0f / std::sqrt(static_cast<float>(dk));
    call.position = a;
    call.sequences = sequences;
    call.quantised = n_seq > 1 ? &m.batch_act : nullptr;
    ThreadPool& pool = *m.pool;
    // Several hypotheses attend each on a participant of their own; one alone spreads its heads over the pool.
    const bool side_by_side = own_views && pool.participants() > 1 && thread_pool_nesting_depth() == 0;
    const size_t layer_count = m.layer_list.size();
    // Several hypotheses: each layer's post-cross jobs make the next layer's input rows, and the last's the rows of
    // the logits, each hypothesis's on the participant that has just finished its streams.
    const bool follow = call.quantised != nullptr;
    StepCall ahead;
    auto set_layer = [&](StepCall& to, size_t l) {
        to.layer = &m.decoder_layer_weights[m.layer_list[l]];
        to.layer_index = m.layer_list[l];
        to.selected = static_cast<int>(l % S);
    };
    // The step's streams start from the embeddings, which the first layer's input job forms (step_first_input_job).
    if (layer_count == 0) step_run_hypotheses(call, n_seq, step_embed_job);
    for (size_t l = 0; l < layer_count; ++l) {
        const int layer = m.layer_list[l];
        const DecoderLayerWeights& w = m.decoder_layer_weights[layer];
        set_layer(call, l);
        call.collector = collector != nullptr && l >= layer_count / 2 ? collector : nullptr;
        if (!follow || l == 0) {
            step_prepare_rows(call, d);
            step_run_hypotheses(call, n_seq, l == 0 ? step_first_input_job : step_layer_input_job);
        }
        const TensorRef self_weights[4] = {w.attn_q, w.attn_k, w.attn_v, w.attn_gate};
        float* const self_outputs[4] = {b.q.data(), b.k.data(), b.v.data(), b.gate.data()};
        step_projections(call, b.normed.data(), self_weights, self_outputs);
        decoder_visible_slots(m, layer, a, b.visible);
        const bool groups_quantise = side_by_side && step_groups_fill_blocks(call);
        if (side_by_side) {
            if (groups_quantise) step_prepare_rows(call, heads * dv);
            run_claimed_rows(pool, int64_t{n_seq} * kv_heads, 1, &call, step_self_attention_groups_job);
        } else {
            for (size_t n = 0; n < N; ++n) {
                decoder_swap_sequence(m, *sequences[n]);
                step_self_attention(call, int64_t(n), m.live.conv_state, m.live.conv_position, m.layer_views[layer]);
                decoder_swap_sequence(m, *sequences[n]);
            }
        }
        if (groups_quantise) {
            step_linear(call, b.attn_out.data(), *w.attn_out, b.projected.data());
        } else {
            speech_linear(m, b.attn_out.data(), *w.attn_out, b.projected.data(), n_seq);
        }
        step_prepare_rows(call, d);
        step_run_hypotheses(call, n_seq, step_post_attention_job);
        const TensorRef cross_weights[2] = {w.cross_q, w.cross_gate};
        float* const cross_outputs[2] = {b.cross_q.data(), b.cross_gate.data()};
        // Several hypotheses: whoever takes a query head's cells in the attention's job norms its rows there, so the
        // projections claim single blocks and none ends on a long unit of a whole head. Where the probabilities are
        // collected they read the normed rows, so there each head is normed as the projections make it.
        const bool norms_inside = call.quantised != nullptr && call.collector == nullptr;
        if (norms_inside) {
            step_projections(call, b.normed.data(), cross_weights, cross_outputs);
        } else {
            step_projections(call, b.normed.data(), cross_weights, cross_outputs, step_cross_query_unit,
                             step_cross_query_job);
        }
        // The attention of all hypotheses in one call: each cached key and value chunk is read once per step.
        FrameKvCache& cross = m.cross_caches[layer];
        if (b.frames.size() != size_t(cross.slots)) {
            b.frames.resize(cross.slots);
            std::iota(b.frames.begin(), b.frames.end(), 0);
        }
        call.frames = b.frames;
        if (call.collector != nullptr) {
            // Rows of every query head, heads side by side over the pool.
            call.collected = call.collector->size();
            call.collector->resize(call.collected + size_t(n_seq) * heads * b.frames.size());
            pool.run(int64_t{n_seq} * heads, &call, step_cross_probabilities_job);
        }
        speech_attention_shared(m, cross.view(), b.frames.data(), cross.slots, b.cross_q.data(), int64_t{heads} * dk,
                                b.cross_out.data(), int64_t{heads} * dv, n_seq, call.scale,
                                norms_inside ? f16_weights(w.cross_q_norm) : nullptr);
        step_prepare_rows(call, heads * dv);
        step_run_hypotheses(call, n_seq, step_cross_gate_job);
        step_linear(call, b.cross_out.data(), *w.cross_out, b.projected.data());
        call.next = nullptr;
        call.last = follow && l + 1 == layer_count;
        if (follow && l + 1 < layer_count) {
            ahead = call;
            set_layer(ahead, l + 1);
            ahead.collector = nullptr;
            call.next = &ahead;
        }
        if (follow) step_prepare_rows(call, d);
        step_post_cross(call, n_seq);
    }
    if (c.qkv_conv_width != 0) {
        for (DecoderSequence* s : sequences) s->conv_position = a + 1;
    }
    const bool followed = follow && layer_count > 0;
    if (!followed) {
        step_final_rows(call, 0, n_seq);
    }
    // Every logit is written by the product: nothing to clear first (a megabyte a step for five hypotheses).
    b.logits.resize(N * c.vocab_size);
    if (followed) {
        step_linear(call, b.output.data(), *m.token_embedding, b.logits.data());
    } else {
        speech_linear(m, b.output.data(), *m.token_embedding, b.logits.data(), n_seq);
    }
    return b.logits;
}

}  // namespace tessary::engine
