#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/vesk.hpp"
#include "engine/kernels/code_tables.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/kronecker_ffn.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/paced_runs.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/vocab/tokenizer.hpp"

namespace tessary::engine {

// One layer of the text network: attention weights and norms, the feed-forward block, the q/k/v convolution taps
// and the hyper-connection weights.
struct TextLayerWeights {
    TensorRef attn_q = nullptr, attn_k = nullptr, attn_v = nullptr, attn_gate = nullptr, attn_out = nullptr;
    TensorRef attn_norm = nullptr, q_norm = nullptr, k_norm = nullptr, attn_post_norm = nullptr, mlp_norm = nullptr;
    // The three row norms' gains as floats (into TextModel::norm_gains), converted once when the model binds.
    const float* attn_norm_gains = nullptr;
    const float* attn_post_norm_gains = nullptr;
    const float* mlp_norm_gains = nullptr;
    FfnWeights ffn;
    const float* qkv_conv = nullptr;  // qkv_conv_width taps of Q + Kd + Vd floats; null without the convolution
    float attn_residual_gate = 0.0f;
    HyperConnectionWeights hc;
};

// The six (or seven) tensors of a probe weight set and the f16 expansions of its quantised ones. Present when its
// readout is set.
struct ProbeWeightSet {
    TensorRef layer_vectors = nullptr;  // the probe queries: (F·c) × d
    TensorRef layer_weights = nullptr;  // the query gains: F × c
    TensorRef projection = nullptr;     // the pooling-head queries: e × d
    TensorRef mixing = nullptr;         // the pooling-head biases: e × F·c
    TensorRef readout = nullptr;        // the output projection: k × e·d
    TensorRef readout_bias = nullptr;   // k
    TensorRef extra_vector = nullptr;   // three values, triple-score sets only
    std::vector<uint16_t> layer_vectors_f16;
    std::vector<uint16_t> projection_f16;
    std::vector<uint16_t> readout_f16;

    [[nodiscard]] bool present() const { return readout != nullptr; }
};

class LayerProbe;

// What the key/value cache does not hold of the conversation's state: the convolution's rolling rows and the
// rotary row of the last position. Trials that run tokens from one position put it back before each run, so no run
// starts from a rolling state that belongs to a later position.
struct ContextSnapshot {
    std::vector<float> conv_state;
    int32_t conv_fill = 0;
    std::vector<float> rope_cos;
    std::vector<float> rope_sin;
    int32_t rope_position = -2;
};

// The live probes of the conversation, fed together: observe goes to every listed probe in list order.
class ProbeFanout {
public:
    virtual ~ProbeFanout() = default;
    virtual void observe(const float* rows, int32_t start, int32_t count);
    std::vector<LayerProbe*> probes;  // not owned
};

// Accumulator state of one probe, as checkpoints and snapshots copy it.
struct ProbeState {
    std::vector<float> accumulators;
    std::vector<float> maxima;
    std::vector<float> sums;
};
struct ProbeCheckpoint {
    int32_t position = 0;
    std::vector<ProbeState> states;
};

// One layer's key/value store in the cache mapping: int8 rows with transposed values, or packed codes; scales are
// per row and key/value head (in the packed form, the row's norm).
struct TextLayerCache {
    int8_t* keys = nullptr;
    int8_t* values = nullptr;
    int8_t* values_t = nullptr;  // [kv head][row / 4][element][row % 4] (see transposed_value_at)
    uint8_t* keys_packed = nullptr;
    uint8_t* values_packed = nullptr;
    float* key_scales = nullptr;
    float* value_scales = nullptr;
    int32_t rows = 0;
    int32_t rows64 = 0;
};

// Working rows of one forward call (t tokens), resized by every call and overwritten.
struct TextForwardBuffers {
    std::vector<float> streams;  // t × S × d
    std::vector<float> probe;    // t × d, only while probing
    std::vector<float> layer_input, attention_input, normed;
    std::vector<float> q, k, v, gate, attention, projected;
    std::vector<float> residual, ffn_input, block_output;  // t × d each
    // Each token's first map input of the feed-forward block (kronecker_ffn_input, padded with zeros), t of them.
    std::vector<float> ffn_scaled;
    std::vector<int8_t> stream_codes;  // t × S·d
    std::vector<float> stream_scales;  // t
    std::vector<std::vector<float>> memory_keys, memory_values;
    NgramBuffers memory;
    std::vector<int> head_order;  // the heads of a chunk's head job, a slice per participant
    // A chunk's copy of one layer's visible keys in blocks of sixteen slots and of their key and value scales by
    // slot, laid out as KvView::keys_t, key_scales_t and value_scales_t: every token of the chunk scores the same
    // keys, so the copy costs a small part of the scores it speeds up.
    std::vector<uint8_t> keys_blocked;
    std::vector<float> key_scales_blocked, value_scales_blocked;
    std::vector<int32_t> last_visible;  // the slots the chunk's last token sees
    std::vector<float> final_vector;
    KroneckerFfnShared ffn_shared;  // one token's feed-forward block shared over the pool
    // Each participant's time a token of a chunk's closing half took, cutting the next closing half.
    ParticipantPace tail_pace;
};

// A loaded text model: the shared parts, the layer weights, probe weight sets and first-byte token lists, and the
// conversation the network runs: token history, slot tables, cache mapping,
// convolution state and live probes.
struct TextModel : NetworkModel {
    std::vector<TextLayerWeights> layer_weights;
    ProbeWeightSet embedding_set;
    ProbeWeightSet single_score_set;
    ProbeWeightSet triple_score_set;
    std::vector<int8_t> hc_weights;
    std::vector<float> hc_scales;
    bool ffn_product_order = false;  // the feed-forward weights moved into product order when the model bound
    std::vector<float> norm_gains;   // every layer's three row norms' gains, d floats each
    std::array<std::vector<int32_t>, 256> first_byte_tokens;
    std::vector<std::string> piece_texts;  // every id's display text, read once with the vocabulary

