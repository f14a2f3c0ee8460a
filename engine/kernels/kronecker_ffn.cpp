#include "engine/kernels/kronecker_ffn.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/exp_lanes.hpp"
#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/kronecker_products.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/prefetch_lines.hpp"
#include "engine/kernels/routed_gains.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

// Multiply-adds of one factored map from which its rows are spread over the pool: a 64 × 64 map (half a million) is
// tens of microseconds on one core, a 32 × 32 one a few, no more than the hand-off to the other participants.
constexpr int64_t kPooledKronWork = int64_t{1} << 18;

struct FfnWide;
struct FfnProduct;
struct FfnGain;
struct FfnKronScratch;

// One factored map whose input is nonzero only in its first `input_rows` rows (of d) and of whose output only the
// first `output_rows` rows are used: the block's first map reads the hidden values padded with zeros to the width,
// its last keeps only the first `hidden` outputs.
// A feed's lines are asked for by the calling thread as its rows' sums advance (not on the d = 32 path).
void ffn_kron(const KroneckerFfnShape& s, const float* x, int input_rows, int output_rows, const float* a,
              const float* b, float* t, float* y, LineFeed* feed = nullptr) {
    if (s.d == 32 && s.pool != nullptr) {
        kron_matmul32_on_pool(*s.pool, x, a, b, s.c, t, y);
    } else if (s.pool != nullptr && int64_t{s.c} * s.d * (s.c + s.d) >= kPooledKronWork) {
        kron_matmul_part_on_pool(*s.pool, x, input_rows, a, b, s.c, s.d, t, y, output_rows, feed);
    } else {
        kron_matmul_part(x, input_rows, a, b, s.c, s.d, t, y, 0, output_rows, feed);
    }
}

// The first map's output as the gate reads it: through the first permutation, or in place in product order.
const int32_t* gate_reads(const KroneckerFfnShape& s) noexcept { return s.product_order ? nullptr : s.perm1; }

__attribute__((always_inline)) inline void gate_arguments_body(const KroneckerFfnShape& s, const FfnWeights& w,
                                                               const float* y, float* gain, float* x, int first,
                                                               int end) noexcept {
    const int32_t* perm = gate_reads(s);
    for (int i = first; i < end; ++i) {
        const float v = perm != nullptr ? y[perm[i]] : y[i];
        gain[i] = s.gate == GateRounding::fused ? std::fma(gain[i] * w.gate_scale[i], v, w.gate_bias[i])
                                                : w.gate_bias[i] + gain[i] * w.gate_scale[i] * v;
        x[i] = -gain[i];
    }
}

// Built for fused multiply-add too, where each std::fma is one instruction instead of a library call (the same
// result: it rounds once either way).
__attribute__((target("fma"))) void gate_arguments_fma(const KroneckerFfnShape& s, const FfnWeights& w, const float* y,
                                                       float* gain, float* x, int first, int end) noexcept {
    gate_arguments_body(s, w, y, gain, x, first, end);
}

void gate_arguments_default(const KroneckerFfnShape& s, const FfnWeights& w, const float* y, float* gain, float* x,
                            int first, int end) noexcept {
    gate_arguments_body(s, w, y, gain, x, first, end);
}

#if defined(__x86_64__)
// y[perm[0 … 15]] in one register. Sixteen loads put together in registers: the gather instruction took a quarter
// longer here, and a buffer stored element by element then read whole a tenth longer.
__attribute__((target("avx512f"), always_inline)) inline __m512 permuted16(const int32_t* perm,
                                                                           const float* y) noexcept {
    return _mm512_set_ps(y[perm[15]], y[perm[14]], y[perm[13]], y[perm[12]], y[perm[11]], y[perm[10]], y[perm[9]],
                         y[perm[8]], y[perm[7]], y[perm[6]], y[perm[5]], y[perm[4]], y[perm[3]], y[perm[2]], y[perm[1]],
                         y[perm[0]]);
}

