#include "engine/kernels/exponentials.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine/kernels/detail/exp_lanes.hpp"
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

// The table form of the gate: x/(1 + e^(−gate)) within 2.5e-7 of the exact quotient relative (e^(−gate) clamped at
// ±88.37626 as the four lanes') over gates at the clamp's edges and past them, zeros and the smallest floats, rows
// whose length is not whole registers; an element's value is the same whatever row it is computed in, and the
// same bits as the one-value form of the scalar family, so every family gives the same gate.
TEST(Exponentials, TableGateStaysNearTheExactQuotient) {
    const float edges[] = {0.0f,      -0.0f, 0x1p-149f, -0x1p-149f, 0x1p-126f,  1.0f,   -1.0f,   16.6574f, 16.6445f,
                           -16.6574f, 88.0f, -88.0f,    88.37626f,  -88.37626f, 100.0f, -100.0f, 3e38f,    -3e38f};
    std::vector<float> gate = uniform_values(203, 21), x = uniform_values(203, 22);
    for (float& g : gate) g *= 90.0f;
    std::copy(std::begin(edges), std::end(edges), gate.begin());
    x[20] = 0.0f;
    x[21] = 0x1p-126f;
    x[22] = 3e38f;
    x[23] = -3e38f;
    std::vector<float> whole = x;
    gate_by_sigmoid_table(whole.data(), gate.data(), 203);
    for (const int n : {0, 3, 16, 17, 64, 79}) {
        SCOPED_TRACE(n);
        for (const int at : {0, 5}) {
            std::vector<float> part(x.begin() + at, x.begin() + at + n);
            gate_by_sigmoid_table(part.data(), gate.data() + at, n);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(std::bit_cast<uint32_t>(part[i]), std::bit_cast<uint32_t>(whole[at + i]));
        }
    }
    const double bound = 88.37626f;
    for (int i = 0; i < 203; ++i) {
        const double want = double(x[i]) / (1.0 + std::exp(-std::clamp(double(gate[i]), -bound, bound)));
        EXPECT_NEAR(whole[i], want, std::max(2.5e-7 * std::fabs(want), 0x1p-149))
            << "x = " << x[i] << ", gate = " << gate[i];
        EXPECT_EQ(std::bit_cast<uint32_t>(whole[i]),
                  std::bit_cast<uint32_t>(x[i] / detail::one_plus_exp_negated_table(gate[i])))
            << "x = " << x[i] << ", gate = " << gate[i];
    }
}

}  // namespace
}  // namespace tessary::engine
