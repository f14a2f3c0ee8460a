// The integer kernels on AVX2 alone (no 8-bit dot-product instruction). This file alone is compiled with AVX2, FMA
// and F16C enabled; nothing here runs unless the processor reports them.
//
// The dot-product family's code, with each 8-bit dot product of four unsigned by four signed bytes made from 16-bit
// multiply-adds, serves the products that are rare or short; the hot ones have kernels of their own below, in the
// AVX-512 family's layouts, in which a signed level carries its activation's sign: with l within ±127 (every level
// table is) and any activation byte a, |a|·(l·sign a) = a·l and a pair of such products stays within ±32,512, so one
// byte multiply-add (vpmaddubsw) and one word multiply-add (vpmaddwd) give four exact products in 32 bits.
#include <immintrin.h>

#include <bit>

namespace tessary::engine::detail::avx2_kernels {
namespace {

// acc + Σ of each four products u·s (u unsigned, s signed), exactly as the dot-product instruction: the unsigned
// bytes split into their low seven bits and their top bit, so that no pair of products saturates the 16-bit
// multiply-add (|127·s0 + 127·s1| ≤ 32512, 128·(s0 + s1) within −32768 .. 32512).
__attribute__((always_inline)) inline __m256i dpbusd_avx2(__m256i acc, __m256i u, __m256i s) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i low = _mm256_and_si256(u, _mm256_set1_epi8(0x7F));
    const __m256i top = _mm256_and_si256(u, _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i a = _mm256_madd_epi16(_mm256_maddubs_epi16(low, s), ones);
    const __m256i b = _mm256_madd_epi16(_mm256_maddubs_epi16(top, s), ones);
    return _mm256_add_epi32(acc, _mm256_add_epi32(a, b));
}

// The same where every unsigned byte is at most 127 (the digits of the weighted values): one multiply-add pair.
__attribute__((always_inline)) inline __m256i dpbusd_small_avx2(__m256i acc, __m256i u, __m256i s) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(u, s), _mm256_set1_epi16(1)));
}

}  // namespace
}  // namespace tessary::engine::detail::avx2_kernels

#define TESSARY_DPBUSD(acc, u, s) dpbusd_avx2(acc, u, s)
#define TESSARY_DPBUSD_DIGITS(acc, u, s) dpbusd_small_avx2(acc, u, s)
#define TESSARY_FAST_NAMESPACE avx2_kernels
#include "engine/kernels/fast_kernels_body.inc"

namespace tessary::engine::detail::avx2_kernels {
namespace {

// Σ of each four products level·a in 32-bit lanes, a's magnitudes given: the level carries a's sign (see above).
__attribute__((always_inline)) inline __m256i signed_dot(__m256i levels, __m256i a, __m256i magnitudes) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(magnitudes, _mm256_sign_epi8(levels, a)), _mm256_set1_epi16(1));
}

// One group of 128 activation codes in the kind's lane order, and their magnitudes.
struct GroupCodes {
    const int8_t* act;
    __m256i magnitude[4];
    // Codes 32k .. 32k + 31, loaded where they are used: held in registers beside the magnitudes, the table and
    // the masks, they left too few for a row's work, and the compiler spilled its loaded codes instead.
    __m256i x(int k) const { return load256(act + 32 * k); }
};

// `g` for one row: its codes' pointer passed through an empty statement the compiler cannot see into, so that each
// row loads them anew instead of the compiler keeping one row's loads for the next in registers.
inline GroupCodes for_one_row(const GroupCodes& g) {
    GroupCodes row = g;
    __asm__ volatile("" : "+r"(row.act));
    return row;
}

inline GroupCodes group_codes(const int8_t* act) {
    GroupCodes g;
    g.act = act;
    for (int k = 0; k < 4; ++k) g.magnitude[k] = _mm256_abs_epi8(load256(act + 32 * k));
    return g;
}

// Eight 32-bit lanes whose sum is one row's group sum: Σ level · act over the group (1-bit rows: Σ of the activations
// whose code bit is set, from which the caller makes the sum). `table` holds the levels by code (2-bit and ternary:
// by a nibble's low code, `second` by its high code).
// kSteps (ternary rows whose levels are 0 and ±m): the tables hold each level / m + 1 (0, 1 or 2), whose products
// with the activations add up in words (at most 4 × 2 × 2 × 128 a lane) to Σ (level / m + 1) · act.
template <CodeKind kKind, bool kSteps = false>
inline __m256i row_group_lanes(const uint8_t* c, const GroupCodes& g, __m256i table, __m256i second) {
    if constexpr (kKind == CodeKind::four_bit) {
        const __m256i low_mask = _mm256_set1_epi8(0x0F);
        // The codes loaded for each use (the high nibbles' through an opaque copy of the pointer), so that each load
        // joins its instruction instead of the compiler keeping the register for both.
        const uint8_t* again = c;
        __asm__ volatile("" : "+r"(again));
        const __m256i s0 =
            signed_dot(_mm256_shuffle_epi8(table, _mm256_and_si256(load256(c), low_mask)), g.x(0), g.magnitude[0]);
        const __m256i s1 =
            signed_dot(_mm256_shuffle_epi8(table, _mm256_and_si256(load256(c + 32), low_mask)), g.x(1), g.magnitude[1]);
        const __m256i s2 =
            signed_dot(_mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(load256(again), 4), low_mask)),
                       g.x(2), g.magnitude[2]);
        const __m256i s3 = signed_dot(
            _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(load256(again + 32), 4), low_mask)), g.x(3),
            g.magnitude[3]);
        return _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    } else if constexpr (kKind == CodeKind::two_bit || kKind == CodeKind::ternary) {
        // Byte k's bits 2q, 2q + 1 meet activation 32q + k: each nibble holds two codes, whose levels two tables give
        // (`table` by the low code, `second` by the high one), so a register of codes takes one shift and two masks.
        const __m256i low_mask = _mm256_set1_epi8(0x0F);
        const __m256i v = load256(c);
        const __m256i low = _mm256_and_si256(v, low_mask), high = _mm256_and_si256(_mm256_srli_epi16(v, 4), low_mask);
        if constexpr (kSteps) {
            __m256i words = _mm256_maddubs_epi16(_mm256_shuffle_epi8(table, low), g.x(0));
            words = _mm256_add_epi16(words, _mm256_maddubs_epi16(_mm256_shuffle_epi8(second, low), g.x(1)));
            words = _mm256_add_epi16(words, _mm256_maddubs_epi16(_mm256_shuffle_epi8(table, high), g.x(2)));
            words = _mm256_add_epi16(words, _mm256_maddubs_epi16(_mm256_shuffle_epi8(second, high), g.x(3)));
            return _mm256_madd_epi16(words, _mm256_set1_epi16(1));
        }
        const __m256i s0 = signed_dot(_mm256_shuffle_epi8(table, low), g.x(0), g.magnitude[0]);
        const __m256i s1 = signed_dot(_mm256_shuffle_epi8(second, low), g.x(1), g.magnitude[1]);
        const __m256i s2 = signed_dot(_mm256_shuffle_epi8(table, high), g.x(2), g.magnitude[2]);
        const __m256i s3 = signed_dot(_mm256_shuffle_epi8(second, high), g.x(3), g.magnitude[3]);
        return _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    } else if constexpr (kKind == CodeKind::one_bit) {
        // Bit b of byte k meets activation 8k + b: register q takes bytes 4q .. 4q + 3, each repeated over the eight
        // lanes its bits pick, as 0 or 1; their products with the activations summed in words (at most 8 × 128).
        const __m256i bytes = _mm256_broadcastsi128_si256(load128(c));
        const __m256i bits = _mm256_set1_epi64x(static_cast<int64_t>(0x8040201008040201u));
        const __m256i one = _mm256_set1_epi8(1);
        const __m256i byte_of_lane = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
        __m256i words = _mm256_setzero_si256();
        for (int q = 0; q < 4; ++q) {
            const __m256i spread =
                _mm256_shuffle_epi8(bytes, _mm256_add_epi8(byte_of_lane, _mm256_set1_epi8(static_cast<char>(4 * q))));
            const __m256i set = _mm256_min_epu8(_mm256_and_si256(spread, bits), one);
            words = _mm256_add_epi16(words, _mm256_maddubs_epi16(set, g.x(q)));
        }
        return _mm256_madd_epi16(words, _mm256_set1_epi16(1));
    } else {
        __m256i codes3[4];
        three_bit_codes(c, codes3);
        const __m256i s0 = signed_dot(_mm256_shuffle_epi8(table, codes3[0]), g.x(0), g.magnitude[0]);
        const __m256i s1 = signed_dot(_mm256_shuffle_epi8(table, codes3[1]), g.x(1), g.magnitude[1]);
        const __m256i s2 = signed_dot(_mm256_shuffle_epi8(table, codes3[2]), g.x(2), g.magnitude[2]);
        const __m256i s3 = signed_dot(_mm256_shuffle_epi8(table, codes3[3]), g.x(3), g.magnitude[3]);
        return _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    }
}

