// Residual-stream mixing and the structured feed-forward block against double-precision loops.
#include "engine/speech/streams.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/speech/structured_ffn.hpp"
#include "engine/testing/seeded_values.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::uniform_values;

// Narrows each value to a 16-bit half. The double-precision references read the stored halves back
// with half_to_float, so this rounding falls on both sides of a comparison and needs no tolerance.
std::vector<uint16_t> half_values(const std::vector<float>& v) {
    std::vector<uint16_t> h(v.size());
    for (size_t i = 0; i < v.size(); ++i) h[i] = float_to_half(v[i]);
    return h;
}

// A layer's hyper-connection weights over `a` streams of width d, owned here.
struct StreamWeights {
    // alphas[0] scales the pre-mix logits, alphas[1] the output gate logits and alphas[2] the
    // mixing logits.
    std::vector<uint16_t> alphas, bias_pre, bias_post, bias_res;
    // Row-major int8 matrices whose rows are a·d long, one code per stream element: a rows in
    // w_pre and w_post, a·a rows in w_res. Row k·a + l of w_res yields the coefficient that
    // carries stream l into stream k, so with a = 4 row 6 feeds stream 1 from stream 2.
    std::vector<int8_t> w_pre, w_post, w_res;
    std::vector<float> scales_pre, scales_post, scales_res;
    // Holds bare pointers into the vectors above. They must not be resized after construction, and
    // a copied StreamWeights would still point into the arrays of its source.
    HyperConnectionWeights hc;

    // With zero set, the alphas, biases and matrices are all 0 while the row scales stay non-zero,
    // so each logit is reduced to its fixed offset and the expected weights are known in closed
    // form. Otherwise one generator fills w_pre, w_post and w_res in turn, so changing the order
    // or the sizes of these draws changes every later matrix.
    StreamWeights(int a, int d, uint32_t seed, bool zero) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> byte(-127, 127);
        auto bytes = [&](size_t n) {
            std::vector<int8_t> v(n, 0);
            if (!zero)
                for (auto& x : v) x = int8_t(byte(random));
            return v;
        };
        // 0.5, 0.25 and 0.75 are exact in half precision, so only the biases are rounded on the
        // way in.
        alphas = half_values(zero ? std::vector<float>{0, 0, 0} : std::vector<float>{0.5f, 0.25f, 0.75f});
        bias_pre = half_values(zero ? std::vector<float>(a, 0.0f) : uniform_values(a, seed + 1));
        bias_post = half_values(zero ? std::vector<float>(a, 0.0f) : uniform_values(a, seed + 2));
        bias_res = half_values(zero ? std::vector<float>(a * a, 0.0f) : uniform_values(a * a, seed + 3));
        w_pre = bytes(size_t(a) * a * d);
        w_post = bytes(size_t(a) * a * d);
        w_res = bytes(size_t(a) * a * a * d);
        scales_pre.assign(a, 0.001f);
        scales_post.assign(a, 0.002f);
        scales_res.assign(a * a, 0.0015f);
        // Has to follow the fills: assigning to or replacing a vector can move its buffer, and
        // these addresses are taken once.
        hc = {&alphas[0],   &alphas[1],    &alphas[2],   bias_pre.data(),   bias_post.data(),   bias_res.data(),
              w_pre.data(), w_post.data(), w_res.data(), scales_pre.data(), scales_post.data(), scales_res.data()};
    }
};

