// Products of group-quantised weights against double-precision loops written from the layouts: the codes are read
// back bit by bit, the int8 levels rebuilt from the float levels, and each group's sum formed exactly.
#include "engine/kernels/group_products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/kernels/weight_layout.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/testing/seeded_values.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::normal_values;

constexpr int kGroup = 128;

std::vector<uint32_t> level_words(const std::array<float, 28>& levels) {
    std::vector<uint32_t> words(28);
    std::memcpy(words.data(), levels.data(), 4 * 28);
    return words;
}

// The int8 level of each raw code and the kind's scale, rebuilt from the float levels.
struct ReferenceLevels {
    std::vector<int> codes;
    double scale = 1.0;
};

ReferenceLevels reference_levels(uint32_t bits) {
    const std::array<float, 28> levels = testing::default_levels();
    const double root = std::sqrt(128.0);
    if (bits == 5) return {{0, 127, 0, -127}, float(1.2240064 / root) / 127.0f};
    if (bits == 1) return {{-127, 127}, float(0.7978845 / root) / 127.0f};
    const int first = bits == 2 ? 0 : bits == 3 ? 4 : 12;
    const int count = bits == 2 ? 4 : bits == 3 ? 8 : 16;
    float largest = 0;
    for (int i = 0; i < count; ++i) largest = std::max(largest, std::fabs(levels[first + i]));
    const float scale = largest / 127.0f;
    ReferenceLevels r{{}, scale};
    for (int i = 0; i < count; ++i) r.codes.push_back(int(std::round(levels[first + i] / scale)));
    return r;
}

// Code j of a group as a little-endian bit stream of w bits per code.
int reference_code(const uint8_t* group, uint32_t bits, int j) {
    const int w = bits == 5 ? 2 : bits == 0 ? 4 : int(bits);
    const int bit = j * w;
    const int pair = group[bit / 8] | ((bit / 8 + 1 < 64 && bit % 8 + w > 8) ? group[bit / 8 + 1] << 8 : 0);
    return (pair >> (bit % 8)) & ((1 << w) - 1);
}

int reference_ways(uint32_t bits) { return bits == 2 || bits == 5 ? 4 : bits == 1 ? 1 : 2; }

struct Fixture {
    std::vector<uint8_t> image;
    VeskTensorEntry entry;
    QuantisedMatrix matrix;
    uint32_t bits = 4;
};

Fixture random_matrix(uint32_t rows, uint32_t cols, uint32_t bits, uint32_t seed) {
    std::mt19937 random(seed);
    Fixture f;
    f.bits = bits;
    testing::ImageTensor t = testing::random_quantised_tensor(rows, cols, bits, random);
    f.image.resize(t.data.size() + 64);
    // Read in place from an even offset, as the image copy holds it.
    std::memcpy(f.image.data(), t.data.data(), t.data.size());
    f.entry.type = 3;
    f.entry.dim_count = 2;
    f.entry.dims = {rows, cols, 0, 0};
    f.entry.group = kGroup;
    f.entry.bits = bits;
    f.entry.data = f.image.data();
    f.entry.size = t.data.size();
    f.matrix = quantised_matrix_view(f.entry, kGroup);
    return f;
}

// Row r against activation codes in natural order: Σ_g (level scale · h · sa_g) · D_g in double.
double reference_row(const Fixture& f, int r, const std::vector<int>& act, const std::vector<float>& act_scales) {
    const ReferenceLevels levels = reference_levels(f.bits);
    const uint32_t cols = f.entry.dims[1];
    const int groups = int((cols + kGroup - 1) / kGroup);
    const int w = f.bits == 5 ? 2 : f.bits == 0 ? 4 : int(f.bits);
    const int group_bytes = kGroup * w / 8;
    const uint8_t* codes = f.entry.data;
    const uint16_t* scales =
        reinterpret_cast<const uint16_t*>(codes + uint64_t(f.entry.dims[0]) * groups * group_bytes);
    double out = 0;
    for (int g = 0; g < groups; ++g) {
        const uint8_t* group = codes + (uint64_t(r) * groups + g) * group_bytes;
        int64_t d = 0;
        for (int j = 0; j < kGroup; ++j) d += levels.codes[reference_code(group, f.bits, j)] * act[g * kGroup + j];
        out += levels.scale * double(half_to_float(scales[r * groups + g])) * act_scales[g] * double(d);
    }
    return out;
}

std::unique_ptr<ThreadPool> pool_of(int participants) { return std::move(*ThreadPool::create(participants)); }

// Runs `compute` on the portable path and, where the processor has them, on the dot-product kernels; both must
// give the same bits. Returns the portable result.
// The portable result, checked equal on every dot-product family the processor has.
template <class Compute> std::vector<float> on_both_paths(Compute compute) {
    force_portable_kernels_for_testing(true);
    const std::vector<float> portable = compute();
    for (const KernelPath path : supported_kernel_paths()) {
        if (path == KernelPath::portable) continue;
        SCOPED_TRACE(::testing::Message() << "kernel path " << static_cast<int>(path));
        if (!force_kernel_path_for_testing(path)) ADD_FAILURE() << "a supported path refused";
        const std::vector<float> fast = compute();
        EXPECT_EQ(fast, portable);
    }
    force_portable_kernels_for_testing(false);
    return portable;
}

// The unnormalised Walsh–Hadamard butterflies of one block, in the element type of v.
template <class T> void butterflies(std::vector<T>& v) {
    const int n = static_cast<int>(v.size());
    for (int h = 1; h < n; h *= 2) {
        for (int s = 0; s < n; s += 2 * h) {
            for (int j = s; j < s + h; ++j) {
                const T u = v[j], w = v[j + h];
                v[j] = u + w;
                v[j + h] = u - w;
            }
        }
    }
}

TEST(QuantiseActivations, OneRowAgainstDouble) {
    for (const uint32_t bits : {4u, 2u}) {
        for (const int n : {128, 200, 300}) {
            SCOPED_TRACE(bits);
            SCOPED_TRACE(n);
            const std::vector<float> x = normal_values(n, 7);
            QuantisedActivations act;
            const int blocks = quantize_vector_hadamard(act, x.data(), n, bits, kGroup);
            ASSERT_EQ(blocks, (n + 127) / 128);
            const int ways = reference_ways(bits);
            int differing = 0;
            for (int b = 0; b < blocks; ++b) {
                std::vector<double> v(kGroup, 0.0);
                for (int i = 0; i < kGroup && b * kGroup + i < n; ++i) v[i] = x[b * kGroup + i];
                butterflies(v);
                double largest = 0;
                for (double& e : v) {
                    e /= std::sqrt(128.0);
                    largest = std::max(largest, std::fabs(e));
                }
                EXPECT_NEAR(act.scales[b], largest / 127, largest / 127 * 1e-5);
                int32_t sum = 0;
                for (int j = 0; j < kGroup; ++j) {
                    const int code = act.codes[b * kGroup + (j % ways) * (kGroup / ways) + j / ways];
                    const double want = std::round(v[j] / (largest / 127));
                    EXPECT_LE(std::fabs(code - want), 1.0);
                    differing += code != want;
                    sum += code;
                }
                EXPECT_EQ(act.sums[b], sum);
                const int peak = *std::max_element(act.codes.begin() + b * kGroup, act.codes.begin() + (b + 1) * kGroup,
                                                   [](int8_t a, int8_t c) { return std::abs(a) < std::abs(c); });
                EXPECT_EQ(std::abs(peak), 127);  // the largest rotated element lands on ±127
            }
            EXPECT_LE(differing, 2);  // only float-versus-double rounding at a half
        }
    }
    QuantisedActivations zero;
    const std::vector<float> zeros(128, 0.0f);
    quantize_vector_hadamard(zero, zeros.data(), 128, 4, kGroup);
    EXPECT_EQ(zero.scales[0], 1.0f);
    EXPECT_TRUE(std::all_of(zero.codes.begin(), zero.codes.end(), [](int8_t c) { return c == 0; }));
}

