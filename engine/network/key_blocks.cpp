#include "engine/network/key_blocks.hpp"

#include <cstring>

#include "engine/kernels/cpu_features.hpp"
#include "engine/speech/attention.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

#if defined(__x86_64__)
// Rows r[0 … 15] of sixteen dwords become the columns: r[i] holds dword i of every row, row s in lane s. Pairs of
// dwords, of quadwords, and two steps of 128-bit lanes.
__attribute__((target("avx512f"))) inline void transpose_dwords16(__m512i r[16]) {
    __m512i t[16];
    for (int k = 0; k < 8; ++k) {
        t[2 * k] = _mm512_unpacklo_epi32(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm512_unpackhi_epi32(r[2 * k], r[2 * k + 1]);
    }
    // r[4k + j], lane L: dword 4L + j of rows 4k … 4k + 3.
    for (int k = 0; k < 4; ++k) {
        r[4 * k] = _mm512_unpacklo_epi64(t[4 * k], t[4 * k + 2]);
        r[4 * k + 1] = _mm512_unpackhi_epi64(t[4 * k], t[4 * k + 2]);
        r[4 * k + 2] = _mm512_unpacklo_epi64(t[4 * k + 1], t[4 * k + 3]);
        r[4 * k + 3] = _mm512_unpackhi_epi64(t[4 * k + 1], t[4 * k + 3]);
    }
    for (int k = 0; k < 2; ++k) {
        for (int j = 0; j < 4; ++j) {
            t[8 * k + j] = _mm512_shuffle_i32x4(r[8 * k + j], r[8 * k + 4 + j], 0x88);
            t[8 * k + 4 + j] = _mm512_shuffle_i32x4(r[8 * k + j], r[8 * k + 4 + j], 0xDD);
        }
    }
    for (int j = 0; j < 4; ++j) {
        r[j] = _mm512_shuffle_i32x4(t[j], t[8 + j], 0x88);
        r[8 + j] = _mm512_shuffle_i32x4(t[j], t[8 + j], 0xDD);
        r[4 + j] = _mm512_shuffle_i32x4(t[4 + j], t[12 + j], 0x88);
        r[12 + j] = _mm512_shuffle_i32x4(t[4 + j], t[12 + j], 0xDD);
    }
}

// The whole blocks of sixteen slots of block_visible_keys: a block's word i is the sixteen keys' words i, one store.
// With dk a multiple of 64 the keys' words come sixteen at a time by loads of the sixteen rows and a transpose in
// registers (a gather a word took ~8 times as long); otherwise a gather a word. Returns the first slot not copied.
__attribute__((target("avx512f"))) int32_t block_whole_keys_avx512(const LayerCall& c, int kv) {
    TextForwardBuffers& b = c.model->work;
    const int words = c.dk / 4;
    const __m512i flip = _mm512_set1_epi32(static_cast<int>(0x80808080u));
    if (words % 16 == 0) {
        const int64_t stride = int64_t{c.kv_heads} * c.dk;
        int32_t s = c.blocked_first;
        for (; s + 16 <= c.blocked_end; s += 16) {
            const int8_t* key = c.view.keys + (int64_t{s} * c.kv_heads + kv) * c.dk;
            auto* to = b.keys_blocked.data() + blocked_key_word_at(c.view.padded_len, c.dk, kv, s, 0);
            for (int w0 = 0; w0 < words; w0 += 16) {
                __m512i r[16];
                for (int k = 0; k < 16; ++k) r[k] = _mm512_loadu_si512(key + k * stride + 4 * w0);
                transpose_dwords16(r);
                for (int i = 0; i < 16; ++i) _mm512_storeu_si512(to + 64 * (w0 + i), _mm512_xor_si512(r[i], flip));
            }
        }
        return s;
    }
    const __m512i offsets = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                               _mm512_set1_epi32(c.kv_heads * c.dk));
    int32_t s = c.blocked_first;
    for (; s + 16 <= c.blocked_end; s += 16) {
        const int8_t* key = c.view.keys + (int64_t{s} * c.kv_heads + kv) * c.dk;
        auto* to = b.keys_blocked.data() + blocked_key_word_at(c.view.padded_len, c.dk, kv, s, 0);
        for (int i = 0; i < words; ++i) {
            const __m512i word = _mm512_i32gather_epi32(offsets, key + 4 * i, 1);
            _mm512_storeu_si512(to + 64 * i, _mm512_xor_si512(word, flip));
        }
    }
    return s;
}
#endif

}  // namespace

// Kv head kv's keys of slots [blocked_first, blocked_end) into the chunk's blocks of sixteen slots (each byte XOR
// 0x80, as KvView::keys_t keeps them), with their key scales. The first slot starts a block.
void block_visible_keys(const LayerCall& c, int kv) {
    TextForwardBuffers& b = c.model->work;
    const int64_t padded = c.view.padded_len;
    const int words = c.dk / 4;
    int32_t s = c.blocked_first;
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) s = block_whole_keys_avx512(c, kv);
#endif
    for (; s < c.blocked_end; ++s) {
        const int64_t entry = int64_t{s} * c.kv_heads + kv;
        const int8_t* key = c.view.keys + entry * c.dk;
        for (int i = 0; i < words; ++i) {
            uint32_t word = 0;
            std::memcpy(&word, key + 4 * i, 4);
            word ^= 0x80808080u;  // the four codes' bytes XOR 0x80, as the store's own blocked keys
            std::memcpy(b.keys_blocked.data() + blocked_key_word_at(padded, c.dk, kv, s, i), &word, 4);
        }
    }
    for (s = c.blocked_first; s < c.blocked_end; ++s)
        b.key_scales_blocked[kv * padded + s] = c.view.key_scales[int64_t{s} * c.kv_heads + kv];
}

// The value scales of the same slots beside them.
void block_visible_value_scales(const LayerCall& c, int kv) {
    TextForwardBuffers& b = c.model->work;
    const int64_t padded = c.view.padded_len;
    for (int32_t s = c.blocked_first; s < c.blocked_end; ++s)
        b.value_scales_blocked[kv * padded + s] = c.view.value_scales[int64_t{s} * c.kv_heads + kv];
}

}  // namespace tessary::engine