double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Recomputes scale and layer input in double from the streams, but takes the codes q from the call
// under test. The logits are therefore compared for the same quantised input, and the rounding of
// the codes does not have to be covered by the tolerance on h.
TEST(Streams, PremixAgainstDouble) {
    for (const int a : {1, 4, 8}) {
        for (const bool zero : {false, true}) {
            SCOPED_TRACE(a);
            SCOPED_TRACE(zero);
            const int d = 64;
            const StreamWeights w(a, d, 3, zero);
            const std::vector<float> streams = uniform_values(size_t(a) * d, 5);
            // Gives stream 0 when there is one stream and stream 2 for four or eight, so the index
            // is in range for every a.
            const int selected = 2 % a;
            std::vector<int8_t> q(size_t(a) * d);
            float q_scale = 0;
            std::vector<float> h(d);
            stream_premix(w.hc, selected, streams.data(), d, a, q.data(), &q_scale, h.data());
            double sum = 0;
            for (float v : streams) sum += double(v) * v;
            // All a streams share one r, taken from the mean square over a·d values. The 1e-6
            // keeps r finite when the streams are all zero.
            const double r = 1 / std::sqrt(sum / (a * d) + 1e-6);
            double largest = 0;
            for (float v : streams) largest = std::max(largest, std::fabs(v * r));
            // The largest normalised magnitude lands on code 127. If it is 2.54 the scale is 0.02,
            // and a normalised value of 0.5 becomes code 25.
            EXPECT_NEAR(q_scale, largest / 127, largest / 127 * 1e-5);
            for (int k = 0; k < a; ++k) {
                // The integer sum is exact. At a = 8 it has 512 terms of at most 127·127 = 16129,
                // so its magnitude stays below 8.3 million and the only rounding comes from the
                // float steps after it.
                int64_t dot = 0;
                for (int i = 0; i < a * d; ++i) dot += int64_t(w.w_pre[k * a * d + i]) * q[i];
                const double logit = double(q_scale) * w.scales_pre[k] * dot;
                const double weight = logistic(half_to_float(w.alphas[0]) * logit + (k == selected ? 4 : -4) +
                                               half_to_float(w.bias_pre[k]));
                // The logit and bias vanish here, leaving the ±4 offset: about 0.982 for the
                // selected stream and 0.018 for the others.
                if (zero) {
                    EXPECT_NEAR(weight, k == selected ? logistic(4) : logistic(-4), 1e-12);
                }
                // A step of 7 over 64 columns visits 0, 7, … 63. Taken modulo 8 these cover each
                // of the eight positions, so an error confined to one lane of an eight-wide loop
                // is still met.
                for (int c = 0; c < d; c += 7) {
                    double want = 0;
                    for (int l = 0; l < a; ++l) {
                        int64_t dl = 0;
                        for (int i = 0; i < a * d; ++i) dl += int64_t(w.w_pre[l * a * d + i]) * q[i];
                        want += logistic(half_to_float(w.alphas[0]) * double(q_scale) * w.scales_pre[l] * dl +
                                         (l == selected ? 4 : -4) + half_to_float(w.bias_pre[l])) *
                                streams[l * d + c];
                    }
                    EXPECT_NEAR(h[c], want, 1e-5);
                }
            }
        }
    }
}

// The text network's pre-mix codes and scales are the scalar steps bit for bit: Σs² in lanes, r, the largest |s·r|,
// the scale, each code rounded from (s·r)·(1/scale) and clamped to ±127. Ordinary streams (where the codes skip the
// clamp), streams so small that the scale loses its precision, zeros, a NaN and an infinite value (where it stays).
TEST(Streams, PremixCodesAreTheScalarSteps) {
    // The expected values repeat the float operations in the same order and grouping, because the
    // comparisons are exact: a regrouped product or a division in place of a multiplication by a
    // reciprocal can change the last bit.
    const int a = 4, d = 64, width = a * d;
    const StreamWeights w(a, d, 5, false);
    std::vector<std::vector<float>> cases;
    // Squares of values near 1e-36 underflow to zero in float, so r becomes 1/√1e-6, about 1000.
    // Near 1e-43 even s·r is subnormal, and the reciprocal of the scale goes past the largest
    // float to infinity, which is where clamping the codes matters.
    for (const float spread : {3.0f, 1e-3f, 1e-36f, 1e-43f}) cases.push_back(uniform_values(width, 41, spread));
    cases.push_back(std::vector<float>(width, 0.0f));
    cases.push_back(uniform_values(width, 43));
    // One NaN makes the sum and r NaN, and with them every s·r. The comparison inside std::max is
    // then false each time, so the largest stays 0 and the expected scale is 1.
    cases.back()[77] = std::nanf("");
    cases.push_back(uniform_values(width, 47));
    // An infinite sum gives r = 0. Finite values then normalise to 0 and the infinite one to NaN,
    // which std::max passes over, so the scale is again 1.
    cases.back()[5] = INFINITY;
    cases.push_back(uniform_values(width, 53));
    cases.back()[200] = 127.0f;  // one value far above the rest: its code is the largest
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<float>& streams = cases[k];
        std::vector<int8_t> q(width);
        std::vector<float> h(d);
        float scale = 0.0f;
        stream_premix_rows(w.hc, 1, streams.data(), d, a, 1, q.data(), &scale, h.data());
        const float r = 1.0f / std::sqrt(squares_sum_lanes(streams.data(), width) / static_cast<float>(width) + 1e-6f);
        float largest = 0.0f;
        for (const float s : streams) largest = std::max(largest, std::fabs(s * r));
        // A largest value of 0 would give a zero scale and an infinite reciprocal, so 1 stands in
        // for it and all-zero streams get zero codes. The multiplication by 1/127 is deliberate,
        // as dividing by 127 may round differently.
        const float want = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
        EXPECT_EQ(scale, want);
        const float inverse = 1.0f / want;
        for (int i = 0; i < width; ++i)
            EXPECT_EQ(q[i], round_to_code((streams[i] * r) * inverse, -127.0f, 127.0f)) << i;
    }
}

