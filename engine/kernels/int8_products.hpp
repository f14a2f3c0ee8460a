#pragma once

#include <cstdint>

namespace tessary::engine {

// Products of signed bytes with exact int32 sums, on the dot-product kernels of the processor's path when it has
// them and by the portable loops otherwise: the same sums, so the same floats from them.

// Σ a[i]·b[i] over n signed bytes (0 for n ≤ 0).
[[nodiscard]] int32_t dot_i8(const int8_t* a, const int8_t* b, int64_t n) noexcept;
// out16[4a + w] = Σ act_a · weight_w over n signed bytes; zeros for n ≤ 0.
void dot_i8_4rows(const int8_t* const act[4], const int8_t* const weights[4], int64_t n, int32_t* out16) noexcept;
// out4[w] = Σ act · weight_w over n signed bytes; zeros for n ≤ 0.
void dot_i8_4rows_tail(const int8_t* act, const int8_t* const weights[4], int64_t n, int32_t* out4) noexcept;

// out[j] = (x_scale · row_scales[j]) · Σ_i W[j][i]·x[i] for j < m, exact int32 sums; m ≤ 0 writes nothing.
void qmatvec_dispatch(const int8_t* x, const int8_t* w, const float* row_scales, int n, int m, float* out,
                      float x_scale) noexcept;

// Scores of up to 256 slots: out[r·256 + j] = (key_scales[scale_stride·slots[j]] · row_factor[r]) ·
// Σ_i q[r·dk + i]·keys[key_stride·slots[j] + i]; dk ≤ 0 writes zeros.
void qmatmul_block_i8(const int8_t* q, const float* row_factor, int rows, int dk, const int8_t* keys,
                      int64_t key_stride, const float* key_scales, int64_t scale_stride, const int32_t* slots,
                      int count, float* out) noexcept;
// The same scores for the consecutive slots s0 .. s0 + count − 1 (s0 a multiple of 16) of keys in blocks of sixteen
// (KvView::keys_t; keys16 at s0's block, key_scales at s0's scale, dk a multiple of 4): out[r·256 + j] =
// (key_scales[j] · row_factor[r]) · Σ_i q[r·dk + i]·key_{s0 + j}[i]. With fetch_ahead > 0 each block of keys asks
// for the bytes that far past it, even past the last block (a store read once from memory, where the next keys are
// the next chunk's): the same scores.
void qmatmul_block_i8_keys16(const int8_t* q, const float* row_factor, int rows, int dk, const uint8_t* keys16,
                             const float* key_scales, int count, float* out, int64_t fetch_ahead = 0) noexcept;
// Whether the kernels of this path score keys in blocks faster than row by row.
[[nodiscard]] bool keys16_scores_fast() noexcept;
// Digit products: out[r] = x · (16384·Σ d2·row_r + 128·Σ d1·row_r + Σ d0·row_r) over len bytes (a multiple of
// 16) for count rows (a multiple of 4) row_stride apart; len ≤ 0 writes 0·x.
void qmatmul_block_i8_tail(const uint8_t* d2, const uint8_t* d1, const uint8_t* d0, int64_t len, const int8_t* rows,
                           int64_t row_stride, int count, float* out, float x) noexcept;

}  // namespace tessary::engine
