#include "engine/kernels/math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include "engine/kernels/code_tables.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/kronecker_ffn.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

TEST(KernelMath, RmsNorm) {
    const std::vector<float> x = uniform_values(64, 1);
    std::vector<uint16_t> gains(64, float_to_half(0.0f));
    gains[3] = float_to_half(-1.0f);
    gains[4] = float_to_half(0.5f);
    std::vector<float> y(64);
    rms_norm(x.data(), gains.data(), y.data(), 64);
    double sum = 0;
    for (const float v : x) sum += double(v) * v;
    const double r = 1.0 / std::sqrt(sum / 64 + 1e-6);
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_NEAR(y[4], x[4] * r * 1.5, 1e-5);
    EXPECT_NEAR(y[0], x[0] * r, 1e-5);
    std::vector<float> zeros(64, 0.0f);
    rms_norm(zeros.data(), gains.data(), zeros.data(), 64);  // in place
    for (const float v : zeros) EXPECT_EQ(v, 0.0f);
}

// Rows normalised together give each row rms_norm's bits, whatever the count (a last group of fewer than eight,
// more than one block of sixteen), out of place and in place.
TEST(KernelMath, RmsNormRowsAreRmsNormRowByRow) {
    const int n = 100;
    const std::vector<uint16_t> gains = [&] {
        std::vector<uint16_t> g(n);
        const std::vector<float> v = uniform_values(n, 5);
        for (int i = 0; i < n; ++i) g[i] = float_to_half(v[i]);
        return g;
    }();
    for (const int rows : {1, 7, 8, 9, 16, 17, 35}) {
        SCOPED_TRACE(rows);
        const std::vector<float> x = uniform_values(size_t(rows) * n, 23 + rows);
        std::vector<float> want(x.size()), out(x.size()), in_place = x;
        for (int r = 0; r < rows; ++r) rms_norm(x.data() + r * n, gains.data(), want.data() + r * n, n);
        rms_norm_rows(x.data(), n, gains.data(), out.data(), n, n, rows);
        rms_norm_rows(in_place.data(), n, gains.data(), in_place.data(), n, n, rows);
        EXPECT_EQ(out, want);
        EXPECT_EQ(in_place, want);
    }
}

// The lane sums of squares: every element counted once whatever the length (whole passes of 64 or not), and the
// bits of the order they promise, element i into sum i mod 64 and the sums added pairwise.
TEST(KernelMath, SquaresSumInLanes) {
    for (const int n : {1, 63, 64, 65, 1024, 4100}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = uniform_values(n, 17);
        double exact = 0.0;
        for (const float v : x) exact += double(v) * double(v);
        const float sum = squares_sum_lanes(x.data(), n);
        EXPECT_NEAR(sum, exact, 1e-5 * exact);
        float lanes[64] = {};
        for (int i = 0; i < n; ++i) lanes[i % 64] = std::fma(x[i], x[i], lanes[i % 64]);
        for (int l = 0; l < 16; ++l) lanes[l] = (lanes[l] + lanes[l + 16]) + (lanes[l + 32] + lanes[l + 48]);
        for (int step = 8; step >= 1; step /= 2) {
            for (int l = 0; l < step; ++l) lanes[l] += lanes[l + step];
        }
        EXPECT_EQ(sum, lanes[0]);  // the processor's wide registers give the portable form's bits
        // With the largest magnitude from the same pass: both as their own calls give them, a NaN left out of it.
        const std::vector<float> with_nan = [&] {
            std::vector<float> v = x;
            v[size_t(n) / 2] = std::numeric_limits<float>::quiet_NaN();
            return v;
        }();
        for (const std::vector<float>* v : {&x, &with_nan}) {
            float largest = -1.0f;
            const float both = squares_sum_lanes_largest(v->data(), n, &largest);
            EXPECT_EQ(std::bit_cast<uint32_t>(both), std::bit_cast<uint32_t>(squares_sum_lanes(v->data(), n)));
            EXPECT_EQ(largest, largest_magnitude(v->data(), n));
        }
    }
}