// Positions run together and the closing update run in pieces give the bits of one call each: the chunked and
// shared paths of the text network rely on it. The text network's pre-mix sums its squares in lanes, so it agrees
// with the speech network's one chain only closely.
TEST(Streams, SeveralPositionsAndPiecesEqualOneCall) {
    // For each path the result of the grouped or split call is held against single calls on the
    // same data. Equality is exact except between the two ways of summing squares, whose rounding
    // differs.
    const int a = 4, d = 64, width = a * d;
    const StreamWeights w(a, d, 7, false);
    // With groups of four positions these counts give a lone position, one full group, a group
    // with two left over and two groups with one left over.
    for (const int count : {1, 4, 6, 9}) {
        SCOPED_TRACE(count);
        const std::vector<float> streams = uniform_values(size_t(count) * width, 11, 3.0f);
        std::vector<int8_t> q(streams.size()), q_one(width);
        std::vector<float> scales(count), h(size_t(count) * d), h_one(d), h_chain(d);
        stream_premix_rows(w.hc, 1, streams.data(), d, a, count, q.data(), scales.data(), h.data());
        for (int p = 0; p < count; ++p) {
            float scale = 0;
            stream_premix_rows(w.hc, 1, streams.data() + p * width, d, a, 1, q_one.data(), &scale, h_one.data());
            EXPECT_TRUE(std::equal(q_one.begin(), q_one.end(), q.begin() + p * width));
            EXPECT_EQ(scale, scales[p]);
            EXPECT_TRUE(std::equal(h_one.begin(), h_one.end(), h.begin() + p * d));
            // Overwrites q_one and scale, so it must come after the exact checks. The codes of
            // this call are not compared: a last-bit difference in the scale can push a value
            // across a rounding boundary and change its code by one.
            stream_premix(w.hc, 1, streams.data() + p * width, d, a, q_one.data(), &scale, h_chain.data());
            EXPECT_NEAR(scale, scales[p], 1e-6f * scales[p]);
            for (int c = 0; c < d; ++c) EXPECT_NEAR(h_chain[c], h[p * d + c], 1e-4f);
        }
    }
    // The speech network's positions together keep its one chain: the bits of stream_premix each.
    for (const int count : {1, 15, 16, 17, 33}) {
        // 15, 16 and 17 lie on either side of sixteen and 33 is one past two sixteens, so grouping
        // by any power of two up to sixteen meets both full groups and remainders.
        SCOPED_TRACE(count);
        const std::vector<float> streams = uniform_values(size_t(count) * width, 29, 3.0f);
        std::vector<int8_t> q(streams.size()), q_one(width);
        std::vector<float> scales(count), h(size_t(count) * d), h_one(d);
        stream_premix_rows_in_order(w.hc, 2, streams.data(), d, a, count, q.data(), scales.data(), h.data());
        for (int p = 0; p < count; ++p) {
            float scale = 0;
            stream_premix(w.hc, 2, streams.data() + p * width, d, a, q_one.data(), &scale, h_one.data());
            EXPECT_TRUE(std::equal(q_one.begin(), q_one.end(), q.begin() + p * width)) << p;
            EXPECT_EQ(scale, scales[p]) << p;
            EXPECT_TRUE(std::equal(h_one.begin(), h_one.end(), h.begin() + p * d)) << p;
        }
    }
    for (const int streams : {2, 4}) {  // 6 products a position (a last group of two), then 20
        SCOPED_TRACE(streams);
        const StreamWeights sw(streams, d, 9, false);
        // Each position has one product per gate and one per mixing coefficient: 2 + 4 = 6 for two
        // streams, 4 + 16 = 20 for four. Gates come first, so products[a] is the first mixing
        // logit.
        const int n = streams * d, all = streams + streams * streams;
        std::vector<int8_t> codes(size_t(5) * n);
        // Steps through the codes −127 to 127 without ever producing −128. As 37 and 255 share no
        // factor, each code turns up once in every 255 elements: −116, −79, −42 and so on. The
        // subtraction is done in unsigned arithmetic and the narrowing cast restores the negative
        // values.
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = static_cast<int8_t>((i * 37 + 11) % 255 - 127);
        // The five scales all differ, so a product that took its neighbour's scale would not
        // match.
        const std::vector<float> code_scales = {0.5f, 0.25f, 1.5f, 0.125f, 2.0f};
        std::vector<float> together(size_t(5) * all), alone(all);
        hyper_connection_products_rows(sw.hc, codes.data(), code_scales.data(), streams, d, 5, together.data());
        for (int p = 0; p < 5; ++p) {
            hyper_connection_products(sw.hc, codes.data() + p * n, code_scales[p], streams, d, 0, all, alone.data());
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + p * all)) << p;
        }
        // The mixes of the five positions at once (four side by side, then one) as each alone.
        std::vector<StreamUpdateMix> mixes(5);
        hyper_connection_mixes(sw.hc, 1, together.data(), streams, 5, mixes.data());
        for (int p = 0; p < 5; ++p) {
            const StreamUpdateMix one = hyper_connection_mix(sw.hc, 1, together.data() + p * all, streams);
            // gates and mix have fixed room for eight streams, and just the first a and a·a
            // entries are compared. The rest carry no result for this number of streams.
            EXPECT_TRUE(std::equal(one.gates, one.gates + streams, mixes[size_t(p)].gates)) << p;
            EXPECT_TRUE(std::equal(one.mix, one.mix + streams * streams, mixes[size_t(p)].mix)) << p;
        }
    }
    // whole and pieces start out equal. whole goes through the single call, and pieces stays
    // untouched until the split update below, because the reference loop still reads the old
    // streams from it.
    std::vector<float> whole = uniform_values(width, 13), pieces = whole;
    const std::vector<float> layer_out = uniform_values(d, 17), layer_in = uniform_values(d, 19);
    std::vector<int8_t> q(width);
    float q_scale = 0;
    std::vector<float> h(d);
    // Runs before the update so that the codes describe the old streams. The layer input h is not
    // used further; the update gets its own random layer_in.
    stream_premix(w.hc, 2, whole.data(), d, a, q.data(), &q_scale, h.data());
    hyper_connection_update(w.hc, 2, q.data(), q_scale, layer_out.data(), layer_in.data(), whole.data(), a, d);
    float products[8 + 64];
    hyper_connection_products(w.hc, q.data(), q_scale, a, d, 0, 7, products);
    // Both calls receive the start of the same array, so each range lands at its own index.
    // Splitting at 7 cuts inside the mixing logits, which occupy 4 to 19 after the four gate
    // logits.
    hyper_connection_products(w.hc, q.data(), q_scale, a, d, 7, a + a * a, products);
    const StreamUpdateMix mix = hyper_connection_mix(w.hc, 2, products, a);
    // Each element the gated delta, then one fused multiply-add per stream in order, whatever the lanes.
    std::vector<float> exact = pieces;
    // Results go to a separate array since every new stream depends on all the old ones; writing
    // them back at once would feed stream 0's new value into stream 1. The order of the additions
    // is part of the check, as each fused step rounds once.
    for (int c = 0; c < d; ++c) {
        for (int k = 0; k < a; ++k) {
            float fresh = mix.gates[k] * (layer_out[c] - layer_in[c]);
            for (int l = 0; l < a; ++l) fresh = std::fma(pieces[size_t(l) * d + c], mix.mix[k * a + l], fresh);
            exact[size_t(k) * d + c] = fresh;
        }
    }
    // A new element depends only on its own column, so an earlier range cannot disturb a later
    // one. The widths 13, 11 and 40 make the first two ranges end away from multiples of eight.
    stream_update_columns(mix, layer_out.data(), layer_in.data(), pieces.data(), a, d, 0, 13);
    stream_update_columns(mix, layer_out.data(), layer_in.data(), pieces.data(), a, d, 13, 24);
    stream_update_columns(mix, layer_out.data(), layer_in.data(), pieces.data(), a, d, 24, d);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(pieces, exact);
    // The layer output formed as block + residual inside the update: the streams of the add and then the update.
    const std::vector<float> block = uniform_values(d, 23), residual = uniform_values(d, 29);
    // The already updated streams serve as one more set of inputs, copied so that both routes
    // start alike. summed is not compared with added, because stream_update_sum may leave its
    // block without the sums.
    std::vector<float> added = block, summed = block, after_add = whole, after_sum = whole;
    add_in_place(added.data(), residual.data(), d);
    stream_update_columns(mix, added.data(), layer_in.data(), after_add.data(), a, d, 0, d);
    stream_update_sum(mix, summed.data(), residual.data(), layer_in.data(), after_sum.data(), a, d);
    EXPECT_EQ(after_sum, after_add);
}

