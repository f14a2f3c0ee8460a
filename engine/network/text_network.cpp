#include "engine/network/text_network.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/group_products.hpp"
#include "engine/kernels/paced_runs.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/network/convolution_rows.hpp"
#include "engine/network/key_blocks.hpp"
#include "engine/network/layer_attention.hpp"
#include "engine/network/layer_call.hpp"
#include "engine/network/layer_tail.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/attention.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/encoder_front.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

constexpr float kNoLogit = -1.0e30f;
// The fewest tokens of a call for which the head job copies the keys into blocks of sixteen: copying a key costs
// about what scoring it in blocks saves for two or three tokens (thirty-two dword moves against a few dot-product
// steps and one sum across a register per token), so a few tokens are left to the general scores.
constexpr int32_t kBlockedKeysTokens = 8;
constexpr size_t kMaxCheckpoints = 32;
std::atomic<TextAttentionPath> g_attention_path{TextAttentionPath::automatic};

}  // namespace

// A layer's opening steps of each token, one row job: the streams' pre-mix into the layer input, when the layer has a
// memory slot its copy with the gated memory added into the attention input, and the attention norm.
void layer_input_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    if (first == end) return;
    TextForwardBuffers& b = c.model->work;
    const int64_t width = int64_t{c.streams} * c.d;
    stream_premix_rows(c.layer->hc, c.selected, b.streams.data() + first * width, c.d, c.streams,
                       static_cast<int>(end - first), b.stream_codes.data() + first * width, &b.stream_scales[first],
                       b.layer_input.data() + first * c.d);
    const float* input = b.layer_input.data();
    if (c.memory_key != nullptr) {
        std::copy(input + first * c.d, input + end * c.d, b.attention_input.data() + first * c.d);
        memory_gate_add_rows(input + first * c.d, c.memory_key + first * c.d, c.memory_value + first * c.d,
                             b.attention_input.data() + first * c.d, c.d, static_cast<int>(end - first));
        input = b.attention_input.data();
    }
    // Rows quantised here are read only as codes: their norm is formed inside the quantisation, not stored.
    if (c.quantise_rows) {
        quantize_rows_normed_part(c.model->batch_act, input, c.layer->attn_norm_gains, c.d, first, end);
        return;
    }
    for (int64_t i = first; i < end; ++i)
        rms_norm_lanes_floats(input + i * c.d, c.layer->attn_norm_gains, b.normed.data() + i * c.d, c.d);
}

