#include "model-runtime/small_batch_product.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tessary::model_runtime::detail {
namespace {

constexpr std::int64_t kBlock = PackedWeight::kBlock;
// Blocks that one pass over the row groups keeps warm in the cache: 64 outputs of a 1,024-deep weight are
// 256 KiB, so the groups after the first read them from the near cache, not from memory.
constexpr std::int64_t kBlocksPerPass = 4;
constexpr std::int64_t kRowsPerGroup = 4;

// Writes one block's 16 sums of a row, only the outputs that exist.
void store_block(const float* sums, float* out, std::int64_t first_output, std::int64_t outputs) {
    const std::int64_t count = std::min(kBlock, outputs - first_output);
    std::memcpy(out + first_output, sums, static_cast<std::size_t>(count) * sizeof(float));
}

// R rows against B consecutive blocks, every sum in its own register, the depth in order. R x B is at most
// four, so the accumulators, the row values and one weight vector fit the sixteen registers.
template <int R, int B> [[gnu::target("avx2,fma")]] void tile_avx2(const float* blocks, std::int64_t depth,
                                                                   const float* rows, std::int64_t first_output,
                                                                   std::int64_t outputs, float* out) {
    __m256 sums[R][B][2];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) sums[r][b][0] = sums[r][b][1] = _mm256_setzero_ps();
    for (std::int64_t d = 0; d < depth; ++d) {
        __m256 x[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) x[r] = _mm256_broadcast_ss(rows + r * depth + d);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
            const float* w = blocks + (b * depth + d) * kBlock;
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const __m256 weight = _mm256_load_ps(w + h * 8);
#pragma GCC unroll 4
                for (int r = 0; r < R; ++r) sums[r][b][h] = _mm256_fmadd_ps(x[r], weight, sums[r][b][h]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int b = 0; b < B; ++b) {
            alignas(32) float block[kBlock];
            _mm256_store_ps(block, sums[r][b][0]);
            _mm256_store_ps(block + 8, sums[r][b][1]);
            store_block(block, out + r * outputs, first_output + b * kBlock, outputs);
        }
}

// One group of R rows over the blocks [first, last): B blocks at a time, the rest one by one.
template <int R, int B>
[[gnu::target("avx2,fma")]] void group_avx2(const float* blocks, std::int64_t depth, std::int64_t first,
                                            std::int64_t last, const float* rows, std::int64_t outputs, float* out) {
    std::int64_t b = first;
    for (; b + B <= last; b += B) tile_avx2<R, B>(blocks + b * depth * kBlock, depth, rows, b * kBlock, outputs, out);
    for (; b < last; ++b) tile_avx2<R, 1>(blocks + b * depth * kBlock, depth, rows, b * kBlock, outputs, out);
}

// The wide registers' kernel: R rows against four blocks, one register per block, sixteen sums in flight.
// Each sum is the same chain of fused products in depth order as in the narrower kernel, so both give the
// same bits.
template <int R> [[gnu::target("avx512f")]] void tile_avx512(const float* blocks, std::int64_t depth, const float* rows,
                                                             std::int64_t first_output, std::int64_t outputs,
                                                             float* out) {
    constexpr int B = 4;
    __m512 sums[R][B];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) sums[r][b] = _mm512_setzero_ps();
    for (std::int64_t d = 0; d < depth; ++d) {
        __m512 x[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) x[r] = _mm512_set1_ps(rows[r * depth + d]);
#pragma GCC unroll 4
        for (int b = 0; b < B; ++b) {
            const __m512 weight = _mm512_load_ps(blocks + (b * depth + d) * kBlock);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r) sums[r][b] = _mm512_fmadd_ps(x[r], weight, sums[r][b]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int b = 0; b < B; ++b) {
            alignas(64) float block[kBlock];
            _mm512_store_ps(block, sums[r][b]);
            store_block(block, out + r * outputs, first_output + b * kBlock, outputs);
        }
}

// Two rows or more over a pass of four blocks with the wide kernel; false where it does not serve.
[[gnu::target("avx512f")]] bool group_avx512(const float* blocks, std::int64_t depth, std::int64_t first,
                                             std::int64_t last, const float* rows, std::int64_t count,
                                             std::int64_t outputs, float* out) {
    if (last - first != 4) return false;
    const float* pass = blocks + first * depth * kBlock;
    switch (count) {
    case 4: tile_avx512<4>(pass, depth, rows, first * kBlock, outputs, out); return true;
    case 3: tile_avx512<3>(pass, depth, rows, first * kBlock, outputs, out); return true;
    case 2: tile_avx512<2>(pass, depth, rows, first * kBlock, outputs, out); return true;
    default: return false;  // one row reads four blocks at once better in the narrow registers
    }
}

[[gnu::target("avx2,fma")]] void multiply_avx2(const float* blocks, std::int64_t outputs, std::int64_t depth,
                                               const float* rows, std::int64_t row_count, float* out, bool wide) {
    const std::int64_t block_count = (outputs + kBlock - 1) / kBlock;
    for (std::int64_t first = 0; first < block_count; first += kBlocksPerPass) {
        const std::int64_t last = std::min(block_count, first + kBlocksPerPass);
        for (std::int64_t r = 0; r < row_count; r += kRowsPerGroup) {
            const float* group = rows + r * depth;
            float* group_out = out + r * outputs;
            const std::int64_t count = std::min(kRowsPerGroup, row_count - r);
            if (wide && group_avx512(blocks, depth, first, last, group, count, outputs, group_out)) continue;
            switch (count) {
            case 4: group_avx2<4, 1>(blocks, depth, first, last, group, outputs, group_out); break;
            case 3: group_avx2<3, 1>(blocks, depth, first, last, group, outputs, group_out); break;
            case 2: group_avx2<2, 2>(blocks, depth, first, last, group, outputs, group_out); break;
            default: group_avx2<1, 4>(blocks, depth, first, last, group, outputs, group_out); break;
            }
        }
    }
}

// Without the vector extensions: the same order of sums, one row and one block at a time.
void multiply_plain(const float* blocks, std::int64_t outputs, std::int64_t depth, const float* rows,
                    std::int64_t row_count, float* out) {
    const std::int64_t block_count = (outputs + kBlock - 1) / kBlock;
    for (std::int64_t b = 0; b < block_count; ++b)
        for (std::int64_t r = 0; r < row_count; ++r) {
            float sums[kBlock] = {};
            const float* row = rows + r * depth;
            for (std::int64_t d = 0; d < depth; ++d) {
                const float* w = blocks + (b * depth + d) * kBlock;
                for (std::int64_t j = 0; j < kBlock; ++j) sums[j] += row[d] * w[j];
            }
            store_block(sums, out + r * outputs, b * kBlock, outputs);
        }
}

bool has_avx2_fma() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}

