#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/huge_pages.hpp"
#include "engine/format/vesk.hpp"
#include "engine/kernels/code_tables.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/kronecker_ffn.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/vocab/tokenizer.hpp"

namespace tessary::engine {

// The ten integers of the speech model's audio configuration tensor.
struct AudioConfig {
    int32_t first_language_id = 0;
    int32_t encoder_layer_count = 0;
    int32_t encoder_streams = 0;
    int32_t conv_kernel = 0;
    int32_t front_channels = 0;
    int32_t front_stages = 0;
    int32_t mel_bins = 0;
    int32_t fft_size = 0;
    int32_t window_length = 0;
    int32_t hop_length = 0;
};

// One layer's hyper-connection weights over `a` streams: f16 gains and biases in the image, int8 matrices and
// their row scales in the model's pools.
struct HyperConnectionWeights {
    const uint16_t* alpha_pre = nullptr;
    const uint16_t* alpha_post = nullptr;
    const uint16_t* alpha_res = nullptr;
    const uint16_t* bias_pre = nullptr;
    const uint16_t* bias_post = nullptr;
    const uint16_t* bias_res = nullptr;
    const int8_t* w_pre = nullptr;
    const int8_t* w_post = nullptr;
    const int8_t* w_res = nullptr;
    const float* scales_pre = nullptr;
    const float* scales_post = nullptr;
    const float* scales_res = nullptr;
};

using TensorRef = const VeskTensorEntry*;

// The f16 values of a tensor in place.
[[nodiscard]] inline const uint16_t* f16_weights(TensorRef entry) {
    return reinterpret_cast<const uint16_t*>(entry->data);
}

struct NetworkModel;

// One layer's key/value store as the attention reads it; borrowed pointers, owns nothing. Slot p's kv head g is
// entry p·kv_heads + g.
struct KvView {
    int8_t* keys = nullptr;            // int8 mode: head_dim per entry
    int8_t* values = nullptr;          // int8 mode: value_head_dim per entry
    int8_t* values_t = nullptr;        // int8 mode: [kv head][element][slot], rows of padded_len
    uint8_t* keys_packed = nullptr;    // code mode: bits × head_dim / 8 per entry
    uint8_t* values_packed = nullptr;  // code mode: bits × value_head_dim / 8 per entry
    float* key_scales = nullptr;       // int8 scale or, in code mode, the row's norm
    float* value_scales = nullptr;
    int kv_heads = 0;
    int padded_len = 0;  // slot capacity, a multiple of 16
    // int8 mode, where the store keeps them: the keys again in blocks of sixteen slots, [kv head][block][dword i of
    // the head][slot of the block], each byte XOR 0x80, so that one dot product scores a query's four codes against
    // sixteen keys (see qmatmul_block_i8_keys16); and the key and value scales as [kv head][slot], rows of
    // padded_len.
    uint8_t* keys_t = nullptr;
    float* key_scales_t = nullptr;
    float* value_scales_t = nullptr;
    // int8 mode: values_t as [kv head][slot / 4][element][slot % 4] instead, so that one dot-product step weighs
    // four slots of many elements at once and no sum is reduced across a register (see transposed_value_at).
    bool values_in_quads = false;
};

// Where element e of kv head h at `slot` lies in values_t (padded_len a multiple of 4).
inline int64_t transposed_value_at(bool quads, int64_t padded_len, int dv, int h, int e, int64_t slot) {
    const int64_t head = int64_t{h} * dv * padded_len;
    return quads ? head + (slot / 4 * dv + e) * 4 + slot % 4 : head + e * padded_len + slot;
}

// Where dword i (codes 4i … 4i + 3) of the key of kv head h at `slot` lies in keys_t (padded_len a multiple of 16);
// the bytes are the codes XOR 0x80.
inline int64_t blocked_key_word_at(int64_t padded_len, int dk, int h, int64_t slot, int i) {
    return (int64_t{h} * padded_len + slot / 16 * 16) * dk + int64_t{i} * 64 + slot % 16 * 4;
}

// The layer views and n-gram memory pointers into one cache region.
struct RegionViews {
    std::vector<KvView> layers;
    int8_t* memory_values = nullptr;
    float* memory_scales = nullptr;
};

// The owning store behind the encoder's and the cross-attention's views.
struct FrameKvCache {
    std::vector<int8_t> keys;
    std::vector<int8_t> values;
    std::vector<int8_t> values_t;
    std::vector<uint8_t> keys_packed;
    std::vector<uint8_t> values_packed;
    std::vector<float> key_scales;
    std::vector<float> value_scales;
    std::vector<uint8_t> keys_t;
    std::vector<float> key_scales_t;
    std::vector<float> value_scales_t;
    int heads = 0;
    int slots = 0;
    int padded_slots = 0;
    // The blocked copies where the caller keeps them (see the reserve with room); all null while they are the
    // vectors above.
    struct Blocked {
        uint8_t* keys_t = nullptr;
        int8_t* values_t = nullptr;
        float* key_scales_t = nullptr;
        float* value_scales_t = nullptr;
    } blocked;

