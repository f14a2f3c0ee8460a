#include "engine/kernels/group_products.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <thread>

#include "engine/kernels/claimed_rows.hpp"
#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/detail/row_kernels.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/prefetch_lines.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/pool/thread_pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// One tile of the several-row product: four weight rows by four activation rows, their block sums turned into
// floats group by group in order, each by one fused multiply-add. Built twice, once for processors with fused
// multiply-add, where each std::fma is one instruction instead of a library call; it rounds once either way, so
// the results are the same.
__attribute__((always_inline)) inline void accumulate_tile_body(const int32_t* sums, const float* block_scales,
                                                                int scale_stride, const float* act_scales,
                                                                const int32_t* act_sums, int64_t act_stride,
                                                                float level_scale, int groups, float* acc) noexcept {
    for (int g = 0; g < groups; ++g) {
        for (int i = 0; i < 4; ++i) {
            const int32_t correction = 128 * act_sums[i * act_stride + g];
            const float token_scale = act_scales[i * act_stride + g];
            for (int r = 0; r < 4; ++r) {
                const float coefficient = (level_scale * block_scales[int64_t{r} * scale_stride + g]) * token_scale;
                acc[4 * i + r] =
                    std::fma(coefficient, static_cast<float>(sums[16 * g + 4 * i + r] - correction), acc[4 * i + r]);
            }
        }
    }
}

__attribute__((target("fma"))) void accumulate_tile_fma(const int32_t* sums, const float* block_scales,
                                                        int scale_stride, const float* act_scales,
                                                        const int32_t* act_sums, int64_t act_stride, float level_scale,
                                                        int groups, float* acc) noexcept {
    accumulate_tile_body(sums, block_scales, scale_stride, act_scales, act_sums, act_stride, level_scale, groups, acc);
}

void accumulate_tile_default(const int32_t* sums, const float* block_scales, int scale_stride, const float* act_scales,
                             const int32_t* act_sums, int64_t act_stride, float level_scale, int groups,
                             float* acc) noexcept {
    accumulate_tile_body(sums, block_scales, scale_stride, act_scales, act_sums, act_stride, level_scale, groups, acc);
}

void accumulate_tile(const int32_t* sums, const float* block_scales, int scale_stride, const float* act_scales,
                     const int32_t* act_sums, int64_t act_stride, float level_scale, int groups, float* acc) noexcept {
    static const auto chosen = has_fma() ? accumulate_tile_fma : accumulate_tile_default;  // see has_fma
    chosen(sums, block_scales, scale_stride, act_scales, act_sums, act_stride, level_scale, groups, acc);
}

using detail::RowBlockArgs;

// Output rows from which a single-row product spreads over the pool.
constexpr int kParallelRows = 64;

RowBlockArgs row_args(const WeightCodeTables& t, const QuantisedMatrix& m, int row, const QuantisedActivations& act) {
    assert(act.ways == activation_ways(m.kind) && "activations quantised for another weight kind");
    const int k = static_cast<int>(m.kind);
    RowBlockArgs a;
    a.codes = m.codes + m.row_bytes * row;
    a.row_stride = m.row_bytes;
    a.scales = m.scales + int64_t{m.groups} * row;
    a.groups = std::min(m.groups, act.nblocks);
    a.group = m.group;
    a.kind = m.kind;
    a.act = act.codes.data();
    a.act_scales = act.scales.data();
    a.act_sums = act.sums.data();
    const bool four = m.kind == CodeKind::four_bit;  // 4-bit paths read the model's fast copy of the table
    a.levels = four ? t.level_table_4bit_fast.data() : t.code_levels[k].data();
    a.levels_biased = four ? t.level_table_4bit_fast_biased.data() : t.code_levels_biased[k].data();
    a.level_scale = four ? t.level_scale_4bit_fast : t.level_scale[k];
    return a;
}

// row_args of rows [row, row + count) as stored: those of a block laid out again are copied into the calling thread's
// scratch, which the arguments then point at until its next call.
RowBlockArgs stored_row_args(const WeightCodeTables& t, const QuantisedMatrix& m, int row, int count,
                             const QuantisedActivations& act) {
    RowBlockArgs a = row_args(t, m, row, act);
    if (!rows_as_stored(m, row, count)) {
        struct StoredRowCodes;
        ScratchVector<uint8_t>& scratch = thread_local_scratch<StoredRowCodes, uint8_t>();
        if (scratch.size() < m.row_bytes * count) scratch.resize(m.row_bytes * count);
        copy_stored_rows(m, row, count, scratch.data());
        a.codes = scratch.data();
    }
    return a;
}

void run_rows(const RowBlockArgs& a, int count, float* out) {
    if (a.groups < 1) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    if (const detail::FastKernels* fast = detail::active_fast_kernels()) {
        fast->qdot_rows(a, count, out);
    } else {
        detail::portable_qdot_rows(a, count, out);
    }
}

// Kinds with a four-row block kernel on the dot-product path.
bool block_capable(const QuantisedMatrix& m) {
    switch (m.kind) {
    case CodeKind::one_bit:
    case CodeKind::three_bit: return m.group % 128 == 0;
    case CodeKind::two_bit:
    case CodeKind::ternary: return m.group % 64 == 0;
    case CodeKind::four_bit: return m.group % 32 == 0;
    }
    return false;
}

}  // namespace

QuantisedMatrix quantised_matrix_view(const VeskTensorEntry& entry, int group) {
    QuantisedMatrix m;
    m.rows = static_cast<int32_t>(entry.dims[0]);
    m.cols = static_cast<int32_t>(entry.dims[1]);
    m.kind = code_kind_of_bits(entry.bits);
    m.group = group;
    m.groups = (m.cols + group - 1) / group;
    m.group_bytes = group_code_bytes(m.kind, group);
    m.row_bytes = uint64_t{m.group_bytes} * m.groups;
    m.codes = entry.data;
    m.scales = reinterpret_cast<const uint16_t*>(entry.data + m.row_bytes * m.rows);
    m.layout = static_cast<WeightLayout>(entry.layout);
    return m;
}