// Block b of a row of n values as the scalar steps quantise it (rotation in float, the normalising product, the
// largest magnitude, round_to_code from `low` to 127): its codes in natural order, scale and sum, and how many of its
// codes were rounded from exactly an integer and a half.
struct ScalarBlock {
    std::vector<int8_t> codes;
    float scale = 0.0f;
    int32_t sum = 0;
    int halves = 0;
};

ScalarBlock scalar_block(const float* row, int n, int b, float low) {
    std::vector<float> v(kGroup, 0.0f);
    for (int i = 0; i < kGroup && b * kGroup + i < n; ++i) v[i] = row[b * kGroup + i];
    butterflies(v);
    const float norm = 1.0f / std::sqrt(float(kGroup));
    float largest = 0.0f;
    for (float& e : v) {
        e *= norm;
        largest = std::max(largest, std::fabs(e));
    }
    ScalarBlock block;
    block.scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    for (const float e : v) {
        const float scaled = e * (1.0f / block.scale);
        block.halves += std::fabs(scaled - std::trunc(scaled)) == 0.5f;
        block.codes.push_back(round_to_code(scaled, low, 127.0f));
        block.sum += block.codes.back();
    }
    return block;
}

// The block at x[at] (as much of it as x holds) made one whose rotated values scale to 127, 2 and exactly ±62.5, 32
// of each: halves with an even integer part, which rounding away from zero (±63), to even and by truncation (±62)
// tell apart. Values with halves before the rotation meet none after it.
void put_exact_halves(std::vector<float>& x, size_t at) {
    std::fill(x.begin() + at, x.begin() + std::min(x.size(), at + kGroup), 0.0f);
    x[at] = x[at + 2] = 0.01f * 64.5f;
    x[at + 1] = 0.01f * 125.0f;
}

// One row quantises block by block as the scalar steps do, into the lane order of its products' kind (one, two and
// four lanes), bit for bit: whole blocks and a partial last one, with codes rounded from exact halves (block 2,
// whole and partial), a NaN, an infinity and a block of zeros.
TEST(QuantiseActivations, OneRowIsTheScalarStepsBitForBit) {
    for (const uint32_t bits : {1u, 4u, 2u}) {
        for (const int n : {128, 300, 1024}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, " << n << " values");
            std::vector<float> x = normal_values(size_t(n), 13);
            for (int i = 0; i < 16; ++i) x[i] = 0.5f * float(i - 8);
            if (n > 200) x[130] = std::nanf("");
            if (n > 256) put_exact_halves(x, 256);
            if (n == 1024) {
                x[700] = INFINITY;
                std::fill(x.begin() + 384, x.begin() + 512, 0.0f);
            }
            QuantisedActivations act;
            const int blocks = quantize_vector_hadamard(act, x.data(), n, bits, kGroup);
            ASSERT_EQ(blocks, (n + 127) / 128);
            const int ways = reference_ways(bits);
            for (int b = 0; b < blocks; ++b) {
                SCOPED_TRACE(b);
                const ScalarBlock want = scalar_block(x.data(), n, b, -128.0f);
                if (b == 2) {
                    ASSERT_EQ(want.halves, 64) << "the block meets exact halves";
                }
                EXPECT_EQ(act.scales[b], want.scale);
                EXPECT_EQ(act.sums[b], want.sum);
                for (int j = 0; j < kGroup; ++j) {
                    EXPECT_EQ(act.codes[b * kGroup + (j % ways) * (kGroup / ways) + j / ways], want.codes[j]) << j;
                }
            }
        }
    }
}

// Rows quantise block by block as the scalar steps do (rotation in float, the normalising product, the largest
// magnitude, round_to_code to ±127): the same codes, sums and scales bit for bit, for whole blocks and a partial
// last one, with codes rounded from exact halves (row 1's block 1) and a NaN.
TEST(QuantiseActivations, RowsAreTheScalarStepsBitForBit) {
    const int n = 300, rows = 3;
    std::vector<float> x = normal_values(size_t(n) * rows, 11);
    for (int i = 0; i < 16; ++i) x[n + i] = 0.5f * float(i - 8);  // row 1: exact halves before the rotation
    put_exact_halves(x, n + kGroup);
    x[2 * n + 130] = std::nanf("");
    auto pool = ThreadPool::create(2);
    ASSERT_TRUE(pool.has_value());
    QuantisedRows act;
    ASSERT_EQ(quantize_rows_hadamard(**pool, act, x.data(), n, rows, kGroup), 3);
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < 3; ++b) {
            SCOPED_TRACE(r * 3 + b);
            const ScalarBlock want = scalar_block(x.data() + r * n, n, b, -127.0f);
            if (r == 1 && b == 1) {
                ASSERT_EQ(want.halves, 64) << "the block meets exact halves";
            }
            const int64_t index = int64_t{r} * 3 + b;
            EXPECT_EQ(act.scales[index], want.scale);
            EXPECT_EQ(act.sums[index], want.sum);
            for (int j = 0; j < kGroup; ++j) EXPECT_EQ(act.codes[index * kGroup + j], want.codes[j]) << j;
        }
    }
    // The same rows quantised in parts by the jobs that write them: every field as the whole call gives it, and
    // each run of eight codes also as its even then its odd codes.
    QuantisedRows parts;
    ASSERT_EQ(quantize_rows_prepare(parts, n, rows, kGroup), 3);
    quantize_rows_part(parts, x.data(), n, 2, 3);
    quantize_rows_part(parts, x.data(), n, 0, 2);
    EXPECT_EQ(parts.codes, act.codes);
    EXPECT_EQ(parts.paired, act.paired);
    EXPECT_EQ(parts.scales, act.scales);
    EXPECT_EQ(parts.sums, act.sums);
    // And block by block, in no order and in runs of one and two, as jobs that each make a few blocks of a row do:
    // runs that pair the whole blocks as the whole row does, and runs that leave its first whole block alone (a
    // kernel may take two whole blocks a step).
    const std::vector<std::pair<int, int>> splits[] = {{{2, 3}, {0, 2}}, {{1, 3}, {0, 1}}, {{1, 2}, {2, 3}, {0, 1}}};
    for (const auto& runs : splits) {
        ::testing::Message order;
        for (const auto& [first, end] : runs) order << "blocks [" << first << ", " << end << ") ";
        SCOPED_TRACE(order);
        QuantisedRows blocks;
        ASSERT_EQ(quantize_rows_prepare(blocks, n, rows, kGroup), 3);
        for (int r = rows - 1; r >= 0; --r) {
            for (const auto& [first, end] : runs) quantize_row_blocks_part(blocks, x.data(), n, r, first, end);
        }
        EXPECT_EQ(blocks.codes, act.codes);
        EXPECT_EQ(blocks.paired, act.paired);
        EXPECT_EQ(blocks.scales, act.scales);
        EXPECT_EQ(blocks.sums, act.sums);
    }
    ASSERT_EQ(act.paired.size(), act.codes.size());
    for (size_t i = 0; i < act.codes.size(); ++i) {
        const size_t run = i / 8 * 8, k = i % 8;
        EXPECT_EQ(act.paired[i], act.codes[run + (k < 4 ? 2 * k : 2 * (k - 4) + 1)]) << i;
    }
}

// Rows normed inside the quantisation: every field as the norm's rows quantised, for whole blocks (the wide path) and
// a width with a partial block.
TEST(QuantiseActivations, NormedRowsAreTheNormThenTheRows) {
    for (const int n : {384, 300}) {
        SCOPED_TRACE(n);
        const int rows = 3;
        const std::vector<float> x = normal_values(size_t(n) * rows, 13), gains = normal_values(size_t(n), 17);
        std::vector<float> normed(x.size());
        for (int r = 0; r < rows; ++r)
            rms_norm_lanes_floats(&x[size_t(r) * n], gains.data(), &normed[size_t(r) * n], n);
        QuantisedRows want, got;
        quantize_rows_prepare(want, n, rows, kGroup);
        quantize_rows_prepare(got, n, rows, kGroup);
        quantize_rows_part(want, normed.data(), n, 0, rows);
        quantize_rows_normed_part(got, x.data(), gains.data(), n, 1, rows);
        quantize_rows_normed_part(got, x.data(), gains.data(), n, 0, 1);
        EXPECT_EQ(got.codes, want.codes);
        EXPECT_EQ(got.paired, want.paired);
        EXPECT_EQ(got.scales, want.scales);
        EXPECT_EQ(got.sums, want.sums);
    }
}

