#pragma once

#include <array>
#include <cstdint>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// One feed-forward block's float weights: five scales of the feed-forward width (in and out use the first
// `hidden`), the factors A1, B1, A2, B2, A3, B3, the router (hidden × 8) and the eight gain vectors (8 × width).
struct FfnWeights {
    const float* in_scale = nullptr;
    const float* gate_scale = nullptr;
    const float* gate_bias = nullptr;
    const float* mid_scale = nullptr;
    const float* out_scale = nullptr;
    std::array<const float*, 6> factors{};
    const float* router_matrix = nullptr;
    const float* router_vectors = nullptr;
};

// How the SiLU argument is formed: the text network fuses (gain·g)·y + bias into one multiply-add, the speech
// network adds the bias to the product.
enum class GateRounding { fused, separate };

// The sizes and shared data of a model's feed-forward blocks: width = c·d ≥ hidden.
struct KroneckerFfnShape {
    int hidden = 0;
    int width = 0;
    int c = 0;
    int d = 0;
    const int32_t* perm1 = nullptr;
    const int32_t* perm2 = nullptr;
    ThreadPool* pool = nullptr;  // runs the d = 32 products in two phases when called outside a job
    GateRounding gate = GateRounding::fused;
};

// The Kronecker-factored block on one row x (hidden floats) into out (hidden floats): routed gain, zero padding,
// three factored maps with the permutations, the SiLU gate and the scales.
void kronecker_ffn(const KroneckerFfnShape& shape, const float* x, const FfnWeights& w, float* out);

}  // namespace tessary::engine