float qdot_row(const WeightCodeTables& tables, const QuantisedMatrix& m, int row, const QuantisedActivations& act) {
    float out = 0.0f;
    run_rows(stored_row_args(tables, m, row, 1, act), 1, &out);
    return out;
}

void qmatvec_rows4(const WeightCodeTables& tables, const QuantisedMatrix& m, int first_row,
                   const QuantisedActivations& act, float* out4) {
    run_rows(stored_row_args(tables, m, first_row, 4, act), 4, out4);
}

namespace {

// The family with sixteen-row kernels for this matrix, or null.
const detail::FastKernels* wide_kernels(const QuantisedMatrix& m) {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    return fast != nullptr && fast->qdot_rows16 != nullptr && m.group == 128 ? fast : nullptr;
}

// Whether the family reads m's whole blocks as bit planes (WeightLayout::bit_planes16).
bool reads_bit_planes(const detail::FastKernels& fast, const QuantisedMatrix& m) {
    return m.layout == WeightLayout::bit_planes16 && fast.qdot_planes16 != nullptr && fast.one_bit_sums != nullptr;
}

// Whether the products of m read the activations' lookup sums: 1-bit rows, and the bit planes of every kind.
bool reads_bit_sums(const detail::FastKernels& fast, const QuantisedMatrix& m) {
    return m.kind == CodeKind::one_bit || reads_bit_planes(fast, m);
}

// The activations' lookup sums (of runs of four codes in their lane order) for the products that read them, made once
// per product on the calling thread (the pool's participants read them while it waits), or null where the family has
// none or `act` has no blocks.
const int16_t* one_bit_sums(const detail::FastKernels& fast, const QuantisedActivations& act) {
    if (fast.one_bit_sums == nullptr || act.nblocks < 1) return nullptr;
    struct OneBitSums;
    ScratchVector<int16_t>& buffer = thread_local_scratch<OneBitSums, int16_t>();
    buffer.resize(size_t{512} * act.nblocks + 32);
    // 64-byte aligned, so every lookup register is one cache line.
    const auto at = reinterpret_cast<uintptr_t>(buffer.data());
    int16_t* sums = buffer.data() + ((64 - at % 64) % 64) / 2;
    fast.one_bit_sums(act.codes.data(), act.nblocks, sums);
    return sums;
}

// What the family's 4-bit one-row kernel makes of the activations before each block of rows, made once per product
// on the calling thread (the pool's participants read it while it waits), with the flip that goes beside it; null
// where the family makes it per block or `act` has no blocks.
struct FourBitPrepared {
    const int8_t* groups = nullptr;
    int flip = 0;
};

FourBitPrepared four_bit_prepared(const detail::FastKernels& fast, const WeightCodeTables& tables,
                                  const QuantisedActivations& act) {
    if (fast.four_bit_prepare == nullptr || act.nblocks < 1) return {};
    ScratchVector<int8_t>& buffer = thread_local_scratch<FourBitPrepared, int8_t>();
    buffer.resize(size_t{192} * act.nblocks + 32);
    const auto at = reinterpret_cast<uintptr_t>(buffer.data());
    int8_t* groups = buffer.data() + (32 - at % 32) % 32;
    const int flip = fast.four_bit_prepare(act.codes.data(), act.nblocks, tables.level_table_4bit_fast.data(), groups);
    return {groups, flip};
}

// Rows 16b .. 16b + 15 (fewer in the last block) of the matrix into out + 16b.
void wide_block(const detail::FastKernels& fast, const WeightCodeTables& tables, const QuantisedMatrix& m, int64_t b,
                const QuantisedActivations& act, const int16_t* bit_sums, const FourBitPrepared& four_bit, float* out) {
    const int row = static_cast<int>(16 * b);
    const int count = std::min(16, m.rows - row);
    // (The planes' kernel takes a block's every group: its pairs are laid out by the matrix's groups.)
    if (bit_sums != nullptr && reads_bit_planes(fast, m) && !rows_as_stored(m, row, count) && act.nblocks >= m.groups) {
        RowBlockArgs a = row_args(tables, m, row, act);
        a.bit_sums = bit_sums;
        fast.qdot_planes16(a, out + row);
        return;
    }
    RowBlockArgs a = stored_row_args(tables, m, row, count, act);
    if (m.kind == CodeKind::one_bit) a.bit_sums = bit_sums;
    if (m.kind == CodeKind::four_bit) {
        a.four_bit_prepared = four_bit.groups;
        a.four_bit_flip = four_bit.flip;
    }
    if (a.groups < 1) {
        std::fill(out + row, out + row + count, 0.0f);
    } else {
        fast.qdot_rows16(a, count, out + row);
    }
}

// A matrix's sixteen-row blocks in one product. Where every block's rows lie as stored (no block laid out again, so
// none reads bit planes or a copy), row 0's arguments are made once and each block only moves their codes and scales
// to its rows: the arguments wide_block makes, without making them again for every block.
struct WideBlocks {
    const detail::FastKernels* fast = nullptr;
    const QuantisedMatrix* m = nullptr;
    RowBlockArgs first;  // of row 0, where `direct`
    bool direct = false;
};

WideBlocks wide_blocks(const detail::FastKernels& fast, const WeightCodeTables& tables, const QuantisedMatrix& m,
                       const QuantisedActivations& act, const int16_t* bit_sums, const FourBitPrepared& four_bit) {
    WideBlocks w{&fast, &m, {}, m.rows > 0 && rows_as_stored(m, 0, 1)};
    if (!w.direct) return w;
    w.first = row_args(tables, m, 0, act);
    if (m.kind == CodeKind::one_bit) w.first.bit_sums = bit_sums;
    if (m.kind == CodeKind::four_bit) {
        w.first.four_bit_prepared = four_bit.groups;
        w.first.four_bit_flip = four_bit.flip;
    }
    w.direct = w.first.groups >= 1;
    return w;
}

// Block b of w into out + 16b, with `a` the caller's copy of w.first (only its codes and scales change).
void run_wide_block(const WideBlocks& w, RowBlockArgs& a, const WeightCodeTables& tables, int64_t b,
                    const QuantisedActivations& act, const int16_t* bit_sums, const FourBitPrepared& four_bit,
                    float* out) {
    if (!w.direct) {
        wide_block(*w.fast, tables, *w.m, b, act, bit_sums, four_bit, out);
        return;
    }
    const int row = static_cast<int>(16 * b);
    a.codes = w.first.codes + w.m->row_bytes * row;
    a.scales = w.first.scales + int64_t{w.m->groups} * row;
    w.fast->qdot_rows16(a, std::min(16, w.m->rows - row), out + row);
}

}  // namespace