// The gate argument u of the first `lanes` of sixteen elements from i (the others 0): loads masked to those lanes,
// every lane's operations those of a whole register.
template <bool kPermuted> __attribute__((target("avx512f,avx512dq"), always_inline)) inline __m512 gate_argument16(
    const KroneckerFfnShape& s, const FfnWeights& w, const float* y, const float* gain, bool fused, int i,
    int lanes = 16) {
    const __mmask16 m = lanes == 16 ? __mmask16(0xffff) : __mmask16((1u << lanes) - 1);
    __m512 v;
    if (!kPermuted) {
        v = _mm512_maskz_loadu_ps(m, y + i);
    } else if (lanes == 16) {
        v = permuted16(s.perm1 + i, y);
    } else {
        alignas(64) float values[16] = {};
        for (int k = 0; k < lanes; ++k) values[k] = y[s.perm1[i + k]];
        v = _mm512_load_ps(values);
    }
    const __m512 g = _mm512_mul_ps(_mm512_maskz_loadu_ps(m, gain + i), _mm512_maskz_loadu_ps(m, w.gate_scale + i));
    const __m512 bias = _mm512_maskz_loadu_ps(m, w.gate_bias + i);
    return fused ? _mm512_fmadd_ps(g, v, bias) : _mm512_add_ps(bias, _mm512_mul_ps(g, v));
}

// u/(1 + e^(−u)) of sixteen gate arguments.
__attribute__((target("avx512f,avx512dq"), always_inline)) inline __m512 gated16(__m512 u, __m512 powers) {
    return _mm512_div_ps(u, detail::one_plus_exp_negated_table16(u, powers));
}

// The three steps of gated_values sixteen lanes at a time in one pass, the gate argument kept in a register from
// the multiply-add to the quotient. The last n mod 16 elements go through the same operations on masked lanes, so
// an element's value does not depend on where a slice of the pass starts or ends. Four registers a step: each
// element's chain of dependent operations is long, and four side by side keep the processor's units busy.
template <bool kPermuted>
__attribute__((target("avx512f,avx512dq"))) int gated_values_avx512(const KroneckerFfnShape& s, const FfnWeights& w,
                                                                    const float* y, const float* gain, float* x,
                                                                    int first, int end) noexcept {
    const bool fused = s.gate == GateRounding::fused;
    const __m512 powers = _mm512_loadu_ps(detail::kSixteenthPowers);
    int i = first;
    for (; i + 64 <= end; i += 64) {
        const __m512 u0 = gate_argument16<kPermuted>(s, w, y, gain, fused, i);
        const __m512 u1 = gate_argument16<kPermuted>(s, w, y, gain, fused, i + 16);
        const __m512 u2 = gate_argument16<kPermuted>(s, w, y, gain, fused, i + 32);
        const __m512 u3 = gate_argument16<kPermuted>(s, w, y, gain, fused, i + 48);
        _mm512_storeu_ps(x + i, gated16(u0, powers));
        _mm512_storeu_ps(x + i + 16, gated16(u1, powers));
        _mm512_storeu_ps(x + i + 32, gated16(u2, powers));
        _mm512_storeu_ps(x + i + 48, gated16(u3, powers));
    }
    for (; i + 16 <= end; i += 16)
        _mm512_storeu_ps(x + i, gated16(gate_argument16<kPermuted>(s, w, y, gain, fused, i), powers));
    if (i < end) {
        const int lanes = end - i;
        const __m512 u = gate_argument16<kPermuted>(s, w, y, gain, fused, i, lanes);
        _mm512_mask_storeu_ps(x + i, __mmask16((1u << lanes) - 1), gated16(u, powers));
    }
    return end;
}