// Eight rows of f16 group scales, groups first .. first + 7 (fewer at the end of a row: no load leaves it), as
// level scale × scale: held[8i + r] is row r's of group first + i.
inline void hold_scales8(const uint16_t* const scales[8], int first, int groups, __m256 level, float* held) {
    const int present = std::min(8, groups - first);
    __m128i rows[8];
    for (int r = 0; r < 8; ++r) {
        if (present == 8) {
            rows[r] = load128(scales[r] + first);
        } else {
            alignas(16) uint16_t part[8] = {};
            std::memcpy(part, scales[r] + first, sizeof(uint16_t) * present);
            rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
        }
    }
    // An 8 × 8 transpose of half words.
    __m128i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm_unpacklo_epi16(rows[2 * i], rows[2 * i + 1]);
        t[2 * i + 1] = _mm_unpackhi_epi16(rows[2 * i], rows[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm_unpacklo_epi32(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm_unpackhi_epi32(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm_unpacklo_epi32(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm_unpackhi_epi32(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        _mm256_store_ps(held + 16 * i, _mm256_mul_ps(level, _mm256_cvtph_ps(_mm_unpacklo_epi64(u[i], u[4 + i]))));
        _mm256_store_ps(held + 16 * i + 8, _mm256_mul_ps(level, _mm256_cvtph_ps(_mm_unpackhi_epi64(u[i], u[4 + i]))));
    }
}

// Rows first .. first + count − 1 (count 1 to 8) of qdot_rows16 in the lanes of one register: each group's eight sums
// leave the registers in one reduction tree, and each is scaled and accumulated for the eight rows at once, by the
// portable path's operations.
template <CodeKind kKind, bool kSteps = false>
void qdot_rows8(const RowBlockArgs& a, int first, int count, float* out) noexcept {
    constexpr uint32_t bytes = code_bytes_of_group128(kKind);
    // The levels by code, and for the kinds of two codes a nibble, by its low and by its high code (kSteps: level /
    // m + 1, m the largest level).
    constexpr bool kTwoCodes = kKind == CodeKind::two_bit || kKind == CodeKind::ternary;
    const int32_t magnitude = a.levels[1];
    auto entry = [&](int code) {
        return static_cast<int8_t>(kSteps ? a.levels[code] / magnitude + 1 : a.levels[code]);
    };
    alignas(16) int8_t by_code[16], by_high_code[16];
    for (int n = 0; n < 16; ++n) {
        by_code[n] = entry(kTwoCodes ? n & 3 : n);
        by_high_code[n] = entry(n >> 2);
    }
    const __m256i table = _mm256_broadcastsi128_si256(load128(by_code));
    const __m256i second = _mm256_broadcastsi128_si256(load128(by_high_code));
    // Rows past the count repeat the last one, so every load stays inside the matrix; their lanes are dropped.
    const uint8_t* rows[8];
    const uint16_t* scales[8];
    for (int r = 0; r < 8; ++r) {
        const int row = first + std::min(r, count - 1);
        rows[r] = a.codes + a.row_stride * row;
        scales[r] = a.scales + int64_t{a.groups} * row;
    }
    const __m256 level = _mm256_set1_ps(a.level_scale);
    alignas(32) float held[64];
    __m256 acc = _mm256_setzero_ps();
    const int32_t zero = a.levels[0], step = a.levels[1] - a.levels[0];
    for (int g = 0; g < a.groups; ++g) {
        if (g % 8 == 0) hold_scales8(scales, g, a.groups, level, held);
        const GroupCodes x = group_codes(a.act + int64_t{128} * g);
        auto row = [&](int r) {
            const uint8_t* c = rows[r] + uint64_t{bytes} * g;
            // The rows two blocks of sixteen ahead, into the second-level cache (the weights stream from memory
            // once), each line once, as the sixteen-row products of the 512-bit family ask for theirs.
            if (bytes >= 64 || (g * bytes) % 64 == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(c + 32 * a.row_stride), _MM_HINT_T1);
            }
            // (Rows that need no magnitudes have registers enough to keep the codes.)
            constexpr bool kMagnitudes = !kSteps && kKind != CodeKind::one_bit;
            return row_group_lanes<kKind, kSteps>(c, kMagnitudes ? for_one_row(x) : x, table, second);
        };
        // The rows' lanes summed as they come (a tree of horizontal adds), so that few of them wait in registers.
        const __m256i low01 = _mm256_hadd_epi32(row(0), row(1));
        const __m256i first_half = _mm256_hadd_epi32(low01, _mm256_hadd_epi32(row(2), row(3)));
        const __m256i low45 = _mm256_hadd_epi32(row(4), row(5));
        const __m256i second_half = _mm256_hadd_epi32(low45, _mm256_hadd_epi32(row(6), row(7)));
        __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(first_half, second_half, 0x20),
                                        _mm256_permute2x128_si256(first_half, second_half, 0x31));
        if constexpr (kSteps) {
            // Σ level · act = m × (Σ (level / m + 1) · act − Σ act), exactly in int32.
            sums = _mm256_mullo_epi32(_mm256_sub_epi32(sums, _mm256_set1_epi32(a.act_sums[g])),
                                      _mm256_set1_epi32(magnitude));
        }
        if constexpr (kKind == CodeKind::one_bit) {
            // Σ level · act = level0 × Σ act + (level1 − level0) × Σ bit · act, exactly in int32.
            sums = _mm256_add_epi32(_mm256_mullo_epi32(sums, _mm256_set1_epi32(step)),
                                    _mm256_set1_epi32(zero * a.act_sums[g]));
        }
        const __m256 coefficient = _mm256_mul_ps(_mm256_load_ps(held + 8 * (g % 8)), _mm256_set1_ps(a.act_scales[g]));
        acc = _mm256_fmadd_ps(coefficient, _mm256_cvtepi32_ps(sums), acc);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    std::memcpy(out, lanes, sizeof(float) * count);
}

template <CodeKind kKind, bool kSteps = false>
void qdot_rows16_of_kind(const RowBlockArgs& a, int count, float* out) noexcept {
    for (int first = 0; first < count; first += 8) {
        qdot_rows8<kKind, kSteps>(a, first, std::min(8, count - first), out + first);
    }
}

// For 1-bit rows: the sums that a run of four code bits picks, T = Σ_b bit b of n × act[128g + 4p + b] for n = 0 ..
// 15 (|T| ≤ 508), as byte shuffle tables of two digits, T = low + 32 × (high − 16) with low and high 0 .. 31, so
// that eight looked-up digits add up in a byte (at most 248). Byte k of a group's codes holds runs 2k (low nibble)
// and 2k + 1 (high nibble). Groups go in pairs, 2,048 bytes at 1,024g (g even; out 64-byte aligned): for each run p,
// 64 bytes at 64p, the low digits of run p of group g and then of group g + 1 (one 128-bit lane each), then their
// high digits likewise. A last group without a pair: 32 bytes at 32p, its low digits, then its high ones.
void one_bit_sums_avx2(const int8_t* act, int groups, int16_t* out) noexcept {
    const __m256i n = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m256i has_bit[4];
    for (int b = 0; b < 4; ++b) {
        const __m256i bit = _mm256_set1_epi16(static_cast<int16_t>(1 << b));
        has_bit[b] = _mm256_cmpeq_epi16(_mm256_and_si256(n, bit), bit);
    }
    auto run_sums = [&](const int8_t* x) {
        __m256i sum = _mm256_setzero_si256();
        for (int b = 0; b < 4; ++b) sum = _mm256_add_epi16(sum, _mm256_and_si256(has_bit[b], _mm256_set1_epi16(x[b])));
        return sum;
    };
    auto low_digits = [](__m256i sums) { return _mm256_and_si256(sums, _mm256_set1_epi16(31)); };
    auto high_digits = [](__m256i sums) { return _mm256_add_epi16(_mm256_srai_epi16(sums, 5), _mm256_set1_epi16(16)); };
    // Two sets of sixteen digits as 32 bytes, the first set's in the low lane: packing interleaves their halves by 64
    // bits, which the quadword permute puts back in order.
    auto pack = [](__m256i first, __m256i second) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
    };
    auto store = [](uint8_t* at, __m256i v) { _mm256_store_si256(reinterpret_cast<__m256i*>(at), v); };
    for (int g = 0; g < groups; g += 2) {
        const int8_t* x = act + int64_t{128} * g;
        uint8_t* o = reinterpret_cast<uint8_t*>(out) + int64_t{1024} * g;
        for (int p = 0; p < 32; ++p) {
            const __m256i first = run_sums(x + 4 * p);
            if (g + 1 < groups) {
                const __m256i second = run_sums(x + 128 + 4 * p);
                store(o + 64 * p, pack(low_digits(first), low_digits(second)));
                store(o + 64 * p + 32, pack(high_digits(first), high_digits(second)));
            } else {
                store(o + 32 * p, pack(low_digits(first), high_digits(first)));
            }
        }
    }
}

// A 16 × 16 transpose of bytes in each 128-bit lane: byte r of out[k]'s lane is byte k of in[r]'s.
inline void transpose_bytes16_lanes(const __m256i in[16], __m256i out[16]) {
    __m256i a[16], b[16], c[16];
    // a[2p + h]: rows 2p and 2p + 1, word j their bytes 8h + j.
    for (int p = 0; p < 8; ++p) {
        a[2 * p] = _mm256_unpacklo_epi8(in[2 * p], in[2 * p + 1]);
        a[2 * p + 1] = _mm256_unpackhi_epi8(in[2 * p], in[2 * p + 1]);
    }
    // b[4q + m]: rows 4q .. 4q + 3, dword j their bytes 4m + j.
    for (int q = 0; q < 4; ++q) {
        for (int h = 0; h < 2; ++h) {
            b[4 * q + 2 * h] = _mm256_unpacklo_epi16(a[4 * q + h], a[4 * q + 2 + h]);
            b[4 * q + 2 * h + 1] = _mm256_unpackhi_epi16(a[4 * q + h], a[4 * q + 2 + h]);
        }
    }
    // c[8o + e]: rows 8o .. 8o + 7, quadword j their bytes 2e + j.
    for (int o = 0; o < 2; ++o) {
        for (int m = 0; m < 4; ++m) {
            c[8 * o + 2 * m] = _mm256_unpacklo_epi32(b[8 * o + m], b[8 * o + 4 + m]);
            c[8 * o + 2 * m + 1] = _mm256_unpackhi_epi32(b[8 * o + m], b[8 * o + 4 + m]);
        }
    }
    for (int e = 0; e < 8; ++e) {
        out[2 * e] = _mm256_unpacklo_epi64(c[e], c[8 + e]);
        out[2 * e + 1] = _mm256_unpackhi_epi64(c[e], c[8 + e]);
    }
}

// The code rows of a block of sixteen: a full block's by its first row and the stride (which the compiler keeps in
// registers), a shorter one's by a pointer a row, rows past the count repeating the last one.
struct BlockRows {
    const uint8_t* first;
    uint64_t stride;
    const uint8_t* const* rows;  // null for a full block
    const uint8_t* row(int r) const { return rows == nullptr ? first + stride * r : rows[r]; }
};

// The words of kCount planes' sums Σ bit · act in one pass over the runs, each run's digit tables loaded once for
// every plane: `byte(s, k)` gives plane s's register k, whose 128-bit lane l holds byte k of sixteen rows' codes in
// group g + l (row r in byte r; kPair: groups g and g + 1, else g alone in the low lane), `t` group g's tables
// (one_bit_sums_avx2). Each nibble looks up its run's two digits for the sixteen rows, eight runs' digits add up in
// bytes, then low + 32 × high in words (at most 4 × 8 × 1,023 a group). words[s][h] lane l: group g + l, rows
// 8h .. 8h + 7, each 32 × 512 more than the sum (the high digits' 16s).
template <int kCount, bool kPair, class Bytes>
__attribute__((always_inline)) inline void plane_words16(Bytes byte, const uint8_t* t, __m256i words[][2]) {
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256i digit_weights = _mm256_set1_epi16(0x2001);  // bytes 1 and 32: low + 32 × high
#pragma GCC unroll 3
    for (int s = 0; s < kCount; ++s) words[s][0] = words[s][1] = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (int part = 0; part < 4; ++part) {
        __m256i low[kCount], high[kCount];
#pragma GCC unroll 3
        for (int s = 0; s < kCount; ++s) low[s] = high[s] = _mm256_setzero_si256();
#pragma GCC unroll 4
        for (int k = 4 * part; k < 4 * part + 4; ++k) {
            __m256i nibbles[kCount][2];
#pragma GCC unroll 3
            for (int s = 0; s < kCount; ++s) {
                const __m256i b = byte(s, k);
                nibbles[s][0] = _mm256_and_si256(b, low_mask);
                nibbles[s][1] = _mm256_and_si256(_mm256_srli_epi16(b, 4), low_mask);
            }
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const int p = 2 * k + h;
                const __m256i low_table =
                    kPair ? load256(t + 64 * p) : _mm256_broadcastsi128_si256(load128(t + 32 * p));
                const __m256i high_table =
                    kPair ? load256(t + 64 * p + 32) : _mm256_broadcastsi128_si256(load128(t + 32 * p + 16));
#pragma GCC unroll 3
                for (int s = 0; s < kCount; ++s) {
                    low[s] = _mm256_add_epi8(low[s], _mm256_shuffle_epi8(low_table, nibbles[s][h]));
                    high[s] = _mm256_add_epi8(high[s], _mm256_shuffle_epi8(high_table, nibbles[s][h]));
                }
            }
        }
#pragma GCC unroll 3
        for (int s = 0; s < kCount; ++s) {
            words[s][0] = _mm256_add_epi16(words[s][0],
                                           _mm256_maddubs_epi16(_mm256_unpacklo_epi8(low[s], high[s]), digit_weights));
            words[s][1] = _mm256_add_epi16(words[s][1],
                                           _mm256_maddubs_epi16(_mm256_unpackhi_epi8(low[s], high[s]), digit_weights));
        }
    }
}

// One step of qdot_rows16_bits: the sums Σ bit · act of the sixteen rows in groups g and g + 1 (kPair) or g alone,
// as plane_words16's words of one plane, the rows' code bytes transposed in each lane.
template <bool kPair> inline void bit_words16(const BlockRows& block, int g, const uint8_t* t, __m256i words[2]) {
    __m256i codes[16], bytes[16];
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        const uint8_t* c = block.row(r) + uint64_t{16} * g;
        // Two blocks ahead into the second-level cache, each line once (four groups a line).
        if (g % 4 == 0) _mm_prefetch(reinterpret_cast<const char*>(c + 32 * block.stride), _MM_HINT_T1);
        codes[r] = kPair ? load256(c) : _mm256_zextsi128_si256(load128(c));
    }
    transpose_bytes16_lanes(codes, bytes);
    __m256i plane[1][2];
    plane_words16<1, kPair>([&](int, int k) { return bytes[k]; }, t, plane);
    words[0] = plane[0][0];
    words[1] = plane[0][1];
}

// qdot_rows16 of 1-bit rows from the activations' digit tables (one_bit_sums_avx2), two groups at a time: each row's
// 32 code bytes of a pair in one register, the sixteen rows' registers transposed in each lane, so that one byte
// shuffle looks up a run for the sixteen rows in one group and in the other. Eight runs' digits add up in bytes,
// then low + 32 × high in words (at most 4 × 8 × 1,023 a group), and Σ level · act = level0 × Σ act + (level1 −
// level0) × Σ bit · act, exactly in int32.
template <bool kFull> void qdot_rows16_bits_of(const RowBlockArgs& a, int count, float* out) noexcept {
    const uint8_t* rows[16];
    const uint16_t* scales[16];
    for (int r = 0; r < 16; ++r) {  // rows past the count repeat the last one, their lanes dropped
        const int row = std::min(r, count - 1);
        rows[r] = a.codes + a.row_stride * row;
        scales[r] = a.scales + int64_t{a.groups} * row;
    }
    const BlockRows block{a.codes, a.row_stride, kFull ? nullptr : rows};
    const __m256 level = _mm256_set1_ps(a.level_scale);
    alignas(32) float held[2][64];
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    const int32_t zero = a.levels[0], step = a.levels[1] - a.levels[0];
    const __m256i digit_bias = _mm256_set1_epi32(32 * 512);
    const uint8_t* tables = reinterpret_cast<const uint8_t*>(a.bit_sums);
    for (int g = 0; g < a.groups; g += 2) {
        if (g % 8 == 0) {
            hold_scales8(scales, g, a.groups, level, held[0]);
            hold_scales8(scales + 8, g, a.groups, level, held[1]);
        }
        const bool pair = g + 1 < a.groups;
        __m256i words[2];
        if (pair) {
            bit_words16<true>(block, g, tables + int64_t{1024} * g, words);
        } else {
            bit_words16<false>(block, g, tables + int64_t{1024} * g, words);
        }
        for (int l = 0; l < (pair ? 2 : 1); ++l) {
            const int group = g + l;
            for (int h = 0; h < 2; ++h) {
                const __m128i lane = l == 0 ? _mm256_castsi256_si128(words[h]) : _mm256_extracti128_si256(words[h], 1);
                const __m256i set = _mm256_sub_epi32(_mm256_cvtepi16_epi32(lane), digit_bias);
                const __m256i sums = _mm256_add_epi32(_mm256_mullo_epi32(set, _mm256_set1_epi32(step)),
                                                      _mm256_set1_epi32(zero * a.act_sums[group]));
                const __m256 coefficient =
                    _mm256_mul_ps(_mm256_load_ps(held[h] + 8 * (group % 8)), _mm256_set1_ps(a.act_scales[group]));
                acc[h] = _mm256_fmadd_ps(coefficient, _mm256_cvtepi32_ps(sums), acc[h]);
            }
        }
    }
    alignas(32) float lanes[16];
    _mm256_store_ps(lanes, acc[0]);
    _mm256_store_ps(lanes + 8, acc[1]);
    std::memcpy(out, lanes, sizeof(float) * count);
}

void qdot_rows16_bits(const RowBlockArgs& a, int count, float* out) noexcept {
    if (count == 16) {
        qdot_rows16_bits_of<true>(a, count, out);
    } else {
        qdot_rows16_bits_of<false>(a, count, out);
    }
}

// The bit planes a block's sums are made of, by bit: 1 the codes' low bits, 2 their high bits, 4 both (their AND).
// Σ level · act = l0 × Σ act + α × Σ b0 · act + β × Σ b1 · act + γ × Σ b0 b1 · act for level(b0 + 2 b1) = l0 + α b0
// + β b1 + γ b0 b1 (1-bit: l0 + α b0), exactly in int32: |α|, |β| ≤ 254, |γ| ≤ 508.
constexpr int nth_source(uint32_t sources, int s) {
    for (int id = 0; id < 3; ++id) {
        if ((sources >> id & 1) != 0 && s-- == 0) return id;
    }
    return 0;
}

// plane_words16 of the sources of a block's bit planes at `at` (pair or lone group, WeightLayout::bit_planes16).
template <uint32_t kSources, bool kPair>
__attribute__((always_inline)) inline void plane_source_words(const uint8_t* at, const uint8_t* t, __m256i words[][2]) {
    constexpr int kCount = std::popcount(kSources);
    auto plane = [&](int q, int k) {
        return kPair ? load256(at + 512 * q + 32 * k) : _mm256_zextsi128_si256(load128(at + 256 * q + 16 * k));
    };
    auto byte = [&](int s, int k) {
        const int id = nth_source(kSources, s);
        return id == 2 ? _mm256_and_si256(plane(0, k), plane(1, k)) : plane(id, k);
    };
    plane_words16<kCount, kPair>(byte, t, words);
}

// qdot_planes16: each group's code bytes of sixteen rows come as they are stored, a register of a byte of every row
// in two groups, so no transpose is needed (and no register spills), and 2-bit and ternary rows take the 1-bit
// lookups of two or three bit planes (in place of one product per code). The float steps are qdot_rows8's.
template <uint32_t kSources> void qdot_planes16_of(const RowBlockArgs& a, float* out) noexcept {
    constexpr int kCount = std::popcount(kSources);
    const int planes = a.kind == CodeKind::one_bit ? 1 : 2;
    const int8_t* levels = a.levels;
    const int32_t zero = levels[0];
    const int32_t by_source[3] = {levels[1] - levels[0], planes == 1 ? 0 : levels[2] - levels[0],
                                  planes == 1 ? 0 : levels[3] - levels[2] - levels[1] + levels[0]};
    int32_t coefficient[3] = {0, 0, 0};
    int32_t bias = 0;  // the words' 32 × 512 each, times its coefficient
    for (int s = 0; s < kCount; ++s) {
        coefficient[s] = by_source[nth_source(kSources, s)];
        bias += 32 * 512 * coefficient[s];
    }
    auto word_pair = [](int32_t low, int32_t high) {
        return _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(low) |
                                                      static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
    };
    const __m256i first_pair = word_pair(coefficient[0], coefficient[1]);
    const __m256i second_pair = word_pair(coefficient[2], 0);
    const uint16_t* scales[16];
    for (int r = 0; r < 16; ++r) scales[r] = a.scales + int64_t{a.groups} * r;
    const __m256 level = _mm256_set1_ps(a.level_scale);
    alignas(32) float held[2][64];
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    const uint8_t* tables = reinterpret_cast<const uint8_t*>(a.bit_sums);
    // The same bytes two blocks ahead, into the second-level cache (the weights stream from memory once), by address:
    // no pointer past the matrix is formed.
    const uintptr_t ahead = 32 * a.row_stride;
    for (int g = 0; g < a.groups; g += 2) {
        if (g % 8 == 0) {
            hold_scales8(scales, g, a.groups, level, held[0]);
            hold_scales8(scales + 8, g, a.groups, level, held[1]);
        }
        const bool pair = g + 1 < a.groups;
        const uint8_t* at = a.codes + uint64_t{512} * planes * (g / 2);
        for (int line = 0; line < 8 * planes; ++line) {
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(at) + ahead + 64 * line),
                         _MM_HINT_T1);
        }
        __m256i words[kCount][2];
        if (pair) {
            plane_source_words<kSources, true>(at, tables + int64_t{1024} * g, words);
        } else {
            plane_source_words<kSources, false>(at, tables + int64_t{1024} * g, words);
        }
        for (int h = 0; h < 2; ++h) {
            // Word lanes 4i .. 4i + 3 of each source, paired with the next source's and multiplied by the two
            // coefficients: rows 8h .. 8h + 3 (low) and 8h + 4 .. 8h + 7 (high) of group g + l in lane l.
            const __m256i x = words[0][h], y = words[kCount > 1 ? 1 : 0][h];
            __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), first_pair);
            __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), first_pair);
            if constexpr (kCount > 2) {
                const __m256i z = words[2][h];
                low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(z, z), second_pair));
                high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(z, z), second_pair));
            }
            for (int l = 0; l < (pair ? 2 : 1); ++l) {
                const int group = g + l;
                const __m256i rows8 =
                    l == 0 ? _mm256_permute2x128_si256(low, high, 0x20) : _mm256_permute2x128_si256(low, high, 0x31);
                const __m256i sums = _mm256_add_epi32(rows8, _mm256_set1_epi32(zero * a.act_sums[group] - bias));
                const __m256 scale =
                    _mm256_mul_ps(_mm256_load_ps(held[h] + 8 * (group % 8)), _mm256_set1_ps(a.act_scales[group]));
                acc[h] = _mm256_fmadd_ps(scale, _mm256_cvtepi32_ps(sums), acc[h]);
            }
        }
    }
    _mm256_storeu_ps(out, acc[0]);
    _mm256_storeu_ps(out + 8, acc[1]);
}

