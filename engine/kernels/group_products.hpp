#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/format/vesk.hpp"
#include "engine/kernels/code_tables.hpp"
#include "engine/kernels/weight_layout.hpp"
#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// A group-quantised matrix read in place: codes of all rows, then the f16 group scales.
struct QuantisedMatrix {
    const uint8_t* codes = nullptr;
    const uint16_t* scales = nullptr;
    int32_t rows = 0;
    int32_t cols = 0;
    CodeKind kind = CodeKind::four_bit;
    int32_t groups = 0;  // per row
    int32_t group = 128;
    uint32_t group_bytes = 0;
    uint64_t row_bytes = 0;
    WeightLayout layout = WeightLayout::rows;  // the whole blocks' (see WeightLayout); every product reads either
};

// The view of a quantised tensor entry (type 3) with the model's group size.
[[nodiscard]] QuantisedMatrix quantised_matrix_view(const VeskTensorEntry& entry, int group);

// One activation row rotated block by block, quantised to int8 with one scale per block, in the lane order of the
// kind about to be applied; with each block's code sum, which the dot-product kernels use.
struct QuantisedActivations {
    std::vector<int8_t> codes;
    std::vector<float> scales;
    std::vector<int32_t> sums;
    int nblocks = 0;
    int ways = 2;
    std::vector<float> block;  // scratch of one block
};

// Which orders of their codes quantised activation rows keep.
enum class RowCodeOrders : uint8_t {
    natural_and_paired,
    // Only `paired` is sure to be written, for rows that only the sixteen-row kernels read: every participant reads
    // all the rows of a chunk's product, so each line a row's job stores costs a round trip to the others' caches,
    // and the natural order would double them for nothing.
    paired_only,
};

// Several activation rows quantised alike, in natural element order, codes within -127 .. 127.
struct QuantisedRows {
    std::vector<int8_t> codes;  // rows × nblocks × group; stale where `orders` is paired_only
    // The same codes with each run of eight as its even then its odd elements: the order in which the sixteen-row
    // token kernels meet a 4-bit byte's low and high codes. Written with `codes`, by the rows' own jobs, so the
    // products need no pass of their own to reorder them.
    std::vector<int8_t> paired;
    std::vector<float> scales;  // rows × nblocks
    std::vector<int32_t> sums;  // rows × nblocks
    int rows = 0;
    int nblocks = 0;
    int group = 0;
    RowCodeOrders orders = RowCodeOrders::natural_and_paired;
};

// Rotates x (n floats, zero-padded to whole blocks) with the normalised Walsh–Hadamard transform per block of
// `group` and quantises each block (scale max|v|/127, 1.0 for a zero block; halves away from zero). `bits` is the
// next weight's field (0 as 4), which fixes the lane order. Returns the number of blocks.
int quantize_vector_hadamard(QuantisedActivations& act, const float* x, int n, uint32_t bits, int group);

// The same for `rows` rows of n floats, spread over the pool by rows. Returns the number of blocks per row.
int quantize_rows_hadamard(ThreadPool& pool, QuantisedRows& act, const float* x, int n, int rows, int group);

// The two halves of quantize_rows_hadamard, for a job that quantises the rows it has just written instead of
// leaving them to a dispatch of their own: `prepare` sizes act for `rows` rows of n floats (returns the blocks per
// row) and keeps `orders` of their codes; `part` fills rows [first, end) of it from x (all rows, n floats each). The
// same codes as the whole call.
int quantize_rows_prepare(QuantisedRows& act, int n, int rows, int group,
                          RowCodeOrders orders = RowCodeOrders::natural_and_paired);
void quantize_rows_part(QuantisedRows& act, const float* x, int n, int64_t first, int64_t end);
// Blocks [first, end) of row `row` alone, for jobs that each write a few whole blocks of a row: the same codes.
void quantize_row_blocks_part(QuantisedRows& act, const float* x, int n, int64_t row, int first, int end);
// Asks for the cache lines of rows [first, end) of a prepared act ahead of a job that will quantise them after other
// work: the lines the last product's participants read are then taken from their caches while that work runs,
// instead of one round trip each when the codes are stored. Only a hint: nothing is written.
void quantize_rows_prefetch(const QuantisedRows& act, int64_t first, int64_t end) noexcept;
// quantize_rows_part of the rows rms_norm_lanes_floats(x's row, gains) gives, without storing them: the same codes,
// scales and sums.
void quantize_rows_normed_part(QuantisedRows& act, const float* x, const float* gains, int n, int64_t first,
                               int64_t end);