__attribute__((target("avx512f"))) void permuted_scaled_avx512(const int32_t* perm, const float* y, const float* scale,
                                                               float* x, int first, int end) noexcept {
    int i = first;
    for (; i + 16 <= end; i += 16) {
        const __m512 v = permuted16(perm + i, y);
        _mm512_storeu_ps(x + i, _mm512_mul_ps(v, _mm512_loadu_ps(scale + i)));
    }
    for (; i < end; ++i) x[i] = y[perm[i]] * scale[i];
}

// gate_arguments_body eight elements at a time, the first map's outputs read through the permutation gathered, the
// gate argument stored to gain and to x (what gated_values copies there next): each element the same product and
// multiply-add (or products and sum), so the same results. Returns where the elements it left begin.
__attribute__((target("avx2,fma"))) int gate_arguments_avx2(const KroneckerFfnShape& s, const FfnWeights& w,
                                                            const float* y, float* gain, float* x, int first,
                                                            int end) noexcept {
    const int32_t* perm = gate_reads(s);
    const bool fused = s.gate == GateRounding::fused;
    int i = first;
    for (; i + 8 <= end; i += 8) {
        const __m256 v = perm != nullptr
                             ? _mm256_i32gather_ps(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(perm + i)), 4)
                             : _mm256_loadu_ps(y + i);
        const __m256 g = _mm256_mul_ps(_mm256_loadu_ps(gain + i), _mm256_loadu_ps(w.gate_scale + i));
        const __m256 bias = _mm256_loadu_ps(w.gate_bias + i);
        const __m256 u = fused ? _mm256_fmadd_ps(g, v, bias) : _mm256_add_ps(bias, _mm256_mul_ps(g, v));
        _mm256_storeu_ps(gain + i, u);
        _mm256_storeu_ps(x + i, u);
    }
    return i;
}

// x[i] = y[perm[i]]·scale[i] eight elements at a time, the rest one by one: each one product.
__attribute__((target("avx2"))) void permuted_scaled_avx2(const int32_t* perm, const float* y, const float* scale,
                                                          float* x, int first, int end) noexcept {
    int i = first;
    for (; i + 8 <= end; i += 8) {
        const __m256 v = _mm256_i32gather_ps(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(perm + i)), 4);
        _mm256_storeu_ps(x + i, _mm256_mul_ps(v, _mm256_loadu_ps(scale + i)));
    }
    for (; i < end; ++i) x[i] = y[perm[i]] * scale[i];
}
#else
template <bool kPermuted> int gated_values_avx512(const KroneckerFfnShape&, const FfnWeights&, const float*,
                                                  const float*, float*, int first, int) noexcept {
    return first;
}
void permuted_scaled_avx512(const int32_t* perm, const float* y, const float* scale, float* x, int first,
                            int end) noexcept {
    for (int i = first; i < end; ++i) x[i] = y[perm[i]] * scale[i];
}
int gate_arguments_avx2(const KroneckerFfnShape&, const FfnWeights&, const float*, float*, float*, int first,
                        int) noexcept {
    return first;
}
void permuted_scaled_avx2(const int32_t* perm, const float* y, const float* scale, float* x, int first,
                          int end) noexcept {
    for (int i = first; i < end; ++i) x[i] = y[perm[i]] * scale[i];
}
#endif

// The gated values of elements [first, end) into x from the first map's output y and the routed gains (which the
// other families overwrite with the gate arguments): the gate argument u, then x = u/(1 + e^(−u)) by the table
// exponential of gate_by_sigmoid_table, the same bits in every family whatever the slice; with AVX-512 in one pass.
void gated_values(const KroneckerFfnShape& s, const FfnWeights& w, const float* y, float* gain, float* x, int first,
                  int end) noexcept {
    static const bool wide = has_avx512() && has_avx512dq();
    if (wide) {
        first = s.product_order ? gated_values_avx512<false>(s, w, y, gain, x, first, end)
                                : gated_values_avx512<true>(s, w, y, gain, x, first, end);
    }
    if (first >= end) return;
    // Where the processor has eight lanes, they form the arguments of all but the last few elements (and copy them).
    static const bool eight = has_avx2() && has_fma();
    const int rest = eight ? gate_arguments_avx2(s, w, y, gain, x, first, end) : first;
    static const auto chosen = has_fma() ? gate_arguments_fma : gate_arguments_default;  // see has_fma
    chosen(s, w, y, gain, x, rest, end);
    std::copy(gain + rest, gain + end, x + rest);
    gate_by_sigmoid_table(x + first, gain + first, end - first);
}

