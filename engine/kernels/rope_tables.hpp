#pragma once

#include <cstdint>
#include <vector>

namespace tessary::engine {

// Rotary tables of one model: per-frequency values and the prepared rows.
struct RopeTables {
    int head_dim = 0;
    std::vector<float> inv_freq;
    std::vector<float> step_cos;
    std::vector<float> step_sin;
    std::vector<float> cos;  // one row of head_dim/2 per prepared position
    std::vector<float> sin;
    int32_t base_position = 0;
    int32_t last_position = -2;  // nothing prepared
    std::vector<float> last_cos;
    std::vector<float> last_sin;
};

// Fills the inverse frequencies θ^(i·(−2/head_dim)) and their one-step cosines and sines.
void rope_tables_build(RopeTables& rope, int head_dim, float theta);
// Rows for positions p0 .. p0 + count − 1: one position right after the last prepared one advances the cached
// row by one step; anything else computes every row directly.
void rope_prepare_tables(RopeTables& rope, int32_t p0, int32_t count);

// rope_prepare_tables in three steps, so that the direct rows can be computed inside a job over the positions:
// rope_size_tables sizes the rows (and makes the one-step advance itself) and answers whether rows remain to be
// computed; if so, rope_fill_rows must then cover rows [0, count), on any threads, and rope_keep_last_row follow.
[[nodiscard]] bool rope_size_tables(RopeTables& rope, int32_t p0, int32_t count);
void rope_fill_rows(RopeTables& rope, int32_t first, int32_t end);
void rope_keep_last_row(RopeTables& rope);

}  // namespace tessary::engine