void qmatvec(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m,
             const QuantisedActivations& act, float* out) {
    const int rows = m.rows;
    if (const detail::FastKernels* wide = wide_kernels(m)) {
        const int64_t blocks = (rows + 15) / 16;
        const int16_t* bit_sums = reads_bit_sums(*wide, m) ? one_bit_sums(*wide, act) : nullptr;
        const FourBitPrepared four_bit =
            m.kind == CodeKind::four_bit ? four_bit_prepared(*wide, tables, act) : FourBitPrepared{};
        const WideBlocks blocks_of = wide_blocks(*wide, tables, m, act, bit_sums, four_bit);
        auto block_job = [&](int64_t first, int64_t end) {
            RowBlockArgs a = blocks_of.first;
            for (int64_t b = first; b < end; ++b) run_wide_block(blocks_of, a, tables, b, act, bit_sums, four_bit, out);
        };
        if (rows >= kParallelRows) {
            pool.run(blocks, block_job);
        } else {
            block_job(0, blocks);
        }
        return;
    }
    if (fast_kernels() && rows >= 4 && block_capable(m)) {
        const int blocks = rows / 4;
        auto block_job = [&](int64_t first, int64_t end) {
            for (int64_t b = first; b < end; ++b) qmatvec_rows4(tables, m, int(4 * b), act, out + 4 * b);
        };
        if (4 * blocks >= kParallelRows) {
            pool.run(blocks, block_job);
        } else {
            block_job(0, blocks);
        }
        for (int r = 4 * blocks; r < rows; ++r) out[r] = qdot_row(tables, m, r, act);
        return;
    }
    auto row_job = [&](int64_t first, int64_t end) {
        for (int64_t r = first; r < end; ++r) out[r] = qdot_row(tables, m, int(r), act);
    };
    if (rows >= kParallelRows) {
        pool.run(rows, row_job);
    } else {
        row_job(0, rows);
    }
}

void qmatvec_fused(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                   float* const* outputs, int count, const QuantisedActivations& act) {
    assert(count <= 8 && "a fused projection serves a few matrices");
    int64_t first_block[9] = {};
    int64_t first_row[9] = {};
    bool wide_allowed = count > 0;
    const detail::FastKernels* wide = nullptr;
    for (int j = 0; j < count; ++j) {
        wide = wide_kernels(matrices[j]);
        wide_allowed = wide_allowed && wide != nullptr;
        first_block[j + 1] = first_block[j] + (matrices[j].rows + 15) / 16;
    }
    if (wide_allowed) {
        bool one_bit = false, four_bit = false;
        for (int j = 0; j < count; ++j) {
            one_bit = one_bit || reads_bit_sums(*wide, matrices[j]);
            four_bit = four_bit || matrices[j].kind == CodeKind::four_bit;
        }
        const int16_t* bit_sums = one_bit ? one_bit_sums(*wide, act) : nullptr;
        const FourBitPrepared prepared = four_bit ? four_bit_prepared(*wide, tables, act) : FourBitPrepared{};
        WideBlocks blocks_of[8];
        for (int j = 0; j < count; ++j) blocks_of[j] = wide_blocks(*wide, tables, matrices[j], act, bit_sums, prepared);
        auto block_job = [&](int64_t first, int64_t end) {
            if (first >= end) return;
            int j = 0;
            while (first >= first_block[j + 1]) ++j;
            RowBlockArgs a = blocks_of[j].first;
            for (int64_t b = first; b < end; ++b) {
                if (b >= first_block[j + 1]) {
                    while (b >= first_block[j + 1]) ++j;
                    a = blocks_of[j].first;
                }
                run_wide_block(blocks_of[j], a, tables, b - first_block[j], act, bit_sums, prepared, outputs[j]);
            }
        };
        pool.run(first_block[count], block_job);
        return;
    }
    bool blocks_allowed = fast_kernels();
    for (int j = 0; j < count; ++j) {
        const QuantisedMatrix& m = matrices[j];
        const bool capable = block_capable(m);
        if (!capable && m.rows >= 4) blocks_allowed = false;
        first_block[j + 1] = first_block[j] + (capable ? m.rows / 4 : 0);
        first_row[j + 1] = first_row[j] + m.rows;
    }
    if (blocks_allowed && first_block[count] > 0) {
        auto block_job = [&](int64_t first, int64_t end) {
            int j = 0;
            for (int64_t b = first; b < end; ++b) {
                while (b >= first_block[j + 1]) ++j;
                const int64_t local = b - first_block[j];
                qmatvec_rows4(tables, matrices[j], int(4 * local), act, outputs[j] + 4 * local);
            }
        };
        pool.run(first_block[count], block_job);
        for (int j = 0; j < count; ++j) {
            const QuantisedMatrix& m = matrices[j];
            const int done = block_capable(m) ? 4 * (m.rows / 4) : 0;
            for (int r = done; r < m.rows; ++r) outputs[j][r] = qdot_row(tables, m, r, act);
        }
        return;
    }
    auto row_job = [&](int64_t first, int64_t end) {
        for (int64_t i = first; i < end; ++i) {
            int j = count - 1;
            while (first_row[j] > i) --j;
            outputs[j][i - first_row[j]] = qdot_row(tables, matrices[j], int(i - first_row[j]), act);
        }
    };
    pool.run(first_row[count], row_job);
}

