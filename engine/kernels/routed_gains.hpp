#pragma once

#include <cstdint>

namespace tessary::engine {

// The gains a router mixes from eight vectors: a softmax over eight logits of the input, then one sum per output.
// out[j] = 1 + Σ_e p_e·V[e][j] for j < m, p the softmax of the eight logits Σ_i x[i]·R[i][e].
void softmax_weighted_sum(const float* x, int n, const float* router, const float* vectors, float* out, int m) noexcept;
// Outputs [first, end) of the same (each computed as there).
void softmax_weighted_sum_part(const float* x, int n, const float* router, const float* vectors, int m, float* out,
                               int first, int end) noexcept;
// Its two steps: the softmax weights p (8 per row) of `count` rows x, n floats each, whose chains of sums run side
// by side; and outputs [first, end) from one row's weights.
void router_softmax_rows(const float* x, int n, int count, const float* router, float* p) noexcept;
void routed_gains(const float* p, const float* vectors, int m, float* out, int first, int end) noexcept;
// routed_gains of `count` rows, outputs [0, m): row r's weights at p + 8·r, its outputs at out + r·out_stride. The
// same outputs; where the processor has 16-lane registers each piece of the vectors is read once for four rows.
void routed_gains_rows(const float* p, int count, const float* vectors, int m, float* out, int64_t out_stride) noexcept;

}  // namespace tessary::engine