    // Sizes every buffer for `slots` slots of the model's key/value heads (zeroed).
    void reserve(const NetworkModel& model, int slot_count);
    // The same for `kv_heads` heads (the cross-attention stores hold one per query head).
    void reserve(const NetworkModel& model, int kv_heads, int slot_count);
    // The same with the blocked copies at `room` (blocked_bytes of it, aligned for floats) instead of in the vectors,
    // filled as the vectors would be: the cross-attention's stores keep every layer's in one block on huge pages (one
    // layer's is less than a huge page), which each step reads from memory.
    void reserve(const NetworkModel& model, int kv_heads, int slot_count, uint8_t* room);
    // The bytes of the blocked copies of `kv_heads` heads over `slot_count` slots (0 for packed codes), a multiple
    // of 64.
    [[nodiscard]] static uint64_t blocked_bytes(const NetworkModel& model, int kv_heads, int slot_count);
    [[nodiscard]] KvView view();
};

// An anonymous, private, read-write memory mapping, zero-filled when made; unmapped by its owner. Empty (no
// address, length 0) when absent or when the mapping was refused.
class MappedRegion {
public:
    MappedRegion() = default;
    MappedRegion(MappedRegion&& other) noexcept { swap(other); }
    MappedRegion& operator=(MappedRegion&& other) noexcept {
        MappedRegion gone(std::move(other));
        swap(gone);
        return *this;
    }
    MappedRegion(const MappedRegion&) = delete;
    MappedRegion& operator=(const MappedRegion&) = delete;
    ~MappedRegion() { reset(); }