// x[i] = y[perm[i]]·scale[i] for elements [first, end).
void permuted_scaled(const int32_t* perm, const float* y, const float* scale, float* x, int first, int end) noexcept {
    static const bool wide = has_avx512();
    if (wide) {
        permuted_scaled_avx512(perm, y, scale, x, first, end);
        return;
    }
    static const bool eight = has_avx2();
    if (eight) {
        permuted_scaled_avx2(perm, y, scale, x, first, end);
        return;
    }
    for (int i = first; i < end; ++i) x[i] = y[perm[i]] * scale[i];
}

__attribute__((always_inline)) inline void products_body(const float* a, const float* b, float* out, int n) noexcept {
    for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void products_avx512(const float* a, const float* b, float* out, int n) noexcept {
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i)));
    products_body(a + i, b + i, out + i, n - i);
}
#endif

// out[i] = a[i]·b[i], the block's scales on its input and output: each element one product whatever the lanes.
void products(const float* a, const float* b, float* out, int n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        products_avx512(a, b, out, n);
        return;
    }
#endif
    products_body(a, b, out, n);
}

// The padded input of the first map: the hidden values times their scale, zeros to the end of the last row.
void scaled_input(const KroneckerFfnShape& s, const float* m, const FfnWeights& w, float* x, int rows) noexcept {
    products(w.in_scale, m, x, s.hidden);
    std::fill(x + s.hidden, x + int64_t{rows} * s.d, 0.0f);
}

int hidden_rows(const KroneckerFfnShape& s) { return std::min((s.hidden + s.d - 1) / s.d, s.c); }

}  // namespace

bool kronecker_ffn_permutations_one_to_one(const KroneckerFfnShape& s) {
    for (const int32_t* perm : {s.perm1, s.perm2}) {
        std::vector<bool> seen(size_t(s.width), false);
        for (int i = 0; i < s.width; ++i) {
            if (perm[i] < 0 || perm[i] >= s.width || seen[size_t(perm[i])]) return false;
            seen[size_t(perm[i])] = true;
        }
    }
    return true;
}

void kronecker_ffn_gathered_map(const KroneckerFfnShape& s, GatheredMap map, const float* source, const FfnWeights& w,
                                float* t, float* out, int first, int end, const float* scale) noexcept {
    const bool second = map == GatheredMap::second;
    const float* a = w.factors[second ? 2 : 4];
    const float* b = w.factors[second ? 3 : 5];
    const uint16_t* narrow = second ? s.narrow_perm1 : s.narrow_perm2;
    if (narrow != nullptr) {
        kron_matmul_part_gathered(source, narrow, a, b, s.c, s.d, t, out, first, end, scale);
    } else {
        kron_matmul_part_gathered(source, second ? s.perm1 : s.perm2, a, b, s.c, s.d, t, out, first, end, scale);
    }
}

std::vector<uint16_t> kronecker_ffn_narrow_permutations(const KroneckerFfnShape& s) {
    std::vector<uint16_t> narrow;
    if (s.width > 65536) return narrow;
    narrow.reserve(2 * size_t(s.width));
    for (const int32_t* perm : {s.perm1, s.perm2}) {
        for (int i = 0; i < s.width; ++i) narrow.push_back(static_cast<uint16_t>(perm[i]));
    }
    return narrow;
}