    // The running sequence and its cache.
    std::vector<int32_t> token_history;
    int32_t sequence_capacity = 0;
    int32_t pinned_prefix = 0;
    int32_t position_limit = 0;
    std::vector<int32_t> global_positions;  // position held by each slot of the global ring, −1 when empty
    std::vector<int32_t> local_positions;   // the same for the local ring; empty without one
    std::vector<float> conv_state;          // L × (w − 1) × (Q + Kd + Vd), oldest row first
    int32_t conv_fill = 0;
    std::vector<float> last_hidden;
    MappedRegion cache;
    std::vector<TextLayerCache> layer_caches;
    int32_t memory_cache_rows = 0;
    int32_t memory_cache_pinned = 0;
    int8_t* memory_values = nullptr;  // [memory slot][row][d]
    float* memory_scales = nullptr;   // [memory slot][row][d / 32]
    TextForwardBuffers work;
    std::vector<int32_t> relocation_global;  // destination slots of the last relocation
    std::vector<int32_t> relocation_local;

    // The chat held in the cache: the static prompt prefix (pinned), then the conversation, whose first
    // `tool_block_token_count` tokens are the turn's tool block when tools are chosen per turn. `context_size` is
    // the most positions a turn may fill; `end_token` ends an answer besides the turn end (-1: none).
    int32_t context_size = 0;
    std::vector<int32_t> prefix_tokens;
    int32_t prefix_token_count = 0;
    int32_t tool_block_token_count = 0;
    int32_t cached_token_count = 0;
    std::vector<int32_t> conversation_tokens;
    int32_t end_token = -1;

    // Live probes and their checkpoints; the prefix and probe snapshots.
    std::unique_ptr<LayerProbe> single_score_probe;
    std::unique_ptr<LayerProbe> triple_score_probe;
    ProbeFanout fanout;
    bool probes_active = false;
    int32_t probe_position = 0;
    std::vector<ProbeCheckpoint> probe_checkpoints;
    struct PrefixSnapshot {
        ContextSnapshot state;
        bool valid = false;
    } prefix_snapshot;
    struct ProbeSnapshot {
        std::vector<ProbeState> states;
        int32_t position = 0;
        bool valid = false;
    } probe_snapshot;

    TextModel();
    ~TextModel();
    TextModel(const TextModel&) = delete;
    TextModel& operator=(const TextModel&) = delete;
};

// A model with its pool started and every member empty; the error when the pool cannot start.
[[nodiscard]] std::expected<std::unique_ptr<TextModel>, PoolError> text_model_create(int pool_participants);

// Binds a text image that stays in place for the model's life; false at the first refusal, with the model partly
// bound. A malformed probe directory is no refusal: the model then has no probe sets.
[[nodiscard]] bool text_model_load(TextModel& model, const uint8_t* image, uint64_t length);

// Reads the vocabulary from the bound image's first raw tensor (output_vocab_size pieces when set, else
// vocab_size) and builds the first-byte token lists; false when there is none or it is refused.
[[nodiscard]] bool text_vocabulary_load(TextModel& model);

// Whether layer l attends over the global ring (its mask bit, or no local ring at all).
[[nodiscard]] bool text_layer_is_global(const TextModel& model, int layer);

}  // namespace tessary::engine
