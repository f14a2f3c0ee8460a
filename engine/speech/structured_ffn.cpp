#include "engine/speech/structured_ffn.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::engine {
namespace {

struct FfnWide;
struct FfnProduct;
struct FfnGain;
struct FfnKronScratch;
struct FfnNormed;
struct FfnOut;

void ffn_kron(const SpeechModel& model, const float* x, const float* a, const float* b, float* scratch, float* y) {
    if (model.ffn_kron_d == 32) {
        kron_matmul32_on_pool(*model.pool, x, a, b, model.ffn_kron_c, scratch, y);
    } else {
        kron_matmul(x, a, b, model.ffn_kron_c, model.ffn_kron_d, scratch, y);
    }
}

}  // namespace

void structured_ffn(const SpeechModel& model, const float* m, const FfnWeights& w, float* out) {
    const int d = static_cast<int>(model.config.d_model);
    const int n = static_cast<int>(model.config.ffn_width);
    std::vector<float>& x = thread_local_scratch<FfnWide, float>();
    std::vector<float>& y = thread_local_scratch<FfnProduct, float>();
    std::vector<float>& gain = thread_local_scratch<FfnGain, float>();
    std::vector<float>& t = thread_local_scratch<FfnKronScratch, float>();
    x.resize(n);
    y.resize(n);
    gain.resize(n);
    t.resize(size_t(model.ffn_kron_c) * model.ffn_kron_d);
    softmax_weighted_sum(m, d, w.router_matrix, w.router_vectors, gain.data(), n);
    for (int i = 0; i < d; ++i) x[i] = w.in_scale[i] * m[i];
    std::fill(x.begin() + d, x.end(), 0.0f);  // the scratch keeps older values beyond d
    ffn_kron(model, x.data(), w.factors[0], w.factors[1], t.data(), y.data());
    for (int i = 0; i < n; ++i) x[i] = -(w.gate_bias[i] + gain[i] * w.gate_scale[i] * y[model.ffn_perm_1[i]]);
    vec_exp_in_place(x.data(), n);  // e^(−u), clamped like every lane of the kernels' exponential
    for (int i = 0; i < n; ++i) {
        const float u = w.gate_bias[i] + gain[i] * w.gate_scale[i] * y[model.ffn_perm_1[i]];
        x[i] = u / (1.0f + x[i]);
    }
    ffn_kron(model, x.data(), w.factors[2], w.factors[3], t.data(), y.data());
    for (int i = 0; i < n; ++i) x[i] = y[model.ffn_perm_2[i]] * w.mid_scale[i];
    ffn_kron(model, x.data(), w.factors[4], w.factors[5], t.data(), y.data());
    for (int i = 0; i < d; ++i) out[i] = y[i] * w.out_scale[i];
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
            for (int i = 0; i < d; ++i) row[i] = std::fma(f[i], 0.5f, row[i]);
        }
    };
    model.pool->run(rows, job);
}

}  // namespace tessary::engine
