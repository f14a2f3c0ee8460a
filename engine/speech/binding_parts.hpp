#pragma once

// Pieces of weight binding that the speech and text model binders share: the tensor-order cursor, the feed-forward
// and hyper-connection blocks, permutations and the key/value code tables.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/kernels/half.hpp"
#include "engine/speech/speech_model.hpp"

namespace tessary::engine {

// The image's vocabulary: its first raw tensor (none when it has no raw tensor).
inline const VeskTensorEntry* raw_vocabulary_tensor(const std::vector<VeskTensorEntry>& tensors) {
    for (const VeskTensorEntry& e : tensors)
        if (e.type == 4) return &e;
    return nullptr;
}

// Reads the image's vocabulary (its first raw tensor) as `count` pieces; false with the reason in the image.
[[nodiscard]] bool vocabulary_bind(VeskImage& image, EngineTokenizer& vocabulary, uint32_t count);

// Walks the tensor order: each call takes the next entry when it has exactly the type and dims asked for. The first
// mismatch stops the walk and says in the image's refusal which tensor it was and what was asked of it.
class LayoutCursor {
public:
    explicit LayoutCursor(VeskImage& image) : m_image(image) {}

    TensorRef take(uint8_t type, std::initializer_list<uint32_t> dims) {
        if (!m_ok) return nullptr;
        if (m_at >= m_image.tensors.size()) return fail("the tensor list ends", type, dims);
        const VeskTensorEntry& e = m_image.tensors[m_at];
        if (e.type != type || e.dim_count != dims.size()) return fail("", type, dims);
        size_t i = 0;
        for (const uint32_t d : dims) {
            if (e.dims[i++] != d) return fail("", type, dims);
        }
        // Only the code widths 0 to 5 exist: 6- or 8-bit codes would bind and compute garbage.
        if (type == 3 && e.bits > 5) return fail("its code width is above 5", type, dims);
        ++m_at;
        return &e;
    }
    TensorRef half(std::initializer_list<uint32_t> dims) { return take(1, dims); }
    TensorRef single(std::initializer_list<uint32_t> dims) { return take(2, dims); }
    TensorRef quantised(uint32_t rows, uint32_t cols) { return take(3, {rows, cols}); }

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] size_t position() const { return m_at; }

private:
    TensorRef fail(const char* why, uint8_t type, std::initializer_list<uint32_t> dims);
    VeskImage& m_image;
    size_t m_at = 0;
    bool m_ok = true;
};

// "f16 [3, 64]": a tensor's type and dims as a refusal names them.
[[nodiscard]] std::string tensor_shape_text(uint8_t type, const uint32_t* dims, size_t count);

// Refuses (false, with the reason in the image) a pool of `floats` converted from the image's f16 values when the
// image is too small to hold them: every pool the binders fill is a copy of tensors the image must carry, so no
// header word can size one beyond a small multiple of the image.
[[nodiscard]] bool pool_fits_image(VeskImage& image, uint64_t floats, uint64_t length, const char* what);

// The n-gram memory words both networks read when they have memory slots: I heads of M values fill the model
// width, the table's I·L_m rows and the convolution's reach stay inside 32 bits, and no n-gram is longer than the
// context. False with the reason in the image.
[[nodiscard]] bool memory_words_check(VeskImage& image, const VeskHeader& c);

// Whether every weight the image holds is a finite number: every f16 and f32 value, every group scale, and its 28
// code levels within 2^100, so that a level times a scale is finite too. A NaN or an infinity has no code, no scale
// and no row maximum, so one would only make every product it enters undefined; false with the tensor or level in
// the image's refusal.
[[nodiscard]] bool weights_are_finite(VeskImage& image);

// a·b when it fits 32 bits, else 0 (which no tensor dimension is, so a wrapped product never matches one).
[[nodiscard]] inline uint32_t dimension_product(uint64_t a, uint64_t b) {
    return a * b > 0xFFFFFFFFu ? 0u : static_cast<uint32_t>(a * b);
}

// A configuration float truncated to int32; NaN and values outside int32 give -1.
[[nodiscard]] int32_t truncate_config_value(float v);
[[nodiscard]] bool is_power_of_two(int64_t v);
[[nodiscard]] const uint16_t* half_data(TensorRef e);

