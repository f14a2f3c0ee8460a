#include "engine/kernels/exponentials.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(Exponentials, FourLanes) {
    for (float x = -87.0f; x < 87.0f; x += 0.37f) {
        float in[4] = {x, x / 3, -x / 7, 0.0f}, out[4];
        vec_exp4(in, out);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], std::exp(double(in[i])), std::exp(double(in[i])) * 4e-7);
    }
    float low[4] = {-1000.0f, -88.37626f, 1.0f, 2.0f}, out[4];
    vec_exp4(low, out);
    EXPECT_EQ(out[0], out[1]);  // clamped
    EXPECT_LT(out[0], 1e-37f);  // 2ⁿ leaves the normal range there: the lane flushes to (near) zero
    EXPECT_NEAR(out[2], std::exp(1.0), 3e-6);
}

TEST(Exponentials, RowsEqualTheFourLaneExponential) {
    // Rows of any length, in the eight- and sixteen-lane builds too, give each element exactly what the four lanes give
    // it (the last n mod 4 take the library's exponential), and the sigmoid gate follows from the same lanes.
    std::vector<float> values = uniform_values(203, 11);
    for (float& v : values) v *= 40.0f;
    const float edges[] = {-1000.0f,
                           -88.37626f,
                           -87.5f,
                           -0.0f,
                           0.0f,
                           1e-30f,
                           88.0f,
                           88.37626f,
                           1000.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()};
    std::copy(std::begin(edges), std::end(edges), values.begin() + 3);
    for (const int n : {203, 16, 13, 3}) {
        SCOPED_TRACE(n);
        std::vector<float> row(values.begin(), values.begin() + n);
        vec_exp_in_place(row.data(), n);
        std::vector<float> gated(n, 3.0f);
        gate_by_sigmoid(gated.data(), values.data(), n);
        const int lanes = n / 4 * 4;
        for (int i = 0; i < n; ++i) {
            float want = std::exp(values[i]);
            float negated_exp = std::exp(-values[i]);
            if (i < lanes) {
                float out[4], negated[4] = {-values[i - i % 4], -values[i - i % 4 + 1], -values[i - i % 4 + 2],
                                            -values[i - i % 4 + 3]};
                vec_exp4(values.data() + (i - i % 4), out);
                want = out[i % 4];
                vec_exp4(negated, out);
                negated_exp = out[i % 4];
            }
            EXPECT_EQ(std::bit_cast<uint32_t>(row[i]), std::bit_cast<uint32_t>(want)) << "element " << i;
            EXPECT_EQ(gated[i], 3.0f / (1.0f + negated_exp)) << "element " << i;
        }
    }
}

}  // namespace
}  // namespace tessary::engine