void qdot_planes16_avx2(const RowBlockArgs& a, float* out) noexcept {
    const int8_t* l = a.levels;
    uint32_t sources = 1;
    if (a.kind != CodeKind::one_bit) {
        if (l[2] != l[0]) sources |= 2;
        if (l[3] - l[2] - l[1] + l[0] != 0) sources |= 4;
    }
    switch (sources) {
    case 1: qdot_planes16_of<1>(a, out); break;
    case 3: qdot_planes16_of<3>(a, out); break;
    case 5: qdot_planes16_of<5>(a, out); break;
    default: qdot_planes16_of<7>(a, out); break;
    }
}

// Whether a ternary table's levels are 0, m, 0 and −m by raw code (m from 1 to 127), as every model's are.
bool ternary_steps(const int8_t* levels) {
    return levels[0] == 0 && levels[2] == 0 && levels[1] > 0 && levels[3] == -levels[1];
}

// (Below, beside the dword transpose it shares with the sixteen-row interleave.)
void qdot_rows16_four_bit(const RowBlockArgs& a, int count, float* out) noexcept;

void qdot_rows16_avx2(const RowBlockArgs& a, int count, float* out) noexcept {
    switch (a.kind) {
    case CodeKind::four_bit: qdot_rows16_four_bit(a, count, out); break;
    case CodeKind::two_bit: qdot_rows16_of_kind<CodeKind::two_bit>(a, count, out); break;
    case CodeKind::ternary:
        if (ternary_steps(a.levels)) {
            qdot_rows16_of_kind<CodeKind::ternary, true>(a, count, out);
        } else {
            qdot_rows16_of_kind<CodeKind::ternary>(a, count, out);
        }
        break;
    case CodeKind::one_bit:
        if (a.bit_sums != nullptr) {
            qdot_rows16_bits(a, count, out);
        } else {
            qdot_rows16_of_kind<CodeKind::one_bit>(a, count, out);
        }
        break;
    case CodeKind::three_bit: qdot_rows16_of_kind<CodeKind::three_bit>(a, count, out); break;
    }
}