void kronecker_ffn_weights_to_product_order(const KroneckerFfnShape& s, float* gate_scale, float* gate_bias,
                                            float* router_vectors, float* mid_scale) {
    // Element i of the gate reads output perm1[i], so its weights move to perm1[i]; likewise the middle scale.
    std::vector<float> moved(size_t(s.width));
    auto move = [&](const int32_t* perm, float* values) {
        for (int i = 0; i < s.width; ++i) moved[size_t(perm[i])] = values[i];
        std::copy(moved.begin(), moved.end(), values);
    };
    move(s.perm1, gate_scale);
    move(s.perm1, gate_bias);
    for (int k = 0; k < 8; ++k) move(s.perm1, router_vectors + int64_t{k} * s.width);
    move(s.perm2, mid_scale);
}

namespace {

// Lines asked for per sixteen steps of the maps' sums: during the first map, for the router, the routed gains, the
// gate and the second map's factors (224 KB in the shipped shape, about half of which this pace asks for before
// they are read); during the second and the last, for what follows them (the middle and output scales, the last
// map's factors, the caller's spans). Measured on one thread: faster paces held the maps up more than they saved.
constexpr int kFirstMapPace = 3;
constexpr int kLaterMapsPace = 4;

// What the first map asks for: the router and its vectors (when the block forms the gains after it), the gate's
// weights and the second map's factors.
LineFeed first_map_feed(const KroneckerFfnShape& s, const FfnWeights& w, bool router) noexcept {
    LineFeed feed(kFirstMapPace);
    if (router) {
        feed.add(w.router_matrix, int64_t{8} * s.hidden * 4);
        feed.add(w.router_vectors, int64_t{8} * s.width * 4);
    }
    feed.add(w.gate_scale, int64_t{s.width} * 4);
    feed.add(w.gate_bias, int64_t{s.width} * 4);
    feed.add(w.factors[2], int64_t{s.c} * s.c * 4);
    feed.add(w.factors[3], int64_t{s.d} * s.d * 4);
    return feed;
}

// What the second map asks for (the last one too where the second leaves some): the middle scale, the last map's
// factors, the output scale and the caller's spans.
LineFeed later_maps_feed(const KroneckerFfnShape& s, const FfnWeights& w, std::span<const LineSpan> after) noexcept {
    LineFeed feed(kLaterMapsPace);
    feed.add(w.mid_scale, int64_t{s.width} * 4);
    feed.add(w.factors[4], int64_t{s.c} * s.c * 4);
    feed.add(w.factors[5], int64_t{s.d} * s.d * 4);
    feed.add(w.out_scale, int64_t{s.hidden} * 4);
    for (const LineSpan& span : after) feed.add(span);
    return feed;
}

// The block with its weights as read, from the routed gains (which it overwrites) or, without them, from the router
// after the first map (which does not depend on it); with `ask_ahead` each map asks for the weights read after it
// (see LineFeed).
void kronecker_ffn_as_read(const KroneckerFfnShape& s, const float* m, float* gain, const FfnWeights& w, float* out,
                           bool ask_ahead, std::span<const LineSpan> after) {
    const int n = s.width;
    ScratchVector<float>& x = thread_local_scratch<FfnWide, float>();
    ScratchVector<float>& y = thread_local_scratch<FfnProduct, float>();
    ScratchVector<float>& t = thread_local_scratch<FfnKronScratch, float>();
    x.resize(n);
    y.resize(n);
    t.resize(size_t(s.c) * s.d);
    const int rows = hidden_rows(s);
    LineFeed first = first_map_feed(s, w, gain == nullptr);
    // The width-32 path on the pool reads every row of the first map's input, the others only the hidden rows.
    scaled_input(s, m, w, x.data(), s.d == 32 && s.pool != nullptr ? s.c : rows);
    ffn_kron(s, x.data(), rows, s.c, w.factors[0], w.factors[1], t.data(), y.data(), ask_ahead ? &first : nullptr);
    if (gain == nullptr) {
        ScratchVector<float>& gains = thread_local_scratch<FfnGain, float>();
        gains.resize(n);
        gain = gains.data();
        float p[8];
        router_softmax_rows(m, s.hidden, 1, w.router_matrix, p);
        routed_gains(p, w.router_vectors, n, gain, 0, n);
    }
    gated_values(s, w, y.data(), gain, x.data(), 0, n);
    LineFeed later = later_maps_feed(s, w, after);
    LineFeed* feed = ask_ahead ? &later : nullptr;
    ffn_kron(s, x.data(), s.c, s.c, w.factors[2], w.factors[3], t.data(), y.data(), feed);
    permuted_scaled(s.perm2, y.data(), w.mid_scale, x.data(), 0, n);
    ffn_kron(s, x.data(), s.c, rows, w.factors[4], w.factors[5], t.data(), y.data(), feed);
    products(y.data(), w.out_scale, out, s.hidden);
}

}  // namespace

