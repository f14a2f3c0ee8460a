/*
 * Builds cosine and sine tables of position times frequency, one row of head_dim / 2 entries per
 * position. After rope_tables_build, rope_prepare_tables either turns the kept last row one
 * position further or computes all rows directly and keeps the last for the next call.
 */
#include "engine/kernels/rope_tables.hpp"

#include <algorithm>
#include <cmath>

namespace tessary::engine {

void rope_tables_build(RopeTables& rope, int head_dim, float theta) {
    const int half = head_dim / 2;
    rope.head_dim = head_dim;
    rope.inv_freq.resize(half);
    rope.step_cos.resize(half);
    rope.step_sin.resize(half);
    const float exponent_step = -2.0f / static_cast<float>(head_dim);
    for (int i = 0; i < half; ++i) {
        // With head_dim 4 and theta 10000 the frequencies are 1 and 0.01.
        rope.inv_freq[i] = std::pow(theta, static_cast<float>(i) * exponent_step);
        rope.step_cos[i] = std::cos(rope.inv_freq[i]);
        rope.step_sin[i] = std::sin(rope.inv_freq[i]);
    }
    // No position from 0 up follows -2, so a row kept from before a rebuild is not continued.
    rope.last_position = -2;
}

// True means the rows still have to be filled, then the last one kept; false means nothing is left
// to do.
bool rope_size_tables(RopeTables& rope, int32_t p0, int32_t count) {
    const int half = rope.head_dim / 2;
    rope.cos.resize(size_t(std::max(count, 0)) * half);
    rope.sin.resize(size_t(std::max(count, 0)) * half);
    rope.base_position = p0;
    if (count == 1 && p0 == rope.last_position + 1 && rope.last_cos.size() == size_t(half)) {
        for (int k = 0; k < half; ++k) {
            const float c = rope.last_cos[k];
            const float s = rope.last_sin[k];
            // The angle-sum identities add one position's angle without calling cos or sin;
            // rounding errors carry from step to step until rows are next computed directly.
            const float next_cos = std::fma(rope.step_cos[k], c, -(rope.step_sin[k] * s));
            const float next_sin = std::fma(rope.step_sin[k], c, rope.step_cos[k] * s);
            rope.cos[k] = rope.last_cos[k] = next_cos;
            rope.sin[k] = rope.last_sin[k] = next_sin;
        }
        rope.last_position = p0;
        return false;
    }
    return count > 0;
}

void rope_fill_rows(RopeTables& rope, int32_t first, int32_t end) {
    const int half = rope.head_dim / 2;
    for (int32_t j = first; j < end; ++j) {
        for (int k = 0; k < half; ++k) {
            const float angle = rope.inv_freq[k] * static_cast<float>(rope.base_position + j);
            rope.cos[size_t(j) * half + k] = std::cos(angle);
            rope.sin[size_t(j) * half + k] = std::sin(angle);
        }
    }
}

// Needs at least one filled row, or the iterators would start before the tables. With base 5 and
// three rows, last_position becomes 7.
void rope_keep_last_row(RopeTables& rope) {
    const auto half = size_t(rope.head_dim / 2);
    const auto rows = static_cast<int32_t>(rope.cos.size() / std::max<size_t>(half, 1));
    rope.last_position = rope.base_position + rows - 1;
    rope.last_cos.assign(rope.cos.end() - half, rope.cos.end());
    rope.last_sin.assign(rope.sin.end() - half, rope.sin.end());
}

void rope_prepare_tables(RopeTables& rope, int32_t p0, int32_t count) {
    if (!rope_size_tables(rope, p0, count)) return;
    rope_fill_rows(rope, 0, count);
    rope_keep_last_row(rope);
}

}  // namespace tessary::engine