void qdot_rows_avx2(const RowBlockArgs& a, int count, float* out) noexcept {
    if (a.group != 128) {  // the format fixes 128; any other size takes the portable kernels
        portable_qdot_rows(a, count, out);
        return;
    }
    qdot_rows16_avx2(a, count, out);
}

// An 8 × 8 transpose of dwords: out[j] lane r is dword j of in[r].
inline void transpose_dwords8(const __m256i in[8], __m256i out[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi32(in[2 * i], in[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(in[2 * i], in[2 * i + 1]);
    }
    for (int i = 0; i < 2; ++i) {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        out[j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
        out[4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
    }
}

// Lane r the sum of in[r]'s eight lanes, by unpacks and adds: a horizontal add costs this processor four times an
// unpack.
inline __m256i lane_sums8(const __m256i in[8]) {
    auto pairs = [](__m256i x, __m256i y) {
        return _mm256_add_epi32(_mm256_unpacklo_epi32(x, y), _mm256_unpackhi_epi32(x, y));
    };
    auto quads = [](__m256i x, __m256i y) {
        return _mm256_add_epi32(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
    };
    const __m256i first_half = quads(pairs(in[0], in[1]), pairs(in[2], in[3]));
    const __m256i second_half = quads(pairs(in[4], in[5]), pairs(in[6], in[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(first_half, second_half, 0x20),
                            _mm256_permute2x128_si256(first_half, second_half, 0x31));
}

// The code k ↦ k XOR flip under which a 4-bit level table pairs every level with its negative (levels[c XOR flip] =
// −levels[c] for every c: a table symmetric about zero, such as levels spaced evenly about it, flip 15, or a sign
// bit and a magnitude, flip 8), or 0 where none does. Asked once a product (once a call for lone rows), sixteen
// codes at a time.
int negating_flip(const int8_t* levels) {
    const __m128i table = load128(levels);
    const __m128i negated = _mm_sub_epi8(_mm_setzero_si128(), table);
    const __m128i codes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int flip = 15; flip > 0; --flip) {
        const __m128i paired = _mm_shuffle_epi8(table, _mm_xor_si128(codes, _mm_set1_epi8(static_cast<char>(flip))));
        // (A level of −128 has no negative among the bytes and pairs with none: its negation wraps to itself.)
        const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(paired, negated), _mm_cmpgt_epi8(table, _mm_set1_epi8(-128)));
        if (_mm_movemask_epi8(same) == 0xFFFF) return flip;
    }
    return 0;
}

// What a 4-bit row's groups meet of their activations, 192 bytes a group: the 128 activations' magnitudes, then
// (flip not 0) a byte for each code byte holding `flip` in the nibble of every code whose activation is negative
// (code byte j of register q = 0, 1 meets activation 32q + j in its low nibble and 64 + 32q + j in its high one).
void prepare_four_bit_groups(const int8_t* act, int groups, int flip, int8_t* out) noexcept {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low_flip = _mm256_set1_epi8(static_cast<char>(flip));
    const __m256i high_flip = _mm256_set1_epi8(static_cast<char>(flip << 4));
    for (int g = 0; g < groups; ++g) {
        const int8_t* x = act + int64_t{128} * g;
        int8_t* to = out + int64_t{192} * g;
        for (int k = 0; k < 4; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(to + 32 * k), _mm256_abs_epi8(load256(x + 32 * k)));
        }
        if (flip == 0) continue;
        for (int q = 0; q < 2; ++q) {
            const __m256i low_negative = _mm256_cmpgt_epi8(zero, load256(x + 32 * q));
            const __m256i high_negative = _mm256_cmpgt_epi8(zero, load256(x + 64 + 32 * q));
            _mm256_store_si256(
                reinterpret_cast<__m256i*>(to + 128 + 32 * q),
                _mm256_or_si256(_mm256_and_si256(low_negative, low_flip), _mm256_and_si256(high_negative, high_flip)));
        }
    }
}

int four_bit_prepare_avx2(const int8_t* act, int groups, const int8_t* levels, int8_t* out) noexcept {
    const int flip = negating_flip(levels);
    prepare_four_bit_groups(act, groups, flip, out);
    return flip;
}

// One 4-bit row's sums over up to eight groups of a chunk, lane g group g's (zero past `groups`): each group's four
// registers of levels met with their activations' magnitudes (`prepared`: the chunk's, as prepare_four_bit_groups
// makes them). kFlipped: an exclusive or of the codes with the prepared flips gives the codes of the levels that
// carry their activation's sign (level[c XOR flip] = −level[c]), and no sign step is needed; else each level takes
// its activation's sign from `act`.
template <bool kFlipped> inline __m256i four_bit_chunk_sums(const uint8_t* c, const int8_t* act, const int8_t* prepared,
                                                            int groups, uint64_t row_stride, __m256i table) {
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    // The activations through an opaque copy, so that each row loads them anew instead of the compiler keeping one
    // row's loads for the next (it spilled them).
    __asm__ volatile("" : "+r"(act), "+r"(prepared));
    auto lanes = [&](int g) {
        if (g >= groups) return _mm256_setzero_si256();
        const uint8_t* codes = c + 64 * g;
        // The same place 32 rows ahead into the second-level cache: the rows stream from memory once, each line
        // asked for once.
        _mm_prefetch(reinterpret_cast<const char*>(codes + 32 * row_stride), _MM_HINT_T1);
        __m256i v0 = load256(codes), v1 = load256(codes + 32);
        const int8_t* x = act + 128 * g;
        const int8_t* m = prepared + 192 * g;
        if constexpr (kFlipped) {
            v0 = _mm256_xor_si256(v0, load256(m + 128));
            v1 = _mm256_xor_si256(v1, load256(m + 160));
        }
        auto dot = [&](__m256i nibbles, int k) {
            const __m256i levels = _mm256_shuffle_epi8(table, nibbles);
            if constexpr (kFlipped) {
                return _mm256_madd_epi16(_mm256_maddubs_epi16(load256(m + 32 * k), levels), _mm256_set1_epi16(1));
            } else {
                return signed_dot(levels, load256(x + 32 * k), load256(m + 32 * k));
            }
        };
        const __m256i s0 = dot(_mm256_and_si256(v0, low_mask), 0);
        const __m256i s1 = dot(_mm256_and_si256(v1, low_mask), 1);
        const __m256i s2 = dot(_mm256_and_si256(_mm256_srli_epi16(v0, 4), low_mask), 2);
        const __m256i s3 = dot(_mm256_and_si256(_mm256_srli_epi16(v1, 4), low_mask), 3);
        return _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    };
    const __m256i sums[8] = {lanes(0), lanes(1), lanes(2), lanes(3), lanes(4), lanes(5), lanes(6), lanes(7)};
    return lane_sums8(sums);
}

// qdot_rows16 of 4-bit rows, row by row over chunks of eight groups: a row's chunk is 512 contiguous bytes and, in a
// matrix of eight groups a row, a block's rows follow each other, so the rows are read in the order they lie in
// memory (group by group across eight rows left the processor's own prefetching nothing to follow, and one thread
// read them at half the rate of a plain read). The sums of eight rows are turned into eight registers of one group
// each, then scaled and accumulated in group order exactly as qdot_rows8 does; what the rows meet of the activations
// (prepare_four_bit_groups) is made once a chunk for the sixteen rows, unless the caller made it for the product.
template <bool kFlipped> void qdot_rows16_four_bit_of(const RowBlockArgs& a, int count, int flip, float* out) noexcept {
    alignas(16) int8_t by_code[16];
    for (int n = 0; n < 16; ++n) by_code[n] = a.levels[n];
    const __m256i table = _mm256_broadcastsi128_si256(load128(by_code));
    // Rows past the count repeat the last one, so every load stays inside the matrix; their lanes are dropped.
    const uint8_t* rows[16];
    const uint16_t* scales[16];
    for (int r = 0; r < 16; ++r) {
        const int row = std::min(r, count - 1);
        rows[r] = a.codes + a.row_stride * row;
        scales[r] = a.scales + int64_t{a.groups} * row;
    }
    const __m256 level = _mm256_set1_ps(a.level_scale);
    alignas(32) float held[2][64];
    alignas(32) int8_t chunk_prepared[8 * 192];
    __m256 acc[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    const int halves = count > 8 ? 2 : 1;
    for (int first = 0; first < a.groups; first += 8) {
        const int groups = std::min(8, a.groups - first);
        const int8_t* act = a.act + int64_t{128} * first;
        const int8_t* prepared = chunk_prepared;
        if (a.four_bit_prepared != nullptr) {
            prepared = a.four_bit_prepared + int64_t{192} * first;
        } else {
            prepare_four_bit_groups(act, groups, flip, chunk_prepared);
        }
        for (int h = 0; h < halves; ++h) {
            hold_scales8(scales + 8 * h, first, a.groups, level, held[h]);
            __m256i row_sums[8], group_sums[8];
            for (int r = 0; r < 8; ++r) {
                row_sums[r] = four_bit_chunk_sums<kFlipped>(rows[8 * h + r] + 64 * first, act, prepared, groups,
                                                            a.row_stride, table);
            }
            transpose_dwords8(row_sums, group_sums);
            for (int g = 0; g < groups; ++g) {
                const __m256 coefficient =
                    _mm256_mul_ps(_mm256_load_ps(held[h] + 8 * g), _mm256_set1_ps(a.act_scales[first + g]));
                acc[h] = _mm256_fmadd_ps(coefficient, _mm256_cvtepi32_ps(group_sums[g]), acc[h]);
            }
        }
    }
    // A whole block's outputs are stored as they are: a copy of a count of floats is a call to the library's copy,
    // every block.
    if (count == 16) {
        _mm256_storeu_ps(out, acc[0]);
        _mm256_storeu_ps(out + 8, acc[1]);
        return;
    }
    alignas(32) float lanes[16];
    _mm256_store_ps(lanes, acc[0]);
    _mm256_store_ps(lanes + 8, acc[1]);
    std::memcpy(out, lanes, sizeof(float) * count);
}

void qdot_rows16_four_bit(const RowBlockArgs& a, int count, float* out) noexcept {
    const int flip = a.four_bit_prepared != nullptr ? a.four_bit_flip : negating_flip(a.levels);
    if (flip != 0) {
        qdot_rows16_four_bit_of<true>(a, count, flip, out);
    } else {
        qdot_rows16_four_bit_of<false>(a, count, 0, out);
    }
}

// interleave_rows16's layout with signed levels (the block is this family's own): for j < 16, 64 bytes whose dword r
// holds row r's levels at elements 8j, 8j + 2, 8j + 4, 8j + 6 (rows 0 .. 7 in the first 32), then those at the odd
// elements.
void interleave_rows16_avx2(const uint8_t* codes, uint64_t row_stride, const uint16_t* scales, int64_t scale_stride,
                            int groups, const uint8_t* levels_biased, float level_scale, uint8_t* block,
                            float* scales16) noexcept {
    const __m256i table =
        _mm256_broadcastsi128_si256(_mm_xor_si128(load128(levels_biased), _mm_set1_epi8(static_cast<char>(0x80))));
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256 level = _mm256_set1_ps(level_scale);
    for (int g = 0; g < groups; ++g) {
        alignas(32) uint16_t halves[16];
        for (int r = 0; r < 16; ++r) halves[r] = scales[scale_stride * r + g];
        for (int h = 0; h < 2; ++h) {
            _mm256_storeu_ps(scales16 + 16 * int64_t{g} + 8 * h,
                             _mm256_mul_ps(level, _mm256_cvtph_ps(load128(halves + 8 * h))));
        }
        uint8_t* o = block + int64_t{2048} * g;
        // Rows 8h .. 8h + 7, dwords 8q .. 8q + 7 of their 64 code bytes.
        for (int h = 0; h < 2; ++h) {
            __m256i rows[2][8];
            for (int r = 0; r < 8; ++r) {
                const uint8_t* c = codes + row_stride * (8 * h + r) + uint64_t{64} * g;
                // The same group two blocks ahead, into the second-level cache, as the 512-bit family asks.
                _mm_prefetch(reinterpret_cast<const char*>(c + 32 * row_stride), _MM_HINT_T1);
                rows[0][r] = load256(c);
                rows[1][r] = load256(c + 32);
            }
            for (int q = 0; q < 2; ++q) {
                __m256i words[8];
                transpose_dwords8(rows[q], words);
                for (int j = 0; j < 8; ++j) {
                    uint8_t* unit = o + 128 * (8 * q + j) + 32 * h;
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(unit),
                                        _mm256_shuffle_epi8(table, _mm256_and_si256(words[j], low_mask)));
                    _mm256_storeu_si256(
                        reinterpret_cast<__m256i*>(unit + 64),
                        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(words[j], 4), low_mask)));
                }
            }
        }
    }
}

// One group of an interleaved block against kTokens tokens, the rows 8h .. 8h + 7: each token's sums in one register,
// lane r the row's. Here the activation carries the level's sign, the level's magnitude being the unsigned factor
// (|l|·(a·sign l) = a·l, pairs within ±32,512 as above): the magnitudes come once a run of levels for every token,
// and each token's run of four codes is one broadcast from memory.
template <int kTokens>
inline void block_group_sums(const uint8_t* w, const int8_t* act, int64_t act_stride, int h, __m256i sums[kTokens]) {
    for (int t = 0; t < kTokens; ++t) sums[t] = _mm256_setzero_si256();
    auto broadcast = [](const int8_t* p) {
        int32_t word = 0;
        std::memcpy(&word, p, 4);
        return _mm256_set1_epi32(word);
    };
#pragma GCC unroll 4
    for (int j = 0; j < 16; ++j) {
        const __m256i even = load256(w + 128 * j + 32 * h), odd = load256(w + 128 * j + 64 + 32 * h);
        const __m256i even_size = _mm256_abs_epi8(even), odd_size = _mm256_abs_epi8(odd);
        for (int t = 0; t < kTokens; ++t) {
            const int8_t* x = act + act_stride * t + 8 * j;
            // signed_dot with the roles swapped: the activations take the levels' signs.
            sums[t] = _mm256_add_epi32(sums[t], _mm256_add_epi32(signed_dot(broadcast(x), even, even_size),
                                                                 signed_dot(broadcast(x + 4), odd, odd_size)));
        }
    }
}

// The float steps of token_rows16 for one group's sums of the rows 8h .. 8h + 7: (level scale × row scale), given, ×
// token scale, then one fused multiply-add, the portable path's operations.
template <int kTokens> inline void scale_group(const __m256i sums[kTokens], __m256 row_scales, const float* act_scales,
                                               int64_t scale_stride, int g, __m256 acc[kTokens]) {
    for (int t = 0; t < kTokens; ++t) {
        const __m256 coefficient = _mm256_mul_ps(row_scales, _mm256_set1_ps(act_scales[scale_stride * t + g]));
        acc[t] = _mm256_fmadd_ps(coefficient, _mm256_cvtepi32_ps(sums[t]), acc[t]);
    }
}

template <int kTokens> void token_rows16_of(const uint8_t* block, const float* scales16, const int8_t* act,
                                            int64_t act_stride, const float* act_scales, int64_t scale_stride,
                                            int groups, float* out, int64_t out_stride) noexcept {
    __m256 acc[2][kTokens];
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < kTokens; ++t) acc[h][t] = _mm256_setzero_ps();
    }
    for (int g = 0; g < groups; ++g) {
        const int8_t* x = act + 128 * int64_t{g};
        for (int h = 0; h < 2; ++h) {
            __m256i sums[kTokens];
            block_group_sums<kTokens>(block + int64_t{2048} * g, x, act_stride, h, sums);
            scale_group<kTokens>(sums, _mm256_loadu_ps(scales16 + 16 * int64_t{g} + 8 * h), act_scales, scale_stride, g,
                                 acc[h]);
        }
    }
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < kTokens; ++t) _mm256_storeu_ps(out + out_stride * t + 8 * h, acc[h][t]);
    }
}

