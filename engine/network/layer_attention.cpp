#include "engine/network/layer_attention.hpp"

#include <algorithm>
#include <cassert>

#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/network/text_network.hpp"
#include "engine/speech/attention.hpp"

namespace tessary::engine {
namespace {

struct VisibleSlots;
struct PairScores;
struct ChunkTokens;
struct SlotCounts;

#ifndef NDEBUG
// Whether each listed token's own visible slots are the first counts[k] of the last token's.
bool slot_prefixes_hold(const LayerCall& c, const ScratchVector<int32_t>& last, const ScratchVector<int32_t>& tokens,
                        const ScratchVector<int32_t>& counts) {
    std::vector<int32_t> own;
    for (size_t k = 0; k < tokens.size(); ++k) {
        text_visible_slots(*c.model, c.windowed, c.ring, *c.table, c.start + tokens[k], c.lowest, own);
        if (own.size() != size_t(counts[k]) || !std::equal(own.begin(), own.end(), last.begin())) return false;
    }
    return true;
}
#endif

}  // namespace

// The general path: one (token, head) per item over the int8 or packed store.
void cache_attention_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    ScratchVector<int32_t>& slots = thread_local_scratch<VisibleSlots, int32_t>();
    const int group = c.heads / c.kv_heads;
    for (int64_t item = first; item < end; ++item) {
        const int64_t token = item / c.heads;
        const int head = static_cast<int>(item % c.heads);
        text_visible_slots(m, c.windowed, c.ring, *c.table, c.start + static_cast<int32_t>(token), c.lowest, slots);
        float* out = b.attention.data() + (token * c.heads + head) * c.dv;
        if (slots.empty()) {
            std::fill(out, out + c.dv, 0.0f);
            continue;
        }
        attention_head(m, c.view, head / group, slots.data(), static_cast<int32_t>(slots.size()),
                       b.q.data() + (token * c.heads + head) * c.dk, out, c.scale);
    }
}

// Pair mode of the general path for one token with 64-wide heads: item a serves query heads 2a and 2a + 1, which
// share a key/value head, so every key and value row is read once for both.
void pair_attention_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    ScratchVector<int32_t>& slots = thread_local_scratch<VisibleSlots, int32_t>();
    ScratchVector<float>& scores = thread_local_scratch<PairScores, float>();
    const int group = c.heads / c.kv_heads;
    constexpr int kWidth = 64;
    text_visible_slots(m, c.windowed, c.ring, *c.table, c.start, c.lowest, slots);
    const auto n = static_cast<int64_t>(slots.size());
    scores.resize(2 * size_t(n));
    for (int64_t item = first; item < end; ++item) {
        const int h0 = static_cast<int>(2 * item);
        const int kv = h0 / group;
        float* out[2] = {b.attention.data() + int64_t{h0} * kWidth, b.attention.data() + int64_t{h0 + 1} * kWidth};
        if (n == 0) {
            std::fill(out[0], out[0] + 2 * kWidth, 0.0f);
            continue;
        }
        int8_t codes[2][kWidth];
        float factor[2];
        for (int k = 0; k < 2; ++k)
            factor[k] = quantise_head_int8(b.q.data() + int64_t{h0 + k} * kWidth, kWidth, codes[k]) * c.scale;
        float top[2] = {-1.0e30f, -1.0e30f};
        for (int64_t j = 0; j < n; ++j) {
            const int64_t entry = int64_t{slots[j]} * c.kv_heads + kv;
            const int8_t* key = c.view.keys + entry * kWidth;
            for (int k = 0; k < 2; ++k) {
                const float score =
                    (c.view.key_scales[entry] * static_cast<float>(dot_i8(codes[k], key, kWidth))) * factor[k];
                scores[size_t(k * n + j)] = score;
                if (score > top[k]) top[k] = score;
            }
        }
        float inverse[2];
        for (int k = 0; k < 2; ++k) {
            float* s = scores.data() + k * n;
            for (int64_t j = 0; j < n; ++j) s[j] -= top[k];
            vec_exp_in_place(s, static_cast<int>(n));
            float sum = 0.0f;
            for (int64_t j = 0; j < n; ++j) sum += s[j];
            inverse[k] = 1.0f / sum;
        }
        for (int half = 0; half < 2; ++half) {
            float sums[2][32] = {};
            for (int64_t j = 0; j < n; ++j) {
                const int64_t entry = int64_t{slots[j]} * c.kv_heads + kv;
                const int8_t* value = c.view.values + entry * kWidth + half * 32;
                for (int k = 0; k < 2; ++k) {
                    const float w = scores[size_t(k * n + j)] * c.view.value_scales[entry] * inverse[k];
                    for (int e = 0; e < 32; ++e) sums[k][e] += w * static_cast<float>(value[e]);
                }
            }
            for (int k = 0; k < 2; ++k) std::copy(sums[k], sums[k] + 32, out[k] + half * 32);
        }
    }
}