// The gated memory add against double precision, and rows together (a last group of fewer than eight, more than
// one group) with the bits of each row alone.
TEST(Streams, MemoryGateAddRows) {
    const int d = 40;
    // 11 is one group of eight and three more rows, 17 is two groups and one more.
    for (const int rows : {1, 8, 11, 17}) {
        SCOPED_TRACE(rows);
        const std::vector<float> input = uniform_values(size_t(rows) * d, 41, 2.0f);
        const std::vector<float> key = uniform_values(size_t(rows) * d, 43),
                                 value = uniform_values(size_t(rows) * d, 47);
        // The memory is added onto what out already holds, so both outputs need the same non-zero
        // start, and before keeps it for the double-precision check.
        std::vector<float> one = uniform_values(size_t(rows) * d, 53), together = one;
        const std::vector<float> before = one;
        for (int r = 0; r < rows; ++r)
            memory_gate_add(&input[size_t(r) * d], &key[size_t(r) * d], &value[size_t(r) * d], &one[size_t(r) * d], d);
        memory_gate_add_rows(input.data(), key.data(), value.data(), together.data(), d, rows);
        EXPECT_EQ(together, one);
        // Checking one row in double is enough, as all rows already match their single calls. The
        // last one falls in the short group when rows is 11 or 17.
        const size_t r = size_t(rows) - 1;
        double xx = 0, kk = 0, xk = 0;
        for (int i = 0; i < d; ++i) {
            xx += double(input[r * d + i]) * input[r * d + i];
            kk += double(key[r * d + i]) * key[r * d + i];
            xk += double(input[r * d + i]) * key[r * d + i];
        }
        // Dividing by both root mean squares gives the product of the two scaled vectors, which
        // cannot exceed d in magnitude. After the division by √d = 6.32 the gate stays between
        // about 0.002 and 0.998; a key equal to the input comes close to the upper end.
        const double dot = xk / std::sqrt((xx / d + 1e-6) * (kk / d + 1e-6));
        const double g = 1.0 / (1.0 + std::exp(-dot / std::sqrt(double(d))));
        for (int i = 0; i < d; ++i) EXPECT_NEAR(one[r * d + i], before[r * d + i] + g * value[r * d + i], 1e-5);
    }
}

