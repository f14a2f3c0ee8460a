#include "engine/kernels/kronecker_ffn.hpp"

#include <algorithm>
#include <cmath>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/math.hpp"

namespace tessary::engine {
namespace {

// Multiply-adds of one factored map from which its rows are spread over the pool: a 64 × 64 map (half a million) is
// tens of microseconds on one core, a 32 × 32 one a few, no more than the hand-off to the other participants.
constexpr int64_t kPooledKronWork = int64_t{1} << 18;

struct FfnWide;
struct FfnProduct;
struct FfnGain;
struct FfnKronScratch;

void ffn_kron(const KroneckerFfnShape& s, const float* x, const float* a, const float* b, float* t, float* y) {
    if (s.d == 32 && s.pool != nullptr) {
        kron_matmul32_on_pool(*s.pool, x, a, b, s.c, t, y);
    } else if (s.pool != nullptr && int64_t{s.c} * s.d * (s.c + s.d) >= kPooledKronWork) {
        kron_matmul_on_pool(*s.pool, x, a, b, s.c, s.d, t, y);
    } else {
        kron_matmul(x, a, b, s.c, s.d, t, y);
    }
}

__attribute__((always_inline)) inline void gate_arguments_body(const KroneckerFfnShape& s, const FfnWeights& w,
                                                               const float* y, float* gain, float* x) noexcept {
    for (int i = 0; i < s.width; ++i) {
        const float v = y[s.perm1[i]];
        gain[i] = s.gate == GateRounding::fused ? std::fma(gain[i] * w.gate_scale[i], v, w.gate_bias[i])
                                                : w.gate_bias[i] + gain[i] * w.gate_scale[i] * v;
        x[i] = -gain[i];
    }
}

// Built for fused multiply-add too, where each std::fma is one instruction instead of a library call (the same
// result: it rounds once either way).
__attribute__((target("fma"))) void gate_arguments_fma(const KroneckerFfnShape& s, const FfnWeights& w, const float* y,
                                                       float* gain, float* x) noexcept {
    gate_arguments_body(s, w, y, gain, x);
}

void gate_arguments_default(const KroneckerFfnShape& s, const FfnWeights& w, const float* y, float* gain,
                            float* x) noexcept {
    gate_arguments_body(s, w, y, gain, x);
}

void gate_arguments(const KroneckerFfnShape& s, const FfnWeights& w, const float* y, float* gain, float* x) noexcept {
    static const auto chosen = has_fma() ? gate_arguments_fma : gate_arguments_default;  // see has_fma
    chosen(s, w, y, gain, x);
}

}  // namespace

void kronecker_ffn(const KroneckerFfnShape& s, const float* m, const FfnWeights& w, float* out) {
    const int d = s.hidden;
    const int n = s.width;
    std::vector<float>& x = thread_local_scratch<FfnWide, float>();
    std::vector<float>& y = thread_local_scratch<FfnProduct, float>();
    std::vector<float>& gain = thread_local_scratch<FfnGain, float>();
    std::vector<float>& t = thread_local_scratch<FfnKronScratch, float>();
    x.resize(n);
    y.resize(n);
    gain.resize(n);
    t.resize(size_t(s.c) * s.d);
    softmax_weighted_sum(m, d, w.router_matrix, w.router_vectors, gain.data(), n);
    for (int i = 0; i < d; ++i) x[i] = w.in_scale[i] * m[i];
    std::fill(x.begin() + d, x.end(), 0.0f);  // the scratch keeps older values beyond d
    ffn_kron(s, x.data(), w.factors[0], w.factors[1], t.data(), y.data());
    // The gate argument u lands in gain; x takes e^(−u), clamped like every lane of the kernels' exponential.
    gate_arguments(s, w, y.data(), gain.data(), x.data());
    vec_exp_in_place(x.data(), n);
    for (int i = 0; i < n; ++i) x[i] = gain[i] / (1.0f + x[i]);
    ffn_kron(s, x.data(), w.factors[2], w.factors[3], t.data(), y.data());
    for (int i = 0; i < n; ++i) x[i] = y[s.perm2[i]] * w.mid_scale[i];
    ffn_kron(s, x.data(), w.factors[4], w.factors[5], t.data(), y.data());
    for (int i = 0; i < d; ++i) out[i] = y[i] * w.out_scale[i];
}

}  // namespace tessary::engine