namespace {

// Rows [0, 16·(rows / 16)) of 4-bit matrices with groups of 128 sharing one set of activation rows, on the
// sixteen-row token kernels in one dispatch: each block of sixteen rows is decoded once per call, however many
// tokens. `unit_blocks` blocks of one matrix are claimed together and `finish` (when given) runs on them as soon as
// they are done; every matrix's block count is a multiple of it.
void qmatmul_rows16(ThreadPool& pool, const detail::FastKernels& fast, const WeightCodeTables& tables,
                    const QuantisedMatrix* matrices, float* const* outputs, int count, const QuantisedRows& act,
                    int unit_blocks = 1, ProductUnitFn finish = nullptr, void* finish_context = nullptr) {
    const int tokens = act.rows;
    const int64_t token_bytes = int64_t{act.nblocks} * 128;
    const std::vector<int8_t>& ordered = act.paired;
    assert(ordered.size() >= size_t(tokens) * token_bytes && "rows quantised by quantize_rows_*");
    assert(count <= 8 && "a shared product serves a few matrices");
    int64_t first_block[9] = {};
    int most_groups = 1;
    for (int k = 0; k < count; ++k) {
        first_block[k + 1] = first_block[k] + matrices[k].rows / 16;
        most_groups = std::max(most_groups, std::min(matrices[k].groups, act.nblocks));
    }
    const float level_scale = tables.level_scale_4bit_fast;
    // On one participant the outputs' lines are its own already.
    const bool ask_to_write = pool.participants() > 1 && has_prefetchw();
    auto blocks_job = [&](int64_t first, int64_t end) {
        struct QmatmulBlock16;
        struct QmatmulScales16;
        ScratchVector<uint8_t>& block = thread_local_scratch<QmatmulBlock16, uint8_t>();
        ScratchVector<float>& scales16 = thread_local_scratch<QmatmulScales16, float>();
        block.resize(size_t(2048) * most_groups);
        scales16.resize(size_t(16) * most_groups);
        int k = 0;
        for (int64_t b = first; b < end; ++b) {
            while (b >= first_block[k + 1]) ++k;
            const QuantisedMatrix& m = matrices[k];
            float* out = outputs[k];
            const int groups = std::min(m.groups, act.nblocks);
            const int row = int(16 * (b - first_block[k]));
            if (tokens <= 8) {
                // The outputs of the block two ahead, as the kernels ask for its weights: they were last read by the
                // participants that took them on, so a store to them would wait for those copies to go.
                if (ask_to_write && row + 48 <= m.rows) {
                    for (int t = 0; t < tokens; ++t) ask_to_write_lines(out + int64_t{t} * m.rows + row + 32, 64);
                }
                fast.packed_rows16(m.codes + m.row_bytes * row, m.row_bytes, m.scales + int64_t{m.groups} * row,
                                   m.groups, groups, tables.level_table_4bit_fast_biased.data(), level_scale,
                                   ordered.data(), token_bytes, act.scales.data(), act.sums.data(), act.nblocks, tokens,
                                   out + row, m.rows);
                continue;
            }
            fast.interleave_rows16(m.codes + m.row_bytes * row, m.row_bytes, m.scales + int64_t{m.groups} * row,
                                   m.groups, groups, tables.level_table_4bit_fast_biased.data(), level_scale,
                                   block.data(), scales16.data());
            for (int t = 0; t < tokens; t += 8) {
                fast.token_rows16(block.data(), scales16.data(), ordered.data() + t * token_bytes, token_bytes,
                                  act.scales.data() + int64_t{t} * act.nblocks,
                                  act.sums.data() + int64_t{t} * act.nblocks, act.nblocks, groups,
                                  std::min(8, tokens - t), out + int64_t{t} * m.rows + row, m.rows);
            }
        }
    };
    // Blocks claimed in runs: a participant that the system deschedules holds back only the run it started. Every
    // block costs the same whatever run it is in, so the runs taper towards the parts' ends.
    if (unit_blocks <= 1 && finish == nullptr) {
        run_claimed_rows(pool, first_block[count], claimed_rows_grain(pool, first_block[count]), blocks_job,
                         RunSizes::tapering);
        return;
    }
    auto units_job = [&](int64_t first, int64_t end) {
        for (int64_t u = first; u < end; ++u) {
            const int64_t b = u * unit_blocks;
            blocks_job(b, b + unit_blocks);
            if (finish == nullptr) continue;
            int k = 0;
            while (b >= first_block[k + 1]) ++k;
            const int row = int(16 * (b - first_block[k]));
            finish(finish_context, k, row, row + 16 * unit_blocks);
        }
    };
    const int64_t units = first_block[count] / unit_blocks;
    run_claimed_rows(pool, units, claimed_rows_grain(pool, units), units_job, RunSizes::tapering);
}

// The family with the sixteen-row token kernels for this matrix, or null.
const detail::FastKernels* rows16_family(const QuantisedMatrix& m) {
    const detail::FastKernels* fast = detail::active_fast_kernels();
    const bool fits = m.kind == CodeKind::four_bit && m.group == 128 && m.groups > 0;
    return fast != nullptr && fast->token_rows16 != nullptr && fits ? fast : nullptr;
}

// The family with the sixteen-row token kernels for this matrix and these rows, or null.
const detail::FastKernels* rows16_kernels(const QuantisedMatrix& m, const QuantisedRows& act) {
    return act.nblocks > 0 ? rows16_family(m) : nullptr;
}

// The family with the sixteen-row token kernels for all these matrices in one dispatch, or null.
const detail::FastKernels* shared_rows16_kernels(const QuantisedMatrix* matrices, int count, const QuantisedRows& act) {
    const detail::FastKernels* wide = count > 0 && count <= 8 ? rows16_kernels(matrices[0], act) : nullptr;
    for (int k = 0; k < count && wide != nullptr; ++k) {
        if (rows16_kernels(matrices[k], act) == nullptr || matrices[k].rows % 16 != 0) wide = nullptr;
    }
    return wide;
}

}  // namespace

