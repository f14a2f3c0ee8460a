#include "engine/kernels/kronecker_ffn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <vector>

#include "engine/kernels/routed_gains.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/testing/seeded_values.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

// The six factors of a block whose maps pass their input through: identities of c × c (the even ones) and d × d.
std::vector<std::vector<float>> identity_factors(int c, int d) {
    std::vector<std::vector<float>> factors;
    for (int k = 0; k < 6; ++k) {
        const int size = k % 2 == 0 ? c : d;
        std::vector<float> f(size_t(size) * size, 0.0f);
        for (int i = 0; i < size; ++i) f[size_t(i) * size + i] = 1.0f;
        factors.push_back(std::move(f));
    }
    return factors;
}

// One row's block computed in phases of slices, by one thread in order and by the pool's participants claiming the
// slices, gives the bits of one call; shapes with the hidden width inside a row and past the rows' blocks of four.
TEST(KroneckerFfn, PhasesInSlicesEqualOneCall) {
    struct Case {
        const char* name;
        int hidden, c, d, slices;
        GateRounding gate = GateRounding::fused;
    };
    const Case cases[] = {
        {"96 of 16 x 16 in three slices", 96, 16, 16, 3},
        {"100 of 8 x 32 in four slices", 100, 8, 32, 4},
        {"64 of 16 x 8 in one slice", 64, 16, 8, 1},
        // Slices of 24, 36 and 36 elements: the gate's edges fall inside its sixteen-lane and eight-lane steps.
        {"60 of 8 x 12 in three slices", 60, 8, 12, 3},
        {"60 of 8 x 12 in three slices, the gate's product and sum rounded apart", 60, 8, 12, 3,
         GateRounding::separate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = c.c * c.d;
        std::vector<int32_t> perm1(width), perm2(width);
        for (int i = 0; i < width; ++i) {
            perm1[i] = (i * 7 + 3) % width;
            perm2[i] = width - 1 - i;
        }
        const std::vector<float> in = uniform_values(width, 41), gate = uniform_values(width, 42),
                                 bias = uniform_values(width, 43), mid = uniform_values(width, 44),
                                 out_scale = uniform_values(width, 45), router = uniform_values(c.hidden * 8, 46),
                                 vectors = uniform_values(8 * width, 47);
        std::vector<std::vector<float>> factors;
        for (int k = 0; k < 6; ++k) factors.push_back(uniform_values(k % 2 == 0 ? c.c * c.c : c.d * c.d, 50 + k));
        FfnWeights w;
        w.in_scale = in.data();
        w.gate_scale = gate.data();
        w.gate_bias = bias.data();
        w.mid_scale = mid.data();
        w.out_scale = out_scale.data();
        for (int k = 0; k < 6; ++k) w.factors[k] = factors[k].data();
        w.router_matrix = router.data();
        w.router_vectors = vectors.data();
        const KroneckerFfnShape plain{c.hidden, width, c.c, c.d, perm1.data(), perm2.data(), nullptr, c.gate};
        ASSERT_TRUE(kronecker_ffn_slices_fit(plain, c.slices));
        const std::vector<float> x = uniform_values(c.hidden, 48);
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
            const int phases = kronecker_ffn_phases(shape);
            // The slices forming the router's weights each, or taking them formed beforehand: the same bits.
            for (const float* router : {static_cast<const float*>(nullptr), static_cast<const float*>(p)}) {
                SCOPED_TRACE(router != nullptr ? "router weights given" : "router weights formed");
                std::fill(in_order.begin(), in_order.end(), -1.0f);
                kronecker_ffn_share(shape, c.slices, shared);
                for (int phase = 0; phase < phases; ++phase) {
                    for (int slice = 0; slice < c.slices; ++slice) {
                        kronecker_ffn_phase(shape, x.data(), input.data(), weights, shared, phase, slice,
                                            in_order.data(), router);
                    }
                }
                EXPECT_EQ(in_order, whole);
            }
            // Claimed over a pool, each participant starting from its own slice, from another's, or all from the
            // same one: every slice runs once whoever takes it.
            auto pool = std::move(*ThreadPool::create(4));
            for (int shift : {0, 1, -1}) {
                SCOPED_TRACE(shift);
                std::fill(pooled.begin(), pooled.end(), -1.0f);
                kronecker_ffn_share(shape, c.slices, shared);
                std::atomic<int> claims{0};
                auto job = [&](int64_t, int64_t) {
                    const int home = shift < 0 ? 0 : thread_pool_participant() + shift;
                    for (int phase = 0; phase < phases; ++phase) {
                        for (int slice; (slice = shared.phases.claim(phase, home)) >= 0; shared.phases.finish(phase)) {
                            claims.fetch_add(1, std::memory_order_relaxed);
                            kronecker_ffn_phase(shape, x.data(), input.data(), weights, shared, phase, slice,
                                                pooled.data());
                        }
                        shared.phases.wait(phase);
                    }
                };
                pool->run(4, job);
                EXPECT_EQ(pooled, whole);
                EXPECT_EQ(claims.load(), phases * c.slices);
            }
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
        const std::vector<float> vectors = uniform_values(size_t(8) * width, 31);
        const std::vector<std::vector<float>> factors = identity_factors(c, d);
        FfnWeights w;
        w.in_scale = w.gate_scale = w.mid_scale = w.out_scale = ones.data();
        w.gate_bias = zeros.data();
        for (int k = 0; k < 6; ++k) w.factors[k] = factors[k].data();
        w.router_matrix = router.data();
        w.router_vectors = vectors.data();
        KroneckerFfnShape shape{hidden, width, c, d, perm.data(), perm.data(), nullptr, GateRounding::fused};
        const std::vector<float> x = uniform_values(hidden, 33);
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

// Unit gains, scales and factors, zero biases: the block is the gate alone, u/(1 + e^(−u)) of each input, which
// stays within 2.5e-7 of the exact quotient relative (e^(−u) clamped at ±88.37626 as every exponential of the
// kernels) over the clamp's range, at its edges and past them; widths that are not whole registers, in both orders.
TEST(KroneckerFfn, GatedValuesStayNearTheExactSilu) {
    const float edges[] = {0.0f,   0x1p-149f, -0x1p-149f, 0x1p-126f, -0x1p-126f, 1e-30f,      1.0f,
                           -1.0f,  -16.6574f, -16.6445f,  88.0f,     -88.0f,     88.37626f,   -88.37626f,
                           100.0f, -100.0f,   3e38f,      -3e38f,    0.5f,       -0.34657359f};
    struct Case {
        int c, d;
    };
    for (const Case shape : {Case{4, 5}, Case{3, 12}, Case{7, 11}}) {
        const int width = shape.c * shape.d;
        SCOPED_TRACE(width);
        std::vector<float> x = uniform_values(width, 61);
        for (float& v : x) v *= 90.0f;
        std::copy_n(std::begin(edges), std::min<int>(std::size(edges), width), x.begin());
        std::vector<int32_t> perm(width);
        for (int i = 0; i < width; ++i) perm[i] = i;
        const std::vector<float> ones(width, 1.0f), zeros(size_t(8) * width, 0.0f);
        const std::vector<std::vector<float>> factors = identity_factors(shape.c, shape.d);
        FfnWeights w;
        w.in_scale = w.gate_scale = w.mid_scale = w.out_scale = ones.data();
        w.gate_bias = zeros.data();
        for (int k = 0; k < 6; ++k) w.factors[k] = factors[k].data();
        w.router_matrix = w.router_vectors = zeros.data();
        for (const bool product_order : {false, true}) {
            SCOPED_TRACE(product_order ? "product order" : "plain order");
            KroneckerFfnShape block{width,       width,       shape.c, shape.d,
                                    perm.data(), perm.data(), nullptr, GateRounding::fused};
            block.product_order = product_order;
            std::vector<float> out(width);
            kronecker_ffn(block, x.data(), w, out.data());
            for (int i = 0; i < width; ++i) {
                const double u = x[i];
                const double bound = 88.37626f;
                const double want = u / (1.0 + std::exp(-std::clamp(u, -bound, bound)));
                EXPECT_NEAR(out[i], want, std::max(2.5e-7 * std::fabs(want), 0x1p-149)) << "u = " << x[i];
            }
        }
    }
}

}  // namespace
}  // namespace tessary::engine
