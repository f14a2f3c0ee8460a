#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/prefetch_lines.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/pool/thread_pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The activations' codes the quantised products read: blocks of a row rotated, scaled to their largest magnitude and
// rounded to signed bytes, with their scales and sums (declared with the products in group_products.hpp).

namespace tessary::engine {
namespace {

int8_t quantise_code(float value, float inverse_scale, float low) {
    return round_to_code(value * inverse_scale, low, 127.0f);
}

// Rotates and quantises one block of `group` values into codes in the activation order of `ways` lanes (1: natural
// order); returns the scale.
float quantise_block(float* block, int group, float low, int8_t* codes, int32_t& sum, int ways) {
    hadamard_transform(block, group);
    const float norm = 1.0f / std::sqrt(static_cast<float>(group));
    for (int i = 0; i < group; ++i) block[i] *= norm;
    const float largest = largest_magnitude(block, group);
    const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    const float inverse = 1.0f / scale;
    // The sum in a local: through the reference every code store could change it, so it would be loaded and
    // stored again for each code.
    int32_t total = 0;
    int8_t rounded[1024];
    if (group > 1024 || group % ways != 0) {
        for (int i = 0; i < group; ++i) {
            const int8_t code = quantise_code(block[i], inverse, low);
            codes[kernel_position(i, ways, group)] = code;
            total += code;
        }
        sum = total;
        return scale;
    }
    round_to_codes(block, group, inverse, low, 127.0f, rounded);
    for (int i = 0; i < group; ++i) total += rounded[i];
    // Lane l holds elements l, l + ways, l + 2·ways, …: the positions kernel_position gives, without dividing.
    const int run = group / ways;
    for (int l = 0; l < ways; ++l) {
        for (int k = 0; k < run; ++k) codes[l * run + k] = rounded[k * ways + l];
    }
    sum = total;
    return scale;
}

#if defined(__x86_64__)
// The sum of eight int32 lanes (integers: in any order) by halvings in registers: stored and added in a loop, g++ 12
// extracted the lanes one by one for two blocks' sums.
__attribute__((target("avx2"), always_inline)) inline int32_t lanes_total_epi32(__m256i eight) {
    __m128i four = _mm_add_epi32(_mm256_castsi256_si128(eight), _mm256_extracti128_si256(eight, 1));
    four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0x4E));
    four = _mm_add_epi32(four, _mm_shuffle_epi32(four, 0xB1));
    return _mm_cvtsi128_si32(four);
}

// The sum of sixteen int32 lanes, the same way.
__attribute__((target("avx512f,avx2"), always_inline)) inline int32_t lanes_total_epi32(__m512i v) {
    // The masked forms: the plain ones start from an undefined register (see quantise_blocks128_avx512).
    return lanes_total_epi32(
        _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1)));
}

