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

namespace tessary::engine {
namespace {

std::vector<float> random_values(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = uniform(random);
    return v;
}

TEST(KernelMath, RmsNorm) {
    const std::vector<float> x = random_values(64, 1);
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
        const std::vector<float> v = random_values(n, 5);
        for (int i = 0; i < n; ++i) g[i] = float_to_half(v[i]);
        return g;
    }();
    for (const int rows : {1, 7, 8, 9, 16, 17, 35}) {
        SCOPED_TRACE(rows);
        const std::vector<float> x = random_values(size_t(rows) * n, 23 + rows);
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
        const std::vector<float> x = random_values(n, 17);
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
        const std::vector<float> x = random_values(n, 31), y = random_values(n, 37);
        const std::vector<float> first = random_values(n, 41), second = random_values(n, 43);
        std::vector<float> normed(n), want_r(n), want(n), r(n), out(n), input = x;
        rms_norm_lanes_floats(x.data(), first.data(), normed.data(), n);
        fused_scaled_add(0.625f, normed.data(), y.data(), want_r.data(), n);
        rms_norm_lanes_floats(want_r.data(), second.data(), want.data(), n);
        norm_add_norm(input.data(), first.data(), 0.625f, y.data(), second.data(), r.data(), out.data(), n);
        EXPECT_EQ(r, want_r);
        EXPECT_EQ(out, want);
        EXPECT_EQ(input, x);
        // And the rows times a scale from the same pass.
        const std::vector<float> scale = random_values(n, 47);
        std::vector<float> scaled(n), want_scaled(n);
        for (int i = 0; i < n; ++i) want_scaled[i] = scale[i] * want[i];
        norm_add_norm(x.data(), first.data(), 0.625f, y.data(), second.data(), r.data(), out.data(), n, scale.data(),
                      scaled.data());
        EXPECT_EQ(out, want);
        EXPECT_EQ(scaled, want_scaled);
    }
}

TEST(KernelMath, FourLaneExponential) {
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

TEST(KernelMath, ExponentialRowsEqualTheFourLaneExponential) {
    // Rows of any length, in the eight- and sixteen-lane builds too, give each element exactly what the four lanes give
    // it (the last n mod 4 take the library's exponential), and the sigmoid gate follows from the same lanes.
    std::vector<float> values = random_values(203, 11);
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

TEST(KernelMath, Sinkhorn) {
    for (const int k : {1, 3, 4, 8}) {
        SCOPED_TRACE(k);
        const std::vector<float> logits = random_values(size_t(k) * k, k);
        std::vector<float> out(size_t(k) * k);
        sinkhorn_normalize(logits.data(), out.data(), k, 20);
        for (int c = 0; c < k; ++c) {
            double column = 0, row = 0;
            for (int r = 0; r < k; ++r) {
                column += out[r * k + c];
                row += out[c * k + r];
            }
            EXPECT_NEAR(column, 1.0, 1e-5);
            EXPECT_NEAR(row, 1.0, 1e-3);
        }
        const std::vector<float> zeros(size_t(k) * k, 0.0f);
        sinkhorn_normalize(zeros.data(), out.data(), k, 20);
        for (const float v : out) EXPECT_NEAR(v, 1.0 / k, 1e-6);
    }
    // Four streams in double precision against a double loop written from the rule.
    const std::vector<float> logits = random_values(16, 9);
    double e[16];
    for (int r = 0; r < 4; ++r) {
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

TEST(KernelMath, SinkhornOfManyMatricesAsEachAlone) {
    // Counts around the four and the eight matrices run side by side, and a size that runs one at a time.
    for (const int k : {4, 3}) {
        for (const int count : {1, 3, 4, 5, 8, 9, 19}) {
            SCOPED_TRACE(::testing::Message() << k << " x " << k << ", " << count);
            const size_t n = size_t(k) * size_t(k);
            const std::vector<float> logits = random_values(n * size_t(count), 20 + count);
            std::vector<float> many(n * size_t(count), -1.0f), alone(n);
            sinkhorn_normalize_many(logits.data(), many.data(), count, k, 20);
            for (int i = 0; i < count; ++i) {
                sinkhorn_normalize(logits.data() + i * n, alone.data(), k, 20);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), many.begin() + i * n)) << "matrix " << i;
            }
        }
    }
}

TEST(KernelMath, SoftmaxWeightedSum) {
    const int n = 16, m = 24;
    const std::vector<float> x = random_values(n, 2);
    const std::vector<float> vectors = random_values(8 * m, 3);
    const std::vector<float> zero_router(n * 8, 0.0f);
    std::vector<float> out(m);
    softmax_weighted_sum(x.data(), n, zero_router.data(), vectors.data(), out.data(), m);
    for (int j = 0; j < m; ++j) {
        double mean = 0;
        for (int e = 0; e < 8; ++e) mean += vectors[e * m + j] / 8.0;
        EXPECT_NEAR(out[j], 1.0 + mean, 1e-6);
    }
    const std::vector<float> router = random_values(n * 8, 4);
    softmax_weighted_sum(x.data(), n, router.data(), vectors.data(), out.data(), m);
    double z[8] = {}, top = -1e30, total = 0;
    for (int e = 0; e < 8; ++e) {
        for (int i = 0; i < n; ++i) z[e] += double(x[i]) * router[i * 8 + e];
        top = std::max(top, z[e]);
    }
    for (double& v : z) total += (v = std::exp(v - top));
    for (int j = 0; j < m; ++j) {
        double want = 1.0;
        for (int e = 0; e < 8; ++e) want += z[e] / total * vectors[e * m + j];
        EXPECT_NEAR(out[j], want, 1e-5);
    }
    // Seven rows' weights at once (four side by side, three alone) are each row's own, bit for bit.
    const std::vector<float> rows = random_values(7 * n, 5);
    std::vector<float> together(7 * 8), alone(8);
    router_softmax_rows(rows.data(), n, 7, router.data(), together.data());
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        router_softmax_rows(rows.data() + r * n, n, 1, router.data(), alone.data());
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + 8 * r));
    }
    // And their gains over 88 outputs (a run of 64 and the rest) at once, each row's own bit for bit.
    const int wide = 88;
    const std::vector<float> wide_vectors = random_values(8 * wide, 6);
    std::vector<float> gains(7 * wide), gain(wide);
    routed_gains_rows(together.data(), 7, wide_vectors.data(), wide, gains.data(), wide);
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        routed_gains(together.data() + 8 * r, wide_vectors.data(), wide, gain.data(), 0, wide);
        EXPECT_TRUE(std::equal(gain.begin(), gain.end(), gains.begin() + r * wide));
    }
}