// Rows kept in the paired order alone: the same paired codes, scales and sums as rows keeping both orders, plain and
// normed, for whole blocks and a partial last one. On every kernel path, each matrix whose products say they read
// nothing else gives the same bits over them as over the rows keeping both, with their natural codes overwritten:
// only the sixteen-row kernels qualify, over 4-bit matrices of whole blocks of sixteen rows.
TEST(QuantiseActivations, PairedOnlyRowsServeTheSixteenRowProducts) {
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    const int rows = 11;
    struct Matrix {
        uint32_t rows, bits;
        bool sixteen_rows;
    };
    const Matrix matrices[] = {{64, 4, true}, {32, 0, true}, {20, 4, false}, {32, 3, false}};
    for (const int n : {384, 300}) {
        const std::vector<float> x = normal_values(size_t(n) * rows, 19), gains = normal_values(size_t(n), 23);
        for (const bool normed : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "width " << n << (normed ? " normed" : ""));
            QuantisedRows both, paired;
            quantize_rows_prepare(both, n, rows, kGroup);
            quantize_rows_prepare(paired, n, rows, kGroup, RowCodeOrders::paired_only);
            for (QuantisedRows* act : {&both, &paired}) {
                for (const auto& [first, end] : {std::pair{4, rows}, std::pair{0, 4}}) {
                    if (normed) {
                        quantize_rows_normed_part(*act, x.data(), gains.data(), n, first, end);
                    } else {
                        quantize_rows_part(*act, x.data(), n, first, end);
                    }
                }
            }
            EXPECT_EQ(paired.paired, both.paired);
            EXPECT_EQ(paired.scales, both.scales);
            EXPECT_EQ(paired.sums, both.sums);
            std::fill(paired.codes.begin(), paired.codes.end(), int8_t{99});
            for (const Matrix& mx : matrices) {
                SCOPED_TRACE(::testing::Message() << mx.rows << " rows of " << mx.bits << " bits");
                const Fixture f = random_matrix(mx.rows, uint32_t(n), mx.bits, mx.rows + mx.bits);
                for (const KernelPath path : supported_kernel_paths()) {
                    SCOPED_TRACE(::testing::Message() << "kernel path " << static_cast<int>(path));
                    if (path == KernelPath::portable) {
                        force_portable_kernels_for_testing(true);
                    } else if (!force_kernel_path_for_testing(path)) {
                        ADD_FAILURE() << "a supported path refused";
                    }
                    const bool only = products_read_paired_codes_only(f.matrix);
                    EXPECT_EQ(only, mx.sixteen_rows && (path == KernelPath::avx2 || path == KernelPath::avx512_vnni));
                    if (only) {
                        std::vector<float> want(size_t(rows) * mx.rows, -1.0f), got(want.size(), -2.0f);
                        qmatmul(*pool, tables, f.matrix, both, want.data());
                        qmatmul(*pool, tables, f.matrix, paired, got.data());
                        EXPECT_EQ(got, want);
                    }
                }
                force_portable_kernels_for_testing(false);
            }
        }
    }
}

TEST(GroupProducts, OneRowEveryKindAndThreshold) {
    auto pool = pool_of(4);
    const std::array<float, 28> levels = testing::default_levels();
    const WeightCodeTables tables = build_code_tables(level_words(levels), kGroup);
    for (const uint32_t bits : {0u, 1u, 2u, 3u, 4u, 5u}) {
        for (const uint32_t rows : {3u, 6u, 60u, 63u, 64u, 67u}) {
            for (const uint32_t cols : {128u, 200u, 300u, 512u, 1024u, 1100u, 2176u}) {
                SCOPED_TRACE(::testing::Message() << "bits " << bits << " rows " << rows << " cols " << cols);
                const Fixture f = random_matrix(rows, cols, bits, rows * 31 + cols + bits);
                const std::vector<float> x = normal_values(cols, cols + bits);
                QuantisedActivations act;
                quantize_vector_hadamard(act, x.data(), int(cols), bits, kGroup);
                const std::vector<float> out = on_both_paths([&] {
                    std::vector<float> y(rows, -1.0f);
                    qmatvec(*pool, tables, f.matrix, act, y.data());
                    return y;
                });
                std::vector<int> natural(act.codes.size());
                const int ways = reference_ways(bits);
                for (size_t e = 0; e < natural.size(); ++e) {
                    const size_t b = e / kGroup, j = e % kGroup;
                    natural[e] = act.codes[b * kGroup + (j % ways) * (kGroup / ways) + j / ways];
                }
                for (uint32_t r = 0; r < rows; ++r) {
                    const double want = reference_row(f, int(r), natural, act.scales);
                    EXPECT_NEAR(out[r], want, 1e-5 * (1.0 + std::fabs(want))) << "row " << r;
                }
                if (rows == 6) {
                    for (uint32_t r = 0; r < rows; ++r) EXPECT_EQ(qdot_row(tables, f.matrix, int(r), act), out[r]);
                }
            }
        }
    }
}

TEST(GroupProducts, FourBitRowsOfEveryLevelTableShape) {
    // The 4-bit one-row products take a shorter form where every level's negative is the level of the code with
    // some bits flipped; each table shape must give the portable path's bits: levels evenly spaced about zero
    // (code c against 15 − c), a sign bit over magnitudes (c against c + 8), pairs of neighbours (c against c ^ 1),
    // a table that pairs under both c + 8 and 15 − c, one with two codes of level zero paired, one level a step off
    // such a pairing, sixteen equal levels (no pairing), every level zero (every pairing) and levels with no pairing
    // at all. Rows of random codes and rows of the extreme codes, against random activations and against
    // activations all at ±127; a whole product (past 64 rows over the pool, every participant reading what the
    // caller made of the activations) and single rows.
    struct Shape {
        const char* name;
        std::array<float, 16> levels;
    };
    const float u = 0.01f;
    auto evenly = [&] {
        std::array<float, 16> l{};
        for (int c = 0; c < 16; ++c) l[c] = float(2 * c - 15) * u;
        return l;
    };
    std::array<float, 16> off_by_a_step = evenly();
    off_by_a_step[3] += 0.2f * u;
    std::array<float, 16> zero_pair = evenly();
    zero_pair[7] = zero_pair[8] = 0.0f;
    std::array<float, 16> sign_and_magnitude{}, neighbours{}, both_ways{}, uneven{};
    for (int c = 0; c < 8; ++c) {
        sign_and_magnitude[c] = float(c * c + 1) * u;
        sign_and_magnitude[c + 8] = -sign_and_magnitude[c];
        neighbours[2 * c] = float(3 * c + 2) * u;
        neighbours[2 * c + 1] = -neighbours[2 * c];
        both_ways[c] = float(std::min(c, 7 - c) * 5 + 3) * u;
        both_ways[c + 8] = -both_ways[c];
    }
    std::array<float, 16> equal{}, zero{};
    equal.fill(4.0f * u);
    const float skewed[16] = {-1.0f, -0.7f, -0.53f, -0.39f, -0.28f, -0.18f, -0.09f, 0.0f,
                              0.08f, 0.16f, 0.25f,  0.34f,  0.44f,  0.56f,  0.72f,  0.9f};
    std::copy(std::begin(skewed), std::end(skewed), uneven.begin());
    const Shape shapes[] = {{"evenly spaced", evenly()}, {"sign and magnitude", sign_and_magnitude},
                            {"neighbours", neighbours},  {"both ways", both_ways},
                            {"a zero pair", zero_pair},  {"a step off", off_by_a_step},
                            {"sixteen equal", equal},    {"every level zero", zero},
                            {"uneven", uneven}};
    auto pool = pool_of(2);
    for (const Shape& shape : shapes) {
        std::array<float, 28> levels = testing::default_levels();
        std::copy(shape.levels.begin(), shape.levels.end(), levels.begin() + 12);
        const WeightCodeTables tables = build_code_tables(level_words(levels), kGroup);
        for (const uint32_t rows : {5u, 16u, 37u, 80u}) {
            for (const uint32_t cols : {128u, 1024u, 1100u, 2176u}) {
                for (const bool extreme : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << shape.name << " rows " << rows << " cols " << cols << (extreme ? " extreme" : ""));
                    Fixture f = random_matrix(rows, cols, 4, rows * 7 + cols);
                    std::vector<float> x = normal_values(cols, cols + rows);
                    if (extreme) {
                        // Every code 0x00, 0xFF or 0xF0 in turn by row, and each block's activations ±127 (a block
                        // whose only input is its first element rotates to a constant).
                        const uint64_t row_bytes = f.matrix.row_bytes;
                        const uint8_t patterns[] = {0x00, 0xFF, 0xF0};
                        for (uint32_t r = 0; r < rows; ++r) {
                            std::fill_n(f.image.begin() + r * row_bytes, row_bytes, patterns[r % 3]);
                        }
                        std::fill(x.begin(), x.end(), 0.0f);
                        for (uint32_t at = 0; at < cols; at += kGroup) x[at] = at % 256 == 0 ? 3.0f : -3.0f;
                    }
                    QuantisedActivations act;
                    quantize_vector_hadamard(act, x.data(), int(cols), 4, kGroup);
                    const std::vector<float> out = on_both_paths([&] {
                        std::vector<float> y(rows, -1.0f);
                        qmatvec(*pool, tables, f.matrix, act, y.data());
                        return y;
                    });
                    // One row at a time the kernels make for each call what a whole product makes once.
                    for (const uint32_t r : {0u, rows - 1}) EXPECT_EQ(qdot_row(tables, f.matrix, int(r), act), out[r]);
                }
            }
        }
    }
}