// One output row of the matrix against the quantised row: Σ over groups, in order, of
// (level scale × group scale × block scale) × exact int32 group sum, accumulated by fused multiply-add.
[[nodiscard]] float qdot_row(const WeightCodeTables& tables, const QuantisedMatrix& m, int row,
                             const QuantisedActivations& act);
// Rows first_row .. first_row + 3 into out4.
void qmatvec_rows4(const WeightCodeTables& tables, const QuantisedMatrix& m, int first_row,
                   const QuantisedActivations& act, float* out4);
// All rows into out: four-row blocks on the dot-product kernels (over the pool from 64 rows in blocks), the last
// rows singly; without those kernels (or for 3-bit) row by row, over the pool from 64 rows.
void qmatvec(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m,
             const QuantisedActivations& act, float* out);
// Several matrices sharing one quantised row in one dispatch: outputs[j][r] = row r of matrix j.
void qmatvec_fused(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                   float* const* outputs, int count, const QuantisedActivations& act);
// out[t × rows + r] for every activation row t: four-row blocks over the pool, the last rows on the caller.
void qmatmul(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m, const QuantisedRows& act,
             float* out);

// Whether qmatmul, qmatmul_shared, qmatmul_shared_units and qmatmul_beside_rows read only the paired codes of rows
// quantised in groups of 128 for this matrix (the sixteen-row kernels take all its rows): rows read only by such
// products may be prepared with RowCodeOrders::paired_only.
[[nodiscard]] bool products_read_paired_codes_only(const QuantisedMatrix& m);

// qmatmul of several matrices against the same activation rows (outputs[k] as qmatmul's out for matrix k), in one
// dispatch where the sixteen-row kernels take them all; the same bits as one call each.
void qmatmul_shared(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                    float* const* outputs, int count, const QuantisedRows& act);

// Runs on rows [first_row, end_row) of matrix `matrix` of a product once all activation rows of them are done.
using ProductUnitFn = void (*)(void* context, int matrix, int first_row, int end_row);
// qmatmul_shared with the output rows of each matrix cut into units of `unit_rows` (dividing every matrix's rows):
// `finish` runs on each unit once it is complete, on the participant that made it where the sixteen-row kernels
// take the matrices (a multiple of 16 rows), so work on a unit's columns (a head's norm) needs no dispatch of its
// own. The products' bits are qmatmul_shared's. At most eight matrices.
void qmatmul_shared_units(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix* matrices,
                          float* const* outputs, int count, const QuantisedRows& act, int unit_rows,
                          ProductUnitFn finish, void* finish_context);

// Which activation rows of a product a job running in the same dispatch has written, in groups of four rows: the
// job marks each row once its codes, scales and sums are stored, and the product applies a block of weights to a
// group as soon as every row of it is marked. Serves one product at a time.
class RowsWritten {
public:
    static constexpr int kGroupRows = 4;
    static constexpr int kMaxRows = 32;

    // Before the dispatch: `rows` rows (1 to kMaxRows), none written.
    void expect(int rows) noexcept;
    // Row `row` is stored; what was stored before becomes visible to whoever sees the mark.
    void mark(int row) noexcept;
    // Bit g set for each group every row of which is marked.
    [[nodiscard]] uint32_t whole_groups() const noexcept;
    [[nodiscard]] int rows() const noexcept { return m_rows; }

private:
    // Each group's count of marked rows in four bits of its own: one word for all, read in one load.
    std::atomic<uint32_t> m_marked{0};
    uint32_t m_whole = 0;  // every group's count when all its rows are marked
    int m_rows = 0;
};

// Writes a product's activation rows for items [first, end) of a job, marking each row in RowsWritten once stored.
using RowsJobFn = void (*)(void* context, int64_t first, int64_t end);

// qmatmul of a matrix whose activation rows `rows_job` writes in the same dispatch: the job's items [0, items) are cut
// into one slice a participant, as pool.run(items) cuts them, and each participant runs a slice and then takes the
// product's blocks of sixteen rows, applying each to the groups of rows already marked in `written` and keeping a
// few blocks aside for the rest. A participant whose slice ends early works on the product instead of waiting at the
// end of the slices; one that is waiting for rows runs any slice nobody has started. With `items` 0 (or a null
// job) every row must be written before the call. The products' bits are qmatmul's. With one participant, inside a
// job, without the sixteen-row kernels or for eight tokens or fewer, the job runs first and the product after it.
void qmatmul_beside_rows(ThreadPool& pool, const WeightCodeTables& tables, const QuantisedMatrix& m,
                         const QuantisedRows& act, float* out, int64_t items, RowsJobFn rows_job, void* context,
                         RowsWritten* written);

}  // namespace tessary::engine
