#include "engine/speech/kv_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rounding.hpp"

namespace tessary::engine {

namespace {

// The head's sum of squares, one chain of products in ascending order.
__attribute__((always_inline)) inline float head_squares(const float* x, int dk) {
    float sum = 0.0f;
    for (int i = 0; i < dk; ++i) sum += x[i] * x[i];
    return sum;
}

// The rotation of a normalised head.
__attribute__((always_inline)) inline void head_rope(const NetworkModel& model, float* x, int dk, int64_t position) {
    if (dk < 2) return;
    const int half = dk / 2;
    const int64_t row = (position - model.rope.base_position) * half;
    for (int i = 0; i < half; ++i) {
        const float a = x[i], b = x[i + half];
        const float c = model.rope.cos[row + i], s = model.rope.sin[row + i];
        x[i] = a * c - b * s;
        x[i + half] = a * s + b * c;
    }
}

// The norm of `count` elements of a head with gains converted to floats and r from its sum of squares.
__attribute__((always_inline)) inline void head_scaled(float* x, int count, const float* gains, float r) {
    for (int i = 0; i < count; ++i) {
        const float xr = x[i] * r;
        x[i] = std::fma(xr, gains[i], xr);
    }
}

__attribute__((always_inline)) inline float head_inverse_root(float sum, int dk) {
    return 1.0f / std::sqrt(sum / static_cast<float>(dk) + 1e-6f);
}

// The norm and rotation of a head whose sum of squares is `sum`.
__attribute__((always_inline)) inline void head_norm_rope_scaled(const NetworkModel& model, float* x, int dk,
                                                                 const uint16_t* weight, int64_t position, float sum) {
    const float r = head_inverse_root(sum, dk);
    // The gains converted a piece at a time by the vector converter instead of a call per element.
    float gains[256];
    for (int i0 = 0; i0 < dk; i0 += 256) {
        const int count = std::min(256, dk - i0);
        halves_to_floats(weight + i0, gains, size_t(count));
        head_scaled(x + i0, count, gains, r);
    }
    head_rope(model, x, dk, position);
}

__attribute__((always_inline)) inline void head_norm_rope_body(const NetworkModel& model, float* x, int dk,
                                                               const uint16_t* weight, int64_t position) {
    head_norm_rope_scaled(model, x, dk, weight, position, head_squares(x, dk));
}

// Rows [0, count) of head_norm_rope_rows: one head's sum of squares is a chain of dependent additions, so several
// heads' chains advance side by side (each still in ascending order) instead of one after another.
__attribute__((always_inline)) inline void head_norm_rope_rows_body(const NetworkModel& model, float* x, int64_t stride,
                                                                    int count, int dk, const uint16_t* weight,
                                                                    int64_t position, int step) {
    constexpr int kChains = 16;
    constexpr int kGainsOnce = 256;
    float sums[kChains];
    // Heads of up to kGainsOnce elements convert their gains once for all the rows.
    float gains[kGainsOnce];
    const bool once = dk <= kGainsOnce;
    if (once) halves_to_floats(weight, gains, size_t(dk));
    for (int r0 = 0; r0 < count; r0 += kChains) {
        const int rows = std::min(kChains, count - r0);
        squares_sums_in_order(x + r0 * stride, stride, dk, rows, sums);
        for (int k = 0; k < rows; ++k) {
            float* head = x + (r0 + k) * stride;
            if (!once) {
                head_norm_rope_scaled(model, head, dk, weight, position + (r0 + k) * step, sums[k]);
                continue;
            }
            head_scaled(head, dk, gains, head_inverse_root(sums[k], dk));
            head_rope(model, head, dk, position + (r0 + k) * step);
        }
    }
}

// Every query and key head of every token passes here: the fused multiply-add build makes each std::fma one
// instruction instead of a library call, with the same result.
__attribute__((target("fma"))) void head_norm_rope_fma(const NetworkModel& model, float* x, int dk,
                                                       const uint16_t* weight, int64_t position) {
    head_norm_rope_body(model, x, dk, weight, position);
}

void head_norm_rope_default(const NetworkModel& model, float* x, int dk, const uint16_t* weight, int64_t position) {
    head_norm_rope_body(model, x, dk, weight, position);
}

__attribute__((target("fma"))) void head_norm_rope_rows_fma(const NetworkModel& model, float* x, int64_t stride,
                                                            int count, int dk, const uint16_t* weight, int64_t position,
                                                            int step) {
    head_norm_rope_rows_body(model, x, stride, count, dk, weight, position, step);
}

void head_norm_rope_rows_default(const NetworkModel& model, float* x, int64_t stride, int count, int dk,
                                 const uint16_t* weight, int64_t position, int step) {
    head_norm_rope_rows_body(model, x, stride, count, dk, weight, position, step);
}

#if defined(__x86_64__)
// head_scaled and then head_rope of one head in one pass, dk a multiple of 32: each element takes the same product by
// r and fused multiply-add of its gain, and the rotation the same products, difference and sum (nothing else is
// fused), so the same bits; the two halves stay in registers between the norm and the rotation instead of being
// stored and read again, sixteen pairs a step instead of eight.
__attribute__((target("avx512f"))) void head_scaled_rope_avx512(const NetworkModel& model, float* x, int dk,
                                                                const float* gains, float r, int64_t position) {
    const int half = dk / 2;
    const int64_t row = (position - model.rope.base_position) * half;
    const float* cos = model.rope.cos.data() + row;
    const float* sin = model.rope.sin.data() + row;
    const __m512 by = _mm512_set1_ps(r);
    for (int i = 0; i < half; i += 16) {
        __m512 a = _mm512_mul_ps(_mm512_loadu_ps(x + i), by);
        a = _mm512_fmadd_ps(a, _mm512_loadu_ps(gains + i), a);
        __m512 b = _mm512_mul_ps(_mm512_loadu_ps(x + half + i), by);
        b = _mm512_fmadd_ps(b, _mm512_loadu_ps(gains + half + i), b);
        const __m512 c = _mm512_loadu_ps(cos + i), s = _mm512_loadu_ps(sin + i);
        _mm512_storeu_ps(x + i, _mm512_sub_ps(_mm512_mul_ps(a, c), _mm512_mul_ps(b, s)));
        _mm512_storeu_ps(x + half + i, _mm512_add_ps(_mm512_mul_ps(a, s), _mm512_mul_ps(b, c)));
    }
}

// head_norm_rope_rows_body for dk a multiple of 32 up to 256 (its gains converted once), each head in one pass.
__attribute__((target("avx512f"))) void head_norm_rope_rows_avx512(const NetworkModel& model, float* x, int64_t stride,
                                                                   int count, int dk, const uint16_t* weight,
                                                                   int64_t position, int step) {
    constexpr int kChains = 16;
    float sums[kChains];
    float gains[256];
    halves_to_floats(weight, gains, size_t(dk));
    for (int r0 = 0; r0 < count; r0 += kChains) {
        const int rows = std::min(kChains, count - r0);
        squares_sums_in_order(x + r0 * stride, stride, dk, rows, sums);
        for (int k = 0; k < rows; ++k) {
            head_scaled_rope_avx512(model, x + (r0 + k) * stride, dk, gains, head_inverse_root(sums[k], dk),
                                    position + (r0 + k) * step);
        }
    }
}

// quantise_head_int8 for n a multiple of 16 up to 256, the head held in registers between its largest magnitude and
// its codes instead of read twice: the same maximum (the largest of the same values in any order, a NaN element
// passed over as largest_magnitude does), scale and codes (rounded_codes16 is round_to_codes' rounding).
__attribute__((target("avx512f"))) float quantise_head_int8_avx512(const float* x, int n, int8_t* out) {
    constexpr __mmask16 kAll = 0xFFFF;  // the masked forms, as in the kernels (no undefined start register)
    __m512 v[16];
    const int steps = n / 16;
    __m512 largest16 = _mm512_setzero_ps();
    for (int k = 0; k < steps; ++k) {
        v[k] = _mm512_loadu_ps(x + 16 * k);
        largest16 = _mm512_maskz_max_ps(kAll, _mm512_abs_ps(v[k]), largest16);  // keeps the maximum where v is NaN
    }
    const float largest = detail::largest_lane16(largest16);
    const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    const __m512 inverse = _mm512_set1_ps(1.0f / scale);
    const __m512 low = _mm512_set1_ps(-128.0f), high = _mm512_set1_ps(127.0f);
    for (int k = 0; k < steps; ++k) {
        const __m512i codes = detail::rounded_codes16(_mm512_mul_ps(v[k], inverse), low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm512_maskz_cvtepi32_epi8(kAll, codes));
    }
    return scale;
}

// A value's codes into values_t in quads: element e's byte is byte slot % 4 of dword e of the slot's quad, so sixteen
// elements are one masked store of every fourth byte of 64, each code widened to its dword and moved to that byte.
// Returns the elements written (whole runs of sixteen).
__attribute__((target("avx512f,avx512bw"))) int store_quad_codes_avx512(const int8_t* codes, int n, int64_t slot,
                                                                        int8_t* quad) {
    const auto lane = static_cast<int>(slot % 4);
    const __mmask64 bytes = 0x1111111111111111ull << lane;
    int8_t* dwords = quad - lane;  // byte `lane` of each dword of the quad
    int e = 0;
    for (; e + 16 <= n; e += 16) {
        const __m512i wide = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + e)));
        _mm512_mask_storeu_epi8(dwords + 4 * e, bytes, _mm512_slli_epi32(wide, static_cast<unsigned>(8 * lane)));
    }
    return e;
}
#endif

}  // namespace