bool has_avx512() {
    static const bool has = has_avx2_fma() && __builtin_cpu_supports("avx512f");
    return has;
}

}  // namespace

void PackedWeight::FreeAligned::operator()(float* p) const noexcept { std::free(p); }

PackedWeight::PackedWeight(const float* weight, std::int64_t outputs, std::int64_t depth, std::int64_t output_stride,
                           std::int64_t depth_stride)
    : m_outputs(outputs), m_depth(depth) {
    const std::int64_t block_count = (outputs + kBlock - 1) / kBlock;
    const std::size_t count = static_cast<std::size_t>(std::max<std::int64_t>(1, block_count * depth * kBlock));
    const std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
    m_blocks.reset(static_cast<float*>(std::aligned_alloc(64, bytes)));
    if (!m_blocks) throw std::bad_alloc();
    std::fill_n(m_blocks.get(), count, 0.0f);
    for (std::int64_t o = 0; o < outputs; ++o) {
        float* block = m_blocks.get() + (o / kBlock) * depth * kBlock + o % kBlock;
        const float* source = weight + o * output_stride;
        for (std::int64_t d = 0; d < depth; ++d) block[d * kBlock] = source[d * depth_stride];
    }
}

void PackedWeight::multiply(const float* rows, std::int64_t row_count, float* out, Kernel kernel) const {
    if (kernel != Kernel::plain && has_avx2_fma())
        multiply_avx2(m_blocks.get(), m_outputs, m_depth, rows, row_count, out, kernel == Kernel::best && has_avx512());
    else
        multiply_plain(m_blocks.get(), m_outputs, m_depth, rows, row_count, out);
}

}  // namespace tessary::model_runtime::detail