void kronecker_ffn(const KroneckerFfnShape& s, const float* m, const FfnWeights& w, float* out, bool ask_ahead,
                   std::span<const LineSpan> after) {
    if (!s.product_order) {
        kronecker_ffn_as_read(s, m, nullptr, w, out, ask_ahead, after);
        return;
    }
    float p[8];
    router_softmax_rows(m, s.hidden, 1, w.router_matrix, p);
    kronecker_ffn_routed(s, m, p, w, out);
}

void kronecker_ffn_routed(const KroneckerFfnShape& s, const float* m, const float* p, const FfnWeights& w, float* out) {
    ScratchVector<float>& gain = thread_local_scratch<FfnGain, float>();
    gain.resize(size_t(s.width));
    routed_gains(p, w.router_vectors, s.width, gain.data(), 0, s.width);
    kronecker_ffn_gained(s, m, gain.data(), w, out);
}

namespace {

// The block in product order from the first map's input (hidden_rows rows of d): x, y and t the block's scratch (x may
// be the input: the first map has read it before the gate writes x).
void kronecker_ffn_product_order(const KroneckerFfnShape& s, const float* input, float* gain, const FfnWeights& w,
                                 float* x, float* y, float* t, float* out) {
    const int rows = hidden_rows(s);
    kron_matmul_part(input, rows, w.factors[0], w.factors[1], s.c, s.d, t, y, 0, s.c);
    gated_values(s, w, y, gain, x, 0, s.width);
    // The middle and output scales as the maps store their outputs, no passes of their own. The last map writes out
    // itself when its rows are exactly the hidden values, else x (free again by then).
    kronecker_ffn_gathered_map(s, GatheredMap::second, x, w, t, y, 0, s.c, w.mid_scale);
    float* last = rows * s.d == s.hidden ? out : x;
    kronecker_ffn_gathered_map(s, GatheredMap::last, y, w, t, last, 0, rows, w.out_scale);
    if (last != out) std::copy_n(last, s.hidden, out);
}

}  // namespace

void kronecker_ffn_gained(const KroneckerFfnShape& s, const float* m, float* gain, const FfnWeights& w, float* out) {
    if (!s.product_order) {
        kronecker_ffn_as_read(s, m, gain, w, out, false, {});
        return;
    }
    ScratchVector<float>& x = thread_local_scratch<FfnWide, float>();
    ScratchVector<float>& y = thread_local_scratch<FfnProduct, float>();
    ScratchVector<float>& t = thread_local_scratch<FfnKronScratch, float>();
    x.resize(size_t(s.width));
    y.resize(size_t(s.width));
    t.resize(size_t(s.c) * s.d);
    scaled_input(s, m, w, x.data(), hidden_rows(s));
    kronecker_ffn_product_order(s, x.data(), gain, w, x.data(), y.data(), t.data(), out);
}

