/*
 * Holds every variant of the product Aᵀ·X·B to one set of results, over shapes that fill whole
 * blocks and shapes that leave rows or columns over. For each shape the serial product is first
 * matched exactly to scalar chains of std::fma and loosely to a double-precision reference. That
 * result then becomes the expected value for the pooled variants. The partial and gathered
 * variants are instead compared with a serial product over the padded or gathered input that they
 * stand for. Buffers are prefilled with -1 where an unwritten element must not pass for a result.
 */
#include "engine/kernels/kronecker_products.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/pool/thread_pool.hpp"
#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

// Plain triple loops in double, sharing neither the float rounding nor the fused steps of the
// kernels, so a mistake in the formula itself shows up here even if all the float forms agree.
std::vector<double> reference_kron(const std::vector<float>& x, const std::vector<float>& a,
                                   const std::vector<float>& b, int c, int d) {
    std::vector<double> t(size_t(c) * d, 0.0), y(size_t(c) * d, 0.0);
    // Aᵀ·X: element (i, k) walks down column i of a, so with c = 2, t[k] = a[0]·x[k] + a[2]·x[d +
    // k]. The cast makes the product double, which holds the product of two floats without
    // rounding.
    for (int i = 0; i < c; ++i)
        for (int k = 0; k < d; ++k)
            for (int u = 0; u < c; ++u) t[i * d + k] += double(a[u * c + i]) * x[u * d + k];
    for (int i = 0; i < c; ++i)
        for (int j = 0; j < d; ++j)
            for (int k = 0; k < d; ++k) y[i * d + j] += t[i * d + k] * b[k * d + j];
    return y;
}

TEST(KroneckerProducts, AgainstTheReference) {
    // The serial calls use only c and d; participants sizes the pools. The shapes with d = 32 also
    // reach the kron_matmul32_on_pool checks further down.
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
        const std::vector<float> x = uniform_values(n, 5), a = uniform_values(c.c * c.c, 6),
                                 b = uniform_values(c.d * c.d, 7);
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
        // The second phase starts from t already rounded to float, so the order of the two factors
        // is part of the expected bits: multiplying by B first would round differently.
        for (int i = 0; i < c.c; ++i) {
            for (int m = 0; m < c.d; ++m) {
                float acc = 0.0f;
                for (int j = 0; j < c.d; ++j) acc = std::fma(t[i * c.d + j], b[j * c.d + m], acc);
                exact[i * c.d + m] = acc;
            }
        }
        // Vector equality compares floats by value: one differing last bit fails, +0 and -0 count
        // as equal, and a NaN would fail even against itself.
        EXPECT_EQ(single, exact);
        const std::vector<double> want = reference_kron(x, a, b, c.c, c.d);
        // The bound is absolute near zero and relative for large values: 1e-4 where want is 0,
        // 1e-3 where it is 9.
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
            // r is a quarter of the rows rounded up. Seven rows give r = 2, output rows 1 to 5 for
            // the direct call and rows 0 to 2 for the pooled one.
            std::vector<float> padded = x;
            std::fill(padded.begin() + r * c.d, padded.end(), 0.0f);
            std::vector<float> whole(n), part(n, -1.0f), pooled_part(n, -1.0f), part_scratch(n);
            kron_matmul(padded.data(), a.data(), b.data(), c.c, c.d, scratch.data(), whole.data());
            kron_matmul_part(padded.data(), r, a.data(), b.data(), c.c, c.d, part_scratch.data(), part.data(), first,
                             end);
            // Only the requested rows are compared, at their place in the full output: for 7 x 20
            // that is elements 20 to 119, since out is indexed from row 0 and not from first.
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
            // With n = 64 this visits each element once, 3, 10, 17 and so on, wrapping from 59 to
            // 2. With n = 140 it repeats after 20 entries, so 20 source elements are each read
            // seven times.
            for (int e = 0; e < n; ++e) perm[e] = (e * 7 + 3) % n;
            std::vector<float> gathered(n), want(n), got(n, -1.0f), got_scratch(n);
            for (int e = 0; e < n; ++e) gathered[e] = x[perm[e]];
            kron_matmul(gathered.data(), a.data(), b.data(), c.c, c.d, scratch.data(), want.data());
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      got.data(), 0, c.c);
            EXPECT_EQ(got, want);
            // The full run left correct values in got, so without this refill inner rows that the
            // next call failed to write would still compare equal.
            std::fill(got.begin(), got.end(), -1.0f);
            // This leaves c - 2 rows starting off a multiple of four: 7 rows give five, a block of
            // four and one remainder row.
            const int first = 1, end = c.c - 1;
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      got.data(), first, end);
            EXPECT_TRUE(std::equal(want.begin() + first * c.d, want.begin() + end * c.d, got.begin() + first * c.d));
            // With a scale, each stored element is the product a pass over the unscaled output forms, the
            // remainder rows of a block of four too.
            std::vector<float> scale(n), scaled(n, -1.0f);
            // Scales run from 0.5 to 0.596 and repeat only every 97 elements, more than the widest
            // row of 64, so a scale taken from a neighbouring element or row gives a different
            // factor.
            for (int e = 0; e < n; ++e) scale[e] = 0.5f + 0.001f * static_cast<float>((e * 13) % 97);
            kron_matmul_part_gathered(x.data(), perm.data(), a.data(), b.data(), c.c, c.d, got_scratch.data(),
                                      scaled.data(), first, end, scale.data());
            for (int e = first * c.d; e < end * c.d; ++e) ASSERT_EQ(scaled[e], want[e] * scale[e]) << e;
            // The same indices in 16 bits, several read to a load: the same bits.
            const std::vector<uint16_t> narrow(perm.begin(), perm.end());
            // The largest n here is 64·64 = 4,096, so each index fits 16 bits and the narrowing
            // changes none.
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
            // Four items whatever the pool's size, each with its own scratch and output, because
            // items may run at the same time and a shared scratch would mix their intermediate
            // sums.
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
    // Index i·33 is i·32 + i, the diagonal: i = 2 sets element 66, row 2 column 2.
    for (int i = 0; i < 32; ++i) identity[i * 33] = 1.0f;
    const std::vector<float> x = uniform_values(32 * 32, 8);
    std::vector<float> scratch(32 * 32), y(32 * 32);
    kron_matmul(x.data(), identity.data(), identity.data(), 32, 32, scratch.data(), y.data());
    // Exact equality holds because each chain adds one element times 1 to products that are zero,
    // so no step rounds.
    EXPECT_EQ(y, x);
}

}  // namespace
}  // namespace tessary::engine
