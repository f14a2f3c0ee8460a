#pragma once

// Seeded test inputs: a seed names one sequence, so a failing case reruns with the values it failed on.

#include <cstdint>
#include <random>
#include <vector>

namespace tessary::engine::testing {

// n values drawn evenly from [-spread, spread).
inline std::vector<float> uniform_values(size_t n, uint32_t seed, float spread = 1.0f) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-spread, spread);
    std::vector<float> v(n);
    for (float& x : v) x = uniform(random);
    return v;
}

// n values of the normal distribution around zero with the given spread.
inline std::vector<float> normal_values(size_t n, uint32_t seed, float spread = 1.0f) {
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, spread);
    std::vector<float> v(n);
    for (float& x : v) x = normal(random);
    return v;
}

}  // namespace tessary::engine::testing