void kronecker_ffn_gained_input(const KroneckerFfnShape& s, const float* m, const float* input, float* gain,
                                const FfnWeights& w, float* out) {
    if (!s.product_order) {
        kronecker_ffn_gained(s, m, gain, w, out);
        return;
    }
    ScratchVector<float>& x = thread_local_scratch<FfnWide, float>();
    ScratchVector<float>& y = thread_local_scratch<FfnProduct, float>();
    ScratchVector<float>& t = thread_local_scratch<FfnKronScratch, float>();
    x.resize(size_t(s.width));
    y.resize(size_t(s.width));
    t.resize(size_t(s.c) * s.d);
    kronecker_ffn_product_order(s, input, gain, w, x.data(), y.data(), t.data(), out);
}

void PhasedSlices::reset(int slices) noexcept {
    assert(slices >= 1 && slices <= kMaxSlices && "a slice a bit of the claim word");
    m_slices = slices;
    for (int k = 0; k < kMaxPhases; ++k) {
        m_taken[k].value.store(0, std::memory_order_relaxed);
        m_done[k].count.reset();
    }
}

int PhasedSlices::claim(int phase, int home) noexcept {
    std::atomic<int>& taken = m_taken[phase].value;
    const int all = (1 << m_slices) - 1;
    for (int k = 0; k < m_slices; ++k) {
        const int mask = taken.load(std::memory_order_relaxed);
        if (mask == all) return -1;
        const int slice = (home + k) % m_slices;
        if ((mask >> slice & 1) != 0) continue;
        if ((taken.fetch_or(1 << slice, std::memory_order_relaxed) >> slice & 1) == 0) return slice;
    }
    return -1;
}

void PhasedSlices::finish(int phase) noexcept { m_done[phase].count.raise(m_slices); }

void PhasedSlices::wait(int phase) noexcept { m_done[phase].count.wait(m_slices); }

bool kronecker_ffn_slices_fit(const KroneckerFfnShape& s, int slices) {
    // Slices of whole rows of d, a multiple of four elements each, so the exponential's lanes fall as in one pass.
    return slices >= 1 && s.d % 4 == 0 && s.c >= slices && s.hidden <= s.width;
}

void kronecker_ffn_share(const KroneckerFfnShape& s, int slices, KroneckerFfnShared& shared) {
    shared.x.resize(size_t(s.width));
    shared.y.resize(size_t(s.width));
    shared.gain.resize(size_t(s.width));
    shared.t.resize(size_t(s.c) * s.d);
    if (s.product_order) shared.mid.resize(size_t(s.width));
    shared.slices = slices;
    shared.phases.reset(slices);
}

int kronecker_ffn_phases(const KroneckerFfnShape& s) { return s.product_order ? 3 : 5; }

int kronecker_ffn_input_size(const KroneckerFfnShape& s) { return hidden_rows(s) * s.d; }

void kronecker_ffn_input(const KroneckerFfnShape& s, const float* m, const FfnWeights& w, float* input) {
    scaled_input(s, m, w, input, hidden_rows(s));
}