void token_rows16_avx2(const uint8_t* block, const float* scales16, const int8_t* act, int64_t act_stride,
                       const float* act_scales, const int32_t*, int64_t scale_stride, int groups, int tokens,
                       float* out, int64_t out_stride) noexcept {
    constexpr decltype(&token_rows16_of<1>) kByCount[8] = {token_rows16_of<1>, token_rows16_of<2>, token_rows16_of<3>,
                                                           token_rows16_of<4>, token_rows16_of<5>, token_rows16_of<6>,
                                                           token_rows16_of<7>, token_rows16_of<8>};
    kByCount[std::clamp(tokens, 1, 8) - 1](block, scales16, act, act_stride, act_scales, scale_stride, groups, out,
                                           out_stride);
}

// The activations of one group of each token in the order of a row's decoded level registers, with their
// magnitudes. The several-token order puts activations 8J .. 8J + 3 against the low nibbles of code bytes 4J ..
// 4J + 3 and 8J + 4 .. 8J + 7 against their high nibbles, so a register of 32 code bytes' low nibbles meets the
// even dwords of its 64 activations and one of their high nibbles the odd dwords: per 64 activations one
// dword shuffle and one quadword permute each, once a group for all sixteen rows.
struct TokenGroupCodes {
    __m256i act[4];        // against the levels of bytes 0 .. 31 low, high, then bytes 32 .. 63 low, high
    __m256i magnitude[4];  // their magnitudes
};