    // Replaces the region by a fresh one of `length` bytes; false (and empty) when the system refuses it. With
    // `huge_pages`, the region starts on a huge page, is mapped in whole ones and asks for them before any of it is
    // touched.
    bool map(uint64_t length, bool huge_pages = false);
    void reset() noexcept;
    void swap(MappedRegion& other) noexcept {
        std::swap(m_address, other.m_address);
        std::swap(m_length, other.m_length);
        std::swap(m_mapped, other.m_mapped);
    }
    [[nodiscard]] uint8_t* data() const noexcept { return m_address; }
    [[nodiscard]] uint64_t size() const noexcept { return m_length; }

private:
    uint8_t* m_address = nullptr;
    uint64_t m_length = 0;
    uint64_t m_mapped = 0;  // the length asked for, or on huge pages the whole ones that hold it
};

// Refuses every later mapping of decoder regions while set, as a memory limit would (tests).
void refuse_region_mappings_for_testing(bool refuse) noexcept;

// One decoding hypothesis' own state: its cache region (self-attention keys and values, n-gram memory values),
// its input tokens by position, and its q/k/v convolution history with the position it continues from.
struct DecoderSequence {
    MappedRegion region;
    std::vector<int32_t> tokens;
    std::vector<float> conv_state;
    int32_t conv_position = 0;
};

struct DecoderLayerWeights {
    TensorRef attn_q = nullptr, attn_k = nullptr, attn_v = nullptr, attn_gate = nullptr, attn_out = nullptr;
    TensorRef attn_norm = nullptr, q_norm = nullptr, k_norm = nullptr, attn_post_norm = nullptr, mlp_norm = nullptr;
    const float* qkv_conv = nullptr;  // three rows of Q + Kd + Vd; null without the convolution
    float attn_residual_gate = 0.0f;
    TensorRef cross_norm = nullptr, cross_q = nullptr, cross_k = nullptr, cross_v = nullptr, cross_gate = nullptr;
    TensorRef cross_out = nullptr, cross_q_norm = nullptr, cross_k_norm = nullptr, cross_post_norm = nullptr;
    float cross_residual_gate = 0.0f;
    FfnWeights ffn;
    HyperConnectionWeights hc;
};

struct EncoderLayerWeights {
    std::array<TensorRef, 6> norms{};
    TensorRef attn_q = nullptr, attn_k = nullptr, attn_v = nullptr, attn_gate = nullptr, attn_out = nullptr;
    TensorRef q_norm = nullptr, k_norm = nullptr, conv_in = nullptr, conv_out = nullptr;
    float attn_residual_gate = 0.0f;
    std::vector<float> conv_taps;  // K × d
    FfnWeights ffn_first;
    FfnWeights ffn_second;
    HyperConnectionWeights hc;
};

struct MemoryWeights {
    TensorRef memory_table = nullptr;
    TensorRef memory_key = nullptr;
    TensorRef memory_value = nullptr;
    std::vector<float> memory_conv;  // taps × d
};

// Working rows of one n-gram memory pass: the hashed table rows and the projected values.
struct NgramBuffers {
    std::vector<float> rows, projected;
};

// A 64-byte aligned copy of a model image; every tensor view of the model points into it. A large one lies on
// huge pages where the system grants them. Given a pool, its participants copy a share each: the first touch of
// fresh pages, the system clearing them, is most of the copy's time and runs on each of them side by side.
struct ImageBytesDeleter {
    void operator()(uint8_t* bytes) const noexcept;
};
using ImageBytes = std::unique_ptr<uint8_t[], ImageBytesDeleter>;
[[nodiscard]] ImageBytes copy_image_bytes(const uint8_t* image, uint64_t length, ThreadPool* pool = nullptr);

// What the speech and text models share: the image view and its private copy, the configuration, code and
// key/value tables, rotary tables, the embedding and final norm, feed-forward permutations and pools, memory
// slots, the context budget, layer list, vocabulary, pool and the quantised activation buffers. The kernels and
// attention that serve both networks read a model through this.
struct NetworkModel {
    VeskImage image;
    VeskHeader config;
    WeightCodeTables tables;
    int kv_code_bits = 0;
    std::vector<float> kv_code_thresholds;
    float kv_code_scale = 1.0f;
    RopeTables rope;
    TensorRef token_embedding = nullptr;
    TensorRef final_norm = nullptr;
    std::vector<int32_t> ffn_perm_1;
    std::vector<int32_t> ffn_perm_2;
    std::vector<uint16_t> ffn_perm_narrow;  // both as 16-bit indices (kronecker_ffn_narrow_permutations), or none
    int ffn_kron_c = 0;
    int ffn_kron_d = 0;
    std::vector<MemoryWeights> memory_slots;
    std::vector<float> ffn_pool;
    std::vector<float> qkv_conv_pool;
    int32_t global_ring = 0;
    int32_t local_ring = 0;
    int32_t ring_max = 0;
    int32_t local_capacity = 0;
    int64_t global_bytes_per_token = 0;
    std::vector<int32_t> layer_list;
    EngineTokenizer vocabulary;
    ImageBytes image_bytes;
    std::unique_ptr<ThreadPool> pool;
    QuantisedActivations act;  // one quantised row and the products that follow it form one unit per model
    QuantisedRows batch_act;
};

// A loaded speech model: the shared parts, the audio configuration, the encoder and decoder weights and the
// working memory of features, encoder and decoder.
struct SpeechModel : NetworkModel {
    AudioConfig audio;
    std::vector<DecoderLayerWeights> decoder_layer_weights;
    float post_cross_logit = 0.0f;
    std::vector<EncoderLayerWeights> encoder_layer_weights;
    TensorRef encoder_final_norm = nullptr;
    // The encoder's feed-forward weights moved into the order of the maps' outputs when the model bound (both
    // permutations one to one): its blocks then run with no gathering step between the maps. The decoder's blocks
    // keep the order they were read in (their maps spread over the pool outside a job).
    bool encoder_ffn_product_order = false;
    std::vector<std::vector<float>> front_kernel;  // per stage: 9 × C
    std::vector<TensorRef> front_pointwise;        // stages 2 ..
    TensorRef front_projection = nullptr;
    std::vector<float> mel_filters;
    std::vector<std::pair<int32_t, int32_t>> mel_ranges;
    std::vector<float> fft_window;
    std::vector<int32_t> fft_bitrev;
    std::vector<float> fft_cos;
    std::vector<float> fft_sin;
    std::vector<int8_t> decoder_hc_weights;
    std::vector<float> decoder_hc_scales;
    std::vector<int8_t> encoder_hc_weights;
    std::vector<float> encoder_hc_scales;
    std::vector<std::string> language_codes;