void head_norm_rope(const NetworkModel& model, float* x, int dk, const uint16_t* weight, int64_t position) {
    static const auto chosen = has_fma() ? head_norm_rope_fma : head_norm_rope_default;  // see has_fma
    chosen(model, x, dk, weight, position);
}

void head_norm_rope_rows(const NetworkModel& model, float* x, int64_t stride, int count, int dk, const uint16_t* weight,
                         int64_t position, int step) {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && dk % 32 == 0 && dk <= 256) {
        head_norm_rope_rows_avx512(model, x, stride, count, dk, weight, position, step);
        return;
    }
#endif
    static const auto chosen = has_fma() ? head_norm_rope_rows_fma : head_norm_rope_rows_default;  // see has_fma
    chosen(model, x, stride, count, dk, weight, position, step);
}

float quantise_head_int8(const float* x, int n, int8_t* out) {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide && n % 16 == 0 && n <= 256) return quantise_head_int8_avx512(x, n, out);
#endif
    const float largest = largest_magnitude(x, n);
    const float scale = largest > 0.0f ? largest * (1.0f / 127.0f) : 1.0f;
    const float inverse = 1.0f / scale;
    round_to_codes(x, n, inverse, -128.0f, 127.0f, out);
    return scale;
}

void FrameKvCache::reserve(const NetworkModel& model, int slot_count) {
    reserve(model, static_cast<int>(model.config.n_kv_heads), slot_count);
}