// Aᵀ·X·B in double.
std::vector<double> reference_kron(const std::vector<float>& x, const std::vector<float>& a,
                                   const std::vector<float>& b, int c, int d) {
    std::vector<double> t(size_t(c) * d, 0.0), y(size_t(c) * d, 0.0);
    for (int i = 0; i < c; ++i)
        for (int k = 0; k < d; ++k)
            for (int u = 0; u < c; ++u) t[i * d + k] += double(a[u * c + i]) * x[u * d + k];
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < d; ++j)
            for (int k = 0; k < d; ++k) y[i * d + j] += t[i * d + k] * b[k * d + j];
    return y;
}

TEST(KernelMath, KroneckerProducts) {
    struct Case {
        const char* name;
        int c, d, participants;
    };
    const Case cases[] = {
        {"16 x 32 on four", 16, 32, 4},
        {"32 x 32 on two", 32, 32, 2},
        {"8 x 32 on one", 8, 32, 1},
        {"32 x 64 on the caller", 32, 64, 4},
        {"8 x 8", 8, 8, 4},
        {"6 x 32: two rows past the last four", 6, 32, 2},
        {"7 x 20: rows and columns past the blocks", 7, 20, 1},
        {"13 x 16 on four: a last slice of five rows", 13, 16, 4},
        {"64 x 64 on four", 64, 64, 4},
        {"40 x 12 on two: rows past two registers of sixteen", 40, 12, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = c.c * c.d;
        const std::vector<float> x = random_values(n, 5), a = random_values(c.c * c.c, 6),
                                 b = random_values(c.d * c.d, 7);
        std::vector<float> scratch(n), single(n), pooled(n, -1.0f);
        kron_matmul(x.data(), a.data(), b.data(), c.c, c.d, scratch.data(), single.data());
        // Each element one chain of fused multiply-adds from zero in ascending order, whichever build runs.
        std::vector<float> t(n), exact(n);
        for (int i = 0; i < c.c; ++i) {
            for (int m = 0; m < c.d; ++m) {
                float acc = 0.0f;
                for (int l = 0; l < c.c; ++l) acc = std::fma(a[l * c.c + i], x[l * c.d + m], acc);
                t[i * c.d + m] = acc;
            }
        }
        for (int i = 0; i < c.c; ++i) {
            for (int m = 0; m < c.d; ++m) {
                float acc = 0.0f;
                for (int j = 0; j < c.d; ++j) acc = std::fma(t[i * c.d + j], b[j * c.d + m], acc);
                exact[i * c.d + m] = acc;
            }
        }
        EXPECT_EQ(single, exact);
        const std::vector<double> want = reference_kron(x, a, b, c.c, c.d);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(single[i], want[i], 1e-4 * (1 + std::fabs(want[i])));
        {
            auto pool = std::move(*ThreadPool::create(c.participants));
            std::vector<float> rows_scratch(n), rows_pooled(n, -1.0f);
            kron_matmul_on_pool(*pool, x.data(), a.data(), b.data(), c.c, c.d, rows_scratch.data(), rows_pooled.data());
            EXPECT_EQ(rows_pooled, single);  // every element's sum in the same order, whoever computes it
        }
        {
            // An input zero from row r on (the block's padding) read only up to r, and only some output rows.
            const int r = (c.c + 3) / 4, first = 1, end = c.c - 1, kept = c.c / 2;
            std::vector<float> padded = x;
            std::fill(padded.begin() + r * c.d, padded.end(), 0.0f);
            std::vector<float> whole(n), part(n, -1.0f), pooled_part(n, -1.0f), part_scratch(n);
            kron_matmul(padded.data(), a.data(), b.data(), c.c, c.d, scratch.data(), whole.data());
            kron_matmul_part(padded.data(), r, a.data(), b.data(), c.c, c.d, part_scratch.data(), part.data(), first,
                             end);
            EXPECT_TRUE(std::equal(whole.begin() + first * c.d, whole.begin() + end * c.d, part.begin() + first * c.d));
            auto pool = std::move(*ThreadPool::create(c.participants));
            kron_matmul_part_on_pool(*pool, padded.data(), r, a.data(), b.data(), c.c, c.d, part_scratch.data(),
                                     pooled_part.data(), kept);
            EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + kept * c.d, pooled_part.begin()));
        }
        {
            // The input read through an index map (not one-to-one where 7 divides n): the bits of the product of
            // the gathered input, over all rows and over inner rows with their own scratch columns.
            std::vector<int32_t> perm(n);
            for (int e = 0; e < n; ++e) perm[e] = (e * 7 + 3) % n;
            std::vector<float> gathered(n), want(n), got(n, -1.0f), got_scratch(n);
            for (int e = 0; e < n; ++e) gathered[e] = x[perm[e]];
            kron_matmul(gathered.data(), a.data(), b.data(), c.c, c.d, scratch.data(), want.data());
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      got.data(), 0, c.c);
            EXPECT_EQ(got, want);
            std::fill(got.begin(), got.end(), -1.0f);
            const int first = 1, end = c.c - 1;
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      got.data(), first, end);
            EXPECT_TRUE(std::equal(want.begin() + first * c.d, want.begin() + end * c.d, got.begin() + first * c.d));
            // With a scale, each stored element is the product a pass over the unscaled output forms, the
            // remainder rows of a block of four too.
            std::vector<float> scale(n), scaled(n, -1.0f);
            for (int e = 0; e < n; ++e) scale[e] = 0.5f + 0.001f * static_cast<float>((e * 13) % 97);
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      scaled.data(), first, end, scale.data());
            for (int e = first * c.d; e < end * c.d; ++e) ASSERT_EQ(scaled[e], want[e] * scale[e]) << e;
            // The same indices in 16 bits, several read to a load: the same bits.
            const std::vector<uint16_t> narrow(perm.begin(), perm.end());
            std::vector<float> narrow_whole(n, -1.0f), narrow_scaled(n, -1.0f);
            kron_matmul_part_gathered(x.data(), narrow.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      narrow_whole.data(), 0, c.c);
            EXPECT_EQ(narrow_whole, want);
            kron_matmul_part_gathered(x.data(), narrow.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      narrow_scaled.data(), first, end, scale.data());
            EXPECT_TRUE(std::equal(scaled.begin() + first * c.d, scaled.begin() + end * c.d,
                                   narrow_scaled.begin() + first * c.d));
        }
        if (c.d == 32) {
            auto pool = std::move(*ThreadPool::create(c.participants));
            std::vector<float> shared(n);
            kron_matmul32_on_pool(*pool, x.data(), a.data(), b.data(), c.c, shared.data(), pooled.data());
            EXPECT_EQ(pooled, single);  // the same sums in the same order
            std::vector<std::vector<float>> nested(4, std::vector<float>(n)), nested_scratch(4, std::vector<float>(n));
            auto job = [&](int64_t first, int64_t end) {
                for (int64_t i = first; i < end; ++i) {
                    kron_matmul32_on_pool(*pool, x.data(), a.data(), b.data(), c.c, nested_scratch[i].data(),
                                          nested[i].data());
                }
            };
            pool->run(4, job);  // from inside a job the whole product runs on one thread without the barrier
            for (const auto& v : nested) EXPECT_EQ(v, single);
        }
    }
    std::vector<float> identity(32 * 32, 0.0f);
    for (int i = 0; i < 32; ++i) identity[i * 33] = 1.0f;
    const std::vector<float> x = random_values(32 * 32, 8);
    std::vector<float> scratch(32 * 32), y(32 * 32);
    kron_matmul(x.data(), identity.data(), identity.data(), 32, 32, scratch.data(), y.data());
    EXPECT_EQ(y, x);
}