namespace {

struct ConvolutionState;
struct ZeroRow;

// The causal convolution of channels [first, end) of [q | k | v] of every new token of the layer, with its state
// rows before them, in place: the tokens from the last one back, so that the rows a token reads are still its inputs
// when it overwrites its own. Each channel sums its taps from zero in order; the loops run along the channels so
// they vectorise.
void qkv_convolution_channels(const LayerCall& c, int first, int end) {
    TextModel& m = *c.model;
    const VeskHeader& h = m.config;
    const int taps = static_cast<int>(h.qkv_conv_width);
    const int qw = c.heads * c.dk, kw = c.kv_heads * c.dk, vw = c.kv_heads * c.dv;
    const int channels = qw + kw + vw;
    const float* tap = m.layer_weights[c.layer_index].qkv_conv;
    TextForwardBuffers& b = m.work;
    const int history = taps - 1;
    const int32_t t = c.total - c.start;
    const int n = end - first;
    float* state = history > 0 ? m.conv_state.data() + size_t(c.layer_index) * history * channels : nullptr;
    ScratchVector<float>& zeros = thread_local_scratch<ZeroRow, float>();
    zeros.assign(size_t(n), 0.0f);
    // Channel ch of a token: q, k or v of the projections, by where ch falls.
    auto source = [&](int32_t j, int ch) -> float* {
        if (ch < qw) return b.q.data() + size_t(j) * qw + ch;
        if (ch < qw + kw) return b.k.data() + size_t(j) * kw + (ch - qw);
        return b.v.data() + size_t(j) * vw + (ch - qw - kw);
    };
    // Input row r of the history rows and then the t tokens.
    auto input = [&](int32_t r) -> const float* {
        if (r >= history) return source(r - history, first);
        return c.conv_valid ? state + size_t(r) * channels + first : zeros.data();
    };
    // The next state, the last history input rows, taken before they are overwritten.
    ScratchVector<float>& next = thread_local_scratch<ConvolutionState, float>();
    next.resize(size_t(history) * n);
    for (int r = 0; r < history; ++r) std::copy_n(input(t + r), n, next.data() + size_t(r) * n);
    int32_t j = t - 1;
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    for (; wide && j >= 3; j -= 4) {
        const float* in[4 + kRegisterTaps - 1] = {};
        for (int k = 0; k < 4 + taps - 1; ++k) in[k] = input(history + j - k);
        float* const out[4] = {source(j, first), source(j - 1, first), source(j - 2, first), source(j - 3, first)};
        const int done = convolve_rows4(tap + first, channels, taps, in, out, n);
        for (int r = 0; r < 4 && done < n; ++r) {  // the last elements, row by row from the last token back
            const float* from[kRegisterTaps] = {};
            for (int i = 1; i < taps; ++i) from[i] = in[r + i] + done;
            convolve_row(tap + first + done, channels, taps, from, out[r] + done, n - done);
        }
    }
#endif
    for (; j >= 0; --j) {
        float* y = source(j, first);  // the first tap reads each element just before it is overwritten
        const float* from[kRegisterTaps] = {};
        for (int i = 1; i < taps; ++i) from[i] = input(history + j - i);
        convolve_row(tap + first, channels, taps, from, y, n);
    }
    for (int r = 0; r < history; ++r) std::copy_n(next.data() + size_t(r) * n, n, state + size_t(r) * channels + first);
}

// One item per head over every new token: query head h < heads, then the keys of key/value head h − heads, then
// the values of key/value head h − heads − kv_heads (items are taken in the order of c.head_order when it is given).
// The head's channels are convolved, keys and queries normed and rotated; keys and values are then written to the
// cache at each token's slot (no two tokens of a call share one). A kv head's keys and values are items of their
// own: each is longer than a query head's item (its convolution, its cache writes), and together they held one
// participant of a chunk's job while the others waited. A single token's query heads are normed together.
void head_prepare_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    const bool convolved = m.config.qkv_conv_width != 0;
    const int qw = c.heads * c.dk, kw = c.kv_heads * c.dk;
    const int32_t t = c.total - c.start;
    int single_first = c.heads, single_end = 0;  // a single token's query heads of these items
    for (int64_t item = first; item < end; ++item) {
        const int h = c.head_order != nullptr ? c.head_order[item] : static_cast<int>(item);
        if (h < c.heads) {
            if (convolved) qkv_convolution_channels(c, h * c.dk, (h + 1) * c.dk);
            if (t == 1 && c.head_order == nullptr) {
                single_first = std::min(single_first, h);
                single_end = h + 1;
                continue;
            }
            head_norm_rope_rows(m, b.q.data() + int64_t{h} * c.dk, int64_t{c.heads} * c.dk, t, c.dk,
                                f16_weights(c.layer->q_norm), c.start, 1);
            continue;
        }
        auto slot_of = [&](int32_t i) {
            const int32_t position = c.start + i;
            return c.ring == 0 ? position : ring_slot(position, m.pinned_prefix, c.ring);
        };
        if (h >= c.heads + c.kv_heads) {
            const int kv = h - c.heads - c.kv_heads;
            if (convolved) qkv_convolution_channels(c, qw + kw + kv * c.dv, qw + kw + (kv + 1) * c.dv);
            for (int32_t i = 0; i < t; ++i)
                kv_cache_store_value(m, c.view, kv, slot_of(i), b.v.data() + (int64_t{i} * c.kv_heads + kv) * c.dv);
            if (c.blocked_end > c.blocked_first) block_visible_value_scales(c, kv);
            continue;
        }
        const int kv = h - c.heads;
        if (convolved) qkv_convolution_channels(c, qw + kv * c.dk, qw + (kv + 1) * c.dk);
        head_norm_rope_rows(m, b.k.data() + int64_t{kv} * c.dk, int64_t{c.kv_heads} * c.dk, t, c.dk,
                            f16_weights(c.layer->k_norm), c.start, 1);
        for (int32_t i = 0; i < t; ++i)
            kv_cache_store_key(m, c.view, kv, slot_of(i), b.k.data() + (int64_t{i} * c.kv_heads + kv) * c.dk);
        if (c.blocked_end > c.blocked_first) block_visible_keys(c, kv);
    }
    if (single_end > single_first) {
        head_norm_rope_rows(m, b.q.data() + int64_t{single_first} * c.dk, c.dk, single_end - single_first, c.dk,
                            f16_weights(c.layer->q_norm), c.start, 0);
    }
}

