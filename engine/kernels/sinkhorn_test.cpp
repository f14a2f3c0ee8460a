/*
 * Checks the normalisation three ways: row and column sums over several sizes, a plain
 * double-precision loop beside it for k = 4, and the batch call against one call a matrix. The
 * first two allow a small tolerance, while the batch must give equal floats.
 */
#include "engine/kernels/sinkhorn.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(Sinkhorn, OneMatrix) {
    for (const int k : {1, 3, 4, 8}) {
        SCOPED_TRACE(k);
        const std::vector<float> logits = uniform_values(size_t(k) * k, k);
        std::vector<float> out(size_t(k) * k);
        sinkhorn_normalize(logits.data(), out.data(), k, 20);
        for (int c = 0; c < k; ++c) {
            double column = 0, row = 0;
            for (int r = 0; r < k; ++r) {
                column += out[r * k + c];
                row += out[c * k + r];
            }
            // Columns get the tighter bound because each pass divides by them last; that division
            // shifts the row sums again, so those only approach 1 as the passes repeat.
            EXPECT_NEAR(column, 1.0, 1e-5);
            EXPECT_NEAR(row, 1.0, 1e-3);
        }
        // Equal logits give 1 / k everywhere at the first row division, 0.25 for k = 4, and later
        // passes leave that as it is.
        const std::vector<float> zeros(size_t(k) * k, 0.0f);
        sinkhorn_normalize(zeros.data(), out.data(), k, 20);
        for (const float v : out) EXPECT_NEAR(v, 1.0 / k, 1e-6);
    }
    // Four streams in double precision against a double loop written from the rule.
    const std::vector<float> logits = uniform_values(16, 9);
    double e[16];
    for (int r = 0; r < 4; ++r) {
        // Taking off the row's largest logit keeps the exponentials at or below 1, and the first
        // row division cancels the shift.
        double m = logits[4 * r];
        for (int c = 1; c < 4; ++c) m = std::max(m, double(logits[4 * r + c]));
        for (int c = 0; c < 4; ++c) e[4 * r + c] = std::exp(logits[4 * r + c] - m);
    }
    for (int it = 0; it < 20; ++it) {
        for (int r = 0; r < 4; ++r) {
            const double s = e[4 * r] + e[4 * r + 1] + e[4 * r + 2] + e[4 * r + 3];
            for (int c = 0; c < 4; ++c) e[4 * r + c] /= s;
        }
        for (int c = 0; c < 4; ++c) {
            const double s = e[c] + e[4 + c] + e[8 + c] + e[12 + c];
            for (int r = 0; r < 4; ++r) e[4 * r + c] /= s;
        }
    }
    float out[16];
    sinkhorn_normalize(logits.data(), out, 4, 20);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(out[i], e[i], 1e-7);
}

TEST(Sinkhorn, ManyMatricesAsEachAlone) {
    // Counts around the four and the eight matrices run side by side, and a size that runs one at a time.
    for (const int k : {4, 3}) {
        for (const int count : {1, 3, 4, 5, 8, 9, 19}) {
            SCOPED_TRACE(::testing::Message() << k << " x " << k << ", " << count);
            const size_t n = size_t(k) * size_t(k);
            const std::vector<float> logits = uniform_values(n * size_t(count), 20 + count);
            // No entry of a normalised matrix is negative, so a matrix the batch call left out
            // would still hold -1 and fail the comparison.
            std::vector<float> many(n * size_t(count), -1.0f), alone(n);
            sinkhorn_normalize_many(logits.data(), many.data(), count, k, 20);
            for (int i = 0; i < count; ++i) {
                sinkhorn_normalize(logits.data() + i * n, alone.data(), k, 20);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), many.begin() + i * n)) << "matrix " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tessary::engine