namespace {

// Rows [0, 16·(rows / 16)) of a matrix laid out as bit planes (reads_bit_planes) against every activation row: each
// block of sixteen rows against each token in turn with the one-row kernel of the planes, from the tokens' lookup
// sums (their codes put in the kind's lane order first), made on the caller for a few tokens at a time. The
// products' bits are the one-row products', which are the several-row ones' (the same exact sums, each scaled and
// accumulated by the same float steps).
void qmatmul_planes16(ThreadPool& pool, const detail::FastKernels& fast, const WeightCodeTables& tables,
                      const QuantisedMatrix& m, const QuantisedRows& act, float* out) {
    const int groups = m.groups;
    const int64_t blocks = m.rows / 16;
    const int ways = activation_ways(m.kind);
    const size_t token_sums = size_t{512} * groups;  // int16 lookup sums a token
    // Tokens a pass: their lookup sums within 256 KiB, so that they stay in the caches for all the blocks.
    const int chunk = static_cast<int>(std::clamp<size_t>((size_t{128} << 10) / token_sums, 1, size_t(act.rows)));
    struct PlaneTokenSums;
    ScratchVector<int16_t>& sums = thread_local_scratch<PlaneTokenSums, int16_t>();
    if (sums.size() < token_sums * chunk) sums.resize(token_sums * chunk);  // page-aligned: whole lines a table
    RowBlockArgs base;
    const int k = static_cast<int>(m.kind);
    base.row_stride = m.row_bytes;
    base.groups = groups;
    base.group = 128;
    base.kind = m.kind;
    base.levels = tables.code_levels[k].data();
    base.levels_biased = tables.code_levels_biased[k].data();
    base.level_scale = tables.level_scale[k];
    for (int first = 0; first < act.rows; first += chunk) {
        const int count = std::min(chunk, act.rows - first);
        auto sums_job = [&](int64_t first_token, int64_t end_token) {
            struct PlaneTokenLanes;
            ScratchVector<int8_t>& lanes = thread_local_scratch<PlaneTokenLanes, int8_t>();
            if (lanes.size() < size_t{128} * groups) lanes.resize(size_t{128} * groups);
            for (int64_t t = first_token; t < end_token; ++t) {
                const int8_t* codes = act.codes.data() + (first + t) * act.nblocks * 128;
                if (ways != 1) {
                    for (int j = 0; j < 128 * groups; ++j) {
                        lanes[128 * (j / 128) + kernel_position(j % 128, ways, 128)] = codes[j];
                    }
                    codes = lanes.data();
                }
                fast.one_bit_sums(codes, groups, sums.data() + token_sums * t);
            }
        };
        if (count > 1) {
            pool.run(count, sums_job);
        } else {
            sums_job(0, 1);
        }
        auto block_job = [&](int64_t first_block, int64_t end_block) {
            for (int64_t b = first_block; b < end_block; ++b) {
                RowBlockArgs a = base;
                a.codes = m.codes + m.row_bytes * 16 * b;
                a.scales = m.scales + int64_t{groups} * 16 * b;
                for (int t = 0; t < count; ++t) {
                    const int64_t row = int64_t{first} + t;
                    a.act_scales = act.scales.data() + row * act.nblocks;
                    a.act_sums = act.sums.data() + row * act.nblocks;
                    a.bit_sums = sums.data() + token_sums * t;
                    fast.qdot_planes16(a, out + row * m.rows + 16 * b);
                }
            }
        };
        pool.run(blocks, block_job);
    }
}

}  // namespace

bool products_read_paired_codes_only(const QuantisedMatrix& m) {
    return rows16_family(m) != nullptr && m.rows >= 16 && m.rows % 16 == 0;
}

