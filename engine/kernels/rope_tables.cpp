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
        rope.inv_freq[i] = std::pow(theta, static_cast<float>(i) * exponent_step);
        rope.step_cos[i] = std::cos(rope.inv_freq[i]);
        rope.step_sin[i] = std::sin(rope.inv_freq[i]);
    }
    rope.last_position = -2;
}

void rope_prepare_tables(RopeTables& rope, int32_t p0, int32_t count) {
    const int half = rope.head_dim / 2;
    rope.cos.resize(size_t(std::max(count, 0)) * half);
    rope.sin.resize(size_t(std::max(count, 0)) * half);
    rope.base_position = p0;
    if (count == 1 && p0 == rope.last_position + 1 && rope.last_cos.size() == size_t(half)) {
        for (int k = 0; k < half; ++k) {
            const float c = rope.last_cos[k];
            const float s = rope.last_sin[k];
            const float next_cos = std::fma(rope.step_cos[k], c, -(rope.step_sin[k] * s));
            const float next_sin = std::fma(rope.step_sin[k], c, rope.step_cos[k] * s);
            rope.cos[k] = rope.last_cos[k] = next_cos;
            rope.sin[k] = rope.last_sin[k] = next_sin;
        }
        rope.last_position = p0;
        return;
    }
    if (count <= 0) return;
    for (int32_t j = 0; j < count; ++j) {
        for (int k = 0; k < half; ++k) {
            const float angle = rope.inv_freq[k] * static_cast<float>(p0 + j);
            rope.cos[size_t(j) * half + k] = std::cos(angle);
            rope.sin[size_t(j) * half + k] = std::sin(angle);
        }
    }
    rope.last_position = p0 + count - 1;
    rope.last_cos.assign(rope.cos.end() - half, rope.cos.end());
    rope.last_sin.assign(rope.sin.end() - half, rope.sin.end());
}

}  // namespace tessary::engine