namespace {

// Where the blocked copies of a store lie in one room: the keys, the values, the key scales and the value scales, each
// part starting on a 64-byte line.
struct BlockedParts {
    uint64_t keys = 0, values = 0, key_scales = 0, value_scales = 0, end = 0;
};

uint64_t up64(uint64_t n) { return (n + 63) / 64 * 64; }

BlockedParts blocked_parts(const NetworkModel& model, int kv_heads, int slot_count) {
    if (model.kv_code_bits != 0) return {};
    const uint64_t padded = (static_cast<uint64_t>(slot_count) + 15) / 16 * 16;
    const uint64_t rows = static_cast<uint64_t>(kv_heads) * padded;
    BlockedParts p;
    p.values = up64(rows * model.config.head_dim);
    p.key_scales = p.values + up64(rows * model.config.value_head_dim);
    p.value_scales = p.key_scales + up64(rows * sizeof(float));
    p.end = p.value_scales + up64(rows * sizeof(float));
    return p;
}

}  // namespace

uint64_t FrameKvCache::blocked_bytes(const NetworkModel& model, int kv_heads, int slot_count) {
    return blocked_parts(model, kv_heads, slot_count).end;
}

void FrameKvCache::reserve(const NetworkModel& model, int kv_heads, int slot_count) {
    reserve(model, kv_heads, slot_count, nullptr);
}

