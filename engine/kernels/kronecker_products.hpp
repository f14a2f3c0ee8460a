#pragma once

#include <cstdint>

#include "engine/pool/thread_pool.hpp"

namespace tessary::engine {

// Bytes [from, from + bytes).
struct LineSpan {
    const void* from = nullptr;
    int64_t bytes = 0;
};

// Cache lines asked for a few at a time while a product computes, for reads that follow it: the spans in the order
// they will be read, and how many lines to ask for per sixteen steps of the product's sums. A product's own factors
// stay in the first caches while it runs and leave memory idle, so lines asked for during it arrive without a wait
// of their own; asked for all at once, they would hold the product up on the misses they queue.
class LineFeed {
public:
    static constexpr int kMaxSpans = 12;

    explicit LineFeed(int per_sixteen_steps) noexcept : m_per_sixteen(per_sixteen_steps) {}
    void add(const void* from, int64_t bytes) noexcept;  // spans past kMaxSpans are left out
    void add(const LineSpan& span) noexcept { add(span.from, span.bytes); }
    // Asks for the lines due after `steps` steps of a product's sums (into the second-level cache).
    void ask_for_steps(int steps) noexcept;

private:
    uintptr_t m_next[kMaxSpans] = {};
    uintptr_t m_end[kMaxSpans] = {};
    int m_spans = 0;
    int m_at = 0;
    int m_per_sixteen = 0;
};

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
// With a feed, its lines are asked for as the sums advance (where the processor's family has the 8-lane form).
void kron_matmul_part(const float* input, int input_rows, const float* a, const float* b, int c, int d, float* scratch,
                      float* out, int first, int end, LineFeed* feed = nullptr) noexcept;

// Rows [first, end) of kron_matmul_part over all c rows of the input whose element e is source[perm[e]], without
// forming that input: the same results. scratch holds c·d floats, laid out as its own (columns of rows [first, end)),
// so participants may share one product by rows here too. With a scale (laid out as out), each element of out is
// stored times its scale: the one rounded product a pass over out would form.
void kron_matmul_part_gathered(const float* source, const int32_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale = nullptr) noexcept;
// The same with 16-bit indices (a width of at most 65,536): half the bytes of indices to read, several to a load.
void kron_matmul_part_gathered(const float* source, const uint16_t* perm, const float* a, const float* b, int c, int d,
                               float* scratch, float* out, int first, int end, const float* scale = nullptr) noexcept;

// Rows [0, output_rows) of kron_matmul_part over the pool as kron_matmul_on_pool spreads them; the feed's lines are
// asked for by the calling thread, for its own reads after the product.
void kron_matmul_part_on_pool(ThreadPool& pool, const float* input, int input_rows, const float* a, const float* b,
                              int c, int d, float* scratch, float* out, int output_rows,
                              LineFeed* feed = nullptr) noexcept;

// The same product for d = 32, its two phases spread over the pool's participants, which meet at a spin barrier
// in between; inline (both phases, no barrier) when the dispatch runs inline. Equal to kron_matmul.
void kron_matmul32_on_pool(ThreadPool& pool, const float* input, const float* a, const float* b, int c, float* scratch,
                           float* out) noexcept;

}  // namespace tessary::engine