TEST(GroupProducts, OneBitRowsAtTheLimitsOfTheirSums) {
    // Every activation code at +127 or -127 (a block whose only input is its first element rotates to a constant)
    // against rows with every bit set, none, or some: the sums of the set codes reach ±127 × 128.
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    const uint8_t patterns[] = {0xFF, 0x00, 0xAA, 0x0F, 0xFE};
    for (const uint32_t cols : {1024u, 300u}) {
        for (const float sign : {1.0f, -1.0f}) {
            SCOPED_TRACE(::testing::Message() << "cols " << cols << " sign " << sign);
            const uint32_t rows = 21;  // a block of sixteen and a shorter one
            Fixture f = random_matrix(rows, cols, 1, cols);
            const uint64_t groups = (cols + kGroup - 1) / kGroup;
            for (uint32_t r = 0; r < rows; ++r) {
                std::fill_n(f.image.begin() + r * groups * 16, groups * 16, patterns[r % std::size(patterns)]);
            }
            std::vector<float> x(cols, 0.0f);
            for (uint32_t at = 0; at < cols; at += kGroup) x[at] = 3.0f * sign;
            QuantisedActivations act;
            quantize_vector_hadamard(act, x.data(), int(cols), 1, kGroup);
            ASSERT_TRUE(std::all_of(act.codes.begin(), act.codes.end(), [&](int8_t c) { return c == 127 * sign; }));
            const std::vector<float> out = on_both_paths([&] {
                std::vector<float> y(rows, -1.0f);
                qmatvec(*pool, tables, f.matrix, act, y.data());
                return y;
            });
            const std::vector<int> natural(act.codes.begin(), act.codes.end());
            for (uint32_t r = 0; r < rows; ++r) {
                const double want = reference_row(f, int(r), natural, act.scales);
                EXPECT_NEAR(out[r], want, 1e-5 * (1.0 + std::fabs(want))) << "row " << r;
            }
        }
    }
}

TEST(GroupProducts, TwoBitRowOfFourGroupsMatchesTheGeneralKernel) {
    // A 2-bit row of exactly 512 columns against the same row cut into a longer one's first four groups.
    auto pool = pool_of(1);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    const Fixture f = random_matrix(4, 512, 2, 5);
    const std::vector<float> x = normal_values(512, 9);
    QuantisedActivations act;
    quantize_vector_hadamard(act, x.data(), 512, 2, kGroup);
    std::vector<float> block(4);
    qmatvec_rows4(tables, f.matrix, 0, act, block.data());
    for (int r = 0; r < 4; ++r) EXPECT_EQ(qdot_row(tables, f.matrix, r, act), block[r]);
}