void qmatmul(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m, const QuantisedRows& act,
             float* out) {
    const int rows = m.rows;
    const int tokens = act.rows;
    const int groups = std::min(m.groups, act.nblocks);
    const int group = m.group;
    const int64_t width = int64_t{m.groups} * group;
    const int k = static_cast<int>(m.kind);
    const bool four = m.kind == CodeKind::four_bit;
    const float level_scale = four ? tables.level_scale_4bit_fast : tables.level_scale[k];
    const int8_t* levels = four ? tables.level_table_4bit_fast.data() : tables.code_levels[k].data();
    const detail::FastKernels* fast = detail::active_fast_kernels();
    // Rows before `first_row` are done by the sixteen-row kernels where they apply.
    int first_row = 0;
    if (const detail::FastKernels* wide = rows16_kernels(m, act); wide != nullptr && rows >= 16) {
        qmatmul_rows16(pool, *wide, tables, &m, &out, 1, act);
        first_row = 16 * (rows / 16);
    } else if (fast != nullptr && reads_bit_planes(*fast, m) && rows >= 16 && act.nblocks >= m.groups &&
               act.orders == RowCodeOrders::natural_and_paired) {
        qmatmul_planes16(pool, *fast, tables, m, act, out);
        first_row = 16 * (rows / 16);
    }
    assert((first_row == rows || act.orders == RowCodeOrders::natural_and_paired) &&
           "rows kept in the paired order alone reach the sixteen-row kernels alone");
    // Decodes rows [row, row + count) into natural-order levels, biased by 128 for the dot-product kernels.
    auto decode_rows = [&](int row, int count, bool biased, ScratchVector<int8_t>& buffer) {
        buffer.resize(size_t(count) * width + 16);
        uint8_t raw[512];
        struct QmatmulStoredRows;
        ScratchVector<uint8_t>& stored = thread_local_scratch<QmatmulStoredRows, uint8_t>();
        if (!rows_as_stored(m, row, count) && stored.size() < m.row_bytes * count) stored.resize(m.row_bytes * count);
        const uint8_t* codes = stored_rows(m, row, count, stored.data());
        const uint8_t* biased_levels =
            four ? tables.level_table_4bit_fast_biased.data() : tables.code_levels_biased[k].data();
        for (int r = 0; r < count; ++r) {
            uint8_t* row_out = reinterpret_cast<uint8_t*>(buffer.data() + r * width);
            if (biased && group == 128 &&
                fast->decode_groups_biased(m.kind, codes + m.row_bytes * r, biased_levels, m.groups, row_out)) {
                continue;
            }
            for (int g = 0; g < m.groups; ++g) {
                decode_group_codes(m.kind, codes + m.row_bytes * r + uint64_t{m.group_bytes} * g, group, raw);
                int8_t* dst = buffer.data() + r * width + int64_t{g} * group;
                for (int j = 0; j < group; ++j) {
                    dst[j] = biased ? static_cast<int8_t>(static_cast<uint8_t>(levels[raw[j]]) ^ 0x80) : levels[raw[j]];
                }
            }
        }
    };
    auto coefficient_of = [&](float h, int t, int g) {
        return (level_scale * h) * act.scales[int64_t{t} * act.nblocks + g];
    };
    auto coefficient = [&](int row, int t, int g) {
        return coefficient_of(half_to_float(m.scales[int64_t{m.groups} * row + g]), t, g);
    };
    auto block_job = [&](int64_t first, int64_t end) {
        struct QmatmulDecoded;
        struct QmatmulScales;
        ScratchVector<int8_t>& decoded = thread_local_scratch<QmatmulDecoded, int8_t>();
        ScratchVector<float>& block_scales = thread_local_scratch<QmatmulScales, float>();
        block_scales.resize(size_t(4) * m.groups);
        for (int64_t b = first; b < end; ++b) {
            const int row = first_row + int(4 * b);
            decode_rows(row, 4, fast != nullptr, decoded);
            // The four rows' group scales as floats, once per block for every activation row.
            for (int r = 0; r < 4; ++r) {
                halves_to_floats(m.scales + int64_t{m.groups} * (row + r), block_scales.data() + r * m.groups,
                                 size_t(m.groups));
            }
            auto block_coefficient = [&](int r, int t, int g) {
                return coefficient_of(block_scales[size_t(r) * m.groups + g], t, g);
            };
            const uint8_t* w[4];
            const int8_t* ws[4];
            for (int r = 0; r < 4; ++r) {
                w[r] = reinterpret_cast<const uint8_t*>(decoded.data() + r * width);
                ws[r] = decoded.data() + r * width;
            }
            if (fast && group == 128) {
                // The four rows interleaved once, so that one dot-product instruction applies a token's run of four
                // codes to all four rows; then each token in turn.
                struct QmatmulInterleaved;
                struct QmatmulScales4;
                ScratchVector<uint8_t>& interleaved = thread_local_scratch<QmatmulInterleaved, uint8_t>();
                ScratchVector<float>& scales4 = thread_local_scratch<QmatmulScales4, float>();
                interleaved.resize(size_t(512) * std::max(groups, 1));
                scales4.resize(size_t(4) * std::max(groups, 1));
                for (int g = 0; g < groups; ++g) {
                    for (int r = 0; r < 4; ++r) scales4[size_t(4) * g + r] = block_scales[size_t(r) * m.groups + g];
                }
                fast->interleave_rows4(w, groups, interleaved.data());
                for (int t = 0; t < tokens; ++t) {
                    const int64_t at = int64_t{t} * act.nblocks;
                    fast->token_rows4(interleaved.data(), scales4.data(), act.codes.data() + at * group,
                                      act.scales.data() + at, act.sums.data() + at, groups, level_scale,
                                      out + int64_t{t} * rows + row);
                }
                continue;
            }
            int t = 0;
            if (fast) {
                struct QmatmulGroupSums;
                ScratchVector<int32_t>& sums = thread_local_scratch<QmatmulGroupSums, int32_t>();
                sums.resize(size_t(16) * std::max(groups, 1));
                for (; t + 4 <= tokens; t += 4) {
                    const int8_t* x[4];
                    for (int i = 0; i < 4; ++i) x[i] = act.codes.data() + int64_t{t + i} * act.nblocks * group;
                    for (int g = 0; g < groups; ++g) {
                        const int8_t* xg[4];
                        const uint8_t* wg[4];
                        for (int i = 0; i < 4; ++i) {
                            xg[i] = x[i] + int64_t{g} * group;
                            wg[i] = w[i] + int64_t{g} * group;
                        }
                        fast->dot_biased_4x4(wg, xg, group, sums.data() + 16 * g);
                    }
                    float acc[16] = {};
                    accumulate_tile(sums.data(), block_scales.data(), m.groups,
                                    act.scales.data() + int64_t{t} * act.nblocks,
                                    act.sums.data() + int64_t{t} * act.nblocks, act.nblocks, level_scale, groups, acc);
                    for (int i = 0; i < 4; ++i) {
                        for (int r = 0; r < 4; ++r) out[int64_t{t + i} * rows + row + r] = acc[4 * i + r];
                    }
                }
            }
            for (; t < tokens; ++t) {
                float acc[4] = {};
                for (int g = 0; g < groups; ++g) {
                    const int8_t* x = act.codes.data() + (int64_t{t} * act.nblocks + g) * group;
                    int32_t sums[4];
                    if (fast) {
                        const uint8_t* wg[4] = {w[0] + int64_t{g} * group, w[1] + int64_t{g} * group,
                                                w[2] + int64_t{g} * group, w[3] + int64_t{g} * group};
                        fast->dot_biased_4x1(wg, x, group, sums);
                        for (int32_t& s : sums) s -= 128 * act.sums[int64_t{t} * act.nblocks + g];
                    } else {
                        for (int r = 0; r < 4; ++r) {
                            sums[r] = detail::portable_dot_i8(ws[r] + int64_t{g} * group, x, group);
                        }
                    }
                    for (int r = 0; r < 4; ++r) {
                        acc[r] = std::fma(block_coefficient(r, t, g), static_cast<float>(sums[r]), acc[r]);
                    }
                }
                for (int r = 0; r < 4; ++r) out[int64_t{t} * rows + row + r] = acc[r];
            }
        }
    };
    pool.run((rows - first_row) / 4, block_job);
    // The last rows on the caller, decoded signed and summed by widening multiplies.
    struct QmatmulTail;
    ScratchVector<int8_t>& tail = thread_local_scratch<QmatmulTail, int8_t>();
    for (int r = 4 * (rows / 4); r < rows; ++r) {
        decode_rows(r, 1, false, tail);
        for (int t = 0; t < tokens; ++t) {
            float acc = 0.0f;
            for (int g = 0; g < groups; ++g) {
                const int8_t* x = act.codes.data() + (int64_t{t} * act.nblocks + g) * group;
                const int32_t d = detail::portable_dot_i8(tail.data() + int64_t{g} * group, x, group);
                acc = std::fma(coefficient(r, t, g), static_cast<float>(d), acc);
            }
            out[int64_t{t} * rows + r] = acc;
        }
    }
}