// The doubly stochastic mix in double: 20 row-then-column passes from the row-shifted exponentials.
std::vector<double> reference_sinkhorn(const std::vector<double>& logits, int a) {
    // Taking off each row's maximum makes its largest exponential 1, so nothing overflows and no
    // row sums to zero. The shift leaves the result alone, because the first row pass divides out
    // any factor common to a row.
    std::vector<double> e(logits.size());
    for (int r = 0; r < a; ++r) {
        double m = -1e300;
        for (int c = 0; c < a; ++c) m = std::max(m, logits[r * a + c]);
        for (int c = 0; c < a; ++c) e[r * a + c] = std::exp(logits[r * a + c] - m);
    }
    // Each iteration ends on the columns, so the column sums are 1 up to rounding while the row
    // sums are only close to it. For exponentials {1/3, 1; 1, 1} the row pass gives {0.25, 0.75;
    // 0.5, 0.5} and the column pass {0.333, 0.6; 0.667, 0.4}. Swapping the passes would give
    // another matrix after a finite count.
    for (int it = 0; it < 20; ++it) {
        for (int r = 0; r < a; ++r) {
            double s = 0;
            for (int c = 0; c < a; ++c) s += e[r * a + c];
            for (int c = 0; c < a; ++c) e[r * a + c] /= s;
        }
        for (int c = 0; c < a; ++c) {
            double s = 0;
            for (int r = 0; r < a; ++r) s += e[r * a + c];
            for (int r = 0; r < a; ++r) e[r * a + c] /= s;
        }
    }
    return e;
}

// Follows a layer's real order: the pre-mix produces the codes and the layer input, then the
// update reuses both. The streams are overwritten in place, so the reference works from the copy
// in before.
TEST(Streams, UpdateAgainstDouble) {
    for (const int a : {1, 4, 8}) {
        for (const bool zero : {false, true}) {
            SCOPED_TRACE(a);
            SCOPED_TRACE(zero);
            const int d = 32;
            const StreamWeights w(a, d, 7, zero);
            std::vector<float> streams = uniform_values(size_t(a) * d, 9);
            const std::vector<float> before = streams;
            std::vector<int8_t> q(size_t(a) * d);
            float q_scale = 0;
            std::vector<float> layer_in(d), layer_out = uniform_values(d, 11);
            stream_premix(w.hc, a - 1, streams.data(), d, a, q.data(), &q_scale, layer_in.data());
            const int selected = a - 1;
            hyper_connection_update(w.hc, selected, q.data(), q_scale, layer_out.data(), layer_in.data(),
                                    streams.data(), a, d);
            // Exact integer product of one weight row with the codes, turned into a real value by
            // the scale of the codes and the scale of that row.
            auto projection = [&](const std::vector<int8_t>& m, const std::vector<float>& scales, int row) {
                int64_t dot = 0;
                for (int i = 0; i < a * d; ++i) dot += int64_t(m[size_t(row) * a * d + i]) * q[i];
                return double(q_scale) * scales[row] * dot;
            };
            std::vector<double> logits(size_t(a) * a);
            for (int i = 0; i < a * a; ++i) {
                logits[i] =
                    projection(w.w_res, w.scales_res, i) * half_to_float(w.alphas[2]) + half_to_float(w.bias_res[i]);
            }
            // With zero weights all logits are 0 and every coefficient is 1/a, so each stream
            // becomes the mean of the streams plus its gated delta.
            const std::vector<double> mix = reference_sinkhorn(logits, a);
            for (int k = 0; k < a; ++k) {
                // The offset is 0 for the selected stream and −4 for the rest. With zero weights
                // this gives gates of 2·sigmoid(0) = 1 and 2/(1 + e⁴), about 0.036, so the
                // selected stream takes the whole change of the layer and the others a trace of
                // it.
                const double z = (k == selected ? 0 : -4) +
                                 projection(w.w_post, w.scales_post, k) * half_to_float(w.alphas[1]) +
                                 half_to_float(w.bias_post[k]);
                const double gate = 2 * logistic(z);
                if (zero) {
                    EXPECT_NEAR(gate, k == selected ? 1.0 : 2 / (1 + std::exp(4.0)), 1e-12);
                }
                for (int c = 0; c < d; ++c) {
                    double want = gate * (double(layer_out[c]) - layer_in[c]);
                    for (int l = 0; l < a; ++l) want += mix[k * a + l] * before[l * d + c];
                    EXPECT_NEAR(streams[k * d + c], want, 2e-5) << k << " " << c;
                }
            }
        }
    }
}