// quantise_block for whole blocks of 128 values in natural order (ways 1), kBlocks consecutive blocks read from
// `values` and kept in registers throughout: the butterflies of hadamard_transform, the same normalising product,
// largest magnitude, scale and rounding steps as round_to_codes. Every value takes the same operations, so the same
// codes, sums and scales (block b's into scales[b] and sums[b]). The codes also go to `paired` with each run of eight
// as its even then its odd codes, and only there when `codes` is null. Two blocks a call: one block's steps are a chain
// (stages, largest, its division, codes) that kept the processor waiting; two chains side by side fill those waits (a
// row of 1024, 343 -> 223 ns). With kNormed, the blocks' values are those rms_norm_lanes_floats gives from `values`,
// its float gains and the row's inverse root mean (x times it, then the gain's multiply-add), formed as they are
// loaded.
template <bool kNormed, int kBlocks>
__attribute__((target("avx512f"))) void quantise_blocks128_avx512(const float* values, const float* gains,
                                                                  float inverse_root, float low, int8_t* codes,
                                                                  int8_t* paired, float* scales, int32_t* sums) {
    static_assert(kBlocks == 1 || kBlocks == 2);
    // The masked forms with every lane set: the plain ones start from an undefined register, which g++ 12 takes
    // for an uninitialised read at low optimisation.
    constexpr __mmask16 kAll = 0xFFFF;
    __m512 r[8 * kBlocks];
#pragma GCC unroll 16
    for (int k = 0; k < 8 * kBlocks; ++k) {
        r[k] = _mm512_loadu_ps(values + 16 * k);
        if constexpr (kNormed) {
            const __m512 xr = _mm512_mul_ps(r[k], _mm512_set1_ps(inverse_root));
            r[k] = _mm512_fmadd_ps(_mm512_loadu_ps(gains + 16 * k), xr, xr);
        }
    }
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) detail::hadamard128(r + 8 * b);
    const __m512 norm = _mm512_set1_ps(1.0f / std::sqrt(128.0f));
    __m512 largest16[kBlocks];
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) largest16[b] = _mm512_setzero_ps();
#pragma GCC unroll 16
    for (int k = 0; k < 8 * kBlocks; ++k) {
        r[k] = _mm512_mul_ps(r[k], norm);
        largest16[k / 8] = _mm512_maskz_max_ps(kAll, _mm512_abs_ps(r[k]), largest16[k / 8]);  // keeps it where r is NaN
    }
    __m512 inverse[kBlocks];
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) {
        // No lane is NaN (the maximum above passes a NaN over), so the halvings' order does not matter.
        const float largest = detail::largest_lane16(largest16[b]);
        const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
        scales[b] = scale;
        inverse[b] = _mm512_set1_ps(1.0f / scale);
    }
    const __m512 lo = _mm512_set1_ps(low), hi = _mm512_set1_ps(127.0f);
    const __m128i pair_order = _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
    __m512i total[kBlocks];
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) total[b] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int k = 0; k < 8 * kBlocks; ++k) {
        const __m512i rounded = detail::rounded_codes16(_mm512_mul_ps(r[k], inverse[k / 8]), lo, hi);
        // The codes as int8 first, as the stored codes are: their sum is the sum of the stored codes.
        const __m128i bytes = _mm512_maskz_cvtepi32_epi8(kAll, rounded);
        if (codes != nullptr) _mm_storeu_si128(reinterpret_cast<__m128i*>(codes + 16 * k), bytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(paired + 16 * k), _mm_shuffle_epi8(bytes, pair_order));
        total[k / 8] = _mm512_add_epi32(total[k / 8], _mm512_maskz_cvtepi8_epi32(kAll, bytes));
    }
#pragma GCC unroll 2
    for (int b = 0; b < kBlocks; ++b) sums[b] = lanes_total_epi32(total[b]);
}
#endif

#if defined(__x86_64__)
// One butterfly of hadamard_transform across two 8-lane registers: (u, v) becomes (u + v, u − v).
__attribute__((target("avx2"), always_inline)) inline void butterfly8(__m256& u, __m256& v) {
    const __m256 a = u, b = v;
    u = _mm256_add_ps(a, b);
    v = _mm256_sub_ps(a, b);
}

// The butterflies of hadamard_transform_avx2's stages of 8, 16, 32 and 64 values across sixteen registers
// (value 8k + l in lane l of r[k]), unrolled so that the sixteen stay in registers.
__attribute__((target("avx2"), always_inline)) inline void hadamard128_across(__m256 r[16]) {
#pragma GCC unroll 4
    for (int h = 1; h < 16; h *= 2) {
#pragma GCC unroll 16
        for (int j = 0; j < 16; ++j) {
            if ((j & h) == 0) butterfly8(r[j], r[j + h]);
        }
    }
}

__attribute__((target("avx2"), always_inline)) inline void store(int8_t* at, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
}