void kronecker_ffn_prefetch_slice(const KroneckerFfnShape& s, const FfnWeights& w, int slice, int n) noexcept {
    auto ask = [](const float* from, int64_t count) { prefetch_lines<false, 2>(from, 4 * count); };
    const int rows = hidden_rows(s);
    const int r0 = s.c * slice / n, r1 = s.c * (slice + 1) / n;
    const int e0 = r0 * s.d, e1 = r1 * s.d;
    const int q0 = rows * slice / n, q1 = rows * (slice + 1) / n;
    // Every slice reads the router and the input scale whole (each forms the router's weights itself), and the
    // small factor of each map; of a map's large factor, the columns of its output rows in every row it sums over.
    ask(w.router_matrix, int64_t{8} * s.hidden);
    ask(w.in_scale, s.hidden);
    for (int f : {1, 3, 5}) ask(w.factors[size_t(f)], int64_t{s.d} * s.d);
    auto columns = [&](const float* a, int summed, int i0, int i1) {
        for (int l = 0; l < summed; ++l) ask(a + int64_t{l} * s.c + i0, i1 - i0);
    };
    columns(w.factors[0], rows, r0, r1);
    columns(w.factors[2], s.c, r0, r1);
    columns(w.factors[4], s.c, q0, q1);
    // And its elements of the routed vectors and of the scales between the maps.
    for (int k = 0; k < 8; ++k) ask(w.router_vectors + int64_t{k} * s.width + e0, e1 - e0);
    for (const float* v : {w.gate_scale, w.gate_bias, w.mid_scale}) {
        if (v != nullptr) ask(v + e0, e1 - e0);
    }
    const int o0 = q0 * s.d, o1 = std::min(q1 * s.d, s.hidden);
    if (w.out_scale != nullptr && o1 > o0) ask(w.out_scale + o0, o1 - o0);
}

std::pair<int, int> kronecker_ffn_phase(const KroneckerFfnShape& s, const float* m, const float* input,
                                        const FfnWeights& w, KroneckerFfnShared& shared, int phase, int slice,
                                        float* out, const float* router) {
    const int rows = hidden_rows(s), n = shared.slices;
    const int r0 = s.c * slice / n, r1 = s.c * (slice + 1) / n;  // rows of the wide maps
    const int e0 = r0 * s.d, e1 = r1 * s.d;                      // elements between the maps
    float* x = shared.x.data();
    float* y = shared.y.data();
    float* gain = shared.gain.data();
    float* t = shared.t.data();
    const int q0 = rows * slice / n, q1 = rows * (slice + 1) / n;  // rows of the last map
    // The routed gains of elements [e0, e1), from the router's weights given or formed here.
    auto gains = [&] {
        if (router == nullptr) {
            softmax_weighted_sum_part(m, s.hidden, w.router_matrix, w.router_vectors, s.width, gain, e0, e1);
        } else {
            routed_gains(router, w.router_vectors, s.width, gain, e0, e1);
        }
    };
    if (s.product_order) {
        // The middle values go to their own buffer: the second map's slices read all of x while others write.
        float* mid = shared.mid.data();
        switch (phase) {
        case 0:
            gains();
            kron_matmul_part(input, rows, w.factors[0], w.factors[1], s.c, s.d, t, y, r0, r1);
            gated_values(s, w, y, gain, x, e0, e1);
            return {0, 0};
        case 1:
            kronecker_ffn_gathered_map(s, GatheredMap::second, x, w, t, y, r0, r1);
            products(y + e0, w.mid_scale + e0, mid + e0, e1 - e0);
            return {0, 0};
        default: kronecker_ffn_gathered_map(s, GatheredMap::last, mid, w, t, y, q0, q1); break;
        }
        const int first = q0 * s.d, end = std::min(q1 * s.d, s.hidden);
        products(y + first, w.out_scale + first, out + first, end - first);
        return {first, std::max(first, end)};
    }
    switch (phase) {
    case 0:
        gains();
        kron_matmul_part(input, rows, w.factors[0], w.factors[1], s.c, s.d, t, y, r0, r1);
        break;
    case 1: gated_values(s, w, y, gain, x, e0, e1); break;
    case 2: kron_matmul_part(x, s.c, w.factors[2], w.factors[3], s.c, s.d, t, y, r0, r1); break;
    case 3: permuted_scaled(s.perm2, y, w.mid_scale, x, e0, e1); break;
    default: {
        kron_matmul_part(x, s.c, w.factors[4], w.factors[5], s.c, s.d, t, y, q0, q1);
        const int first = q0 * s.d, end = std::min(q1 * s.d, s.hidden);
        products(y + first, w.out_scale + first, out + first, end - first);
        return {first, std::max(first, end)};
    }
    }
    return {0, 0};
}

}  // namespace tessary::engine