inline void token_group_codes(const int8_t* act, TokenGroupCodes& out) {
    for (int half = 0; half < 2; ++half) {
        const __m256 x = _mm256_castsi256_ps(load256(act + 64 * half));
        const __m256 y = _mm256_castsi256_ps(load256(act + 64 * half + 32));
        const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
        out.act[2 * half] = _mm256_permute4x64_epi64(even, _MM_SHUFFLE(3, 1, 2, 0));
        out.act[2 * half + 1] = _mm256_permute4x64_epi64(odd, _MM_SHUFFLE(3, 1, 2, 0));
    }
    for (int k = 0; k < 4; ++k) out.magnitude[k] = _mm256_abs_epi8(out.act[k]);
}

// token_rows16 for up to eight tokens straight from the packed rows: each row's group decoded once into four
// registers of levels, which meet every token's activations there (the level carrying the activation's sign, as
// the one-row products), instead of the levels going through an interleaved block in memory and back. The sums
// are the same exact integers and the float steps scale_group's, so the results are token_rows16's.
template <int kTokens> void packed_rows16_of(const uint8_t* codes, uint64_t row_stride, const uint16_t* scales,
                                             int64_t scale_stride, int groups, const uint8_t* levels_biased,
                                             float level_scale, const int8_t* act, int64_t act_stride,
                                             const float* act_scales, int64_t token_scale_stride, float* out,
                                             int64_t out_stride) noexcept {
    const __m256i table =
        _mm256_broadcastsi128_si256(_mm_xor_si128(load128(levels_biased), _mm_set1_epi8(static_cast<char>(0x80))));
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256 level = _mm256_set1_ps(level_scale);
    TokenGroupCodes x[kTokens];
    alignas(32) int32_t lanes[kTokens][8][8];  // a token's eight lanes for each row of a half
    __m256 acc[2][kTokens];
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < kTokens; ++t) acc[h][t] = _mm256_setzero_ps();
    }
    for (int g = 0; g < groups; ++g) {
        for (int t = 0; t < kTokens; ++t) token_group_codes(act + act_stride * t + 128 * int64_t{g}, x[t]);
        alignas(16) uint16_t halves[16];
        for (int r = 0; r < 16; ++r) halves[r] = scales[scale_stride * r + g];
        for (int h = 0; h < 2; ++h) {
            for (int r = 0; r < 8; ++r) {
                const uint8_t* c = codes + row_stride * (8 * h + r) + uint64_t{64} * g;
                // The same group two blocks ahead, into the second-level cache, as the 512-bit family asks.
                _mm_prefetch(reinterpret_cast<const char*>(c + 32 * row_stride), _MM_HINT_T1);
                const __m256i c0 = load256(c), c1 = load256(c + 32);
                const __m256i levels[4] = {
                    _mm256_shuffle_epi8(table, _mm256_and_si256(c0, low_mask)),
                    _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(c0, 4), low_mask)),
                    _mm256_shuffle_epi8(table, _mm256_and_si256(c1, low_mask)),
                    _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(c1, 4), low_mask))};
                for (int t = 0; t < kTokens; ++t) {
                    const __m256i s =
                        _mm256_add_epi32(_mm256_add_epi32(signed_dot(levels[0], x[t].act[0], x[t].magnitude[0]),
                                                          signed_dot(levels[1], x[t].act[1], x[t].magnitude[1])),
                                         _mm256_add_epi32(signed_dot(levels[2], x[t].act[2], x[t].magnitude[2]),
                                                          signed_dot(levels[3], x[t].act[3], x[t].magnitude[3])));
                    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[t][r]), s);
                }
            }
            // Each token's eight rows' lanes summed by unpacks and adds: lane r the sum of row 8h + r.
            __m256i sums[kTokens];
            for (int t = 0; t < kTokens; ++t) {
                __m256i rows[8];
                for (int r = 0; r < 8; ++r) rows[r] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[t][r]));
                sums[t] = lane_sums8(rows);
            }
            const __m256 row_scales = _mm256_mul_ps(level, _mm256_cvtph_ps(load128(halves + 8 * h)));
            scale_group<kTokens>(sums, row_scales, act_scales, token_scale_stride, g, acc[h]);
        }
    }
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < kTokens; ++t) _mm256_storeu_ps(out + out_stride * t + 8 * h, acc[h][t]);
    }
}

