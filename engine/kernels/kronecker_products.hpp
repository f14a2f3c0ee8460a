#pragma once

#include <cstdint>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// The products out = Aᵀ·X·B of a Kronecker-factored weight (c × c factor A, d × d factor B) with an input X of
// c rows of d: each element one chain of fused multiply-adds from zero in ascending order, so every variant below
// and every processor gives the same bits.

// out = Aᵀ·X·B with X the input as c rows of d, on the calling thread; scratch holds c·d floats.
void kron_matmul(const float* input, const float* a, const float* b, int c, int d, float* scratch, float* out) noexcept;

// The same product with its rows spread over the pool (each participant computes its rows of both factors' products;
// inline when the dispatch runs inline). Equal to kron_matmul.
void kron_matmul_on_pool(ThreadPool& pool, const float* input, const float* a, const float* b, int c, int d,
                         float* scratch, float* out) noexcept;

// Rows [first, end) of the same product (both factors' products of those rows) where only the first `input_rows`
// rows of the input may be nonzero and are read; with finite factors equal to those rows of kron_matmul over the
// whole input. Row ranges are independent, so participants may share one product by rows.
void kron_matmul_part(const float* input, int input_rows, const float* a, const float* b, int c, int d, float* scratch,
                      float* out, int first, int end) noexcept;

// Rows [first, end) of kron_matmul_part over all c rows of the input whose element e is source[perm[e]], without
// forming that input: the same results. scratch holds c·d floats, laid out as its own (columns of rows [first, end)),
// so participants may share one product by rows here too. With a scale (laid out as out), each element of out is
// stored times its scale: the one rounded product a pass over out would form.
void kron_matmul_part_gathered(const float* source, const int32_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale = nullptr) noexcept;
// The same with 16-bit indices (a width of at most 65,536): half the bytes of indices to read, several to a load.
void kron_matmul_part_gathered(const float* source, const uint16_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale = nullptr) noexcept;

// Rows [0, output_rows) of kron_matmul_part over the pool as kron_matmul_on_pool spreads them.
void kron_matmul_part_on_pool(ThreadPool& pool, const float* input, int input_rows, const float* a, const float* b,
                              int c, int d, float* scratch, float* out, int output_rows) noexcept;

// The same product for d = 32, its two phases spread over the pool's participants, which meet at a spin barrier
// in between; inline (both phases, no barrier) when the dispatch runs inline. Equal to kron_matmul.
void kron_matmul32_on_pool(ThreadPool& pool, const float* input, const float* a, const float* b, int c, float* scratch,
                           float* out) noexcept;

}  // namespace tessary::engine