// A chunk's heads as the shared product's units of one head's rows each: the query heads' units of the first
// matrix, the keys' of the second, the values' of the third (the gate's need nothing), each prepared on the
// participant that has just made its rows.
void head_unit(void* context, int matrix, int first_row, int) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    if (matrix > 2) return;
    const int offsets[3] = {0, c.heads, c.heads + c.kv_heads};
    const int h = offsets[matrix] + first_row / c.dk;
    head_prepare_job(context, h, h + 1);
}

// The last layer's attention, out row and closing half of one token of a chunk, whose keys and values are already in
// the cache: the same operations on its rows as the whole chunk's steps, so its streams hold the same bits.
void last_token_layer_end(LayerCall& c, int64_t token, bool split_key) {
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    if (split_key) {
        // Item 1 of the tokens job is the last token; its row is quantised below, on its own.
        assert(token == c.total - c.start - 1);
        const bool quantise = c.quantise_rows;
        c.quantise_rows = false;
        attention_tokens_job(&c, 1, 2);
        c.quantise_rows = quantise;
    } else {
        auto heads_job = [&](int64_t first, int64_t end) {
            cache_attention_job(&c, token * c.heads + first, token * c.heads + end);
        };
        m.pool->run(c.heads, heads_job);
        gate_job(&c, token, token + 1);
    }
    const int width = c.heads * c.dv;
    quantize_rows_hadamard(*m.pool, m.batch_act, b.attention.data() + token * width, width, 1, m.tables.group_size);
    qmatmul(*m.pool, m.tables, quantised_matrix_view(*c.layer->attn_out, m.tables.group_size), m.batch_act,
            b.projected.data() + token * c.d);
    c.next_input = nullptr;
    layer_tail_rows(c, token, token + 1);
}

}  // namespace

const char* text_run_message(TextRunError error) {
    switch (error) {
    case TextRunError::memory_unmapped: return "text model memory could not be mapped";
    case TextRunError::sequence_overflow: return "text sequence exceeds its capacity";
    }
    return "";
}

void force_text_attention_for_testing(TextAttentionPath path) noexcept { g_attention_path.store(path); }

int32_t text_chunk_limit(const TextModel& m) {
    const int32_t smallest = m.local_ring != 0 ? std::min(m.local_ring, m.global_ring) : m.global_ring;
    return std::clamp(smallest, 1, kTextChunkTokens);
}

int32_t text_layer_ring(const TextModel& m, int layer) {
    return text_layer_is_global(m, layer) ? m.global_ring : m.local_ring;
}

bool model_select_layers(TextModel& m, int32_t k) {
    std::vector<int32_t> list = layer_selection_build(static_cast<int32_t>(m.config.n_layers), k);
    if (list.empty()) return false;
    m.layer_list = std::move(list);
    return true;
}

