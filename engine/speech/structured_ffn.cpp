#include "engine/speech/structured_ffn.hpp"

#include <algorithm>
#include <cmath>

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

void ffn_residual_rows(const SpeechModel& model, float* x, int rows, const uint16_t* norm, const FfnWeights& w) {
    const int d = static_cast<int>(model.config.d_model);
    auto job = [&](int64_t first, int64_t end) {
        std::vector<float>& normed = thread_local_scratch<FfnNormed, float>();
        std::vector<float>& f = thread_local_scratch<FfnOut, float>();
        normed.resize(d);
        f.resize(d);
        for (int64_t r = first; r < end; ++r) {
            float* row = x + r * d;
            rms_norm(row, norm, normed.data(), d);
            structured_ffn(model, normed.data(), w, f.data());
            fused_scaled_add(0.5f, f.data(), row, row, d);
        }
    };
    model.pool->run(rows, job);
}

}  // namespace tessary::engine