// quantise_block for one whole block of 128 values with 8-lane registers, kept in registers throughout: the
// butterflies of hadamard_transform_avx2, the same normalising product, largest_magnitude_avx2's maximum, the scale,
// and round_to_code's codes by rounded_codes8; every value the same operations, so the same codes, sum and scale.
// The codes go to `codes` (where given) in the order of `ways` lanes (1, 2 or 4) and to `paired` (where given) in
// natural order with each run of eight as its even then its odd codes. One call of quantise_block spent most of its
// time on the codes' reordering a byte at a time and on passes over the block in memory.
__attribute__((target("avx2"))) float quantise_block128_avx2(const float* values, float low, int ways, int8_t* codes,
                                                             int8_t* paired, int32_t& sum) {
    __m256 r[16];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        // The stages of 1, 2 and 4 inside the register, as hadamard_transform_avx2 takes them.
        __m256 a = _mm256_loadu_ps(values + 8 * k);
        __m256 b = _mm256_permute_ps(a, 0xB1);
        a = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xAA);
        b = _mm256_permute_ps(a, 0x4E);
        a = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xCC);
        b = _mm256_permute2f128_ps(a, a, 0x01);
        r[k] = _mm256_blend_ps(_mm256_add_ps(a, b), _mm256_sub_ps(b, a), 0xF0);
    }
    hadamard128_across(r);
    const __m256 norm = _mm256_set1_ps(1.0f / std::sqrt(128.0f));
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    __m256 largest8 = _mm256_setzero_ps();
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        r[k] = _mm256_mul_ps(r[k], norm);
        largest8 = _mm256_max_ps(_mm256_and_ps(r[k], magnitude), largest8);  // keeps largest8 where r is NaN
    }
    // No lane is NaN, so the lanes' order does not matter.
    largest8 = _mm256_max_ps(largest8, _mm256_permute2f128_ps(largest8, largest8, 0x01));
    largest8 = _mm256_max_ps(largest8, _mm256_permute_ps(largest8, 0x4E));
    largest8 = _mm256_max_ps(largest8, _mm256_permute_ps(largest8, 0xB1));
    const float largest = _mm256_cvtss_f32(largest8);
    const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    const __m256 inverse = _mm256_set1_ps(1.0f / scale);
    const __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(127.0f);
    // Each code's low byte (the stored int8, as round_to_code narrows it), four registers of 32 in natural order.
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i dword_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i natural[4];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
        __m256i c[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i) {
            c[i] = _mm256_and_si256(detail::rounded_codes8(_mm256_mul_ps(r[4 * q + i], inverse), lo, hi), byte);
        }
        const __m256i words = _mm256_packus_epi16(_mm256_packus_epi32(c[0], c[1]), _mm256_packus_epi32(c[2], c[3]));
        natural[q] = _mm256_permutevar8x32_epi32(words, dword_order);
    }
    // The codes' sum: pairs of signed bytes, then pairs of those, in exact integers.
    __m256i total = _mm256_setzero_si256();
    for (const __m256i n : natural) {
        const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi8(1), n);
        total = _mm256_add_epi32(total, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
    }
    sum = lanes_total_epi32(total);
    if (paired != nullptr) {
        const __m256i pair_order = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2, 4, 6, 1,
                                                    3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15);
        for (int q = 0; q < 4; ++q) store(paired + 32 * q, _mm256_shuffle_epi8(natural[q], pair_order));
    }
    if (codes == nullptr) return scale;
    if (ways == 1) {
        for (int q = 0; q < 4; ++q) store(codes + 32 * q, natural[q]);
    } else if (ways == 2) {
        // Each sixteen bytes as their eight even then eight odd elements; the evens of all of them first.
        const __m256i halves = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                                12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        for (int q = 0; q < 4; q += 2) {
            const __m256i a = _mm256_shuffle_epi8(natural[q], halves), b = _mm256_shuffle_epi8(natural[q + 1], halves);
            store(codes + 16 * q, _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8));
            store(codes + 64 + 16 * q, _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8));
        }
    } else {
        // Each sixteen bytes as four runs of the elements of one lane, those runs gathered lane by lane.
        const __m256i quarters = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1,
                                                  5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
        __m256i v[4];
        for (int q = 0; q < 4; ++q) {
            v[q] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(natural[q], quarters), dword_order);
        }
        const __m256i t0 = _mm256_unpacklo_epi64(v[0], v[1]), t1 = _mm256_unpackhi_epi64(v[0], v[1]);
        const __m256i t2 = _mm256_unpacklo_epi64(v[2], v[3]), t3 = _mm256_unpackhi_epi64(v[2], v[3]);
        store(codes, _mm256_permute2x128_si256(t0, t2, 0x20));
        store(codes + 32, _mm256_permute2x128_si256(t1, t3, 0x20));
        store(codes + 64, _mm256_permute2x128_si256(t0, t2, 0x31));
        store(codes + 96, _mm256_permute2x128_si256(t1, t3, 0x31));
    }
    return scale;
}

// Whether blocks of 128 take quantise_block128_avx2: in the AVX2 family (the wider ones keep their own forms).
bool quantises_blocks128_avx2() {
    static const bool chosen = has_avx2() && !has_avx512();
    return chosen;
}
#else
bool quantises_blocks128_avx2() { return false; }
float quantise_block128_avx2(const float*, float, int, int8_t*, int8_t*, int32_t&) { return 1.0f; }
#endif

// Block b of a row of n values into `block`, zeros past the row's end.
void load_block(const float* row, int n, int b, int group, float* block) {
    const int64_t at = int64_t{b} * group;
    const int64_t present = std::clamp<int64_t>(n - at, 0, group);
    std::copy_n(row + at, present, block);
    std::fill(block + present, block + group, 0.0f);
}