// The split-key path of one token: all query heads over chunks of the visible slots, the chunks spread over the
// pool (inline when already inside a job); the general path when nothing is visible.
void attention_one_token(const LayerCall& c, int64_t token) {
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    ScratchVector<int32_t>& slots = thread_local_scratch<VisibleSlots, int32_t>();
    text_visible_slots(m, c.windowed, c.ring, *c.table, c.start + static_cast<int32_t>(token), c.lowest, slots);
    float* out = b.attention.data() + token * c.heads * c.dv;
    if (attention_blocked(m, c.view, slots.data(), static_cast<int32_t>(slots.size()),
                          b.q.data() + token * c.heads * c.dk, out, c.scale)) {
        return;
    }
    cache_attention_job(const_cast<LayerCall*>(&c), token * c.heads, (token + 1) * c.heads);
}

void gate_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextForwardBuffers& b = c.model->work;
    const int64_t width = int64_t{c.heads} * c.dv;
    for (int64_t i = first; i < end; ++i)
        gate_by_sigmoid_table(b.attention.data() + i * width, b.gate.data() + i * width, static_cast<int>(width));
}

// The split-key path of several tokens, a token per item, each gated once its heads are done. A later token sees
// more slots: items take the tokens from both ends in turn (0, t − 1, 1, t − 2, …), so that each participant's slice
// of consecutive items holds early and late ones alike. Where every token sees the first slots of the last token's
// list (LayerCall::slot_prefixes), a participant's tokens make one call of attention, set up once for all of them.
void attention_tokens_job(void* context, int64_t first, int64_t end) {
    const LayerCall& c = *static_cast<const LayerCall*>(context);
    TextModel& m = *c.model;
    TextForwardBuffers& b = m.work;
    const int64_t t = c.total - c.start;
    auto token_of = [&](int64_t item) { return item % 2 == 0 ? item / 2 : t - 1 - item / 2; };
    ScratchVector<int32_t>& slots = thread_local_scratch<VisibleSlots, int32_t>();
    ScratchVector<int32_t>& tokens = thread_local_scratch<ChunkTokens, int32_t>();
    ScratchVector<int32_t>& counts = thread_local_scratch<SlotCounts, int32_t>();
    bool attended = false;
    if (c.slot_prefixes && end > first) {
        text_visible_slots(m, c.windowed, c.ring, *c.table, c.total - 1, c.lowest, slots);
        const auto n = static_cast<int32_t>(slots.size());
        if (n >= t) {
            tokens.clear();
            counts.clear();
            for (int64_t item = first; item < end; ++item) {
                const int64_t i = token_of(item);
                tokens.push_back(static_cast<int32_t>(i));
                counts.push_back(n - static_cast<int32_t>(t - 1 - i));  // its own position is the list's (t − i)th last
            }
            assert(slot_prefixes_hold(c, slots, tokens, counts));
            attention_blocked_prefixes(m, c.view, slots.data(), tokens.data(), counts.data(),
                                       static_cast<int>(end - first), b.q.data(), int64_t{c.heads} * c.dk,
                                       b.attention.data(), int64_t{c.heads} * c.dv, c.scale);
            attended = true;
        }
    }
    for (int64_t item = first; item < end; ++item) {
        const int64_t i = token_of(item);
        if (!attended) attention_one_token(c, i);
        gate_job(context, i, i + 1);
        if (c.quantise_rows) quantize_rows_part(m.batch_act, b.attention.data(), c.heads * c.dv, i, i + 1);
        if (c.rows_written != nullptr) c.rows_written->mark(static_cast<int>(i));
    }
}

}  // namespace tessary::engine
