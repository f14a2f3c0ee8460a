#include "engine/speech/attention.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/kernels/cpu_features.hpp"

namespace tessary::engine {
namespace {

constexpr float kNoScore = -1.0e30f;
constexpr int kChunkSlots = 256;
// The float nearest to 1/2097151: one unit of the 21-bit weights.
constexpr float kWeightUnit = 4.7683738e-7f;

struct AttentionScores;
struct BlockedQueries;
struct BlockedFactors;
struct BlockedPartials;
struct ChunkScoreBlock;
struct ChunkValueScales;
struct ChunkDigits;

float nan_ignoring_max(float m, float v) { return v > m ? v : m; }

// static_cast<int32_t>(std::round(x)) (halves away from zero) for |x| < 2^31, without the library call: the
// truncation and the rest x − t are exact there.
inline int32_t round_to_int(float x) {
    const auto t = static_cast<int32_t>(x);
    const float rest = x - static_cast<float>(t);
    return t + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
}

void hadamard_normalised(float* x, int n) {
    hadamard_transform(x, n);
    const float norm = 1.0f / std::sqrt(static_cast<float>(n));
    for (int i = 0; i < n; ++i) x[i] *= norm;
}

struct ChunkJob {
    const NetworkModel* model;
    const KvView* kv;
    const int32_t* slots;
    int32_t n;
    int group;  // query heads per kv head
    int dk, dv;
    int32_t chunk_length;
    int32_t chunks;
    int32_t items;
    const int8_t* q8;
    const float* factors;
    float* partials;
    std::atomic<int32_t> counter{0};
};

void attention_chunk_job(void* context, int64_t, int64_t) {
    ChunkJob& job = *static_cast<ChunkJob*>(context);
    const KvView& kv = *job.kv;
    const int record = job.dv + 2;
    std::vector<float>& scores = thread_local_scratch<ChunkScoreBlock, float>();
    std::vector<float>& value_scales = thread_local_scratch<ChunkValueScales, float>();
    std::vector<uint8_t>& digits = thread_local_scratch<ChunkDigits, uint8_t>();
    scores.resize(size_t(job.group) * kChunkSlots);
    value_scales.resize(kChunkSlots);
    digits.resize(3 * size_t(kv.padded_len) + 96);
    uint8_t* high = digits.data();
    uint8_t* middle = digits.data() + kv.padded_len + 32;
    uint8_t* low = digits.data() + 2 * kv.padded_len + 64;
    for (;;) {
        const int32_t item = job.counter.fetch_add(1, std::memory_order_seq_cst);
        if (item >= job.items) return;
        const int32_t chunk = item % job.chunks;
        const int32_t g = item / job.chunks;
        const int32_t begin = chunk * job.chunk_length;
        const int32_t count = std::min(begin + job.chunk_length, job.n) - begin;
        const int32_t* slots = job.slots + begin;
        qmatmul_block_i8(job.q8 + int64_t{g} * job.group * job.dk, job.factors + g * job.group, job.group, job.dk,
                         kv.keys + int64_t{g} * job.dk, int64_t{kv.kv_heads} * job.dk, kv.key_scales + g, kv.kv_heads,
                         slots, count, scores.data());
        int32_t lowest = slots[0], highest = slots[0];
        for (int32_t j = 0; j < count; ++j) {
            value_scales[j] = kv.value_scales[int64_t{slots[j]} * kv.kv_heads + g];
            lowest = std::min(lowest, slots[j]);
            highest = std::max(highest, slots[j]);
        }
        const int32_t base = lowest / 16 * 16;
        const int32_t span = highest / 16 * 16 - base + 16;
        for (int k = 0; k < job.group; ++k) {
            float* s = scores.data() + int64_t{k} * kChunkSlots;
            float m = -3.0e38f;
            for (int32_t j = 0; j < count; ++j) m = nan_ignoring_max(m, s[j]);
            for (int32_t j = 0; j < count; ++j) s[j] -= m;
            vec_exp_in_place(s, count);
            float sum = 0.0f;
            float top = 0.0f;
            for (int32_t j = 0; j < count; ++j) {
                sum += s[j];
                s[j] *= value_scales[j];  // the value row's scale folds into its weight
                top = std::max(top, s[j]);
            }
            const float qf = top > 0.0f ? 2097151.0f / top : 0.0f;
            std::memset(high, 0, span);
            std::memset(middle, 0, span);
            std::memset(low, 0, span);
            for (int32_t j = 0; j < count; ++j) {
                const int32_t code = round_to_int(s[j] * qf);  // 0 to 2097151
                const int32_t at = slots[j] - base;
                high[at] = static_cast<uint8_t>(code >> 14);
                middle[at] = static_cast<uint8_t>((code >> 7) & 127);
                low[at] = static_cast<uint8_t>(code & 127);
            }
            float* out = job.partials + (int64_t{item} * job.group + k) * record;
            out[0] = m;
            out[1] = sum;
            qmatmul_block_i8_tail(high, middle, low, span, kv.values_t + int64_t{g} * job.dv * kv.padded_len + base,
                                  kv.padded_len, job.dv, out + 2, top * kWeightUnit);
        }
    }
}

}  // namespace

AttentionSplit attention_split(int32_t n, int threads, int kv_heads, bool nested) {
    int32_t s = nested ? 1 : (2 * threads) / kv_heads;
    s = std::max(s, 1);
    const int32_t c0 = (n + kChunkSlots - 1) / kChunkSlots;
    const int32_t chunks = n >= 64 * s ? std::max(c0, s) : c0;
    const int32_t length = ((n - 1 + chunks) / chunks + 15) / 16 * 16;
    return {length, (n - 1 + length) / length};
}

float attention_head_scores(const NetworkModel& model, const KvView& kv, int32_t kv_head, const int32_t* slots,
                            int32_t slot_count, const float* q_head, float* scores, float scale) {
    const int dk = static_cast<int>(model.config.head_dim);
    const int bits = model.kv_code_bits;
    float query[256];
    int8_t q8[256];
    int8_t key[256];
    std::copy(q_head, q_head + dk, query);
    if (bits != 0) hadamard_normalised(query, dk);
    const float sq = quantise_head_int8(query, dk, q8);
    float m = kNoScore;
    for (int32_t j = 0; j < slot_count; ++j) {
        const int64_t p = slots[j];
        const int64_t entry = p * kv.kv_heads + kv_head;
        float score = 0.0f;
        if (bits == 0) {
            const int32_t dot = dot_i8(q8, kv.keys + entry * dk, dk);
            score = (sq * scale) * (kv.key_scales[entry] * static_cast<float>(dot));
        } else {
            kv_unpack_codes(model, kv.keys_packed + p * (bits * kv.kv_heads * dk / 8) + kv_head * (bits * dk / 8), key,
                            dk);
            const int32_t dot = dot_i8(q8, key, dk);
            score = (sq * scale) * ((kv.key_scales[entry] * model.kv_code_scale) * static_cast<float>(dot));
        }
        scores[j] = score;
        m = nan_ignoring_max(m, score);
    }
    return m;
}

void attention_head(const NetworkModel& model, const KvView& kv, int32_t kv_head, const int32_t* slots,
                    int32_t slot_count, const float* q_head, float* out_head, float scale) {
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int bits = model.kv_code_bits;
    std::vector<float>& scores = thread_local_scratch<AttentionScores, float>();
    scores.resize(slot_count);
    const float m = attention_head_scores(model, kv, kv_head, slots, slot_count, q_head, scores.data(), scale);
    for (int32_t j = 0; j < slot_count; ++j) scores[j] -= m;
    vec_exp_in_place(scores.data(), slot_count);
    float sum = 0.0f;
    for (int32_t j = 0; j < slot_count; ++j) sum += scores[j];
    const float r = 1.0f / sum;
    std::fill(out_head, out_head + dv, 0.0f);
    int8_t value[256];
    for (int32_t j = 0; j < slot_count; ++j) {
        const int64_t p = slots[j];
        const int64_t entry = p * kv.kv_heads + kv_head;
        const float c = scores[j] * r;
        const int8_t* row = kv.values + entry * dv;
        float f = kv.value_scales[entry] * c;
        if (bits != 0) {
            kv_unpack_codes(model, kv.values_packed + p * (bits * kv.kv_heads * dv / 8) + kv_head * (bits * dv / 8),
                            value, dv);
            row = value;
            f = kv.value_scales[entry] * (c * model.kv_code_scale);
        }
        for (int i = 0; i < dv; ++i) out_head[i] += f * static_cast<float>(row[i]);
    }
    if (bits != 0) hadamard_normalised(out_head, dv);
}

bool attention_blocked(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                       const float* q, float* out, float scale) {
    const int32_t n = slot_count;
    if (n == 0) return false;
    const int heads = static_cast<int>(model.config.n_heads);
    const int dk = static_cast<int>(model.config.head_dim);
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int group = heads / kv.kv_heads;
    std::vector<int8_t>& q8 = thread_local_scratch<BlockedQueries, int8_t>();
    std::vector<float>& factors = thread_local_scratch<BlockedFactors, float>();
    std::vector<float>& partials = thread_local_scratch<BlockedPartials, float>();
    q8.resize(size_t(heads) * dk);
    factors.resize(heads);
    for (int h = 0; h < heads; ++h)
        factors[h] = quantise_head_int8(q + int64_t{h} * dk, dk, q8.data() + int64_t{h} * dk) * scale;
    const int threads = model.pool->participants();
    const AttentionSplit split = attention_split(n, threads, kv.kv_heads, thread_pool_nesting_depth() >= 1);
    ChunkJob job{&model,       &kv,
                 slots,        n,
                 group,        dk,
                 dv,           split.chunk_length,
                 split.chunks, kv.kv_heads * split.chunks,
                 q8.data(),    factors.data(),
                 nullptr};
    partials.resize(size_t(job.items) * group * (dv + 2));
    job.partials = partials.data();
    job.counter.store(0, std::memory_order_relaxed);
    model.pool->run(std::min(job.items, threads), &job, attention_chunk_job);
    const int record = dv + 2;
    for (int g = 0; g < kv.kv_heads; ++g) {
        for (int k = 0; k < group; ++k) {
            float* o = out + int64_t{g * group + k} * dv;
            auto rec = [&](int c) { return partials.data() + (int64_t{g * split.chunks + c} * group + k) * record; };
            if (split.chunks == 1) {
                for (int d = 0; d < dv; ++d) o[d] = rec(0)[2 + d] / rec(0)[1];
                continue;
            }
            float m = kNoScore;
            for (int c = 0; c < split.chunks; ++c) m = std::max(m, rec(c)[0]);
            std::fill(o, o + dv, 0.0f);
            float total = 0.0f;
            for (int c = 0; c < split.chunks; ++c) {
                const float f = std::exp(rec(c)[0] - m);
                total += f * rec(c)[1];
                for (int d = 0; d < dv; ++d) o[d] += f * rec(c)[2 + d];
            }
            const float inverse = 1.0f / total;
            for (int d = 0; d < dv; ++d) o[d] *= inverse;
        }
    }
    return true;
}

void speech_attention(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                      const float* q, float* out, float scale) {
    const int heads = static_cast<int>(model.config.n_heads);
    const int dk = static_cast<int>(model.config.head_dim);
    const int dv = static_cast<int>(model.config.value_head_dim);
    if (model.kv_code_bits == 0 && fast_kernels() && dk % 16 == 0 && dv % 4 == 0 &&
        attention_blocked(model, kv, slots, slot_count, q, out, scale)) {
        return;
    }
    const int group = heads / kv.kv_heads;
    auto heads_job = [&](int64_t first, int64_t end) {
        for (int64_t h = first; h < end; ++h) {
            attention_head(model, kv, static_cast<int32_t>(h / group), slots, slot_count, q + h * dk, out + h * dv,
                           scale);
        }
    };
    model.pool->run(heads, heads_job);
}

}  // namespace tessary::engine