struct FfnModel {
    // Declared before model so that the bytes it was loaded from outlive it: members are destroyed
    // in reverse order. Moving the struct keeps the buffer's address.
    std::vector<uint8_t> image;
    std::unique_ptr<SpeechModel> model;
};

FfnModel ffn_model(uint32_t d, uint32_t ffn, int participants) {
    testing::SpeechShape s;
    s.d = d;
    s.ffn = ffn;
    FfnModel m;
    m.image = testing::speech_image(s).build();
    m.model = std::move(*speech_model_create(participants));
    EXPECT_TRUE(speech_model_load(*m.model, m.image.data(), m.image.size()));
    return m;
}

// Feed-forward weights of one block, owned here.
struct FfnArrays {
    // router is d rows of 8 logit weights, whereas vectors is 8 rows of n gains, so the two are
    // indexed with the expert on opposite sides.
    std::vector<float> in, gate, bias, mid, out, router, vectors;
    // Three pairs, one per Kronecker product: even entries are c × c, odd ones dp × dp, both
    // row-major.
    std::vector<std::vector<float>> factors;
    FfnWeights w;

    // identity sets scales to 1, biases and routing to 0 and factors to unit matrices, which
    // leaves only the activation once the permutations are identities too. Two objects built from
    // the same arguments hold the same weights, and the test below relies on that.
    FfnArrays(int d, int n, int c, int dp, uint32_t seed, bool identity) {
        in = identity ? std::vector<float>(n, 1.0f) : uniform_values(n, seed);
        gate = identity ? std::vector<float>(n, 1.0f) : uniform_values(n, seed + 1);
        bias = identity ? std::vector<float>(n, 0.0f) : uniform_values(n, seed + 2);
        mid = identity ? std::vector<float>(n, 1.0f) : uniform_values(n, seed + 3);
        out = identity ? std::vector<float>(n, 1.0f) : uniform_values(n, seed + 4);
        router = identity ? std::vector<float>(size_t(d) * 8, 0.0f) : uniform_values(size_t(d) * 8, seed + 5);
        vectors = identity ? std::vector<float>(size_t(8) * n, 0.0f) : uniform_values(size_t(8) * n, seed + 6, 0.2f);
        for (int i = 0; i < 6; ++i) {
            const int size = i % 2 == 0 ? c : dp;
            std::vector<float> f(size_t(size) * size, 0.0f);
            if (identity) {
                for (int j = 0; j < size; ++j) f[j * size + j] = 1.0f;
            } else {
                f = uniform_values(size_t(size) * size, seed + 10 + i, 0.3f);
            }
            factors.push_back(std::move(f));
        }
        w.in_scale = in.data();
        w.gate_scale = gate.data();
        w.gate_bias = bias.data();
        w.mid_scale = mid.data();
        w.out_scale = out.data();
        // Pointers are collected after the last factor is in place, and they stay valid as long as
        // no factor is resized or replaced.
        for (int i = 0; i < 6; ++i) w.factors[i] = factors[i].data();
        w.router_matrix = router.data();
        w.router_vectors = vectors.data();
    }
};

