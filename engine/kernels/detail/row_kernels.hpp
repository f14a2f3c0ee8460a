#pragma once

// The integer kernels behind the products, one portable family, the AVX2 one and the dot-product-instruction
// families. Every family computes the same exact int32 group sums and forms each output with the same float
// operations, so a product gives bit-identical results whichever family runs.

#include <cstdint>

#include "engine/kernels/code_tables.hpp"

namespace tessary::engine::detail {

// Up to four rows of a group-quantised matrix against one quantised activation row in the kind's lane order.
struct RowBlockArgs {
    const uint8_t* codes = nullptr;  // row 0's codes; row i at codes + i × row_stride
    uint64_t row_stride = 0;
    const uint16_t* scales = nullptr;  // row 0's f16 group scales; row i at scales + i × groups
    int groups = 0;
    int group = 128;
    CodeKind kind = CodeKind::four_bit;
    const int8_t* act = nullptr;  // groups × group codes
    const float* act_scales = nullptr;
    const int32_t* act_sums = nullptr;  // per block: the sum of its codes
    const int8_t* levels = nullptr;     // 16 levels by raw code
    const uint8_t* levels_biased = nullptr;
    float level_scale = 1.0f;
    // 1-bit matrices only, optional: the activations' lookup sums that one_bit_sums writes, which qdot_rows16 then
    // reads in place of expanding every row's code bits.
    const int16_t* bit_sums = nullptr;
    // 4-bit matrices only, optional: what four_bit_prepare writes of the activations, which qdot_rows16 then reads
    // in place of making it for every block, and the flip it returned.
    const int8_t* four_bit_prepared = nullptr;
    int four_bit_flip = 0;
};

struct FastKernels {
    // out[i] for rows 0 .. count − 1 (count 1 to 4).
    void (*qdot_rows)(const RowBlockArgs& args, int count, float* out) noexcept;
    // Σ a[i]·b[i] over n signed bytes.
    int32_t (*dot_i8)(const int8_t* a, const int8_t* b, int64_t n) noexcept;
    // out[4t + r] = Σ (w_r[i] ^ 0x80) · act_t[i] over n bytes (n a multiple of 16): the caller subtracts 128 × the
    // sum of act_t's codes.
    void (*dot_biased_4x4)(const uint8_t* const w[4], const int8_t* const act[4], int64_t n, int32_t* out16) noexcept;
    // Interleaves four rows of `groups` groups of 128 biased levels (natural order) into `block` (512 bytes per
    // group) for token_rows4: per window of 32 elements four 32-byte units; unit k holds the four rows' levels at
    // elements 4k .. 4k + 3 of the window, row 0 first, then the same at elements 16 + 4k .. 16 + 4k + 3.
    void (*interleave_rows4)(const uint8_t* const rows[4], int groups, uint8_t* block) noexcept;
    // The four rows of an interleaved block against one token's activation codes (natural order, groups of 128):
    // out4[r] = the fused multiply-add over groups in order of ((level_scale × scales4[4g + r]) × act_scales[g])
    // and (Σ (w_r ^ 0x80) · act − 128 × act_sums[g]), from 0; zeros for no group.
    void (*token_rows4)(const uint8_t* block, const float* scales4, const int8_t* act, const float* act_scales,
                        const int32_t* act_sums, int groups, float level_scale, float* out4) noexcept;
    // Expands `groups` packed groups of 128 of a 4-bit, 3-bit, 2-bit or ternary row into natural-order levels
    // through the biased table; false (nothing written) for the other kinds.
    bool (*decode_groups_biased)(CodeKind kind, const uint8_t* codes, const uint8_t* levels_biased, int groups,
                                 uint8_t* out) noexcept;
    // out[r] = Σ (w_r[i] ^ 0x80) · act[i] over n bytes (n a multiple of 16).
    void (*dot_biased_4x1)(const uint8_t* const w[4], const int8_t* act, int64_t n, int32_t* out4) noexcept;
    // For four rows r: out4[r] = x · fma(16384, S_0, fma(128, S_1, S_2)) with the int32 sums
    // S_k = Σ_t digits_k[t] · row_r[t] over len bytes (len a multiple of 16) taken as floats, digits unsigned
    // (0 .. 127), rows signed; k = 0, 1, 2 for the high, middle and low digits.
    void (*digit_products_4rows)(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                                 const int8_t* rows, int64_t row_stride, float x, float* out4) noexcept;
    // qmatmul_block_i8 (see int8_products.hpp): each key against up to four query rows at once.
    void (*qmatmul_block_i8)(const int8_t* q, const float* row_factor, int rows, int dk, const int8_t* keys,
                             int64_t key_stride, const float* key_scales, int64_t scale_stride, const int32_t* slots,
                             int count, float* out) noexcept;
    // out[i] for rows 0 .. count − 1 (count 1 to 16) of a matrix with groups of 128, or null where the family has no
    // registers wide enough: the same sums and float operations as qdot_rows, sixteen rows at a time.
    void (*qdot_rows16)(const RowBlockArgs& args, int count, float* out) noexcept;
    // Interleaves sixteen rows (row_stride bytes apart) of `groups` packed 4-bit groups of 128 into biased levels for
    // token_rows16, 2,048 bytes per group: for j < 16, 64 bytes whose dword r holds row r's levels at elements
    // 8j, 8j + 2, 8j + 4, 8j + 6, then 64 bytes with those at 8j + 1, 8j + 3, 8j + 5, 8j + 7. Writes
    // scales16[16g + r] = level_scale × row r's f16 scale of group g (rows scale_stride halves apart). Null where
    // the family has no 512-bit registers.
    void (*interleave_rows16)(const uint8_t* codes, uint64_t row_stride, const uint16_t* scales, int64_t scale_stride,
                              int groups, const uint8_t* levels_biased, float level_scale, uint8_t* block,
                              float* scales16) noexcept;
    // The sixteen rows of an interleaved block against `tokens` tokens (1 to 8; token t's codes at act + t ×
    // act_stride in pair order, see activations_in_pair_order, its scales and code sums at t × scale_stride):
    // out[t × out_stride + r] = the fused multiply-add over groups in order of (scales16[16g + r] × act_scales[g])
    // and (Σ (w_r ^ 0x80) · act − 128 × act_sums[g]), from 0, where scales16 holds level scale × group scale.
    void (*token_rows16)(const uint8_t* block, const float* scales16, const int8_t* act, int64_t act_stride,
                         const float* act_scales, const int32_t* act_sums, int64_t scale_stride, int groups, int tokens,
                         float* out, int64_t out_stride) noexcept;
    // qmatmul_block_i8_keys16 (see int8_products.hpp), or null where the family has no 512-bit registers.
    void (*keys16_scores)(const int8_t* q, const float* row_factor, int rows, int dk, const uint8_t* keys16,
                          const float* key_scales, int count, float* out, int64_t fetch_ahead) noexcept;
    // interleave_rows16 and token_rows16 group by group for 1 to 8 tokens, each group decoded just before its use;
    // the same results. Null where the family has no 512-bit registers.
    void (*packed_rows16)(const uint8_t* codes, uint64_t row_stride, const uint16_t* scales, int64_t scale_stride,
                          int groups, const uint8_t* levels_biased, float level_scale, const int8_t* act,
                          int64_t act_stride, const float* act_scales, const int32_t* act_sums,
                          int64_t token_scale_stride, int tokens, float* out, int64_t out_stride) noexcept;
    // For 1-bit rows: for each group of 128 activations (natural order) and each run of four, p = 0 .. 31, the
    // sixteen sums Σ_k bit k of n × act[4p + k], n = 0 .. 15, as int16 (|sum| ≤ 512). Group g fills
    // out[512g .. 512g + 511] as sixteen runs of 32 (64-byte aligned `out`): run 4m + t holds p = 8m + t, then
    // p = 8m + 4 + t. Null where the family has no 512-bit registers.
    void (*one_bit_sums)(const int8_t* act, int groups, int16_t* out) noexcept;
    // The sums of digit_products_4rows for dv elements (a multiple of 8) of values in quads, len bytes of four slots
    // each: byte 4·(dv·(t / 4) + e) + t % 4 of `quads` holds element e of slot t. out[e] = x · fma(16384, S_0,
    // fma(128, S_1, S_2)) with S_k = Σ_t digits_k[t] · element e of slot t, that product divided by `divisor` unless
    // it is 1 (a lone chunk's weighted values over its sum of weights, the quotient the merge would take).
    void (*digit_products_quads)(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                                 const int8_t* quads, int dv, float x, float divisor, float* out) noexcept;
    // The sixteen rows of a whole block of a 1-bit, 2-bit or ternary matrix with groups of 128 laid out as bit planes
    // (WeightLayout::bit_planes16): out[r] as qdot_rows16 gives for the rows as stored. args.codes is the block's
    // first byte, args.groups the matrix's groups, args.bit_sums the activations' lookup sums (one_bit_sums, of the
    // activations in the kind's lane order). Null where the family reads stored rows only, which the binders then
    // keep.
    void (*qdot_planes16)(const RowBlockArgs& args, float* out) noexcept;
    // For 4-bit rows of the table `levels` (16 levels by code): what the family's qdot_rows16 makes of the
    // activations (groups of 128 in the kind's lane order) before a block's rows, for every group at once (out: 192
    // bytes a group, 32-byte aligned); returns the flip the kernel needs beside it. Null where the family makes it
    // per block, or needs none.
    int (*four_bit_prepare)(const int8_t* act, int groups, const int8_t* levels, int8_t* out) noexcept;
};

void portable_qdot_rows(const RowBlockArgs& args, int count, float* out) noexcept;
int32_t portable_dot_i8(const int8_t* a, const int8_t* b, int64_t n) noexcept;

const FastKernels& fast_kernels_avx2() noexcept;
const FastKernels& fast_kernels_avx_vnni() noexcept;
const FastKernels& fast_kernels_avx512_vnni() noexcept;
// The family of the current path, or null on the portable path.
const FastKernels* active_fast_kernels() noexcept;

}  // namespace tessary::engine::detail
