#include "engine/speech/structured_ffn.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/claimed_rows.hpp"

namespace tessary::engine {
namespace {

struct FfnNormed;
struct FfnOut;

}  // namespace

KroneckerFfnShape model_ffn_shape(const NetworkModel& model, GateRounding gate) {
    KroneckerFfnShape shape;
    shape.hidden = static_cast<int>(model.config.d_model);
    shape.width = static_cast<int>(model.config.ffn_width);
    shape.c = model.ffn_kron_c;
    shape.d = model.ffn_kron_d;
    shape.perm1 = model.ffn_perm_1.data();
    shape.perm2 = model.ffn_perm_2.data();
    shape.pool = model.pool.get();
    shape.gate = gate;
    return shape;
}

void structured_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out) {
    kronecker_ffn(model_ffn_shape(model, GateRounding::separate), m, w, out);
}

namespace {

struct FfnRowsCall {
    const SpeechModel* model = nullptr;
    float* x = nullptr;
    const uint16_t* norm = nullptr;
    const FfnWeights* weights = nullptr;
};

void ffn_rows_job(void* context, int64_t first, int64_t end) {
    const FfnRowsCall& c = *static_cast<const FfnRowsCall*>(context);
    const int d = static_cast<int>(c.model->config.d_model);
    std::vector<float>& normed = thread_local_scratch<FfnNormed, float>();
    std::vector<float>& f = thread_local_scratch<FfnOut, float>();
    // The norms a block of rows at a time: their sums run side by side.
    constexpr int64_t kBlock = 16;
    normed.resize(kBlock * d);
    f.resize(d);
    for (int64_t r0 = first; r0 < end; r0 += kBlock) {
        const int64_t count = std::min(kBlock, end - r0);
        rms_norm_rows(c.x + r0 * d, d, c.norm, normed.data(), d, d, static_cast<int>(count));
        for (int64_t r = 0; r < count; ++r) {
            float* row = c.x + (r0 + r) * d;
            structured_ffn(*c.model, normed.data() + r * d, *c.weights, f.data());
            fused_scaled_add(0.5f, f.data(), row, row, d);
        }
    }
}

}  // namespace

void ffn_residual_rows(const SpeechModel& model, float* x, int rows, const uint16_t* norm, const FfnWeights& w) {
    FfnRowsCall call{&model, x, norm, &w};
    ThreadPool& pool = *model.pool;
    run_claimed_rows(pool, rows, claimed_rows_grain(pool, rows), &call, ffn_rows_job);
}

}  // namespace tessary::engine