    // Working memory of features, encoder front and encoder layers: frame-major, resized and overwritten by each
    // call, nothing carried from one call to the next.
    std::vector<float> features;           // frames × mel_bins
    std::vector<float> frame_band_energy;  // dB per frame
    std::vector<float> front_output;       // T × d; during the layers, the current layer's working rows
    HugePageVector<float> streams;         // T × a·d
    HugePageVector<float> layer_input;
    HugePageVector<int8_t> stream_q;
    std::vector<float> stream_q_scales;
    HugePageVector<float> enc_normed;
    HugePageVector<float> enc_queries;
    std::vector<float> enc_keys;
    std::vector<float> enc_values;
    HugePageVector<float> enc_attn_gate;
    HugePageVector<float> enc_attn_out;
    HugePageVector<float> enc_attn_proj;
    HugePageVector<float> enc_conv_up;
    HugePageVector<float> enc_conv_work;
    std::vector<float> encoder_output;  // T × d
    FrameKvCache encoder_kv;

    // Cross-attention of the current pass: one store per decoder layer, and the frames and projections they come
    // from.
    std::vector<FrameKvCache> cross_caches;
    // The listed layers' stores' blocked copies, one after another (see cross_cache_prepare).
    MappedRegion cross_blocked;
    HugePageVector<float> positioned_frames;  // T × d
    HugePageVector<float> cross_keys;         // T × heads × head_dim
    HugePageVector<float> cross_values;       // T × heads × value_head_dim

    // The live decoder state (the current hypothesis') and the geometry of the decoding run.
    DecoderSequence live;
    int32_t position_limit = 0;
    int32_t pinned_prefix = 0;
    std::vector<int32_t> global_positions;  // the position held by each slot of the global ring, −1 when empty
    std::vector<int32_t> local_positions;   // the same for the local ring; empty without local layers
    std::vector<int32_t> layer_capacity;    // slots of each layer's store in the region
    std::vector<int32_t> layer_padded_capacity;
    std::vector<KvView> layer_views;  // into the live region
    int32_t memory_capacity = 0;
    int8_t* memory_values = nullptr;  // [memory slot][ring slot][d]
    float* memory_scales = nullptr;   // [memory slot][ring slot][d / 32]
    std::vector<DecoderSequence> sequence_pool;