TEST(GroupProducts, FusedEqualsSeparateProducts) {
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> matrices;  // rows, bits
        uint32_t activation_bits;
    };
    const Case cases[] = {
        {"four 4-bit, rows not divisible by four", {{64, 4}, {18, 4}, {3, 0}, {33, 4}}, 4},
        {"a 3-bit matrix sends all down the row path", {{16, 4}, {9, 3}}, 4},
        {"two ternary", {{70, 5}, {7, 5}}, 5},
        {"two 1-bit share one set of activation lookup sums", {{35, 1}, {16, 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Fixture> fixtures;
        for (const auto& [rows, bits] : c.matrices) fixtures.push_back(random_matrix(rows, 256, bits, rows + bits));
        const std::vector<float> x = normal_values(256, 3);
        QuantisedActivations act;
        quantize_vector_hadamard(act, x.data(), 256, c.activation_bits, kGroup);
        on_both_paths([&] {
            std::vector<QuantisedMatrix> matrices;
            std::vector<std::vector<float>> fused, separate;
            std::vector<float*> outputs;
            for (const Fixture& f : fixtures) {
                matrices.push_back(f.matrix);
                fused.emplace_back(f.matrix.rows, -1.0f);
                separate.emplace_back(f.matrix.rows, -2.0f);
                qmatvec(*pool, tables, f.matrix, act, separate.back().data());
            }
            for (auto& o : fused) outputs.push_back(o.data());
            qmatvec_fused(*pool, tables, matrices.data(), outputs.data(), int(matrices.size()), act);
            std::vector<float> all;
            for (size_t j = 0; j < fused.size(); ++j) {
                EXPECT_EQ(fused[j], separate[j]);
                all.insert(all.end(), fused[j].begin(), fused[j].end());
            }
            return all;
        });
    }
}

TEST(GroupProducts, SharedRowsEqualSeparateProducts) {
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> matrices;  // rows, bits
        int tokens;
    };
    const Case cases[] = {
        {"three 4-bit in blocks of sixteen", {{64, 4}, {32, 0}, {16, 4}}, 5},
        {"more tokens than one pass", {{32, 4}, {48, 4}}, 11},
        {"rows past the last block send each alone", {{48, 4}, {20, 4}}, 3},
        {"a 3-bit matrix sends each alone", {{32, 4}, {32, 3}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Fixture> fixtures;
        for (const auto& [rows, bits] : c.matrices) fixtures.push_back(random_matrix(rows, 384, bits, rows + bits));
        const std::vector<float> x = normal_values(size_t(c.tokens) * 384, 5);
        QuantisedRows act;
        quantize_rows_hadamard(*pool, act, x.data(), 384, c.tokens, kGroup);
        on_both_paths([&] {
            std::vector<QuantisedMatrix> matrices;
            std::vector<std::vector<float>> shared, separate;
            std::vector<float*> outputs;
            for (const Fixture& f : fixtures) {
                matrices.push_back(f.matrix);
                shared.emplace_back(size_t(c.tokens) * f.matrix.rows, -1.0f);
                separate.emplace_back(size_t(c.tokens) * f.matrix.rows, -2.0f);
                qmatmul(*pool, tables, f.matrix, act, separate.back().data());
            }
            for (auto& o : shared) outputs.push_back(o.data());
            qmatmul_shared(*pool, tables, matrices.data(), outputs.data(), int(matrices.size()), act);
            std::vector<float> all;
            for (size_t j = 0; j < shared.size(); ++j) {
                EXPECT_EQ(shared[j], separate[j]);
                all.insert(all.end(), shared[j].begin(), shared[j].end());
            }
            return all;
        });
    }
}

// Each unit's step runs once, and only when every token's values of the unit's rows are final: what it reads then
// is what the whole product leaves.
TEST(GroupProducts, SharedUnitsFinishOnCompleteRows) {
    struct Case {
        const char* name;
        std::vector<uint32_t> rows;
        int unit_rows;
        int tokens;
        int participants;
    };
    const Case cases[] = {
        {"heads of 64 over four participants", {128, 64, 64, 128}, 64, 11, 4},
        {"units of one block", {32, 48}, 16, 9, 2},
        {"one participant", {64, 32}, 32, 3, 1},
        {"units not a whole block: the steps after the products", {40, 20}, 20, 5, 4},
    };
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = pool_of(c.participants);
        std::vector<Fixture> fixtures;
        for (const uint32_t rows : c.rows) fixtures.push_back(random_matrix(rows, 256, 4, rows + 3));
        const std::vector<float> x = normal_values(size_t(c.tokens) * 256, 6);
        QuantisedRows act;
        quantize_rows_hadamard(*pool, act, x.data(), 256, c.tokens, kGroup);
        on_both_paths([&] {
            struct Seen {
                std::vector<std::vector<float>> outputs, copies;
                std::vector<std::vector<std::atomic<int>>> calls;
                int tokens = 0;
            } seen;
            seen.tokens = c.tokens;
            std::vector<QuantisedMatrix> matrices;
            std::vector<std::vector<float>> whole;
            for (const Fixture& f : fixtures) {
                matrices.push_back(f.matrix);
                seen.outputs.emplace_back(size_t(c.tokens) * f.matrix.rows, -1.0f);
                seen.copies.emplace_back(size_t(c.tokens) * f.matrix.rows, -2.0f);
                seen.calls.emplace_back(f.matrix.rows / c.unit_rows);
                whole.emplace_back(size_t(c.tokens) * f.matrix.rows, -3.0f);
            }
            std::vector<float*> outputs, whole_outputs;
            for (auto& o : seen.outputs) outputs.push_back(o.data());
            for (auto& o : whole) whole_outputs.push_back(o.data());
            qmatmul_shared(*pool, tables, matrices.data(), whole_outputs.data(), int(matrices.size()), act);
            auto finish = [](void* context, int matrix, int first_row, int end_row) {
                Seen& s = *static_cast<Seen*>(context);
                const int rows = static_cast<int>(s.outputs[matrix].size()) / s.tokens;
                s.calls[matrix][first_row / (end_row - first_row)].fetch_add(1);
                for (int t = 0; t < s.tokens; ++t) {
                    for (int r = first_row; r < end_row; ++r) {
                        s.copies[matrix][size_t(t) * rows + r] = s.outputs[matrix][size_t(t) * rows + r];
                    }
                }
            };
            qmatmul_shared_units(*pool, tables, matrices.data(), outputs.data(), int(matrices.size()), act, c.unit_rows,
                                 finish, &seen);
            std::vector<float> all;
            for (size_t j = 0; j < matrices.size(); ++j) {
                SCOPED_TRACE(j);
                EXPECT_EQ(seen.outputs[j], whole[j]);
                EXPECT_EQ(seen.copies[j], whole[j]);
                for (const std::atomic<int>& n : seen.calls[j]) EXPECT_EQ(n.load(), 1);
                all.insert(all.end(), seen.outputs[j].begin(), seen.outputs[j].end());
            }
            return all;
        });
    }
}

// A product that starts while a row job still writes its rows reads each row only once the job has marked it, and
// gives qmatmul's bits on the rows written first: the rows come in the order of a chunk's attention (early and late
// tokens in turn), and one slice may hold its rows back while the others keep blocks aside (more blocks than they
// keep); alone (one participant, inside a job) the job runs first.
TEST(GroupProducts, ProductBesideRowsReadsOnlyMarkedRows) {
    struct Case {
        const char* name;
        int participants;
        int rows;    // of the matrix
        int tokens;  // activation rows
        int items;   // of the row job, each writing tokens / items rows
        int slow;    // the item whose slice sleeps before it writes, or −1
        bool nested;
    };
    const Case cases[] = {
        {"a chunk's tokens on four participants", 4, 512, 32, 32, -1, false},
        {"one slice late by milliseconds", 4, 512, 32, 32, 9, false},
        {"a last group of one row", 4, 256, 17, 17, 0, false},
        {"fewer items than participants", 4, 256, 24, 2, 1, false},
        {"one participant: the job, then the product", 1, 128, 32, 32, 3, false},
        {"from inside a job: the job, then the product", 4, 256, 32, 32, 20, true},
        {"rows written before the call", 4, 256, 12, 0, -1, false},
        {"eight tokens: the job, then the product", 3, 64, 8, 8, 2, false},
    };
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pool = pool_of(c.participants);
        const Fixture f = random_matrix(uint32_t(c.rows), 384, 4, uint32_t(c.rows + c.tokens));
        const std::vector<float> x = normal_values(size_t(c.tokens) * 384, 13);
        QuantisedRows written_first;
        quantize_rows_hadamard(*pool, written_first, x.data(), 384, c.tokens, kGroup);
        struct RowsJob {
            QuantisedRows act;
            RowsWritten written;
            const float* x = nullptr;
            int tokens = 0, items = 0, slow = -1;
            std::vector<std::atomic<int>> runs;
        } job;
        job.x = x.data();
        job.tokens = c.tokens;
        job.items = c.items;
        job.slow = c.slow;
        job.runs = std::vector<std::atomic<int>>(size_t(std::max(c.items, 1)));
        auto rows_job = [](void* context, int64_t first, int64_t end) {
            RowsJob& j = *static_cast<RowsJob*>(context);
            if (j.slow >= first && j.slow < end) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            for (int64_t item = first; item < end; ++item) {
                j.runs[size_t(item)].fetch_add(1);
                for (int64_t k = j.tokens * item / j.items; k < j.tokens * (item + 1) / j.items; ++k) {
                    const int64_t row = k % 2 == 0 ? k / 2 : j.tokens - 1 - k / 2;
                    quantize_rows_part(j.act, j.x, 384, row, row + 1);
                    j.written.mark(static_cast<int>(row));
                }
            }
        };
        on_both_paths([&] {
            std::vector<float> after(size_t(c.tokens) * c.rows, -1.0f), beside(after.size(), -2.0f);
            qmatmul(*pool, tables, f.matrix, written_first, after.data());
            quantize_rows_prepare(job.act, 384, c.tokens, kGroup);
            if (c.items == 0) {
                job.act = written_first;
            } else {
                // A row read before it is written spoils every output of its token.
                std::fill(job.act.scales.begin(), job.act.scales.end(), std::nanf(""));
            }
            job.written.expect(c.tokens);
            for (std::atomic<int>& n : job.runs) n.store(0);
            auto call = [&] {
                qmatmul_beside_rows(*pool, tables, f.matrix, job.act, beside.data(), c.items,
                                    c.items > 0 ? +rows_job : nullptr, &job, &job.written);
            };
            if (c.nested) {
                auto outer = [&](int64_t first, int64_t) {
                    if (first == 0) call();
                };
                pool->run(2, outer);
            } else {
                call();
            }
            EXPECT_EQ(beside, after);
            if (c.items > 0) {
                EXPECT_EQ(job.written.whole_groups(), (1u << (c.tokens + 3) / 4) - 1);
                for (const std::atomic<int>& n : job.runs) EXPECT_EQ(n.load(), 1);
            }
            return beside;
        });
    }
}

TEST(GroupProducts, NestedDispatchRunsInline) {
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    const Fixture f = random_matrix(80, 128, 4, 11);
    const std::vector<float> x = normal_values(128, 12);
    QuantisedActivations act;
    quantize_vector_hadamard(act, x.data(), 128, 4, kGroup);
    std::vector<float> direct(80);
    qmatvec(*pool, tables, f.matrix, act, direct.data());
    std::vector<std::vector<float>> nested(4, std::vector<float>(80));
    auto job = [&](int64_t first, int64_t end) {
        for (int64_t i = first; i < end; ++i) qmatvec(*pool, tables, f.matrix, act, nested[i].data());
    };
    pool->run(4, job);
    for (const auto& n : nested) EXPECT_EQ(n, direct);
}

TEST(GroupProducts, SeveralRowsEveryKind) {
    auto pool = pool_of(4);
    const WeightCodeTables tables = build_code_tables(level_words(testing::default_levels()), kGroup);
    for (const uint32_t bits : {0u, 1u, 2u, 3u, 4u, 5u}) {
        // Token counts below, at and past one pass of the sixteen-row kernels; row counts with and without whole
        // blocks of sixteen and of four, and a last row alone.
        for (const int tokens : {1, 5, 11}) {
            for (const auto& [rows, cols] :
                 {std::pair{6u, 200u}, std::pair{67u, 200u}, std::pair{9u, 512u}, std::pair{37u, 384u}}) {
                SCOPED_TRACE(::testing::Message()
                             << "bits " << bits << " tokens " << tokens << " rows " << rows << " cols " << cols);
                const Fixture f = random_matrix(rows, cols, bits, rows + bits);
                const std::vector<float> x = normal_values(size_t(tokens) * cols, 21);
                QuantisedRows act;
                quantize_rows_hadamard(*pool, act, x.data(), int(cols), tokens, kGroup);
                const std::vector<float> out = on_both_paths([&] {
                    std::vector<float> y(size_t(tokens) * rows, -1.0f);
                    qmatmul(*pool, tables, f.matrix, act, y.data());
                    return y;
                });
                for (int t = 0; t < tokens; ++t) {
                    const int blocks = act.nblocks;
                    const std::vector<int> natural(act.codes.begin() + t * blocks * kGroup,
                                                   act.codes.begin() + (t + 1) * blocks * kGroup);
                    const std::vector<float> scales(act.scales.begin() + t * blocks,
                                                    act.scales.begin() + (t + 1) * blocks);
                    for (uint32_t r = 0; r < rows; ++r) {
                        const double want = reference_row(f, int(r), natural, scales);
                        EXPECT_NEAR(out[t * rows + r], want, 1e-5 * (1.0 + std::fabs(want)));
                    }
                }
            }
        }
    }
}

// A copy of a fixture with its whole blocks of sixteen rows laid out as bit planes, as a binder lays them out.
Fixture laid_out_copy(const Fixture& f) {
    Fixture copy = f;
    copy.entry.data = copy.image.data();
    lay_out_bit_planes16(copy.entry, copy.image.data());
    copy.matrix = quantised_matrix_view(copy.entry, kGroup);
    return copy;
}

// Every product of a matrix laid out as bit planes gives the bits of the same matrix as stored, on every path (the
// families that read the planes, and those that read stored rows copied back from them): one row, four, sixteen,
// several matrices, several tokens and the dequantised rows; with the rows after the last whole block as stored.
TEST(GroupProducts, BitPlaneLayoutGivesTheStoredRowsBits) {
    auto pool = pool_of(4);
    // The image's own levels (symmetric 2-bit levels: two bit planes) and a 2-bit table whose levels are no sum of
    // two bits' (the high bits' AND as a third plane).
    std::array<float, 28> uneven = testing::default_levels();
    uneven[0] = -0.11f, uneven[1] = -0.013f, uneven[2] = 0.05f, uneven[3] = 0.09f;
    struct Case {
        const char* name;
        uint32_t bits;
        std::array<float, 28> levels;
        bool extremes;  // codes all set, none, or alternating, against activation codes all ±127
    };
    const Case cases[] = {
        {"1-bit", 1, testing::default_levels(), false},
        {"2-bit", 2, testing::default_levels(), false},
        {"2-bit, uneven levels", 2, uneven, false},
        {"ternary", 5, testing::default_levels(), false},
        {"1-bit at the limits of its sums", 1, testing::default_levels(), true},
        {"2-bit at the limits of its sums", 2, uneven, true},
        {"ternary at the limits of its sums", 5, testing::default_levels(), true},
    };
    for (const Case& c : cases) {
        const WeightCodeTables tables = build_code_tables(level_words(c.levels), kGroup);
        // Odd and even group counts, one whole block and several, with and without rows after them.
        for (const auto& [rows, cols] : {std::pair{16u, 128u}, std::pair{21u, 1100u}, std::pair{67u, 1024u},
                                         std::pair{32u, 2176u}, std::pair{40u, 300u}}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", rows " << rows << " cols " << cols);
            Fixture stored = random_matrix(rows, cols, c.bits, rows + cols + c.bits);
            std::vector<float> x = normal_values(size_t(5) * cols, cols);
            if (c.extremes) {
                const uint8_t patterns[] = {0xFF, 0x00, 0xAA, 0x55, 0xF0};
                const uint64_t row_bytes = stored.matrix.row_bytes;
                for (uint32_t r = 0; r < rows; ++r) {
                    std::fill_n(stored.image.begin() + r * row_bytes, row_bytes, patterns[r % std::size(patterns)]);
                }
                // A block whose only input is its first element rotates to a constant: every code ±127.
                std::fill(x.begin(), x.end(), 0.0f);
                for (uint32_t at = 0; at < x.size(); at += kGroup) x[at] = (at / kGroup) % 2 == 0 ? 3.0f : -3.0f;
            }
            const Fixture laid = laid_out_copy(stored);
            ASSERT_EQ(laid.matrix.layout, WeightLayout::bit_planes16);
            std::vector<uint8_t> back(stored.matrix.row_bytes * rows);
            copy_stored_rows(laid.matrix, 0, int(rows), back.data());
            ASSERT_TRUE(std::equal(back.begin(), back.end(), stored.image.begin())) << "the stored rows read back";
            EXPECT_FALSE(std::equal(back.begin(), back.end(), laid.image.begin()) && !c.extremes)
                << "the codes laid out differently";
            QuantisedActivations one;
            quantize_vector_hadamard(one, x.data(), int(cols), c.bits, kGroup);
            QuantisedRows five;
            quantize_rows_hadamard(*pool, five, x.data(), int(cols), 5, kGroup);
            auto products = [&](const Fixture& f) {
                return on_both_paths([&] {
                    std::vector<float> all(rows, -1.0f);
                    qmatvec(*pool, tables, f.matrix, one, all.data());
                    all.push_back(qdot_row(tables, f.matrix, 17 % int(rows), one));
                    all.resize(all.size() + 4);
                    qmatvec_rows4(tables, f.matrix, 12, one, all.data() + all.size() - 4);
                    // Two matrices in one dispatch, one laid out and one as stored where f is laid out.
                    std::vector<float> first(rows), second(rows);
                    const QuantisedMatrix pair[2] = {f.matrix, stored.matrix};
                    float* outputs[2] = {first.data(), second.data()};
                    qmatvec_fused(*pool, tables, pair, outputs, 2, one);
                    all.insert(all.end(), first.begin(), first.end());
                    all.insert(all.end(), second.begin(), second.end());
                    std::vector<float> tokens(size_t(5) * rows);
                    qmatmul(*pool, tables, f.matrix, five, tokens.data());
                    all.insert(all.end(), tokens.begin(), tokens.end());
                    for (const int r : {0, 15, int(rows) - 1}) {
                        std::vector<float> row(cols);
                        weight_dequantize_row(tables, f.matrix, r, row.data());
                        all.insert(all.end(), row.begin(), row.end());
                    }
                    return all;
                });
            };
            EXPECT_EQ(products(laid), products(stored));
        }
    }
}