TEST(KernelMath, CodesAndLargestMagnitudeAsTheScalarSteps) {
    // Halves either side of zero, values past both bounds, NaN, and lengths around the eight- and sixteen-lane blocks.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> special = {0.5f,    -0.5f, 1.5f,  -1.5f, 2.5f,  -2.5f, 126.5f,      -127.5f,     127.49f,
                                        -128.4f, 300.f, -1e9f, 0.0f,  -0.0f, nan,   0.49999997f, -0.49999997f};
    std::vector<float> values = special;
    const std::vector<float> noise = random_values(40, 17);
    for (const float v : noise) values.push_back(v * 90.0f);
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

TEST(KernelMath, HadamardTransformOfEachSize) {
    // Whole-number inputs keep every partial sum exact, so each output must equal the sign-pattern sum exactly
    // whatever lanes the transform works in.
    std::mt19937 random(23);
    std::uniform_int_distribution<int> value(-1000, 1000);
    for (const int n : {1, 2, 4, 8, 16, 32, 64, 128, 256}) {
        SCOPED_TRACE(n);
        std::vector<float> x(size_t(n) + 1, 7.0f);
        std::vector<int64_t> whole(n);
        for (int i = 0; i < n; ++i) {
            whole[i] = value(random);
            x[i] = static_cast<float>(whole[i]);
        }
        hadamard_transform(x.data(), n);
        for (int i = 0; i < n; ++i) {
            int64_t want = 0;
            for (int j = 0; j < n; ++j) want += std::popcount(unsigned(i & j)) % 2 == 0 ? whole[j] : -whole[j];
            EXPECT_EQ(x[i], static_cast<float>(want)) << "output " << i;
        }
        EXPECT_EQ(x[n], 7.0f);  // nothing past n
    }
}