template <class Allocator> void text_visible_slots(const TextModel& m, bool windowed, int32_t ring,
                                                   const std::vector<int32_t>& table, int32_t q, int32_t lowest,
                                                   std::vector<int32_t, Allocator>& slots) {
    const int32_t pinned = m.pinned_prefix;
    const int32_t last = std::min(q + 1, pinned);
    const int32_t window = static_cast<int32_t>(m.config.local_window);
    const int32_t s0 = windowed && window != 0 ? std::max(0, q + 1 - window) : 0;
    const int32_t k = std::max(last, lowest);
    // Room for every candidate first, then each one written and kept when its cell holds it: no size check and
    // branch a slot (a chunk asks for each token's slots in every layer).
    slots.resize(size_t(std::max(0, last - s0)) + size_t(std::max(0, q + 1 - k)));
    int32_t* to = slots.data();
    size_t kept = 0;
    for (int32_t s = s0; s < last; ++s) {
        to[kept] = s;
        kept += table[s] == s ? 1 : 0;
    }
    if (q >= k) {
        int32_t slot = k < pinned ? k : pinned + (k - pinned) % ring;
        for (int32_t p = k; p <= q; ++p) {
            to[kept] = slot;
            kept += table[slot] == p ? 1 : 0;
            if (++slot == pinned + ring) slot = pinned;
        }
    }
    slots.resize(kept);
}

template void text_visible_slots(const TextModel&, bool, int32_t, const std::vector<int32_t>&, int32_t, int32_t,
                                 std::vector<int32_t>&);
template void text_visible_slots(const TextModel&, bool, int32_t, const std::vector<int32_t>&, int32_t, int32_t,
                                 ScratchVector<int32_t>&);

std::vector<ProbeState> model_snapshot_probes(const TextModel& m) {
    std::vector<ProbeState> states;
    for (const LayerProbe* probe : m.fanout.probes) states.push_back(probe->state());
    return states;
}

void model_checkpoint_probes(TextModel& m, int32_t position) {
    if (m.probe_checkpoints.size() >= kMaxCheckpoints) m.probe_checkpoints.erase(m.probe_checkpoints.begin());
    m.probe_checkpoints.push_back({position, model_snapshot_probes(m)});
}