// The residual add between two norms in one call: the bits of the three calls it stands for, in whole passes of 64
// (the wide registers' path) and not, and the input left as it was.
TEST(KernelMath, NormAddNormIsItsThreeSteps) {
    for (const int n : {64, 1024, 100}) {
        SCOPED_TRACE(n);
        const std::vector<float> x = uniform_values(n, 31), y = uniform_values(n, 37);
        const std::vector<float> first = uniform_values(n, 41), second = uniform_values(n, 43);
        std::vector<float> normed(n), want_r(n), want(n), r(n), out(n), input = x;
        rms_norm_lanes_floats(x.data(), first.data(), normed.data(), n);
        fused_scaled_add(0.625f, normed.data(), y.data(), want_r.data(), n);
        rms_norm_lanes_floats(want_r.data(), second.data(), want.data(), n);
        norm_add_norm(input.data(), first.data(), 0.625f, y.data(), second.data(), r.data(), out.data(), n);
        EXPECT_EQ(r, want_r);
        EXPECT_EQ(out, want);
        EXPECT_EQ(input, x);
        // And the rows times a scale from the same pass.
        const std::vector<float> scale = uniform_values(n, 47);
        std::vector<float> scaled(n), want_scaled(n);
        for (int i = 0; i < n; ++i) want_scaled[i] = scale[i] * want[i];
        norm_add_norm(x.data(), first.data(), 0.625f, y.data(), second.data(), r.data(), out.data(), n, scale.data(),
                      scaled.data());
        EXPECT_EQ(out, want);
        EXPECT_EQ(scaled, want_scaled);
    }
}

TEST(KernelMath, CodesAndLargestMagnitudeAsTheScalarSteps) {
    // Halves either side of zero, values past both bounds, NaN, and lengths around the eight- and sixteen-lane blocks.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> special = {0.5f,    -0.5f, 1.5f,  -1.5f, 2.5f,  -2.5f, 126.5f,      -127.5f,     127.49f,
                                        -128.4f, 300.f, -1e9f, 0.0f,  -0.0f, nan,   0.49999997f, -0.49999997f};
    std::vector<float> values = special;
    const std::vector<float> noise = uniform_values(40, 17);
    for (const float v : noise) values.push_back(v * 90.0f);
    // The scalar steps themselves, which every family's codes are compared with: a NaN of either sign (an activation
    // overflowed upstream) gives 0, a defined code, never a conversion of NaN to an integer.
    std::vector<float> scalar = values;
    for (const float v : {-nan, std::numeric_limits<float>::signaling_NaN(), 1e6f, -2147483520.0f}) scalar.push_back(v);
    for (const float v : scalar) {
        SCOPED_TRACE(v);
        EXPECT_EQ(round_to_int(v), std::isnan(v) ? 0 : static_cast<int32_t>(std::round(v)));  // all within ±2^31
        for (const auto& [low, high] : {std::pair{-127.0f, 127.0f}, std::pair{-128.0f, 127.0f}})
            EXPECT_EQ(round_to_code(v, low, high),
                      std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::round(v), low, high)));
    }
    for (const int n : {0, 1, 7, 8, 9, 16, 17, 25, int(values.size())}) {
        SCOPED_TRACE(n);
        for (const auto& [low, high] : {std::pair{-127.0f, 127.0f}, std::pair{-128.0f, 127.0f}}) {
            std::vector<int8_t> got(size_t(n) + 1, 42);
            round_to_codes(values.data(), n, 1.0f, low, high, got.data());
            for (int i = 0; i < n; ++i) {
                const float v = values[i];
                const int want = std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::round(v), low, high));
                EXPECT_EQ(got[i], want) << "value " << v;
            }
            EXPECT_EQ(got[n], 42);  // nothing past n
        }
        float want = 0.0f;
        for (int i = 0; i < n; ++i) want = std::max(want, std::fabs(values[i]));
        EXPECT_EQ(largest_magnitude(values.data(), n), want);
    }
    std::vector<int8_t> scaled(4);
    const float quarter[4] = {0.25f, 0.375f, -0.125f, 1.0f};
    round_to_codes(quarter, 4, 4.0f, -127.0f, 127.0f, scaled.data());
    EXPECT_EQ(scaled, (std::vector<int8_t>{1, 2, -1, 4}));  // scaled before rounding: 1.5 → 2, −0.5 → −1
}

}  // namespace
}  // namespace tessary::engine