// Plain form of the block: scale the input, first product, permuted and gated activation, second
// product, permuted scaling, third product, output scaling. The router sees the raw x, before
// in_scale.
std::vector<double> reference_ffn(const SpeechModel& m, const FfnArrays& f, const std::vector<float>& x) {
    const int d = int(m.config.d_model), n = int(m.config.ffn_width), c = m.ffn_kron_c, dp = m.ffn_kron_d;
    double z[8] = {}, top = -1e300, total = 0;
    for (int e = 0; e < 8; ++e) {
        for (int i = 0; i < d; ++i) z[e] += double(x[i]) * f.router[i * 8 + e];
        top = std::max(top, z[e]);
    }
    // Softmax over the eight logits, shifted by the largest so that the exponentials stay at or
    // below 1. The line both replaces each logit by its exponential and sums them.
    for (double& v : z) total += (v = std::exp(v - top));
    std::vector<double> gain(n, 1.0);
    for (int j = 0; j < n; ++j)
        for (int e = 0; e < 8; ++e) gain[j] += z[e] / total * f.vectors[e * n + j];
    // Treats u as a c × dp matrix U and forms AᵀUB in two steps, without building the n × n
    // Kronecker matrix. For 32 × 32 that takes 65,536 multiplications instead of 1,048,576. A is
    // read transposed and B is not.
    auto kron = [&](const std::vector<double>& u, int which) {
        const std::vector<float>& a = f.factors[2 * which];
        const std::vector<float>& b = f.factors[2 * which + 1];
        std::vector<double> t(n, 0.0), y(n, 0.0);
        for (int i = 0; i < c; ++i)
            for (int k = 0; k < dp; ++k)
                for (int uu = 0; uu < c; ++uu) t[i * dp + k] += double(a[uu * c + i]) * u[uu * dp + k];
        for (int i = 0; i < c; ++i)
            for (int j = 0; j < dp; ++j)
                for (int k = 0; k < dp; ++k) y[i * dp + j] += t[i * dp + k] * b[k * dp + j];
        return y;
    };
    std::vector<double> u(n, 0.0);
    // Only the first d of n entries are filled and the rest stay 0, so a block of width 256 over d
    // = 64 starts with 192 zeros. The output likewise keeps the first d, which requires n ≥ d.
    for (int i = 0; i < d; ++i) u[i] = double(f.in[i]) * x[i];
    std::vector<double> v = kron(u, 0);
    for (int i = 0; i < n; ++i) {
        // The permutation gathers: output i reads product element ffn_perm_1[i], while gain, gate
        // and bias are indexed by i itself. The next line applies s·sigmoid(s).
        const double s = f.bias[i] + gain[i] * f.gate[i] * v[m.ffn_perm_1[i]];
        u[i] = s / (1 + std::exp(-s));
    }
    v = kron(u, 1);
    for (int i = 0; i < n; ++i) u[i] = v[m.ffn_perm_2[i]] * f.mid[i];
    v = kron(u, 2);
    std::vector<double> out(d);
    for (int i = 0; i < d; ++i) out[i] = v[i] * f.out[i];
    return out;
}