void qmatmul_shared(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                    float* const* outputs, int count, const QuantisedRows& act) {
    const detail::FastKernels* wide = shared_rows16_kernels(matrices, count, act);
    if (wide != nullptr) {
        qmatmul_rows16(pool, *wide, tables, matrices, outputs, count, act);
        return;
    }
    for (int k = 0; k < count; ++k) qmatmul(pool, tables, matrices[k], act, outputs[k]);
}

void qmatmul_shared_units(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                          float* const* outputs, int count, const QuantisedRows& act, int unit_rows,
                          ProductUnitFn finish, void* finish_context) {
    const detail::FastKernels* wide = shared_rows16_kernels(matrices, count, act);
    const bool whole_units = unit_rows > 0 && unit_rows % 16 == 0;
    for (int k = 0; k < count; ++k) {
        assert(unit_rows > 0 && matrices[k].rows % unit_rows == 0 && "units cut every matrix evenly");
    }
    if (wide != nullptr && whole_units) {
        qmatmul_rows16(pool, *wide, tables, matrices, outputs, count, act, unit_rows / 16, finish, finish_context);
        return;
    }
    // Without the sixteen-row kernels: the products as qmatmul_shared makes them, then the units in a dispatch of
    // their own.
    qmatmul_shared(pool, tables, matrices, outputs, count, act);
    int64_t first_unit[9] = {};
    for (int k = 0; k < count; ++k) first_unit[k + 1] = first_unit[k] + matrices[k].rows / unit_rows;
    auto units_job = [&](int64_t first, int64_t end) {
        int k = 0;
        for (int64_t u = first; u < end; ++u) {
            while (u >= first_unit[k + 1]) ++k;
            const int row = int(unit_rows * (u - first_unit[k]));
            finish(finish_context, k, row, row + unit_rows);
        }
    };
    pool.run(first_unit[count], units_job);
}

void RowsWritten::expect(int rows) noexcept {
    assert(rows >= 1 && rows <= kMaxRows && "the groups' counts fit one word");
    m_rows = rows;
    m_whole = 0;
    for (int g = 0; g * kGroupRows < rows; ++g)
        m_whole |= uint32_t(std::min(kGroupRows, rows - g * kGroupRows)) << 4 * g;
    m_marked.store(0, std::memory_order_relaxed);
}

void RowsWritten::mark(int row) noexcept {
    m_marked.fetch_add(uint32_t{1} << 4 * (row / kGroupRows), std::memory_order_release);
}

uint32_t RowsWritten::whole_groups() const noexcept {
    const uint32_t missing = m_marked.load(std::memory_order_acquire) ^ m_whole;
    uint32_t whole = 0;
    for (int g = 0; g * kGroupRows < m_rows; ++g) whole |= ((missing >> 4 * g & 0xF) == 0 ? 1u : 0u) << g;
    return whole;
}