void packed_rows16_avx2(const uint8_t* codes, uint64_t row_stride, const uint16_t* scales, int64_t scale_stride,
                        int groups, const uint8_t* levels_biased, float level_scale, const int8_t* act,
                        int64_t act_stride, const float* act_scales, const int32_t*, int64_t token_scale_stride,
                        int tokens, float* out, int64_t out_stride) noexcept {
    constexpr decltype(&packed_rows16_of<1>) kByCount[8] = {
        packed_rows16_of<1>, packed_rows16_of<2>, packed_rows16_of<3>, packed_rows16_of<4>,
        packed_rows16_of<5>, packed_rows16_of<6>, packed_rows16_of<7>, packed_rows16_of<8>};
    kByCount[std::clamp(tokens, 1, 8) - 1](codes, row_stride, scales, scale_stride, groups, levels_biased, level_scale,
                                           act, act_stride, act_scales, token_scale_stride, out, out_stride);
}

// digit_products_4rows with the middle and low digits' sums held as one, U = 128 × S_1 + S_2, so that four rows
// take eight registers of sums, not twelve (the twelve left too few for the loads, and the compiler spilled sums
// every step). Where |S_k| < 2^24 and |U| < 2^31, which len ≤ 1,024 ensures (|S_k| ≤ 1,024 × 127 × 128), the
// conversion of the exact U rounds it once, as fma(128, S_1, S_2) does, so the results are the same; longer rows
// take the three sums.
void digit_products_4rows_avx2(const uint8_t* high, const uint8_t* middle, const uint8_t* low, int64_t len,
                               const int8_t* rows, int64_t row_stride, float x, float* out4) noexcept {
    if (len > 1024) {
        digit_products_4rows(high, middle, low, len, rows, row_stride, x, out4);
        return;
    }
    const __m256i ones = _mm256_set1_epi16(1), by_128 = _mm256_set1_epi16(128);
    __m256i h[4], u[4];
    for (int r = 0; r < 4; ++r) h[r] = u[r] = _mm256_setzero_si256();
    // Each row's bytes loaded where they meet the three digits, one register at a time.
    auto accumulate = [&](__m256i dh, __m256i dm, __m256i dl, auto load, int64_t at) {
        for (int r = 0; r < 4; ++r) {
            const __m256i v = load(rows + row_stride * r + at);
            h[r] = _mm256_add_epi32(h[r], _mm256_madd_epi16(_mm256_maddubs_epi16(dh, v), ones));
            const __m256i middle_sums = _mm256_madd_epi16(_mm256_maddubs_epi16(dm, v), by_128);
            u[r] = _mm256_add_epi32(_mm256_add_epi32(u[r], middle_sums),
                                    _mm256_madd_epi16(_mm256_maddubs_epi16(dl, v), ones));
        }
    };
    auto whole = [](const int8_t* p) { return load256(p); };
    int64_t t = 0;
    for (; t + 32 <= len; t += 32) accumulate(load256(high + t), load256(middle + t), load256(low + t), whole, t);
    if (t + 16 <= len) {
        // Half a register: the zeroed upper digits add nothing.
        auto half = [](const void* p) { return _mm256_zextsi128_si256(load128(p)); };
        accumulate(half(high + t), half(middle + t), half(low + t), half, t);
        t += 16;
    }
    __m128i sums[2] = {horizontal_sum4(h[0], h[1], h[2], h[3]), horizontal_sum4(u[0], u[1], u[2], u[3])};
    if (t < len) {
        alignas(16) int32_t rest[2][4];
        for (int k = 0; k < 2; ++k) _mm_store_si128(reinterpret_cast<__m128i*>(rest[k]), sums[k]);
        for (int r = 0; r < 4; ++r) {
            const int8_t* row = rows + row_stride * r;
            for (int64_t j = t; j < len; ++j) {
                rest[0][r] += int32_t{high[j]} * row[j];
                rest[1][r] += (128 * int32_t{middle[j]} + low[j]) * row[j];
            }
        }
        for (int k = 0; k < 2; ++k) sums[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(rest[k]));
    }
    const __m128 combined = _mm_fmadd_ps(_mm_set1_ps(16384.0f), _mm_cvtepi32_ps(sums[0]), _mm_cvtepi32_ps(sums[1]));
    _mm_storeu_ps(out4, _mm_mul_ps(_mm_set1_ps(x), combined));
}