TEST(KernelMath, RotaryTables) {
    RopeTables rope;
    rope_tables_build(rope, 32, 10000.0f);
    ASSERT_EQ(rope.inv_freq.size(), 16u);
    EXPECT_EQ(rope.inv_freq[0], 1.0f);
    EXPECT_NEAR(rope.inv_freq[8], std::pow(10000.0, -0.5), 1e-7);
    rope_prepare_tables(rope, 5, 1);
    const std::vector<float> direct_five = rope.cos;
    rope_prepare_tables(rope, 6, 1);  // one step on from the cached row
    EXPECT_EQ(rope.base_position, 6);
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(rope.cos[k], std::cos(6.0 * rope.inv_freq[k]), 2e-6);
        EXPECT_NEAR(rope.sin[k], std::sin(6.0 * rope.inv_freq[k]), 2e-6);
    }
    rope_prepare_tables(rope, 8, 1);  // a jump recomputes directly
    EXPECT_EQ(rope.cos[3], std::cos(rope.inv_freq[3] * 8.0f));
    rope_prepare_tables(rope, 20, 0);  // nothing prepared, the cached row kept
    EXPECT_EQ(rope.base_position, 20);
    EXPECT_TRUE(rope.cos.empty());
    EXPECT_EQ(rope.last_position, 8);
    rope_prepare_tables(rope, 0, 3);
    EXPECT_EQ(rope.cos.size(), 48u);
    EXPECT_EQ(rope.cos[16 * 2 + 1], std::cos(rope.inv_freq[1] * 2.0f));
    EXPECT_EQ(rope.last_position, 2);
    EXPECT_EQ(direct_five[0], std::cos(5.0f));
}

}  // namespace
}  // namespace tessary::engine

