/*
 * Checks the router softmax and the gains mixed from it in three stages that reuse the same
 * inputs. Uniform weights give a closed form, a double-precision recomputation then checks a
 * general router within a tolerance, and finally the batched calls must equal the one-row calls
 * exactly. The weights made in the batched softmax stage feed the batched gains stage.
 */
#include "engine/kernels/routed_gains.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(RoutedGains, SoftmaxWeightedSum) {
    const int n = 16, m = 24;
    const std::vector<float> x = uniform_values(n, 2);
    const std::vector<float> vectors = uniform_values(8 * m, 3);
    // All-zero router weights make all eight logits 0, so each softmax weight is 1/8 and an output
    // is 1 plus the plain mean of its vector column.
    const std::vector<float> zero_router(n * 8, 0.0f);
    std::vector<float> out(m);
    softmax_weighted_sum(x.data(), n, zero_router.data(), vectors.data(), out.data(), m);
    for (int j = 0; j < m; ++j) {
        double mean = 0;
        for (int e = 0; e < 8; ++e) mean += vectors[e * m + j] / 8.0;
        EXPECT_NEAR(out[j], 1.0 + mean, 1e-6);
    }
    const std::vector<float> router = uniform_values(n * 8, 4);
    softmax_weighted_sum(x.data(), n, router.data(), vectors.data(), out.data(), m);
    double z[8] = {}, top = -1e30, total = 0;
    for (int e = 0; e < 8; ++e) {
        for (int i = 0; i < n; ++i) z[e] += double(x[i]) * router[i * 8 + e];
        top = std::max(top, z[e]);
    }
    // The assignment inside the sum overwrites each logit with its exponential, so z[e] / total
    // below is the softmax weight.
    for (double& v : z) total += (v = std::exp(v - top));
    for (int j = 0; j < m; ++j) {
        double want = 1.0;
        for (int e = 0; e < 8; ++e) want += z[e] / total * vectors[e * m + j];
        EXPECT_NEAR(out[j], want, 1e-5);
    }
    // Fifteen rows' weights at once (eight side by side, four, three alone) are each row's own, bit for bit.
    const std::vector<float> rows = uniform_values(15 * n, 5);
    // On the vector path 15 = 8 + 4 + 2 + 1 takes every block width once.
    std::vector<float> together(15 * 8), alone(8);
    router_softmax_rows(rows.data(), n, 15, router.data(), together.data());
    for (int r = 0; r < 15; ++r) {
        SCOPED_TRACE(r);
        router_softmax_rows(rows.data() + r * n, n, 1, router.data(), alone.data());
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + 8 * r));
    }
    // And their gains over 88 outputs (a run of 64 and the rest) at once, each row's own bit for bit.
    const int wide = 88;
    const std::vector<float> wide_vectors = uniform_values(8 * wide, 6);
    // Seven rows make one block of four and a remainder of three on the 16-lane path.
    std::vector<float> gains(7 * wide), gain(wide);
    routed_gains_rows(together.data(), 7, wide_vectors.data(), wide, gains.data(), wide);
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        routed_gains(together.data() + 8 * r, wide_vectors.data(), wide, gain.data(), 0, wide);
        EXPECT_TRUE(std::equal(gain.begin(), gain.end(), gains.begin() + r * wide));
    }
}

// Aᵀ·X·B in double.

}  // namespace
}  // namespace tessary::engine