// Sizes of a feed-forward block: hidden d, width n = c·dp.
struct FfnShape {
    uint32_t d, n, c, dp;
};
// Takes a feed-forward block's 13 f16 tensors and converts them into `pool`.
[[nodiscard]] bool ffn_block_take(LayoutCursor& cursor, const FfnShape& s, FfnWeights& w, float* pool);
[[nodiscard]] size_t ffn_block_floats(const FfnShape& s);

struct HcTensors {
    TensorRef gains[3];
    TensorRef biases[3];
    TensorRef matrices[3];
};
[[nodiscard]] bool hc_block_take(LayoutCursor& cursor, uint32_t layers, uint32_t streams, uint32_t d, HcTensors& hc);
// Requantises the three matrices row by row to int8 with one scale per row (pre rows, post rows, residual rows)
// and points each layer's record at its share.
void hc_weights_bind(const WeightCodeTables& tables, const HcTensors& hc, uint32_t layers, uint32_t streams, uint32_t d,
                     std::vector<int8_t>& bytes, std::vector<float>& scales,
                     const std::vector<HyperConnectionWeights*>& records);
// The n-gram memory slots of the header: table, key and value matrices and the convolution kernel (as f32).
[[nodiscard]] bool memory_slots_take(LayoutCursor& cur, const VeskHeader& c, std::vector<MemoryWeights>& slots);
// The n values of an f32 tensor truncated to int32; false at the first value outside 0 .. n − 1.
[[nodiscard]] bool permutation_read(TensorRef entry, uint32_t n, std::vector<int32_t>& out);

// The part of a decoder layer the speech and text binders share, in tensor order: attention norm, the query, key
// and value matrices, the q/k/v convolution kernels (`qkv_conv_width` rows each, as f32 taps into conv_slice:
// tap t holds row t of the query, key and value kernels), head norms, gate and output matrices, post-attention
// norm, residual gate, feed-forward norm and the feed-forward block (into ffn_slice).
template <class Layer> [[nodiscard]] bool decoder_layer_take(LayoutCursor& cur, const VeskHeader& c,
                                                             const FfnShape& ffn, Layer& lw, float* conv_slice,
                                                             float* ffn_slice) {
    const uint32_t d = c.d_model, hd = c.head_dim, w = c.qkv_conv_width;
    const uint32_t Q = c.n_heads * hd, Kd = c.n_kv_heads * hd, Vd = c.n_kv_heads * c.value_head_dim;
    const uint32_t A = c.n_heads * c.value_head_dim;
    lw.attn_norm = cur.half({d});
    lw.attn_q = cur.quantised(Q, d);
    lw.attn_k = cur.quantised(Kd, d);
    lw.attn_v = cur.quantised(Vd, d);
    if (w != 0) {
        TensorRef kernels[3] = {cur.half({w, Q}), cur.half({w, Kd}), cur.half({w, Vd})};
        if (!cur.ok()) return false;
        const uint32_t widths[3] = {Q, Kd, Vd};
        for (uint32_t t = 0; t < w; ++t) {
            float* row = conv_slice + size_t(t) * (Q + Kd + Vd);
            for (int k = 0; k < 3; ++k) {
                halves_to_floats(half_data(kernels[k]) + size_t(t) * widths[k], row, widths[k]);
                row += widths[k];
            }
        }
        lw.qkv_conv = conv_slice;
    }
    lw.q_norm = cur.half({hd});
    lw.k_norm = cur.half({hd});
    lw.attn_gate = cur.quantised(A, d);
    lw.attn_out = cur.quantised(d, A);
    lw.attn_post_norm = cur.half({d});
    TensorRef gate = cur.half({1});
    lw.mlp_norm = cur.half({d});
    if (!cur.ok()) return false;
    lw.attn_residual_gate = f16_scalar_read(*gate);
    return ffn_block_take(cur, ffn, lw.ffn, ffn_slice);
}

// Thresholds (midpoints of consecutive levels × √2) and dequantisation step of the packed key/value codes of
// `bits` (2, 3 or 4); nothing for 0.
void kv_code_tables_build(const WeightCodeTables& tables, int bits, std::vector<float>& thresholds, float& scale);

}  // namespace tessary::engine
