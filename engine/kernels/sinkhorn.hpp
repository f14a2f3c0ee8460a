#pragma once

namespace tessary::engine {

// Makes the k × k matrix of logits doubly stochastic: k = 4 in double precision from the row-shifted
// exponentials, any other k (k·k ≤ 64) in single precision in the log domain; `iterations` row-then-column passes.
void sinkhorn_normalize(const float* logits, float* out, int k, int iterations) noexcept;
// sinkhorn_normalize of `count` matrices, k·k floats apart: the same results, the 4 × 4 ones four at a time.
void sinkhorn_normalize_many(const float* logits, float* out, int count, int k, int iterations) noexcept;

}  // namespace tessary::engine