namespace {

// One qmatmul_beside_rows dispatch: the rows job's slices, claimed one at a time, and the product's blocks in one
// part a participant, each claimed a block at a time from its front (a participant starts on the part of its place
// in the pool, as run_claimed_rows does).
struct BesideRows {
    // Blocks a participant keeps decoded while it waits for their rows: a slice that ends early leaves its
    // participant a few blocks' time (each ~3 µs in a chunk) before the last slice ends.
    static constexpr int kAside = 8;
    struct alignas(64) Part {
        std::atomic<int64_t> next{0};
        int64_t end = 0;
    };
    const detail::FastKernels* fast = nullptr;
    const WeightCodeTables* tables = nullptr;
    const QuantisedMatrix* m = nullptr;
    const QuantisedRows* act = nullptr;
    float* out = nullptr;
    int64_t items = 0;
    int slices = 0;
    RowsJobFn rows_job = nullptr;
    void* context = nullptr;
    const RowsWritten* written = nullptr;
    int part_count = 1;
    alignas(64) std::atomic<int> next_slice{0};
    Part parts[ThreadPool::kMaxParticipants];
};

// Runs the next slice of the rows job that nobody has started; false when none is left.
bool run_next_slice(BesideRows& job) {
    if (job.next_slice.load(std::memory_order_relaxed) >= job.slices) return false;
    const int s = job.next_slice.fetch_add(1, std::memory_order_relaxed);
    if (s >= job.slices) return false;
    job.rows_job(job.context, job.items * s / job.slices, job.items * (s + 1) / job.slices);
    return true;
}

// The next block of the product nobody has taken, from the part `home` first; −1 when none is left.
int64_t claim_block(BesideRows& job, int home) {
    for (int k = 0; k < job.part_count; ++k) {
        BesideRows::Part& part = job.parts[(home + k) % job.part_count];
        if (part.next.load(std::memory_order_relaxed) >= part.end) continue;
        const int64_t block = part.next.fetch_add(1, std::memory_order_relaxed);
        if (block < part.end) return block;
    }
    return -1;
}

void beside_rows_job(void* context, int64_t, int64_t) {
    BesideRows& job = *static_cast<BesideRows*>(context);
    const QuantisedMatrix& m = *job.m;
    const QuantisedRows& act = *job.act;
    const detail::FastKernels& fast = *job.fast;
    const int tokens = act.rows;
    const int groups = std::min(m.groups, act.nblocks);
    const int64_t token_bytes = int64_t{act.nblocks} * 128;
    constexpr int kGroupRows = RowsWritten::kGroupRows;
    const int row_groups = (tokens + kGroupRows - 1) / kGroupRows;
    const uint32_t all = (uint32_t{1} << row_groups) - 1;
    struct BesideBlocks;
    struct BesideScales;
    ScratchVector<uint8_t>& blocks = thread_local_scratch<BesideBlocks, uint8_t>();
    ScratchVector<float>& scales = thread_local_scratch<BesideScales, float>();
    const size_t block_bytes = size_t(2048) * groups, scale_count = size_t(16) * groups;
    blocks.resize(BesideRows::kAside * block_bytes);
    scales.resize(BesideRows::kAside * scale_count);
    struct Aside {
        int64_t block = -1;  // −1: the slot is free
        uint32_t done = 0;   // the groups of rows applied
    };
    Aside aside[BesideRows::kAside];
    // The block of slot s applied to the groups in `todo`, any two neighbours at once as an eight-token pass (a
    // token's sums do not depend on the tokens beside it: the bits are qmatmul_rows16's).
    auto apply = [&](int s, uint32_t todo) {
        const int row = int(16 * aside[s].block);
        for (int g = 0; g < row_groups; ++g) {
            if ((todo >> g & 1) == 0) continue;
            const int pair = (todo >> (g + 1) & 1) != 0 ? 2 : 1;
            const int t = g * kGroupRows;
            fast.token_rows16(blocks.data() + s * block_bytes, scales.data() + s * scale_count,
                              act.paired.data() + t * token_bytes, token_bytes,
                              act.scales.data() + int64_t{t} * act.nblocks, act.sums.data() + int64_t{t} * act.nblocks,
                              act.nblocks, groups, std::min(pair * kGroupRows, tokens - t),
                              job.out + int64_t{t} * m.rows + row, m.rows);
            g += pair - 1;
        }
        aside[s].done |= todo;
        if (aside[s].done == all) aside[s].block = -1;
    };
    run_next_slice(job);
    const int home = thread_pool_participant() % job.part_count;
    for (int spins = 0;;) {
        const uint32_t whole = job.written == nullptr ? all : job.written->whole_groups();
        bool progressed = false;
        int free_slot = -1;
        for (int s = 0; s < BesideRows::kAside; ++s) {
            if (aside[s].block >= 0 && (whole & ~aside[s].done) != 0) {
                apply(s, whole & ~aside[s].done);
                progressed = true;
            }
            if (aside[s].block < 0 && free_slot < 0) free_slot = s;
        }
        if (free_slot >= 0) {
            const int64_t block = claim_block(job, home);
            if (block >= 0) {
                const int row = int(16 * block);
                fast.interleave_rows16(m.codes + m.row_bytes * row, m.row_bytes, m.scales + int64_t{m.groups} * row,
                                       m.groups, groups, job.tables->level_table_4bit_fast_biased.data(),
                                       job.tables->level_scale_4bit_fast, blocks.data() + free_slot * block_bytes,
                                       scales.data() + free_slot * scale_count);
                aside[free_slot] = {block, 0};
                if (whole != 0) apply(free_slot, whole);
                spins = 0;
                continue;
            }
            bool any = false;
            for (const Aside& a : aside) any = any || a.block >= 0;
            if (!any) return;
        }
        // Every block kept waits for rows: write some, or let the participants writing them run.
        if (progressed || run_next_slice(job)) {
            spins = 0;
        } else if (++spins < 4096) {
            spin_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace

void qmatmul_beside_rows(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m,
                         const QuantisedRows& act, float* out, int64_t items, RowsJobFn rows_job, void* context,
                         RowsWritten* written) {
    if (rows_job == nullptr) items = 0;
    const detail::FastKernels* wide = rows16_kernels(m, act);
    // Alone (one participant, or inside a job) there is nobody to overlap with: the job, then the product.
    const bool alone = pool.participants() < 2 || thread_pool_nesting_depth() > 0;
    if (alone || wide == nullptr || m.rows % 16 != 0 || act.rows <= 8 || act.rows > RowsWritten::kMaxRows) {
        if (items > 0) pool.run(items, context, rows_job);
        qmatmul(pool, tables, m, act, out);
        return;
    }
    assert((items == 0 || (written != nullptr && written->rows() == act.rows)) && "the job marks the product's rows");
    const int participants = pool.participants();
    BesideRows job;
    job.fast = wide;
    job.tables = &tables;
    job.m = &m;
    job.act = &act;
    job.out = out;
    job.items = items;
    job.slices = static_cast<int>(std::min<int64_t>(items, participants));
    job.rows_job = rows_job;
    job.context = context;
    job.written = items > 0 ? written : nullptr;
    const int64_t blocks = m.rows / 16;
    job.part_count = static_cast<int>(std::min<int64_t>(participants, blocks));
    for (int p = 0; p < job.part_count; ++p) {
        job.parts[p].next.store(blocks * p / job.part_count, std::memory_order_relaxed);
        job.parts[p].end = blocks * (p + 1) / job.part_count;
    }
    pool.run(participants, &job, beside_rows_job);
}

}  // namespace tessary::engine
