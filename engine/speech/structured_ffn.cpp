/*
 * Runs the Kronecker-factored feed-forward block of the speech model, either on one row or as
 * half-step residual updates of many rows over the thread pool. A shape gathered from the model
 * comes first; it borrows the model's arrays and pool. The multi-row entry points pack their
 * arguments into FfnRowsCall records and dispatch runs of rows, which ffn_rows works through in
 * blocks of at most sixteen. Within a block the norms, router weights and gains are computed for
 * all rows together, then the maps row by row.
 */
#include "engine/speech/structured_ffn.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/routed_gains.hpp"
#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {
namespace {

// Tag types without a definition: as template arguments they give ffn_rows three separate scratch
// buffers, which it needs because all three are in use at once.
struct FfnNormed;
struct FfnGains;
struct FfnOut;

}  // namespace

// The shape holds raw pointers into the model's permutation vectors, so the model must outlive it
// and those vectors must not be reallocated while it is in use.
KroneckerFfnShape model_ffn_shape(const NetworkModel& model, GateRounding gate) {
    KroneckerFfnShape shape;
    shape.hidden = static_cast<int>(model.config.d_model);
    shape.width = static_cast<int>(model.config.ffn_width);
    shape.c = model.ffn_kron_c;
    shape.d = model.ffn_kron_d;
    shape.perm1 = model.ffn_perm_1.data();
    shape.perm2 = model.ffn_perm_2.data();
    // Both narrow permutations share one vector, the second starting `width` entries in. Without
    // them the shape keeps its default pointers.
    if (!model.ffn_perm_narrow.empty()) {
        shape.narrow_perm1 = model.ffn_perm_narrow.data();
        shape.narrow_perm2 = model.ffn_perm_narrow.data() + shape.width;
    }
    shape.pool = model.pool.get();
    shape.gate = gate;
    return shape;
}

KroneckerFfnShape encoder_ffn_shape(const SpeechModel& model) {
    KroneckerFfnShape shape = model_ffn_shape(model, GateRounding::separate);
    shape.product_order = model.encoder_ffn_product_order;
    return shape;
}

void structured_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out, bool ask_ahead,
                    std::span<const LineSpan> after) {
    kronecker_ffn(model_ffn_shape(model, GateRounding::separate), m, w, out, ask_ahead, after);
}

void encoder_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out) {
    kronecker_ffn(encoder_ffn_shape(model), m, w, out);
}

namespace {

// The arguments of one block, passed to the pool jobs as an untyped context. It owns nothing, so
// what it points to must stay alive until the dispatch is over.
struct FfnRowsCall {
    const SpeechModel* model = nullptr;
    float* x = nullptr;
    const uint16_t* norm = nullptr;
    const FfnWeights* weights = nullptr;
    FfnRowSteps steps;
};

void ffn_rows(const FfnRowsCall& c, int64_t first, int64_t end) {
    const KroneckerFfnShape shape = encoder_ffn_shape(*c.model);
    const int d = shape.hidden;
    const FfnWeights& w = *c.weights;
    // The norms, the router's weights and the routed gains a block of rows at a time: the rows' chains of sums run
    // side by side and each piece of the gain vectors serves several rows. Then each row's maps as one call would.
    constexpr int64_t kBlock = 16;
    ScratchVector<float>& normed = thread_local_scratch<FfnNormed, float>();
    ScratchVector<float>& gains = thread_local_scratch<FfnGains, float>();
    ScratchVector<float>& f = thread_local_scratch<FfnOut, float>();
    normed.resize(kBlock * d);
    gains.resize(kBlock * shape.width);
    f.resize(d);
    float p[kBlock * 8];
    // A run of 40 rows from row 0 goes as [0, 16), [16, 32) and [32, 40). The row steps get these
    // block bounds, as absolute row numbers, not the bounds of the run.
    for (int64_t r0 = first; r0 < end; r0 += kBlock) {
        const int count = static_cast<int>(std::min(kBlock, end - r0));
        if (c.steps.before != nullptr) c.steps.before(c.steps.before_context, r0, r0 + count);
        if (c.steps.add_first != nullptr) {
            for (int64_t i = r0 * d; i < (r0 + count) * d; ++i) c.x[i] += c.steps.add_first[i];
        }
        // The scratch rows are packed from index 0 in each block, while x is addressed by absolute
        // row.
        rms_norm_rows(c.x + r0 * d, d, c.norm, normed.data(), d, d, count);
        router_softmax_rows(normed.data(), d, count, w.router_matrix, p);
        routed_gains_rows(p, count, w.router_vectors, shape.width, gains.data(), shape.width);
        for (int r = 0; r < count; ++r) {
            float* row = c.x + (r0 + r) * d;
            kronecker_ffn_gained(shape, normed.data() + int64_t{r} * d, gains.data() + int64_t{r} * shape.width, w,
                                 f.data());
            // row ← row + 0.5·f. The block's norms were taken before its first update, and an
            // update writes only its own row, so the remaining rows' inputs stay valid.
            fused_scaled_add(0.5f, f.data(), row, row, d);
        }
        // Runs once the whole block is updated. `normed` is indexed by absolute row, so it must be
        // set and hold all the rows whenever then_norm is given.
        if (c.steps.then_norm != nullptr) {
            rms_norm_rows(c.x + r0 * d, d, c.steps.then_norm, c.steps.normed + r0 * d, d, d, count);
        }
        if (c.steps.after != nullptr) c.steps.after(c.steps.after_context, r0, r0 + count);
    }
}

void ffn_rows_job(void* context, int64_t first, int64_t end) {
    ffn_rows(*static_cast<const FfnRowsCall*>(context), first, end);
}

// Each run of rows through the first block and then through the second.
void ffn_rows_pair_job(void* context, int64_t first, int64_t end) {
    const FfnRowsCall* calls = static_cast<const FfnRowsCall*>(context);
    ffn_rows(calls[0], first, end);
    ffn_rows(calls[1], first, end);
}

}  // namespace

int64_t speech_rows_grain(const ThreadPool& pool, int64_t n) {
    const int64_t grain = claimed_rows_grain(pool, n);
    // Sixteen equals kBlock in ffn_rows, so the two must change together. A grain of 40 becomes
    // 16, a grain of 5 stays 5, and a single participant keeps the larger runs.
    return pool.participants() > 1 ? std::min<int64_t>(grain, 16) : grain;
}

void ffn_residual_rows(const SpeechModel& model, float* x, int rows, const uint16_t* norm, const FfnWeights& w,
                       const FfnRowSteps& steps) {
    FfnRowsCall call{&model, x, norm, &w, steps};
    ThreadPool& pool = *model.pool;
    run_claimed_rows(pool, rows, speech_rows_grain(pool, rows), &call, ffn_rows_job);
}

void ffn_residual_rows_pair(const SpeechModel& model, float* x, int rows, const FfnBlockCall& first,
                            const FfnBlockCall& second) {
    // The order matters: ffn_rows_pair_job finishes calls[0] on a run before calls[1] reads the
    // same rows of x.
    FfnRowsCall calls[2] = {{&model, x, first.norm, first.weights, first.steps},
                            {&model, x, second.norm, second.weights, second.steps}};
    ThreadPool& pool = *model.pool;
    run_claimed_rows(pool, rows, speech_rows_grain(pool, rows), calls, ffn_rows_pair_job);
}

}  // namespace tessary::engine