void FrameKvCache::reserve(const NetworkModel& model, int kv_heads, int slot_count, uint8_t* room) {
    const int dk = static_cast<int>(model.config.head_dim);
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int bits = model.kv_code_bits;
    heads = kv_heads;
    slots = slot_count;
    padded_slots = (slot_count + 15) / 16 * 16;
    blocked = {};
    const size_t entries = size_t(slots) * heads;
    if (bits == 0) {
        keys.assign(entries * dk, 0);
        values.assign(entries * dv, 0);
        if (room == nullptr) {
            values_t.assign(size_t(heads) * dv * padded_slots, 0);
            keys_t.assign(size_t(heads) * dk * padded_slots, 0x80);
            key_scales_t.assign(size_t(heads) * padded_slots, 0.0f);
            value_scales_t.assign(size_t(heads) * padded_slots, 0.0f);
        } else {
            const BlockedParts p = blocked_parts(model, kv_heads, slot_count);
            std::memset(room + p.keys, 0x80, p.values - p.keys);
            std::memset(room + p.values, 0, p.end - p.values);
            blocked = {room + p.keys, reinterpret_cast<int8_t*>(room + p.values),
                       reinterpret_cast<float*>(room + p.key_scales), reinterpret_cast<float*>(room + p.value_scales)};
            // Released, not only emptied (`= {}` would keep their capacity).
            values_t = std::vector<int8_t>();
            keys_t = std::vector<uint8_t>();
            key_scales_t = std::vector<float>();
            value_scales_t = std::vector<float>();
        }
    } else {
        keys_packed.assign(entries * dk * bits / 8 + 1, 0);
        values_packed.assign(entries * dv * bits / 8 + 1, 0);
    }
    key_scales.assign(entries, 0.0f);
    value_scales.assign(entries, 0.0f);
}

KvView FrameKvCache::view() {
    if (blocked.keys_t != nullptr) {
        return {keys.data(),          values.data(),     blocked.values_t,     keys_packed.data(),
                values_packed.data(), key_scales.data(), value_scales.data(),  heads,
                padded_slots,         blocked.keys_t,    blocked.key_scales_t, blocked.value_scales_t};
    }
    return {keys.data(),          values.data(),     values_t.data(),     keys_packed.data(),
            values_packed.data(), key_scales.data(), value_scales.data(), heads,
            padded_slots,         keys_t.data(),     key_scales_t.data(), value_scales_t.data()};
}

float kv_encode_codes(const NetworkModel& model, float* x, uint8_t* out, int n) {
    hadamard_transform(x, n);
    const float norm_factor = 1.0f / std::sqrt(static_cast<float>(n));
    float q = 0.0f;
    for (int i = 0; i < n; ++i) {
        x[i] *= norm_factor;
        q += x[i] * x[i];
    }
    const float norm = std::sqrt(q);
    const float inverse = q > 0.0f ? 1.0f / norm : 0.0f;
    const int bits = model.kv_code_bits;
    std::memset(out, 0, size_t(bits) * n / 8);
    const std::vector<float>& thresholds = model.kv_code_thresholds;
    for (int i = 0; i < n; ++i) {
        const float v = x[i] * inverse;
        unsigned code = 0;
        while (code < thresholds.size() && v > thresholds[code]) ++code;
        const int bit = bits * i;
        out[bit / 8] |= static_cast<uint8_t>(code << (bit % 8));
        if (bit % 8 + bits > 8) out[bit / 8 + 1] |= static_cast<uint8_t>(code >> (8 - bit % 8));
    }
    return norm;
}

void kv_unpack_codes(const NetworkModel& model, const uint8_t* packed, int8_t* out, int n) {
    const int bits = model.kv_code_bits;
    const auto& levels = model.tables.level_table[static_cast<int>(code_kind_of_bits(static_cast<uint32_t>(bits)))];
    for (int i = 0; i < n; ++i) {
        const int bit = bits * i;
        unsigned field = packed[bit / 8] >> (bit % 8);
        if (bit % 8 + bits > 8) field |= unsigned{packed[bit / 8 + 1]} << (8 - bit % 8);
        out[i] = levels[field & ((1u << bits) - 1)];
    }
}

