#pragma once

#include <array>
#include <cstdint>

#include "engine/kernels/kronecker_products.hpp"
#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The layer input of one position from its `a` residual streams (a·d floats): the streams are normalised together
// and quantised to int8 (kept in q with its scale for the layer's closing update), the pre-mix logits come from the
// int8 matrix, and h = Σ_k sigmoid(α·ℓ_k + o_k + bias_k)·s_k with o = +4 for the selected stream, −4 else.
void stream_premix(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a, int8_t* q,
                   float* q_scale, float* h);

// stream_premix of `count` positions, each a·d floats after the last in streams and q, one scale and d floats of h
// each, with Σs² from squares_sum_lanes (the text network's form: that sum stands alone on a decoded token's path).
// A position gets the same results whatever the others.
void stream_premix_rows(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a, int count,
                        int8_t* q, float* q_scales, float* h);

// The pre-mix's int8 products of `count` positions (codes a·d apart, one scale each), a logits per position, as
// stream_premix_rows forms them: four positions against the four weight rows together where the 8-bit
// dot-product kernels run and a is 4, else position by position (the same exact sums and float steps).
void stream_premix_products_rows(const HyperConnectionWeights& hc, const int8_t* q, const float* q_scales, int a, int d,
                                 int count, float* logits);

// stream_premix_rows with stream_premix's own Σs²: each position the bits of stream_premix.
void stream_premix_rows_in_order(const HyperConnectionWeights& hc, int selected, const float* streams, int d, int a,
                                 int count, int8_t* q, float* q_scales, float* h);

// The closing step of a layer for one position: streams′ = M·streams + g·(layer_out − layer_in), M the
// Sinkhorn-normalised mixing matrix (20 iterations) and g_k = 2·sigmoid of the output gate logits.
void hyper_connection_update(const HyperConnectionWeights& hc, int selected, const int8_t* xq, float xq_scale,
                             const float* layer_out, const float* layer_in, float* streams, int a, int d);

// hyper_connection_update in pieces, for participants that share one position: the a + a·a int8 products it needs
// (output gate logits, then mixing logits) computed by ranges, the gates and the mixing matrix from them, and the
// update of a range of elements of every stream. Each piece does the whole step's operations, so the same results.
struct StreamUpdateMix {
    float gates[8];
    float mix[64];
};
void hyper_connection_products(const HyperConnectionWeights& hc, const int8_t* xq, float xq_scale, int a, int d,
                               int first, int end, float* products);
// The weight rows hyper_connection_products reads for all its products, as spans of bytes.
[[nodiscard]] std::array<LineSpan, 2> hyper_connection_weight_spans(const HyperConnectionWeights& hc, int a, int d);
// Asks for the weight rows that hyper_connection_products reads for products [first, end): a hint, ahead of it.
void hyper_connection_products_prefetch(const HyperConnectionWeights& hc, int a, int d, int first, int end) noexcept;
// The products of `count` positions (codes a·d apart, one scale each) into products, a + a·a per position.
void hyper_connection_products_rows(const HyperConnectionWeights& hc, const int8_t* xq, const float* xq_scales, int a,
                                    int d, int count, float* products);
[[nodiscard]] StreamUpdateMix hyper_connection_mix(const HyperConnectionWeights& hc, int selected,
                                                   const float* products, int a);
// hyper_connection_mix of `count` positions (products a + a·a apart) into mixes: the same results, their mixing
// matrices normalised side by side.
void hyper_connection_mixes(const HyperConnectionWeights& hc, int selected, const float* products, int a, int count,
                            StreamUpdateMix* mixes);
void stream_update_columns(const StreamUpdateMix& mix, const float* layer_out, const float* layer_in, float* streams,
                           int a, int d, int first, int end);
// stream_update_columns over all d columns with layer_out = block + residual (add_in_place's sums, each element one
// sum): the same streams. block holds the sums afterwards or is left as it was.
void stream_update_sum(const StreamUpdateMix& mix, float* block, const float* residual, const float* layer_in,
                       float* streams, int a, int d);

// The gated memory add of one position: out += sigmoid(û·k̂/√d)·value, with û and k̂ the input and the memory
// key scaled to unit mean square (no weights).
void memory_gate_add(const float* input, const float* key, const float* value, float* out, int d);
// memory_gate_add of `rows` rows (input, key, value and out each d floats a row after the last): the same results.
void memory_gate_add_rows(const float* input, const float* key, const float* value, float* out, int d, int rows);

}  // namespace tessary::engine