// Scores of up to eight query rows against keys in blocks of sixteen slots (biased bytes), the slots 8h .. 8h + 7 of
// a block in the lanes of one register. kSigned: no query byte is −128, so the key carries the query's sign (|k| ≤
// 128, |q| ≤ 127); otherwise each product through the exact unsigned form and the bias taken off after.
template <int kRows, bool kSigned> void keys16_scores_of(const int8_t* q, const float* row_factor, int dk,
                                                         const uint8_t* keys16, const float* key_scales, int count,
                                                         float* out, int64_t fetch_ahead) noexcept {
    const int words = dk / 4;
    __m256i bias[kRows];
    __m256 factor[kRows];
    for (int r = 0; r < kRows; ++r) {
        int32_t sum = 0;
        if (!kSigned) {
            for (int i = 0; i < dk; ++i) sum += q[int64_t{r} * dk + i];
        }
        bias[r] = _mm256_set1_epi32(128 * sum);
        factor[r] = _mm256_set1_ps(row_factor[r]);
    }
    auto query_word = [&](int r, int j) {
        int32_t word = 0;
        std::memcpy(&word, q + int64_t{r} * dk + 4 * j, 4);
        return _mm256_set1_epi32(word);
    };
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    for (int first = 0; first < count; first += 16) {
        const uint8_t* block = keys16 + int64_t{first} * dk;
        if (fetch_ahead > 0) {
            // A prefetch never faults, so the bytes past the store's end may be asked for too (by address: no
            // pointer past the store is formed).
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(fetch_ahead);
            for (int i = 0; i < 16 * dk; i += 64) __builtin_prefetch(reinterpret_cast<const void*>(ahead + i), 0, 3);
        }
        const int left = std::min(16, count - first);
        for (int h = 0; h < 2 && 8 * h < left; ++h) {
            __m256i sums[kRows];
            for (int r = 0; r < kRows; ++r) sums[r] = _mm256_setzero_si256();
            for (int j = 0; j < words; ++j) {
                const __m256i biased = load256(block + 64 * j + 32 * h);
                if constexpr (kSigned) {
                    const __m256i k = _mm256_xor_si256(biased, flip);
                    const __m256i magnitude = _mm256_abs_epi8(k);
                    for (int r = 0; r < kRows; ++r) {
                        sums[r] = _mm256_add_epi32(
                            sums[r],
                            _mm256_madd_epi16(_mm256_maddubs_epi16(magnitude, _mm256_sign_epi8(query_word(r, j), k)),
                                              _mm256_set1_epi16(1)));
                    }
                } else {
                    for (int r = 0; r < kRows; ++r) sums[r] = dpbusd_avx2(sums[r], biased, query_word(r, j));
                }
            }
            // A whole half of a block through plain loads and stores: this processor's masked ones cost more than
            // the half's products.
            const int lanes = std::min(8, left - 8 * h);
            const __m256i mask =
                _mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            const float* scales_at = key_scales + first + 8 * h;
            const __m256 scales = lanes == 8 ? _mm256_loadu_ps(scales_at) : _mm256_maskload_ps(scales_at, mask);
            for (int r = 0; r < kRows; ++r) {
                // (key scale × row factor) × sum: the float operations of the general loop.
                const __m256i exact = _mm256_sub_epi32(sums[r], bias[r]);
                const __m256 score = _mm256_mul_ps(_mm256_mul_ps(scales, factor[r]), _mm256_cvtepi32_ps(exact));
                float* to = out + int64_t{r} * 256 + first + 8 * h;
                if (lanes == 8) {
                    _mm256_storeu_ps(to, score);
                } else {
                    _mm256_maskstore_ps(to, mask, score);
                }
            }
        }
    }
}

void keys16_scores_avx2(const int8_t* q, const float* row_factor, int rows, int dk, const uint8_t* keys16,
                        const float* key_scales, int count, float* out, int64_t fetch_ahead) noexcept {
    // The quantised heads never hold −128 (their scale maps the largest magnitude to 127), but the scores are exact
    // for any bytes. (Looked for 32 bytes at a time: byte by byte the look took a twentieth of a one-row call.)
    const int64_t bytes = int64_t{rows} * dk;
    __m256i seen = _mm256_setzero_si256();
    int64_t i = 0;
    for (; i + 32 <= bytes; i += 32)
        seen = _mm256_or_si256(seen, _mm256_cmpeq_epi8(load256(q + i), _mm256_set1_epi8(-128)));
    bool any_lowest = !_mm256_testz_si256(seen, seen);
    for (; i < bytes; ++i) any_lowest = any_lowest || q[i] == -128;
    using Scores = decltype(&keys16_scores_of<1, true>);
    static constexpr Scores kByRows[2][8] = {
        {keys16_scores_of<1, true>, keys16_scores_of<2, true>, keys16_scores_of<3, true>, keys16_scores_of<4, true>,
         keys16_scores_of<5, true>, keys16_scores_of<6, true>, keys16_scores_of<7, true>, keys16_scores_of<8, true>},
        {keys16_scores_of<1, false>, keys16_scores_of<2, false>, keys16_scores_of<3, false>, keys16_scores_of<4, false>,
         keys16_scores_of<5, false>, keys16_scores_of<6, false>, keys16_scores_of<7, false>,
         keys16_scores_of<8, false>}};
    for (int r = 0; r < rows; r += 8) {
        // Keys fetched ahead on the first pass only: the later passes find them in the caches.
        const Scores scores = kByRows[any_lowest ? 1 : 0][std::min(8, rows - r) - 1];
        scores(q + int64_t{r} * dk, row_factor + r, dk, keys16, key_scales, count, out + int64_t{r} * 256,
               r == 0 ? fetch_ahead : 0);
    }
}

// dot_i8 in the sign form where b holds no −128 (a quantised activation never does): each product as |a|·(b·sign a),
// which |a| ≤ 128 and |b| ≤ 127 keep within a pair's ±32,512, so one byte and one word multiply-add give four exact
// products where the form for any bytes takes two of each besides two masks and a second sum. A −128 in b (found by the
// same pass) sends the bytes to that form. The same exact sum either way.
int32_t dot_i8s(const int8_t* a, const int8_t* b, int64_t n) noexcept {
    const __m256i lowest = _mm256_set1_epi8(-128);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc[4], seen[4];
    for (int k = 0; k < 4; ++k) acc[k] = seen[k] = _mm256_setzero_si256();
    auto step = [&](int k, int64_t at) {
        const __m256i va = load256(a + at), vb = load256(b + at);
        seen[k] = _mm256_or_si256(seen[k], _mm256_cmpeq_epi8(vb, lowest));
        acc[k] = _mm256_add_epi32(
            acc[k], _mm256_madd_epi16(_mm256_maddubs_epi16(_mm256_abs_epi8(va), _mm256_sign_epi8(vb, va)), ones));
    };
    int64_t i = 0;
    for (; i + 128 <= n; i += 128) {
        for (int k = 0; k < 4; ++k) step(k, i + 32 * k);
    }
    for (; i + 32 <= n; i += 32) step(0, i);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(seen[0], seen[1]), _mm256_or_si256(seen[2], seen[3]));
    if (!_mm256_testz_si256(any, any)) return dot_i8(a, b, n);
    int32_t total =
        horizontal_sum(_mm256_add_epi32(_mm256_add_epi32(acc[0], acc[1]), _mm256_add_epi32(acc[2], acc[3])));
    for (; i < n; ++i) total += int32_t{a[i]} * int32_t{b[i]};
    return total;
}

const FastKernels kAvx2Table{qdot_rows_avx2,
                             dot_i8s,
                             dot_biased_4x4,
                             interleave_rows4,
                             token_rows4,
                             decode_groups_biased,
                             dot_biased_4x1,
                             digit_products_4rows_avx2,
                             qmatmul_block_i8,
                             qdot_rows16_avx2,
                             interleave_rows16_avx2,
                             token_rows16_avx2,
                             keys16_scores_avx2,
                             packed_rows16_avx2,
                             one_bit_sums_avx2,
                             digit_products_quads,
                             qdot_planes16_avx2,
                             four_bit_prepare_avx2};

}  // namespace
}  // namespace tessary::engine::detail::avx2_kernels

namespace tessary::engine::detail {
const FastKernels& fast_kernels_avx2() noexcept { return avx2_kernels::kAvx2Table; }
}  // namespace tessary::engine::detail