TEST(StructuredFfn, AgainstDouble) {
    struct Case {
        const char* name;
        uint32_t d, n;
        int participants;
        bool identity;
    };
    const Case cases[] = {
        {"identity factors give SiLU", 64, 64, 1, true},
        {"width equal to d", 64, 64, 1, false},
        {"width 4d", 64, 256, 2, false},
        {"width 1024: the two-phase 32 x 32 path", 64, 1024, 4, false},
        {"width 1024 identity", 64, 1024, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FfnModel fm = ffn_model(c.d, c.n, c.participants);
        SpeechModel& m = *fm.model;
        // Both permutations and their narrow copies have to change together, and before any
        // weights are put into product order from this model's shape.
        if (c.identity) {
            for (uint32_t i = 0; i < c.n; ++i) m.ffn_perm_1[i] = m.ffn_perm_2[i] = int32_t(i);
            // And the 16-bit copies the binding made of them.
            m.ffn_perm_narrow = kronecker_ffn_narrow_permutations(model_ffn_shape(m, GateRounding::separate));
        }
        const FfnArrays f(int(c.d), int(c.n), m.ffn_kron_c, m.ffn_kron_d, 21, c.identity);
        // The same block as the encoder keeps it: the model's permutations are one to one, so its weights move
        // into product order, and every row gets the same bits.
        EXPECT_TRUE(m.encoder_ffn_product_order);
        // A second set from the same seed, because the reordering below rewrites its arrays in
        // place while f must keep the order that structured_ffn and the reference expect. Only
        // arrays indexed after a permutation move: gate, bias, vectors and mid.
        FfnArrays e(int(c.d), int(c.n), m.ffn_kron_c, m.ffn_kron_d, 21, c.identity);
        kronecker_ffn_weights_to_product_order(encoder_ffn_shape(m), e.gate.data(), e.bias.data(), e.vectors.data(),
                                               e.mid.data());
        const std::vector<float> x = uniform_values(c.d, 23, 2.0f);
        std::vector<float> out(c.d), encoder_out(c.d);
        structured_ffn(m, x.data(), f.w, out.data());
        encoder_ffn(m, x.data(), e.w, encoder_out.data());
        EXPECT_EQ(encoder_out, out);
        const std::vector<double> want = reference_ffn(m, f, x);
        for (uint32_t i = 0; i < c.d; ++i) {
            // The tolerance is absolute near zero and grows with the result: 1e-4 at 0 and 4e-4
            // for a value of 3.
            EXPECT_NEAR(out[i], want[i], 1e-4 * (1 + std::fabs(want[i]))) << i;
            if (c.identity) {
                EXPECT_NEAR(out[i], x[i] / (1 + std::exp(-double(x[i]))), 1e-6);
            }
        }
        // Residual rows over the pool: each row gains half its block output.
        std::vector<float> rows = uniform_values(size_t(c.d) * 5, 29);
        const std::vector<float> before = rows;
        const std::vector<uint16_t> norm(c.d, float_to_half(0.0f));
        // Runs on the reordered weights e.w, while the expected rows come from structured_ffn on
        // f.w. The norm feeds only the block; half of its output is added to the row as it was
        // before normalising.
        ffn_residual_rows(m, rows.data(), 5, norm.data(), e.w);
        std::vector<float> normed(c.d), block(c.d);
        for (int r = 0; r < 5; ++r) {
            rms_norm(before.data() + r * c.d, norm.data(), normed.data(), int(c.d));
            structured_ffn(m, normed.data(), f.w, block.data());
            for (uint32_t i = 0; i < c.d; ++i)
                EXPECT_EQ(rows[r * c.d + i], std::fma(block[i], 0.5f, before[r * c.d + i]));
        }
        // The steps folded into its jobs: an addition before, a norm after, as separate passes give them.
        const std::vector<float> added = uniform_values(rows.size(), 31);
        const std::vector<uint16_t> after_norm(c.d, float_to_half(0.25f));
        std::vector<float> folded = before, separate = before, after(rows.size()), want_after(rows.size());
        // add_first changes the rows before their norm and block, and then_norm reads the finished
        // rows and writes to normed, leaving the rows themselves unnormalised. Hence two results
        // are compared.
        FfnRowSteps steps;
        steps.add_first = added.data();
        steps.then_norm = after_norm.data();
        steps.normed = after.data();
        ffn_residual_rows(m, folded.data(), 5, norm.data(), e.w, steps);
        for (size_t i = 0; i < separate.size(); ++i) separate[i] += added[i];
        ffn_residual_rows(m, separate.data(), 5, norm.data(), e.w);
        for (int r = 0; r < 5; ++r) {
            rms_norm(separate.data() + r * c.d, after_norm.data(), want_after.data() + r * c.d, int(c.d));
        }
        EXPECT_EQ(folded, separate);
        EXPECT_EQ(after, want_after);
        // Row steps of the caller's own before and after: the addition as a step before gives the same rows, and
        // the step after meets each row already normalised.
        struct Hooks {
            // The row steps carry their state through a void pointer, so everything they touch is
            // reached from here. The pointed-to vectors must keep their size and outlive the call.
            const std::vector<float>* added = nullptr;
            std::vector<float>* rows = nullptr;
            const std::vector<float>* normed = nullptr;
            std::vector<float> seen;
            int64_t d = 0;
        };
        std::vector<float> hooked = before, hooked_normed(rows.size());
        Hooks hooks{&added, &hooked, &hooked_normed, std::vector<float>(rows.size()), c.d};
        FfnRowSteps own;
        // first and end count rows, end excluded: rows 2 to 4 at d = 64 are elements 128 to 255.
        // Each call writes nothing outside its range, so calls on separate ranges do not meet.
        own.before = [](void* context, int64_t first, int64_t end) {
            Hooks& h = *static_cast<Hooks*>(context);
            for (int64_t i = first * h.d; i < end * h.d; ++i) (*h.rows)[i] += (*h.added)[i];
        };
        own.before_context = &hooks;
        own.then_norm = after_norm.data();
        own.normed = hooked_normed.data();
        own.after = [](void* context, int64_t first, int64_t end) {
            Hooks& h = *static_cast<Hooks*>(context);
            // Copies the normalised rows as they stand at this moment. Had the step run ahead of
            // the norm, seen would hold the initial zeros and the comparison with want_after would
            // fail.
            std::copy(h.normed->begin() + first * h.d, h.normed->begin() + end * h.d, h.seen.begin() + first * h.d);
        };
        own.after_context = &hooks;
        ffn_residual_rows(m, hooked.data(), 5, norm.data(), e.w, own);
        EXPECT_EQ(hooked, separate);
        EXPECT_EQ(hooks.seen, want_after);
    }
}

}  // namespace
}  // namespace tessary::engine