// Where block b of a row of n values is read from: where it lies, when `in_place` and the row holds the whole block;
// else its copy in `block`, zeros past the row's end.
const float* block_values(const float* row, int n, int b, int group, bool in_place, float* block) {
    if (in_place && int64_t{b + 1} * group <= n) return row + int64_t{b} * group;
    load_block(row, n, b, group, block);
    return block;
}

}  // namespace

int quantize_vector_hadamard(QuantisedActivations& act, const float* x, int n, uint32_t bits, int group) {
    const int nblocks = (n + group - 1) / group;
    act.nblocks = nblocks;
    act.ways = activation_ways(code_kind_of_bits(bits));
    act.codes.resize(size_t(nblocks) * group);
    act.scales.resize(nblocks);
    act.sums.resize(nblocks);
    act.block.resize(group);
    // The 8-lane form reads a whole block where it lies (and leaves it as it is); a block the row ends inside, and
    // every block of quantise_block (which rotates its block in place), comes from its copy.
    const bool eight = group == 128 && quantises_blocks128_avx2();
    for (int b = 0; b < nblocks; ++b) {
        int8_t* codes = act.codes.data() + int64_t{b} * group;
        const float* values = block_values(x, n, b, group, eight, act.block.data());
        act.scales[b] = eight ? quantise_block128_avx2(values, -128.0f, act.ways, codes, nullptr, act.sums[b])
                              : quantise_block(act.block.data(), group, -128.0f, codes, act.sums[b], act.ways);
    }
    return nblocks;
}

namespace {

// Activation codes with each run of eight reordered as its even then its odd elements: the order in which
// token_rows16 meets a 4-bit byte's low and high codes.
void activations_in_pair_order(const int8_t* codes, int64_t count, int8_t* out) {
    for (int64_t i = 0; i + 8 <= count; i += 8) {
        for (int b = 0; b < 4; ++b) {
            out[i + b] = codes[i + 2 * b];
            out[i + 4 + b] = codes[i + 2 * b + 1];
        }
    }
}

}  // namespace

int quantize_rows_prepare(QuantisedRows& act, int n, int rows, int group, RowCodeOrders orders) {
    const int nblocks = (n + group - 1) / group;
    act.rows = rows;
    act.nblocks = nblocks;
    act.group = group;
    act.orders = orders;
    act.codes.resize(size_t(rows) * nblocks * group);
    act.paired.resize(act.codes.size());
    act.scales.resize(size_t(rows) * nblocks);
    act.sums.resize(size_t(rows) * nblocks);
    return nblocks;
}