    // Working memory of one decoder step, rows per hypothesis; resized to the batch by each step.
    struct DecoderStepBuffers {
        std::vector<float> streams;   // N × S × d
        std::vector<float> input;     // layer input x
        std::vector<float> residual;  // x′: the input with the memory values added, later the first residual
        std::vector<float> normed;
        std::vector<float> q, k, v, gate, attn_out, projected;
        std::vector<float> cross_q, cross_gate, cross_out;
        std::vector<int8_t> stream_q;  // N × S × d
        std::vector<float> stream_q_scales;
        std::vector<std::vector<float>> memory_keys;    // per memory slot, N × d
        std::vector<std::vector<float>> memory_values;  // per memory slot, N × d
        std::vector<int32_t> visible;
        std::vector<int32_t> frames;  // 0 … T − 1: the frames every cross-attention reads
        std::vector<float> output;    // N × d
        std::vector<float> logits;    // N × vocabulary
        std::vector<float> memory_key_out;
        NgramBuffers memory;
        std::vector<RegionViews> sequence_views;  // per hypothesis, into its own region
        // The feed-forward blocks of the hypotheses the pool shares (fewer than its participants).
        std::array<KroneckerFfnShared, ThreadPool::kMaxParticipants - 1> ffn_shared;
    } step;

    // Seconds the last transcription spent in the network (features, encoder, cross-attention preparation, decoder
    // steps): what the driver's own work is measured against.
    double model_call_seconds = 0.0;
};

// A model with its pool started and every member empty; the error when the pool cannot start.
[[nodiscard]] std::expected<std::unique_ptr<SpeechModel>, PoolError> speech_model_create(int pool_participants);

// Binds a speech image that stays in place for the model's life; false (no message) at the first refusal, with the
// model partly bound. Refuses quantised tensors whose `bits` lie outside 0 to 5.
[[nodiscard]] bool speech_model_load(SpeechModel& model, const uint8_t* image, uint64_t length);

// Reads the bound image's vocabulary (its first raw tensor) and the language codes; false when either is refused.
[[nodiscard]] bool speech_vocabulary_load(SpeechModel& model);

// Whether a parsed image carries the speech marker: an f32 tensor of 13 values with 3246 at 0 and 16000 at 9.
[[nodiscard]] bool is_speech_image(const VeskImage& image);

// The language codes of the tokens from `first_language_id` to the end of the vocabulary: each token's text without
// its first two and last two bytes; false when a text is shorter than 5 bytes or does not begin with "<|".
[[nodiscard]] bool language_codes_build(const EngineTokenizer& vocabulary, uint32_t first_language_id,
                                        uint32_t vocab_size, std::vector<std::string>& codes);

// Helpers the binders share.
[[nodiscard]] std::vector<float> tensor_to_floats(const VeskTensorEntry& entry);
[[nodiscard]] float f16_scalar_read(const VeskTensorEntry& entry);
[[nodiscard]] bool audio_config_read(const VeskTensorEntry& entry, AudioConfig& out);

// Context budget of the decoder caches (the 11.5 MiB rule), from the configuration and the key/value code width.
struct ContextBudget {
    int32_t global_ring = 0;
    int32_t local_ring = 0;
    int32_t ring_max = 0;
    int32_t local_capacity = 0;
    int64_t global_bytes_per_token = 0;
};
[[nodiscard]] ContextBudget context_budget_compute(const VeskHeader& config, int kv_code_bits);
// The key/value code width that takes effect: 2, 3 or 4 when both head sizes are powers of two, else 0 (int8).
[[nodiscard]] int kv_code_bits_for(const VeskHeader& config);
// Decoder layers in execution order: `requested` (or all when not above 0) spread over the layers; empty when
// the count is refused.
[[nodiscard]] std::vector<int32_t> layer_selection_build(int32_t layers, int32_t requested);

// 32 × 32 row-major f32 to 1024 bf16: the transpose, and the row-pair layout of the text binder.
void pack_columns_bf16_32(const float* matrix, uint16_t* out);
void pack_row_pairs_bf16_32(const float* matrix, uint16_t* out);

}  // namespace tessary::engine