std::expected<std::vector<float>, TextRunError> model_forward(TextModel& m, int32_t start, const int32_t* ids,
                                                              int32_t count, LayerProbe* probe) {
    const VeskHeader& c = m.config;
    const int32_t n = static_cast<int32_t>(m.token_history.size());
    const int32_t t = n - start;
    if (m.cache.data() == nullptr) return std::unexpected(TextRunError::memory_unmapped);
    if (t < 1 || start < 0 || t > text_chunk_limit(m) || n > m.sequence_capacity) {
        return std::unexpected(TextRunError::sequence_overflow);
    }
    bool feed_live = false;
    if (probe == nullptr && !m.fanout.probes.empty() && m.probes_active) {
        if (start == m.probe_position && m.probe_position < n) {
            model_checkpoint_probes(m, start);
            m.probe_position = n;
            feed_live = true;
        } else if (m.probe_position < n) {
            m.probes_active = false;
        } else {
            feed_live = true;
        }
    }
    const bool probing = probe != nullptr || feed_live;
    auto observe = [&](const float* rows) {
        if (probe != nullptr) {
            probe->observe(rows, start, t);
        } else if (feed_live) {
            m.fanout.observe(rows, start, t);
        }
    };
    const int32_t need = std::min({n, m.sequence_capacity, m.pinned_prefix + m.ring_max});
    if (need > m.position_limit && !model_grow_cache(m, need)) return std::unexpected(TextRunError::memory_unmapped);
    // A chunk's rotation rows are computed by the embedding job, each with its token (two libm calls an element).
    const bool rope_rows = rope_size_tables(m.rope, start, t);
    for (int32_t p = start; p < n; ++p) {
        m.global_positions[ring_slot(p, m.pinned_prefix, m.global_ring)] = p;
        if (m.local_ring != 0) m.local_positions[ring_slot(p, m.pinned_prefix, m.local_ring)] = p;
    }

    const int d = static_cast<int>(c.d_model);
    const int S = static_cast<int>(c.stream_count);
    const int heads = static_cast<int>(c.n_heads), kv_heads = static_cast<int>(c.n_kv_heads);
    const int dk = static_cast<int>(c.head_dim), dv = static_cast<int>(c.value_head_dim);
    const size_t T = size_t(t);
    TextForwardBuffers& b = m.work;
    b.streams.resize(T * S * d);
    b.probe.assign(probing ? T * d : 0, 0.0f);
    b.layer_input.resize(T * d);
    b.attention_input.resize(T * d);
    b.normed.resize(T * d);
    b.q.resize(T * heads * dk);
    b.k.resize(T * kv_heads * dk);
    b.v.resize(T * kv_heads * dv);
    b.gate.resize(T * heads * dv);
    b.attention.resize(T * heads * dv);
    b.projected.resize(T * d);
    b.residual.resize(T * d);
    b.ffn_input.resize(T * d);
    b.block_output.resize(T * d);
    // Written up to d a row: the padding past it stays zero.
    b.ffn_scaled.resize(T * size_t(kronecker_ffn_input_size(text_ffn_shape(m))));
    b.stream_codes.resize(T * S * d);
    b.stream_scales.resize(T);

    const QuantisedMatrix embedding = quantised_matrix_view(*m.token_embedding, m.tables.group_size);
    const float embedding_scale = std::sqrt(static_cast<float>(d));
    auto embed_rows = [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) weight_row_fetch(embedding, m.token_history[start + i]);
        if (rope_rows) rope_fill_rows(m.rope, static_cast<int32_t>(from), static_cast<int32_t>(to));
        for (int64_t i = from; i < to; ++i) {
            float* first = b.streams.data() + i * S * d;
            weight_dequantize_row(m.tables, embedding, m.token_history[start + i], first);
            for (int j = 0; j < d; ++j) first[j] *= embedding_scale;
            for (int s = 1; s < S; ++s) std::copy(first, first + d, first + int64_t{s} * d);
            if (probing) std::copy(first, first + d, b.probe.data() + i * d);
        }
    };
    const int memory_slots = static_cast<int>(c.memory_layer_count);
    b.memory_keys.resize(memory_slots);
    b.memory_values.resize(memory_slots);
    for (int u = 0; u < memory_slots; ++u) {
        const auto layer = static_cast<int32_t>(c.memory_layers[u]);
        if (!std::binary_search(m.layer_list.begin(), m.layer_list.end(), layer)) continue;
        b.memory_keys[u].resize(T * d);
        b.memory_values[u].resize(T * d);
        const NgramStore store{m.memory_values,     m.memory_scales,
                               m.memory_cache_rows, m.pinned_prefix,
                               m.local_capacity,    m.local_ring != 0 ? &m.local_positions : &m.global_positions};
        ngram_memory_run(m, u, m.token_history, start, store, b.memory, b.memory_keys[u].data(),
                         b.memory_values[u].data());
    }

    LayerCall call;
    call.model = &m;
    call.start = start;
    call.total = n;
    call.d = d;
    call.streams = S;
    call.heads = heads;
    call.kv_heads = kv_heads;
    call.dk = dk;
    call.dv = dv;
    call.scale = 1.0f / std::sqrt(static_cast<float>(dk));
    call.probe = probing ? b.probe.data() : nullptr;
    call.conv_valid = c.qkv_conv_width != 0 && start >= 1 && m.conv_fill == start;
    call.quantise_rows = t > 1;
    const int group = m.tables.group_size;
    ThreadPool& pool = *m.pool;
    // A kv head's keys or values cost several query heads (a convolution, each token's cache writes, for the keys
    // the copy of the visible keys into blocks): the pool cuts the head job's items into one slice per participant,
    // so those items go one to a slice, the shorter slices first (12 items on 4: slices of 3, each with one).
    std::vector<int>& head_order = b.head_order;
    head_order.clear();
    const int head_items = heads + 2 * kv_heads;
    // A chunk's heads run as units of the shared product that makes their rows, each right after its rows on the
    // participant that made them: no dispatch of their own, and the rows they convolve, norm and store are still in
    // that participant's caches (spread over all of them by the product's claimed blocks, they came from the others'
    // caches, and the head job took longer on four threads than on one).
    const bool heads_in_products = t > 1 && dk == dv && dk % 16 == 0;
    if (t > 1 && !heads_in_products) {
        const int items = head_items;
        const int slices = std::min(items, pool.participants());
        auto slice_size = [&](int s) { return items * (s + 1) / slices - items * s / slices; };
        std::vector<int> shortest(static_cast<size_t>(slices));
        for (int s = 0; s < slices; ++s) shortest[size_t(s)] = s;
        std::stable_sort(shortest.begin(), shortest.end(), [&](int x, int y) { return slice_size(x) < slice_size(y); });
        std::vector<std::vector<int>> parts(static_cast<size_t>(slices));
        for (int k = 0; k < 2 * kv_heads; ++k) parts[size_t(shortest[size_t(k % slices)])].push_back(heads + k);
        int next = 0;
        for (int s = 0; s < slices; ++s) {
            const auto size = size_t(slice_size(s));
            while (parts[size_t(s)].size() < size && next < heads) parts[size_t(s)].push_back(next++);
        }
        for (const std::vector<int>& part : parts) head_order.insert(head_order.end(), part.begin(), part.end());
        while (next < heads) head_order.push_back(next++);
        call.head_order = head_order.data();
    }
    const bool split_key = m.kv_code_bits == 0 && fast_kernels() && dk % 16 == 0 && dv % 4 == 0;
    // The orders of the codes of rows that only these matrices' products read.
    auto orders_for = [&](std::initializer_list<TensorRef> readers) {
        for (TensorRef r : readers) {
            if (!products_read_paired_codes_only(quantised_matrix_view(*r, group))) {
                return RowCodeOrders::natural_and_paired;
            }
        }
        return RowCodeOrders::paired_only;
    };
    auto input_orders = [&](const TextLayerWeights& w) {
        return orders_for({w.attn_q, w.attn_k, w.attn_v, w.attn_gate});
    };
    // What the opening steps of layer list entry i read.
    auto open_layer = [&](LayerCall& into, size_t i) {
        const int layer = m.layer_list[i];
        into.layer = &m.layer_weights[layer];
        into.layer_index = layer;
        into.selected = static_cast<int>(i % size_t(S));
        into.memory_key = nullptr;
        into.memory_value = nullptr;
        for (int u = 0; u < memory_slots; ++u) {
            if (static_cast<int>(c.memory_layers[u]) != layer) continue;
            into.memory_key = b.memory_keys[u].data();
            into.memory_value = b.memory_values[u].data();
        }
    };
    LayerCall next = call;
    bool opened = false;  // the layer's opening steps ran with the closing half of the one before
    // A chunk's rows are spread over the pool: otherwise the others wait for them. The first layer's opening steps of
    // each row run right after its embedding, on the participant whose caches hold its streams.
    if (t > 1 && !m.layer_list.empty()) {
        open_layer(call, 0);
        quantize_rows_prepare(m.batch_act, d, t, group, input_orders(*call.layer));
        auto embed_and_open = [&](int64_t from, int64_t to) {
            embed_rows(from, to);
            layer_input_job(&call, from, to);
        };
        pool.run(t, embed_and_open);
        opened = true;
    } else if (t > 1) {
        pool.run(t, embed_rows);
    } else {
        embed_rows(0, 1);
    }
    if (rope_rows) rope_keep_last_row(m.rope);
    if (probing) observe(b.probe.data());
    // Past the last layer nothing reads a token's streams but the last token's, for the logits, and no token's when
    // no logits are asked for: unless a probe reads every token, the last layer runs only what the cache, the
    // convolution state and those streams need.
    const bool every_row_read = probing || (count != 0 && t == 1);
    for (size_t i = 0; i < m.layer_list.size(); ++i) {
        const int layer = m.layer_list[i];
        const TextLayerWeights& w = m.layer_weights[layer];
        open_layer(call, i);
        if (!opened) {
            // A chunk's first layer opened with its embedding, each later one with the closing half before it.
            assert(!call.quantise_rows && "a chunk's layers open within the jobs before them");
            pool.run(t, &call, layer_input_job);
        }
        call.windowed = !text_layer_is_global(m, layer);
        call.ring = text_layer_ring(m, layer);
        call.table = call.windowed ? &m.local_positions : &m.global_positions;
        call.lowest = std::max(m.pinned_prefix, n - call.ring);
        call.view = text_layer_kv_view(m, m.layer_caches[layer]);
        call.slot_prefixes = !(call.windowed && c.local_window != 0) && start + 1 >= m.pinned_prefix;
        call.blocked_first = call.blocked_end = 0;
        if (t >= kBlockedKeysTokens && split_key && !(call.windowed && c.local_window != 0)) {
            // Every token sees a part of the last token's slots (no window cuts the early ones off): when those run
            // on from a block's start, the head job copies their keys into blocks for the whole chunk.
            std::vector<int32_t>& last = b.last_visible;
            text_visible_slots(m, call.windowed, call.ring, *call.table, n - 1, call.lowest, last);
            bool consecutive = !last.empty() && last[0] % 16 == 0;
            for (size_t j = 1; consecutive && j < last.size(); ++j) consecutive = last[j] == last[0] + int32_t(j);
            if (consecutive) {
                call.blocked_first = last.front();
                call.blocked_end = last.back() + 1;
                const size_t slots = size_t(kv_heads) * size_t(call.view.padded_len);
                if (b.keys_blocked.size() < slots * size_t(dk)) b.keys_blocked.resize(slots * size_t(dk));
                if (b.key_scales_blocked.size() < slots) {
                    b.key_scales_blocked.resize(slots);
                    b.value_scales_blocked.resize(slots);
                }
            }
        }
        const TensorRef projections[4] = {w.attn_q, w.attn_k, w.attn_v, w.attn_gate};
        float* const outputs[4] = {b.q.data(), b.k.data(), b.v.data(), b.gate.data()};
        if (call.quantise_rows) {
            const QuantisedMatrix matrices[4] = {
                quantised_matrix_view(*w.attn_q, group), quantised_matrix_view(*w.attn_k, group),
                quantised_matrix_view(*w.attn_v, group), quantised_matrix_view(*w.attn_gate, group)};
            if (heads_in_products) {
                qmatmul_shared_units(pool, m.tables, matrices, outputs, 4, m.batch_act, dk, head_unit, &call);
            } else {
                qmatmul_shared(pool, m.tables, matrices, outputs, 4, m.batch_act);
            }
        } else {
            shared_projections(m, b.normed.data(), t, projections, outputs);
        }
        const bool last_runs_alone = i + 1 == m.layer_list.size() && !every_row_read;
        if (t == 1 && !last_runs_alone && layer_tail_shares_one_token(m)) {
            // The caller's heads are a few microseconds of work, too little to share; meanwhile each participant
            // asks for the weights of its own slices of the closing half, which would otherwise come from memory a
            // phase at a time behind that half's waits. The caller asks after its heads.
            struct HeadsAndAsk {
                LayerCall* call;
                const TextLayerWeights* layer;
                int items;
                bool asked[ThreadPool::kMaxParticipants] = {};
            } heads_job{&call, &w, head_items};
            auto heads_and_ask = [](void* context, int64_t first, int64_t end) {
                auto& job = *static_cast<HeadsAndAsk*>(context);
                if (first == 0 && end > 0) head_prepare_job(job.call, 0, job.items);
                bool& asked = job.asked[thread_pool_participant()];
                if (!asked) layer_tail_prefetch(*job.call->model, *job.layer);
                asked = true;
            };
            pool.run(pool.participants(), &heads_job, heads_and_ask);
        } else if (t == 1) {
            // A token's heads are a few microseconds of work: on the pool the hand-off and the lines each
            // participant pulls from the others cost more than they save.
            head_prepare_job(&call, 0, head_items);
        } else if (!heads_in_products) {
            pool.run(head_items, &call, head_prepare_job);
        }
        if (call.blocked_end > call.blocked_first) {
            call.view.keys_t = b.keys_blocked.data();
            call.view.key_scales_t = b.key_scales_blocked.data();
            call.view.value_scales_t = b.value_scales_blocked.data();
        }
        if (last_runs_alone) {
            if (count != 0) last_token_layer_end(call, t - 1, split_key);
            break;
        }
        const TextAttentionPath forced =
            t == 1 ? g_attention_path.load(std::memory_order_relaxed) : TextAttentionPath::automatic;
        const bool pair = t == 1 && m.kv_code_bits == 0 && dk == 64 && dv == 64 && (heads / kv_heads) % 2 == 0;
        if (forced == TextAttentionPath::split_key || (forced == TextAttentionPath::automatic && split_key && t == 1)) {
            attention_one_token(call, 0);
        } else if (forced == TextAttentionPath::automatic && split_key) {
            // The job gates and quantises each token too, and the out product runs beside it: a participant whose
            // tokens end early starts on the product's blocks with those tokens instead of waiting for the others'.
            quantize_rows_prepare(m.batch_act, heads * dv, t, group, orders_for({w.attn_out}));
            RowsWritten attended;
            attended.expect(t);
            call.rows_written = &attended;
            qmatmul_beside_rows(pool, m.tables, quantised_matrix_view(*w.attn_out, group), m.batch_act,
                                b.projected.data(), t, attention_tokens_job, &call, &attended);
            call.rows_written = nullptr;
        } else if (pair && forced != TextAttentionPath::general) {
            pool.run(heads / 2, &call, pair_attention_job);
        } else {
            pool.run(int64_t{t} * heads, &call, cache_attention_job);
        }
        if (t == 1 || !split_key) pool.run(t, &call, gate_job);
        if (t == 1 || !split_key) speech_linear(m, b.attention.data(), *w.attn_out, b.projected.data(), t);
        call.next_input = nullptr;
        if (i + 1 < m.layer_list.size()) {
            open_layer(next, i + 1);
            call.next_input = &next;
            if (call.quantise_rows) quantize_rows_prepare(m.batch_act, d, t, group, input_orders(*next.layer));
        }
        opened = layer_tail(m, call, t);
        if (probing) observe(b.probe.data());
    }
    if (c.qkv_conv_width != 0) m.conv_fill = n;
    if (count == 0 || probe != nullptr) return std::vector<float>{};

    b.final_vector.assign(size_t(d), 0.0f);
    const float* last = b.streams.data() + (T - 1) * S * d;
    const float inverse = 1.0f / static_cast<float>(S);
    for (int j = 0; j < d; ++j) {
        float sum = 0.0f;
        for (int s = 0; s < S; ++s) sum += last[size_t(s) * d + j];
        b.final_vector[j] = sum * inverse;
    }
    rms_norm_lanes(b.final_vector.data(), f16_weights(m.final_norm), b.final_vector.data(), d);
    m.last_hidden = b.final_vector;
    const int32_t vocabulary =
        c.output_vocab_size != 0 ? static_cast<int32_t>(c.output_vocab_size) : static_cast<int32_t>(c.vocab_size);
    QuantisedMatrix head = embedding;
    head.rows = vocabulary;
    quantize_vector_hadamard(m.act, b.final_vector.data(), d, m.token_embedding->bits, m.tables.group_size);
    if (ids == nullptr || count < 0) {
        std::vector<float> logits(size_t(vocabulary), 0.0f);
        qmatvec(pool, m.tables, head, m.act, logits.data());
        return logits;
    }
    std::vector<float> logits(size_t(vocabulary), kNoLogit);
    auto rows_job = [&](int64_t first, int64_t end) {
        for (int64_t i = first; i < end; ++i) {
            const int32_t id = ids[i];
            if (id >= 0 && id < vocabulary) logits[id] = qdot_row(m.tables, head, id, m.act);
        }
    };
    if (count > 63) {
        pool.run(count, rows_job);
    } else {
        rows_job(0, count);
    }
    return logits;
}

}  // namespace tessary::engine
