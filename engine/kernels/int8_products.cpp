/*
 * Computes signed-byte dot products and the scaled float scores built on them. The block scorers
 * look up the active fast kernels themselves and fall back to plain loops, while the matrix-vector
 * product and the four-row helpers leave that choice to dot_i8. Sums stay in int32 and turn into
 * floats only at the scaling step.
 */
#include "engine/kernels/int8_products.hpp"

#include <cmath>

#include "engine/kernels/detail/row_kernels.hpp"

namespace tessary::engine {

// One product is at most 128 · 128 = 16384, so an int32 sum cannot overflow while n stays below
// 131072.
int32_t dot_i8(const int8_t* a, const int8_t* b, int64_t n) noexcept {
    if (n <= 0) return 0;
    if (const detail::FastKernels* fast = detail::active_fast_kernels()) return fast->dot_i8(a, b, n);
    return detail::portable_dot_i8(a, b, n);
}

void dot_i8_4rows(const int8_t* const act[4], const int8_t* const weights[4], int64_t n, int32_t* out16) noexcept {
    for (int a = 0; a < 4; ++a) {
        for (int w = 0; w < 4; ++w) out16[4 * a + w] = dot_i8(act[a], weights[w], n);
    }
}

void dot_i8_4rows_tail(const int8_t* act, const int8_t* const weights[4], int64_t n, int32_t* out4) noexcept {
    for (int w = 0; w < 4; ++w) out4[w] = dot_i8(act, weights[w], n);
}

void qmatvec_dispatch(const int8_t* x, const int8_t* w, const float* row_scales, int n, int m, float* out,
                      float x_scale) noexcept {
    for (int j = 0; j < m; ++j) {
        const int32_t sum = dot_i8(w + int64_t{j} * n, x, n);
        // The two scales are multiplied first; another grouping could round differently and change
        // the last bit.
        out[j] = (x_scale * row_scales[j]) * static_cast<float>(sum);
    }
}

void qmatmul_block_i8(const int8_t* q, const float* row_factor, int rows, int dk, const int8_t* keys,
                      int64_t key_stride, const float* key_scales, int64_t scale_stride, const int32_t* slots,
                      int count, float* out) noexcept {
    if (const detail::FastKernels* fast = detail::active_fast_kernels()) {
        fast->qmatmul_block_i8(q, row_factor, rows, dk, keys, key_stride, key_scales, scale_stride, slots, count, out);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < count; ++j) {
            const int64_t slot = slots[j];
            const int32_t sum = dk > 0 ? dot_i8(keys + key_stride * slot, q + int64_t{r} * dk, dk) : 0;
            // Output rows are 256 floats apart whatever count is, so a count above 256 would run
            // into the next row's scores.
            out[int64_t{r} * 256 + j] = (key_scales[scale_stride * slot] * row_factor[r]) * static_cast<float>(sum);
        }
    }
}

void qmatmul_block_i8_keys16(const int8_t* q, const float* row_factor, int rows, int dk, const uint8_t* keys16,
                             const float* key_scales, int count, float* out, int64_t fetch_ahead) noexcept {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    // A fast path may come without this kernel, so both pointers are tested.
    if (fast != nullptr && fast->keys16_scores != nullptr) {
        fast->keys16_scores(q, row_factor, rows, dk, keys16, key_scales, count, out, fetch_ahead);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < count; ++j) {
            // A block holds 16 keys in 16 · dk bytes, interleaved four bytes per key. For dk = 8
            // and j = 18, block 1 starts at 128 and the key at 136; its element i = 5 is 64 + 1
            // further on, at byte 201.
            const uint8_t* key = keys16 + int64_t{j / 16} * 16 * dk + j % 16 * 4;
            int32_t sum = 0;
            for (int i = 0; i < dk; ++i) {
                // Key bytes are stored with 128 added, and flipping the top bit undoes it: 0x83
                // becomes 3, 0x7F becomes -1.
                sum += static_cast<int8_t>(key[i / 4 * 64 + i % 4] ^ 0x80) * int32_t{q[int64_t{r} * dk + i]};
            }
            out[int64_t{r} * 256 + j] = (key_scales[j] * row_factor[r]) * static_cast<float>(sum);
        }
    }
}

// Tests the same condition that qmatmul_block_i8_keys16 branches on, so keep the two in step; that
// function still gives scores when this is false.
bool keys16_scores_fast() noexcept {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    return fast != nullptr && fast->keys16_scores != nullptr;
}

void qmatmul_block_i8_tail(const uint8_t* d2, const uint8_t* d1, const uint8_t* d0, int64_t len, const int8_t* rows,
                           int64_t row_stride, int count, float* out, float x) noexcept {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    // Only whole groups of four rows are written.
    for (int r = 0; r + 4 <= count; r += 4) {
        // An empty length skips the kernel and takes the loops below, whose zero sums still write
        // out.
        if (fast && len > 0) {
            fast->digit_products_4rows(d2, d1, d0, len, rows + row_stride * r, row_stride, x, out + r);
            continue;
        }
        int32_t sums[12] = {};
        for (int i = 0; i < 4; ++i) {
            const int8_t* row = rows + row_stride * (r + i);
            for (int64_t t = 0; t < len; ++t) {
                sums[3 * i] += int32_t{d2[t]} * row[t];
                sums[3 * i + 1] += int32_t{d1[t]} * row[t];
                sums[3 * i + 2] += int32_t{d0[t]} * row[t];
            }
        }
        for (int i = 0; i < 4; ++i) {
            // Digits weigh 128² , 128 and 1, so sums of 1, 2 and 3 give 16384 + 256 + 3 = 16643.
            // Each fma rounds once; separate products and additions could differ in the last bit.
            const float combined =
                std::fma(16384.0f, static_cast<float>(sums[3 * i]),
                         std::fma(128.0f, static_cast<float>(sums[3 * i + 1]), static_cast<float>(sums[3 * i + 2])));
            out[r + i] = x * combined;
        }
    }
}

}  // namespace tessary::engine