void kv_cache_store_key(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* key) {
    const int dk = static_cast<int>(model.config.head_dim);
    const int64_t entry = int64_t{slot} * view.kv_heads + kv_head;
    const int bits = model.kv_code_bits;
    if (bits != 0) {
        view.key_scales[entry] = kv_encode_codes(model, key, view.keys_packed + bits * dk * entry / 8, dk);
        return;
    }
    view.key_scales[entry] = quantise_head_int8(key, dk, view.keys + entry * dk);
    if (view.keys_t != nullptr) {
        const int8_t* k = view.keys + entry * dk;
        for (int i = 0; i < dk; ++i) {
            view.keys_t[blocked_key_word_at(view.padded_len, dk, kv_head, slot, i / 4) + i % 4] =
                static_cast<uint8_t>(k[i]) ^ 0x80;
        }
        view.key_scales_t[int64_t{kv_head} * view.padded_len + slot] = view.key_scales[entry];
    }
}

void kv_cache_store_value(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* value) {
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int64_t entry = int64_t{slot} * view.kv_heads + kv_head;
    const int bits = model.kv_code_bits;
    if (bits != 0) {
        view.value_scales[entry] = kv_encode_codes(model, value, view.values_packed + bits * dv * entry / 8, dv);
        return;
    }
    int8_t* codes = view.values + entry * dv;
    view.value_scales[entry] = quantise_head_int8(value, dv, codes);
    if (view.value_scales_t != nullptr) {
        view.value_scales_t[int64_t{kv_head} * view.padded_len + slot] = view.value_scales[entry];
    }
    int i = 0;
#if defined(__x86_64__)
    static const bool bytes = has_avx512bw();
    if (bytes && view.values_in_quads) {
        i = store_quad_codes_avx512(codes, dv, slot,
                                    view.values_t + transposed_value_at(true, view.padded_len, dv, kv_head, 0, slot));
    }
#endif
    for (; i < dv; ++i)
        view.values_t[transposed_value_at(view.values_in_quads, view.padded_len, dv, kv_head, i, slot)] = codes[i];
}

void kv_cache_store(const NetworkModel& model, const KvView& view, int kv_head, int slot, float* key, float* value) {
    kv_cache_store_key(model, view, kv_head, slot, key);
    kv_cache_store_value(model, view, kv_head, slot, value);
}

void qk_norm_rope_store_job(void* context, int64_t first, int64_t last) {
    const QkNormRopeStoreArgs& a = *static_cast<const QkNormRopeStoreArgs*>(context);
    for (int64_t p = first; p < last; ++p) {
        for (int h = 0; h < a.heads; ++h) {
            head_norm_rope(*a.model, a.q + (p * a.heads + h) * a.dk, a.dk, a.q_norm, p);
        }
        for (int h = 0; h < a.kv_heads; ++h) {
            float* key = a.k + (p * a.kv_heads + h) * a.dk;
            head_norm_rope(*a.model, key, a.dk, a.k_norm, p);
            kv_cache_store(*a.model, a.view, h, static_cast<int>(p), key, a.v + (p * a.kv_heads + h) * a.dv);
        }
    }
}

void qk_norm_rope_store_unit(void* context, int matrix, int first_row, int end_row) {
    const QkNormRopeStoreArgs& a = *static_cast<const QkNormRopeStoreArgs*>(context);
    const int positions = a.positions;
    for (int row = first_row; row < end_row;) {
        if (matrix == 0) {
            const int h = row / a.dk;
            head_norm_rope_rows(*a.model, a.q + int64_t{h} * a.dk, int64_t{a.heads} * a.dk, positions, a.dk, a.q_norm,
                                0, 1);
            row = (h + 1) * a.dk;
        } else if (matrix == 1) {
            const int h = row / a.dk;
            float* keys = a.k + int64_t{h} * a.dk;
            const int64_t stride = int64_t{a.kv_heads} * a.dk;
            head_norm_rope_rows(*a.model, keys, stride, positions, a.dk, a.k_norm, 0, 1);
            for (int p = 0; p < positions; ++p) kv_cache_store_key(*a.model, a.view, h, p, keys + p * stride);
            row = (h + 1) * a.dk;
        } else if (matrix == 2) {
            const int h = row / a.dv;
            const int64_t stride = int64_t{a.kv_heads} * a.dv;
            for (int p = 0; p < positions; ++p) {
                kv_cache_store_value(*a.model, a.view, h, p, a.v + int64_t{h} * a.dv + p * stride);
            }
            row = (h + 1) * a.dv;
        } else {
            return;
        }
    }
}

}  // namespace tessary::engine