namespace {

#if defined(__x86_64__)
// Row m's whole blocks [first, whole) of 128 from its values at `row`, two blocks a call and a lone one last; with
// kNormed, of the values rms_norm_lanes_floats gives from them, `gains` and the row's `inverse_root`.
template <bool kNormed> void quantise_whole_blocks128(QuantisedRows& act, const float* row, const float* gains,
                                                      float inverse_root, int64_t m, int first, int whole) {
    for (int b = first; b < whole;) {
        const int64_t index = m * act.nblocks + b;
        const float* values = row + int64_t{b} * 128;
        const float* block_gains = kNormed ? gains + int64_t{b} * 128 : nullptr;
        int8_t* codes = act.orders == RowCodeOrders::paired_only ? nullptr : act.codes.data() + index * 128;
        int8_t* paired = act.paired.data() + index * 128;
        if (b + 2 <= whole) {
            quantise_blocks128_avx512<kNormed, 2>(values, block_gains, inverse_root, -127.0f, codes, paired,
                                                  &act.scales[index], &act.sums[index]);
            b += 2;
        } else {
            quantise_blocks128_avx512<kNormed, 1>(values, block_gains, inverse_root, -127.0f, codes, paired,
                                                  &act.scales[index], &act.sums[index]);
            b += 1;
        }
    }
}
#endif

// Blocks [first, end) of row m of act from the row's n values at row.
// `span(from, bytes)` over each run of what blocks [first, first + count) of `act` hold, the rows' blocks laid end to
// end: their paired codes, their natural codes where kept, their scales, their sums.
template <class Span>
void for_each_block_span(const QuantisedRows& act, int64_t first, int64_t count, Span span) noexcept {
    const int64_t group = act.group;
    span(act.paired.data() + first * group, count * group);
    if (act.orders == RowCodeOrders::natural_and_paired) span(act.codes.data() + first * group, count * group);
    span(act.scales.data() + first, 4 * count);
    span(act.sums.data() + first, 4 * count);
}

void quantize_row_blocks(QuantisedRows& act, const float* row, int n, int64_t m, int first, int end) {
    const int group = act.group;
    const int nblocks = act.nblocks;
    int b = first;
    // Inside a job of several participants, every participant's products read the rows last, so the lines of these
    // blocks' codes, scale and sum lie in the others' caches: asked for owned before the blocks are formed, their
    // stores do not wait on those copies. (On one participant, where jobs run inline, the lines are its own.)
    static const bool ask = has_prefetchw();
    if (ask && thread_pool_nesting_depth() > 0 && end > first) {
        for_each_block_span(act, m * nblocks + first, end - first, ask_to_write_lines);
    }
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && group == 128) {
        b = std::max(first, std::min(end, n / 128));
        quantise_whole_blocks128<false>(act, row, nullptr, 1.0f, m, first, b);
    }
#endif
    struct QuantizeRowsBlock;
    ScratchVector<float>& block = thread_local_scratch<QuantizeRowsBlock, float>();
    block.resize(group);
    const bool eight = group == 128 && quantises_blocks128_avx2();
    for (; b < end; ++b) {
        const int64_t index = m * nblocks + b;
        int8_t* codes = act.codes.data() + index * group;
        int8_t* paired = act.paired.data() + index * group;
        const float* values = block_values(row, n, b, group, eight, block.data());
        if (eight) {
            const bool natural = act.orders == RowCodeOrders::natural_and_paired;
            act.scales[index] =
                quantise_block128_avx2(values, -127.0f, 1, natural ? codes : nullptr, paired, act.sums[index]);
            continue;
        }
        act.scales[index] = quantise_block(block.data(), group, -127.0f, codes, act.sums[index], 1);
        activations_in_pair_order(codes, group, paired);
    }
}

struct QuantizeNormedRow;

// Every cache line of [from, from + bytes), ahead of the stores into them. The build assumes no processor with the
// write form of the prefetch, so the compiler emits the read form: the lines come over shared and each store still
// claims its line, but the data is there by then. The write form (prefetchw, behind a processor check) measured the
// same on a chunk at four threads, so the plain form stays.
void prefetch_span_before_stores(const void* from, int64_t bytes) noexcept { prefetch_lines<true, 3>(from, bytes); }

}  // namespace

void quantize_rows_prefetch(const QuantisedRows& act, int64_t first, int64_t end) noexcept {
    // A row's codes, scales and sums follow the row before's, so the rows' lines are four runs.
    for_each_block_span(act, first * act.nblocks, (end - first) * act.nblocks, prefetch_span_before_stores);
}

void quantize_rows_part(QuantisedRows& act, const float* x, int n, int64_t first, int64_t end) {
    for (int64_t m = first; m < end; ++m) quantize_row_blocks(act, x + m * n, n, m, 0, act.nblocks);
}

void quantize_row_blocks_part(QuantisedRows& act, const float* x, int n, int64_t row, int first, int end) {
    quantize_row_blocks(act, x + row * n, n, row, first, end);
}

void quantize_rows_normed_part(QuantisedRows& act, const float* x, const float* gains, int n, int64_t first,
                               int64_t end) {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && act.group == 128 && n % 128 == 0) {
        for (int64_t m = first; m < end; ++m) {
            const float* row = x + m * n;
            quantise_whole_blocks128<true>(act, row, gains, rms_inverse_root(row, n), m, 0, act.nblocks);
        }
        return;
    }
#endif
    ScratchVector<float>& normed = thread_local_scratch<QuantizeNormedRow, float>();
    normed.resize(size_t(n));
    for (int64_t m = first; m < end; ++m) {
        rms_norm_lanes_floats(x + m * n, gains, normed.data(), n);
        quantize_row_blocks(act, normed.data(), n, m, 0, act.nblocks);
    }
}

int quantize_rows_hadamard(ThreadPool& pool, QuantisedRows& act, const float* x, int n, int rows, int group) {
    const int nblocks = quantize_rows_prepare(act, n, rows, group);
    auto job = [&](int64_t first, int64_t end) { quantize_rows_part(act, x, n, first, end); };
    pool.run(rows, job);
    return nblocks;
}

}  // namespace tessary::engine
