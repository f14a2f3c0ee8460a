#pragma once

#include <cstdint>

#include "engine/speech/kv_store.hpp"

namespace tessary::engine {

// Multi-head attention of the speech network over the listed slots of a key/value store: out (heads × Dv) from the
// queries q (heads × Dk) scaled by `scale`. Query head h reads kv head h / (heads / kv_heads). Runs the blocked
// integer path when the store holds int8 rows and the dot-product kernels are present, else head by head on the
// pool. An empty list gives zeros.
void speech_attention(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                      const float* q, float* out, float scale);

// What speech_attention, called from the same place, gives the query heads of kv heads [first, end), in the same
// rows of out; the other rows are not touched. (Inside a pool job both run on the calling thread; the slots are
// cut into chunks by where they are called from.)
void speech_attention_kv_heads(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                               const float* q, float* out, float scale, int first, int end);

// speech_attention of `count` queries, query i at q + i·q_stride and its output at out + i·out_stride, over a store
// with one kv head per query head (the cross-attention's): on the blocked path every chunk of keys and values is
// read once for all queries. Each output is the one speech_attention gives for its query alone. With `head_norm`
// (f16 gains), what each head of a query meets is rms_norm of it by those gains, its row left as it is: each
// participant norms the heads it takes, where they would otherwise wait for a pass over every query before the call.
void speech_attention_shared(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                             const float* q, int64_t q_stride, float* out, int64_t out_stride, int count, float scale,
                             const uint16_t* head_norm = nullptr);

// One query head: scores, softmax and the weighted sum of its kv head's values.
void attention_head(const NetworkModel& model, const KvView& kv, int32_t kv_head, const int32_t* slots,
                    int32_t slot_count, const float* q_head, float* out_head, float scale);

// The scaled score of every listed slot in list order; returns their maximum (−1e30 for an empty list). Consecutive
// slots from a multiple of 16 of a store with blocked keys are scored as the blocked path scores them.
float attention_head_scores(const NetworkModel& model, const KvView& kv, int32_t kv_head, const int32_t* slots,
                            int32_t slot_count, const float* q_head, float* scores, float scale);

// The blocked integer path: all query heads of a kv head together over chunks of at most 256 slots, partial
// softmaxes merged; the weighted sums as three 7-bit digit products. False (out untouched) for an empty list.
[[nodiscard]] bool attention_blocked(const NetworkModel& model, const KvView& kv, const int32_t* slots,
                                     int32_t slot_count, const float* q, float* out, float scale);

// attention_blocked of `queries` queries in turn on the calling thread: query i is row rows[i] of q (rows q_stride
// floats apart), sees slots[0 … counts[i]) (every count positive) and gives row rows[i] of out: the numbers one call
// of attention_blocked a query, from the same place, gives. A call's setup (its scratch, the job's fields) is made
// once for all of them: a chunk's tokens see prefixes of one list of slots, and made a call each, the setup and
// the lists cost about a tenth of their attention.
void attention_blocked_prefixes(const NetworkModel& model, const KvView& kv, const int32_t* slots, const int32_t* rows,
                                const int32_t* counts, int queries, const float* q, int64_t q_stride, float* out,
                                int64_t out_stride, float scale);

// How attention_blocked cuts n slots for a pool of `threads` (nested: inside a job): chunk length and count.
struct AttentionSplit {
    int32_t chunk_length = 0;
    int32_t chunks = 0;
};
[[nodiscard]] AttentionSplit attention_split(int32_t n, int threads, int kv_heads, bool nested);

}  // namespace tessary::engine