namespace tessary::engine {
namespace {

// One row's block computed in phases of slices, by one thread in order and by the pool's participants claiming the
// slices, gives the bits of one call; shapes with the hidden width inside a row and past the rows' blocks of four.
TEST(KroneckerFfn, PhasesInSlicesEqualOneCall) {
    struct Case {
        const char* name;
        int hidden, c, d, slices;
    };
    const Case cases[] = {
        {"96 of 16 x 16 in three slices", 96, 16, 16, 3},
        {"100 of 8 x 32 in four slices", 100, 8, 32, 4},
        {"64 of 16 x 8 in one slice", 64, 16, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.c * c.d;
        std::vector<int32_t> perm1(width), perm2(width);
        for (int i = 0; i < width; ++i) {
            perm1[i] = (i * 7 + 3) % width;
            perm2[i] = width - 1 - i;
        }
        const std::vector<float> in = random_values(width, 41), gate = random_values(width, 42),
                                 bias = random_values(width, 43), mid = random_values(width, 44),
                                 out_scale = random_values(width, 45), router = random_values(c.hidden * 8, 46),
                                 vectors = random_values(8 * width, 47);
        std::vector<std::vector<float>> factors;
        for (int k = 0; k < 6; ++k) factors.push_back(random_values(k % 2 == 0 ? c.c * c.c : c.d * c.d, 50 + k));
        FfnWeights w;
        w.in_scale = in.data();
        w.gate_scale = gate.data();
        w.gate_bias = bias.data();
        w.mid_scale = mid.data();
        w.out_scale = out_scale.data();
        for (int k = 0; k < 6; ++k) w.factors[k] = factors[k].data();
        w.router_matrix = router.data();
        w.router_vectors = vectors.data();
        const KroneckerFfnShape plain{c.hidden,     width,        c.c,     c.d,
                                      perm1.data(), perm2.data(), nullptr, GateRounding::fused};
        ASSERT_TRUE(kronecker_ffn_slices_fit(plain, c.slices));
        const std::vector<float> x = random_values(c.hidden, 48);
        std::vector<float> whole(c.hidden);
        kronecker_ffn(plain, x.data(), w, whole.data());
        // The same block with its weights moved into product order gives the same bits, in one call and in phases.
        ASSERT_TRUE(kronecker_ffn_permutations_one_to_one(plain));
        std::vector<float> gate_moved = gate, bias_moved = bias, vectors_moved = vectors, mid_moved = mid;
        kronecker_ffn_weights_to_product_order(plain, gate_moved.data(), bias_moved.data(), vectors_moved.data(),
                                               mid_moved.data());
        FfnWeights moved = w;
        moved.gate_scale = gate_moved.data();
        moved.gate_bias = bias_moved.data();
        moved.router_vectors = vectors_moved.data();
        moved.mid_scale = mid_moved.data();
        KroneckerFfnShape ordered = plain;
        ordered.product_order = true;
        std::vector<float> whole_ordered(c.hidden, -1.0f);
        kronecker_ffn(ordered, x.data(), moved, whole_ordered.data());
        EXPECT_EQ(whole_ordered, whole);
        // And with the permutations' 16-bit copies, which the gathered maps then read.
        const std::vector<uint16_t> narrow = kronecker_ffn_narrow_permutations(ordered);
        ASSERT_EQ(narrow.size(), 2 * size_t(width));
        KroneckerFfnShape narrowed = ordered;
        narrowed.narrow_perm1 = narrow.data();
        narrowed.narrow_perm2 = narrow.data() + width;
        std::vector<float> whole_narrowed(c.hidden, -1.0f);
        kronecker_ffn(narrowed, x.data(), moved, whole_narrowed.data());
        EXPECT_EQ(whole_narrowed, whole);
        struct Variant {
            const char* name;
            const KroneckerFfnShape* shape;
            const FfnWeights* weights;
        };
        const Variant variants[] = {
            {"plain order", &plain, &w}, {"product order", &ordered, &moved}, {"16-bit indices", &narrowed, &moved}};
        for (const Variant& v : variants) {
            SCOPED_TRACE(v.name);
            const KroneckerFfnShape& shape = *v.shape;
            const FfnWeights& weights = *v.weights;
            std::vector<float> in_order(c.hidden, -1.0f), pooled(c.hidden, -1.0f);
            std::vector<float> input(kronecker_ffn_input_size(shape));
            kronecker_ffn_input(shape, x.data(), weights, input.data());
            // With that input formed beforehand, as a chunk's norm pass forms it: the same bits.
            std::vector<float> from_input(c.hidden, -1.0f), gain(width);
            float p[8];
            router_softmax_rows(x.data(), c.hidden, 1, weights.router_matrix, p);
            routed_gains(p, weights.router_vectors, width, gain.data(), 0, width);
            kronecker_ffn_gained_input(shape, x.data(), input.data(), gain.data(), weights, from_input.data());
            EXPECT_EQ(from_input, whole);
            KroneckerFfnShared shared;
            kronecker_ffn_share(shape, c.slices, shared);
            const int phases = kronecker_ffn_phases(shape);
            for (int phase = 0; phase < phases; ++phase) {
                for (int slice = 0; slice < c.slices; ++slice) {
                    kronecker_ffn_phase(shape, x.data(), input.data(), weights, shared, phase, slice, in_order.data());
                }
            }
            EXPECT_EQ(in_order, whole);
            auto pool = std::move(*ThreadPool::create(4));
            kronecker_ffn_share(shape, c.slices, shared);
            auto job = [&](int64_t, int64_t) {
                for (int phase = 0; phase < phases; ++phase) {
                    for (int slice; (slice = shared.phases.claim(phase)) >= 0; shared.phases.finish(phase)) {
                        kronecker_ffn_phase(shape, x.data(), input.data(), weights, shared, phase, slice,
                                            pooled.data());
                    }
                    shared.phases.wait(phase);
                }
            };
            pool->run(4, job);
            EXPECT_EQ(pooled, whole);
        }
    }
    // Permutations that send two elements to one output cannot be undone by moving weights.
    std::vector<int32_t> twice(64, 0), once(64);
    for (int i = 0; i < 64; ++i) once[i] = 63 - i;
    const KroneckerFfnShape repeated{64, 64, 8, 8, once.data(), twice.data(), nullptr, GateRounding::fused};
    EXPECT_FALSE(kronecker_ffn_permutations_one_to_one(repeated));
    // 16-bit indices only where every index fits them.
    const int wide_width = 65537;
    std::vector<int32_t> wide_perm(wide_width);
    for (int i = 0; i < wide_width; ++i) wide_perm[i] = wide_width - 1 - i;
    KroneckerFfnShape wide = repeated;
    wide.width = wide.d = wide_width;
    wide.c = 1;
    wide.perm1 = wide.perm2 = wide_perm.data();
    EXPECT_TRUE(kronecker_ffn_narrow_permutations(wide).empty());
    EXPECT_EQ(kronecker_ffn_narrow_permutations(repeated).size(), 128u);
}

// The factored block with identity factors and permutations, unit scales and zero biases: SiLU(G·x) with G the
// routed gain; and the width-32 maps over the pool give the single-thread values.
TEST(KroneckerFfn, IdentityGivesGatedSiluAndThePoolChangesNothing) {
    const int hidden = 64;
    for (const int width : {64, 1024}) {
        SCOPED_TRACE(width);
        const int c = width == 64 ? 8 : 32, d = width / c;
        std::vector<int32_t> perm(width);
        for (int i = 0; i < width; ++i) perm[i] = i;
        const std::vector<float> ones(width, 1.0f), zeros(width, 0.0f), router(hidden * 8, 0.0f);
        const std::vector<float> vectors = random_values(size_t(8) * width, 31);
        std::vector<std::vector<float>> factors;
        for (int k = 0; k < 6; ++k) {
            const int size = k % 2 == 0 ? c : d;
            std::vector<float> f(size_t(size) * size, 0.0f);
            for (int i = 0; i < size; ++i) f[i * size + i] = 1.0f;
            factors.push_back(std::move(f));
        }
        FfnWeights w;
        w.in_scale = w.gate_scale = w.mid_scale = w.out_scale = ones.data();
        w.gate_bias = zeros.data();
        for (int k = 0; k < 6; ++k) w.factors[k] = factors[k].data();
        w.router_matrix = router.data();
        w.router_vectors = vectors.data();
        KroneckerFfnShape shape{hidden, width, c, d, perm.data(), perm.data(), nullptr, GateRounding::fused};
        const std::vector<float> x = random_values(hidden, 33);
        std::vector<float> single(hidden), pooled(hidden);
        kronecker_ffn(shape, x.data(), w, single.data());
        for (int i = 0; i < hidden; ++i) {
            double gain = 1.0;
            for (int e = 0; e < 8; ++e) gain += vectors[e * width + i] / 8.0;
            const double u = gain * x[i];
            EXPECT_NEAR(single[i], u / (1 + std::exp(-u)), 1e-5);
        }
        auto pool = std::move(*ThreadPool::create(4));
        shape.pool = pool.get();
        kronecker_ffn(shape, x.data(), w, pooled.data());
        EXPECT_EQ(pooled, single);
    }
}

}  // namespace
}  // namespace tessary::engine

namespace tessary::engine {
namespace {

// Every half converts to the same float bits by the processor's converter and by the software one, and back.
TEST(HalfPrecision, EveryValueConvertsExactly) {
    std::vector<uint16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[i] = uint16_t(i);
    std::vector<float> bulk(65536);
    halves_to_floats(all.data(), bulk.data(), all.size());
    for (int i = 0; i < 65536; ++i) {
        const float one = half_to_float(uint16_t(i));
        ASSERT_EQ(std::bit_cast<uint32_t>(bulk[i]), std::bit_cast<uint32_t>(one)) << i;
        if (!std::isnan(one)) {
            ASSERT_EQ(float_to_half(one), uint16_t(i)) << i;
        }
    }
    EXPECT_EQ(half_to_float(0x0001), std::ldexp(1.0f, -24));  // the smallest subnormal
    EXPECT_EQ(half_to_float(0x7C00), INFINITY);
    EXPECT_EQ(float_to_half(65520.0f), 0x7C00);  // rounds up past the largest half
}

}  // namespace
}  // namespace tessary::engine
