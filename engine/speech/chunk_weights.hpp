#pragma once

#include <cstdint>

namespace tessary::engine {

// The slots of one chunk of the attention over a store.
inline constexpr int kChunkSlots = 256;

// One chunk of one kv head as its query heads see it: score rows of kChunkSlots floats, turned in place into
// weights, and the three digit vectors the weights of one head are written into.
struct ChunkHeads {
    float* scores;
    const float* value_scales;
    const int32_t* slots;
    int32_t count;
    int32_t base;
    int32_t span;
    uint8_t* high;
    uint8_t* middle;
    uint8_t* low;
    bool consecutive;  // slots[j] = slots[0] + j for every j
};

// The lanes the weighing and the digits run on (16, 8 or 1): the kernel path's, so a test that forces a path runs
// its forms; each gives the same bits.
[[nodiscard]] int weighing_lanes();

// The scores of query heads k0 … k0 + rows − 1 become their value-scaled weights: the chunk maximum and the sum of
// the exponentials go to the first two floats of each head's record (`record` floats apart), the largest weight to
// tops.
void weigh_chunk_heads(const ChunkHeads& c, int k0, int rows, float* records, int record, float* tops, int lanes);

// Head k's weights as 21-bit codes relative to the largest weight `top`, split into three 7-bit digits at each
// slot's place in the digit vectors (zero elsewhere within the span).
void write_digits(const ChunkHeads& c, int k, float top, int lanes);

// One head's weighted values from its digits over values in quads (KvView::values_in_quads): out[e] =
// x · fma(16384, S_high, fma(128, S_middle, S_low)) / divisor (no division for 1) with S the integer sums over the
// len slots (a multiple of 16), the float steps of qmatmul_block_i8_tail, so the same results as over the rows of
// elements.
void quad_digit_products(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                         const int8_t* quads, int dv, float x, float divisor, float* out);

// The most chunks digit_products_chunks takes.
inline constexpr int kMaxDigitChunks = 16;

// The weighted values of one head over consecutive chunks of its slots at once, from digit vectors that hold every
// chunk's digits at its place (chunk c at c · chunk_length, the last one ending at len, a multiple of 16): for each
// of `row_count` rows (a multiple of 4) of values row_stride apart, out[c · out_stride + e] = xs[c] · fma(16384,
// S_high, fma(128, S_middle, S_low)) with S the integer sums over chunk c, the float steps of qmatmul_block_i8_tail,
// so the same results as chunk by chunk. Each row is read once from its first byte to its last, the order the
// processor's own prefetching follows, and asks for the row four ahead. len ≤ kMaxDigitChunks · chunk_length,
// chunk_length ≤ 1,024 a multiple of 16; `lanes` as weighing_lanes (each gives the same bits). With `fetch`, each row e
// asks for the fetch_per_row bytes at fetch + e · fetch_per_row into the second-level cache (a hint: no byte of them
// is read).
void digit_products_chunks(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                           int64_t chunk_length, const int8_t* rows, int64_t row_stride, int row_count, const float* xs,
                           float* out, int64_t out_stride, int lanes, const uint8_t* fetch = nullptr,
                           int64_t fetch_per_row = 0);

}  // namespace tessary::engine