TEST(Int8Products, DotsAndRowScales) {
    std::mt19937 random(4);
    std::uniform_int_distribution<int> byte(-128, 127);
    std::vector<int8_t> a(300), b(300);
    for (auto& v : a) v = int8_t(byte(random));
    for (auto& v : b) v = int8_t(byte(random));
    a[0] = b[0] = -128;
    // A kernel may take a faster form where the second factor holds no −128 (a quantised activation never does), so
    // the factors come with and without it, at the largest magnitudes, and with it only late in the bytes.
    struct Case {
        const char* name;
        std::function<int8_t(int)> a, b;
    };
    auto clamped = [&](int i) { return int8_t(std::max(-127, int(b[i]))); };
    const Case cases[] = {
        {"any bytes, −128 first in both", [&](int i) { return a[i]; }, [&](int i) { return b[i]; }},
        {"no −128 in the second", [&](int i) { return a[i]; }, clamped},
        {"−128 in the second only at 250", [&](int i) { return a[i]; },
         [&](int i) { return i == 250 ? int8_t(-128) : clamped(i); }},
        {"−128 against ±127", [](int) { return int8_t(-128); }, [](int i) { return int8_t(i % 2 == 0 ? 127 : -127); }},
        {"127 against −127", [](int) { return int8_t(127); }, [](int) { return int8_t(-127); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int8_t> x(300), y(300);
        for (int i = 0; i < 300; ++i) x[i] = c.a(i), y[i] = c.b(i);
        for (const int n : {-1, 0, 1, 15, 16, 20, 33, 64, 100, 127, 128, 129, 255, 256, 300}) {
            SCOPED_TRACE(n);
            int32_t want = 0;
            for (int i = 0; i < n; ++i) want += x[i] * y[i];
            on_both_paths([&] {
                EXPECT_EQ(dot_i8(x.data(), y.data(), n), want);
                return std::vector<float>{};
            });
        }
    }
    // Six rows of 20: four through the block path, two singly, the same with and without the instruction.
    const float row_scales[6] = {0.5f, 1.0f, 2.0f, 0.25f, 3.0f, 1.5f};
    const std::vector<float> out = on_both_paths([&] {
        std::vector<float> y(6);
        qmatvec_dispatch(a.data(), b.data(), row_scales, 20, 6, y.data(), 0.125f);
        return y;
    });
    for (int j = 0; j < 6; ++j) {
        int32_t sum = 0;
        for (int i = 0; i < 20; ++i) sum += b[j * 20 + i] * a[i];
        EXPECT_EQ(out[j], 0.125f * row_scales[j] * float(sum));
    }
    std::vector<float> zero(6, -1.0f);
    qmatvec_dispatch(a.data(), b.data(), row_scales, 20, 6, zero.data(), 0.0f);
    for (const float v : zero) EXPECT_EQ(v, 0.0f);
    const int8_t* acts[4] = {a.data(), a.data() + 32, a.data() + 64, a.data() + 96};
    const int8_t* weights[4] = {b.data(), b.data() + 16, b.data() + 48, b.data() + 80};
    int32_t sums[16], tail[4];
    dot_i8_4rows(acts, weights, 32, sums);
    dot_i8_4rows_tail(acts[2], weights, 32, tail);
    for (int w = 0; w < 4; ++w) {
        EXPECT_EQ(sums[4 * 1 + w], dot_i8(acts[1], weights[w], 32));
        EXPECT_EQ(tail[w], sums[8 + w]);
    }
}

TEST(Int8Products, ScoreBlockAndDigitProducts) {
    std::mt19937 random(8);
    std::uniform_int_distribution<int> byte(-127, 127), digit(0, 127);
    // Key widths with and without a part past the last whole register, and of several 64-byte steps; query rows in
    // fours and past them.
    for (const auto& [dk, query_rows] :
         {std::pair{32, 2}, std::pair{64, 5}, std::pair{48, 4}, std::pair{16, 3}, std::pair{128, 5}}) {
        SCOPED_TRACE(::testing::Message() << "dk " << dk << " rows " << query_rows);
        const int slots_total = 40;
        std::vector<int8_t> q(size_t(query_rows) * dk), keys(size_t(slots_total) * 2 * dk);
        for (auto& v : q) v = int8_t(byte(random));
        for (auto& v : keys) v = int8_t(byte(random));
        std::vector<float> key_scales(slots_total * 2);
        for (size_t i = 0; i < key_scales.size(); ++i) key_scales[i] = 0.01f * float(i + 1);
        const float factors[5] = {0.5f, 2.0f, -1.5f, 0.25f, 3.0f};
        const int32_t slots[5] = {3, 4, 5, 30, 39};
        std::vector<float> scores(size_t(query_rows) * 256);
        const std::vector<float> got = on_both_paths([&] {
            // Key/value head 1: keys offset by one head, scales by one.
            qmatmul_block_i8(q.data(), factors, query_rows, dk, keys.data() + dk, 2 * dk, key_scales.data() + 1, 2,
                             slots, 5, scores.data());
            std::vector<float> kept;
            for (int r = 0; r < query_rows; ++r) kept.insert(kept.end(), &scores[r * 256], &scores[r * 256] + 5);
            return kept;
        });
        for (int r = 0; r < query_rows; ++r) {
            for (int j = 0; j < 5; ++j) {
                int32_t dot = 0;
                for (int i = 0; i < dk; ++i) dot += q[r * dk + i] * keys[slots[j] * 2 * dk + dk + i];
                EXPECT_FLOAT_EQ(got[r * 5 + j], key_scales[slots[j] * 2 + 1] * factors[r] * float(dot));
            }
        }
    }
    // Keys in blocks of sixteen give the scores of the same keys row by row: a part block, whole blocks and more;
    // an odd number of query dwords; query rows below, at and past one pass of eight; keys of two 64-byte steps,
    // four at a time in rows and one past them. Queries of any bytes, of none at −128 (a kernel may take another
    // form for those) and with one −128 only in their last byte.
    for (const auto& [dk, query_rows, count, lowest] :
         {std::tuple{64, 4, 37, 0}, std::tuple{20, 5, 16, 0}, std::tuple{64, 1, 5, 0}, std::tuple{64, 11, 40, 0},
          std::tuple{128, 8, 37, 0}, std::tuple{64, 1, 37, 1}, std::tuple{20, 5, 16, 1}, std::tuple{64, 1, 37, 2},
          std::tuple{20, 5, 16, 2}}) {
        SCOPED_TRACE(::testing::Message() << "dk " << dk << " rows " << query_rows << " slots " << count
                                          << (lowest == 1   ? " no -128"
                                              : lowest == 2 ? " -128 last"
                                                            : ""));
        const int padded = (count + 15) / 16 * 16;
        std::vector<int8_t> q(size_t(query_rows) * dk), keys(size_t(count) * dk);
        for (auto& v : q) v = int8_t(lowest == 0 ? byte(random) : std::max(-127, byte(random)));
        if (lowest == 2) q.back() = -128;
        for (auto& v : keys) v = int8_t(byte(random));
        std::vector<uint8_t> blocks(size_t(padded) * dk, 0x80);
        for (int j = 0; j < count; ++j) {
            for (int i = 0; i < dk; ++i)
                blocks[j / 16 * 16 * dk + i / 4 * 64 + j % 16 * 4 + i % 4] = uint8_t(keys[j * dk + i]) ^ 0x80;
        }
        std::vector<float> key_scales(count);
        for (int j = 0; j < count; ++j) key_scales[j] = 0.03f * float(j + 1);
        std::vector<float> factors(query_rows);
        for (int r = 0; r < query_rows; ++r) factors[r] = 0.5f - 0.25f * float(r);
        std::vector<int32_t> slots(count);
        std::iota(slots.begin(), slots.end(), 0);
        auto kept = [&](const std::vector<float>& scores) {
            std::vector<float> rows;
            for (int r = 0; r < query_rows; ++r) rows.insert(rows.end(), &scores[r * 256], &scores[r * 256] + count);
            return rows;
        };
        const std::vector<float> by_rows = on_both_paths([&] {
            std::vector<float> scores(size_t(query_rows) * 256);
            qmatmul_block_i8(q.data(), factors.data(), query_rows, dk, keys.data(), dk, key_scales.data(), 1,
                             slots.data(), count, scores.data());
            return kept(scores);
        });
        const std::vector<float> by_blocks = on_both_paths([&] {
            std::vector<float> scores(size_t(query_rows) * 256, -7.0f);
            qmatmul_block_i8_keys16(q.data(), factors.data(), query_rows, dk, blocks.data(), key_scales.data(), count,
                                    scores.data());
            for (int r = 0; r < query_rows; ++r) EXPECT_EQ(scores[r * 256 + count], -7.0f);  // nothing past count
            return kept(scores);
        });
        EXPECT_EQ(by_blocks, by_rows);
    }
    // Spans within one register, of whole registers, and past them by part of one (of sixteen, or of a few bytes);
    // the longest a kernel may sum the middle and low digits' products as one, and past it, with random bytes and
    // with the largest sums the digits and bytes allow (every digit 127, every byte −128).
    for (const auto& [len, extreme] :
         {std::pair{48, false}, std::pair{64, false}, std::pair{208, false}, std::pair{203, false},
          std::pair{1024, false}, std::pair{1024, true}, std::pair{1040, true}}) {
        SCOPED_TRACE(::testing::Message() << "span " << len << (extreme ? " extreme" : ""));
        const int rows = 8, stride = len + 16;
        std::vector<uint8_t> d2(len), d1(len), d0(len);
        for (int t = 0; t < len; ++t) {
            d2[t] = uint8_t(extreme ? 127 : digit(random));
            d1[t] = uint8_t(extreme ? 127 : digit(random));
            d0[t] = uint8_t(extreme ? 127 : digit(random));
        }
        std::vector<int8_t> values(rows * stride);
        for (auto& v : values) v = int8_t(extreme ? -128 : byte(random));
        const std::vector<float> digits = on_both_paths([&] {
            std::vector<float> out(rows);
            qmatmul_block_i8_tail(d2.data(), d1.data(), d0.data(), len, values.data(), stride, rows, out.data(), 0.25f);
            return out;
        });
        for (int r = 0; r < rows; ++r) {
            double want = 0;
            for (int t = 0; t < len; ++t) want += (16384.0 * d2[t] + 128.0 * d1[t] + d0[t]) * values[r * stride + t];
            EXPECT_NEAR(digits[r], 0.25 * want, std::fabs(0.25 * want) * 1e-6 + 1e-3);
        }
    }
}

TEST(WeightCodes, DecodeEdges) {
    std::array<float, 28> levels = testing::default_levels();
    const WeightCodeTables tables = build_code_tables(level_words(levels), kGroup);
    std::vector<int8_t> out(128);
    struct Case {
        const char* name;
        CodeKind kind;
        uint8_t fill;
        int want;
    };
    const Case cases[] = {
        {"1-bit zeros", CodeKind::one_bit, 0x00, -127},
        {"1-bit ones", CodeKind::one_bit, 0xFF, 127},
        {"ternary 0x00", CodeKind::ternary, 0x00, 0},
        {"ternary 0x55", CodeKind::ternary, 0x55, 127},
        {"ternary 0xFF", CodeKind::ternary, 0xFF, -127},
        {"ternary 0xAA: the unwritten code 2", CodeKind::ternary, 0xAA, 0},
        {"3-bit 0xFF", CodeKind::three_bit, 0xFF, tables.level_table[1][7]},
        {"4-bit 0x00", CodeKind::four_bit, 0x00, tables.level_table[2][0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> packed(64, c.fill);
        decode_weight_groups(tables, packed.data(), out.data(), 1, 128, c.kind);
        for (const int8_t v : out) EXPECT_EQ(v, c.want);
    }
}

TEST(WeightCodes, DequantisedRows) {
    const std::array<float, 28> levels = testing::default_levels();
    const WeightCodeTables tables = build_code_tables(level_words(levels), kGroup);
    for (const uint32_t bits : {0u, 1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(bits);
        const uint32_t rows = 3, cols = 200;
        std::vector<float> values = normal_values(rows * cols, 77);
        std::fill(values.begin() + cols, values.begin() + cols + 128, 0.0f);  // row 1, group 0: a silent block
        testing::ImageTensor t = testing::quantised_tensor(rows, cols, bits, values, levels);
        VeskTensorEntry e;
        e.type = 3;
        e.dim_count = 2;
        e.dims = {rows, cols, 0, 0};
        e.group = kGroup;
        e.bits = bits;
        e.data = t.data.data();
        e.size = t.data.size();
        const QuantisedMatrix m = quantised_matrix_view(e, kGroup);
        std::vector<float> sorted = testing::code_levels_for(levels, bits);
        std::sort(sorted.begin(), sorted.end());
        float widest_gap = 0;
        for (size_t i = 1; i < sorted.size(); ++i) widest_gap = std::max(widest_gap, sorted[i] - sorted[i - 1]);
        for (uint32_t r = 0; r < rows; ++r) {
            std::vector<float> row(cols + 1, 12345.0f);
            weight_dequantize_row(tables, m, int(r), row.data());
            EXPECT_EQ(row[cols], 12345.0f);  // exactly `cols` values
            for (int g = 0; g < 2; ++g) {
                double error = 0;
                for (uint32_t c = g * 128; c < std::min<uint32_t>(cols, (g + 1) * 128); ++c) {
                    error += std::pow(double(row[c]) - values[r * cols + c], 2);
                }
                if (r == 1 && g == 0) {
                    EXPECT_EQ(error, 0.0);  // zero scale silences the block
                    continue;
                }
                // Within its step: each rotated value lies within half the widest level gap (times the group's
                // scale) of its level, and the rotation keeps lengths.
                const double h = half_to_float(m.scales[r * 2 + g]);
                EXPECT_LE(std::sqrt(error), std::sqrt(128.0) * widest_gap / 2 * h * 1.001) << "group " << g;
            }
        }
    }
}

// 4-bit rows of whole groups (the wide path of the embedding and memory tables): every value the scalar steps give,
// bit for bit: the code's level times the group's scale, the butterflies, the normalising product.
TEST(WeightCodes, WholeFourBitGroupsAreTheScalarStepsBitForBit) {
    const std::array<float, 28> levels = testing::default_levels();
    const WeightCodeTables tables = build_code_tables(level_words(levels), kGroup);
    const uint32_t rows = 3, cols = 384;
    std::vector<float> values = normal_values(rows * cols, 91);
    std::fill(values.begin() + cols, values.begin() + cols + 128, 0.0f);  // row 1, group 0: a zero scale
    testing::ImageTensor t = testing::quantised_tensor(rows, cols, 4, values, levels);
    VeskTensorEntry e;
    e.type = 3;
    e.dim_count = 2;
    e.dims = {rows, cols, 0, 0};
    e.group = kGroup;
    e.bits = 4;
    e.data = t.data.data();
    e.size = t.data.size();
    const QuantisedMatrix m = quantised_matrix_view(e, kGroup);
    ASSERT_EQ(m.kind, CodeKind::four_bit);
    const float* level_of = tables.codebook.data() + tables.codebook_offset[static_cast<int>(CodeKind::four_bit)];
    for (uint32_t r = 0; r < rows; ++r) {
        std::vector<float> row(cols + 1, 12345.0f);
        weight_dequantize_row(tables, m, int(r), row.data());
        EXPECT_EQ(row[cols], 12345.0f);  // exactly `cols` values
        for (int g = 0; g < m.groups; ++g) {
            SCOPED_TRACE(::testing::Message() << "row " << r << " group " << g);
            const float h = half_to_float(m.scales[int64_t{m.groups} * r + g]);
            std::vector<float> v(kGroup);
            for (int j = 0; j < kGroup; ++j) {
                const uint8_t byte = m.codes[m.row_bytes * r + uint64_t{m.group_bytes} * g + j / 2];
                v[j] = level_of[(byte >> (4 * (j % 2))) & 15] * h;
            }
            butterflies(v);
            const float norm = 1.0f / std::sqrt(float(kGroup));
            for (int j = 0; j < kGroup; ++j) EXPECT_EQ(row[g * kGroup + j], v[j] * norm) << j;
        }
    }
}

}  // namespace
}  // namespace tessary::engine
