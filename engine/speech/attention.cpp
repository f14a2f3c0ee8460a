#include "engine/speech/attention.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/detail/code_lanes.hpp"
#include "engine/kernels/detail/nan_ignoring_max.hpp"
#include "engine/kernels/detail/row_kernels.hpp"
#include "engine/kernels/exponentials.hpp"
#include "engine/kernels/int8_products.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/rounding.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/chunk_weights.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessary::engine {
namespace {

constexpr float kNoScore = -1.0e30f;
// Slots ahead whose keys the scoring of a store read once from memory asks for: the keys of all its cells lie in
// one run, so a chunk's last blocks ask for the next chunk's first.
constexpr int64_t kKeysFetchAhead = 128;
// The float nearest to 1/2097151: one unit of the 21-bit weights.
constexpr float kWeightUnit = 4.7683738e-7f;

struct AttentionScores;
struct BlockedQueries;
struct BlockedFactors;
struct BlockedPartials;
struct ChunkScoreBlock;
struct ChunkValueScales;
struct ChunkDigits;
struct HeadRowsDone;
struct HeadScoreBlocks;
struct QuantisedHeads;
struct NormedQueryHead;

void hadamard_normalised(float* x, int n) {
    hadamard_transform(x, n);
    const float norm = 1.0f / std::sqrt(static_cast<float>(n));
    for (int i = 0; i < n; ++i) x[i] *= norm;
}

// Where a job's query rows and their outputs lie: query row k of kv head g at q + g·q_head + k·q_row floats, its
// output at out + g·out_head + k·out_row. One query's heads side by side (heads × Dk, heads × Dv) are
// packed_rows; several queries' rows each in their own row of heads are read and written in place, with no copy
// into that order and back.
struct RowLayout {
    int64_t q_head, q_row, out_head, out_row;
};

RowLayout packed_rows(int group, int dk, int dv) { return {int64_t{group} * dk, dk, int64_t{group} * dv, dv}; }

struct ChunkJob {
    const NetworkModel* model;
    const KvView* kv;
    const int32_t* slots;
    int32_t n;
    int group;  // query heads per kv head
    int dk, dv;
    int32_t chunk_length;
    int32_t chunks;
    int32_t cells;  // chunks of the job's kv heads, the job's items
    int first_head;  // the kv head of the first cell: cells cover kv heads first_head … first_head + cells / chunks − 1
    // The query rows in float and the score scale. Each participant quantises the rows of a kv head itself when it
    // first takes one of its cells, so that the job is handed out before any of that work and the helpers' start
    // overlaps it.
    const float* q;
    float scale;
    const uint16_t* head_norm = nullptr;  // where given, the rows met are their rms_norm by these gains
    uint64_t serial;  // of this call, unique in the process: marks the heads a participant has quantised for it
    float* partials;
    float* out;
    RowLayout layout;
    int32_t* rows_done;  // per kv head, counted atomically: who finishes its last rows merges them
    bool fetch_values;
    // The store keeps its keys in blocks too: a chunk whose slots are s0, s0 + 1, … with s0 a multiple of 16 starts
    // a block, is scored from the blocks and finds its value scales in a row. Each chunk checks its own slots, on
    // its participant, rather than the caller checking the whole list before the pool starts: the scores are the
    // same either way, and a list that wraps round the ring still scores its unbroken chunks from the blocks.
    bool blocked_store = false;
    int lanes = 1;       // of the weighing and digit forms (weighing_lanes)
    bool alone = false;  // the pool runs the job inline on the caller (ThreadPool::run's rule)
    // The cells in one run of consecutive cells per participant. Each starts on the run of its place in the pool,
    // so attention repeated over the same store finds its chunks in the caches that held them the call before;
    // then it helps with the others' runs.
    struct alignas(64) Run {
        std::atomic<int32_t> next{0};
        int32_t end = 0;
    };
    Run runs[ThreadPool::kMaxParticipants]{};
    int run_count = 0;
};

// The next cell for a participant whose own run is `home`, −1 when none is left. A job that runs on its caller alone
// takes the same cells in the same order without the locked increments (each takes tens of cycles, and a token of
// a chunk runs its attention inline, two cells a layer).
int32_t claim_cell(ChunkJob& job, int home) {
    for (int k = 0; k < job.run_count; ++k) {
        ChunkJob::Run& run = job.runs[(home + k) % job.run_count];
        const int32_t next = run.next.load(std::memory_order_relaxed);
        if (next >= run.end) continue;
        if (job.alone) {
            run.next.store(next + 1, std::memory_order_relaxed);
            return next;
        }
        const int32_t cell = run.next.fetch_add(1, std::memory_order_relaxed);
        if (cell < run.end) return cell;
    }
    return -1;
}

// Asks for the value rows a chunk will weigh before its scores are computed, so that they arrive meanwhile. Only
// for a store with one key/value head per query head (the cross-attention's): there every value row comes from
// memory once per step and the few score rows leave too little work to hide its loads; with several query heads
// per kv head the early loads only compete with the keys (the encoder ran slower with them).
void fetch_value_rows(const int8_t* values, int64_t stride, int rows, int32_t span) {
    for (int r = 0; r < rows; ++r) {
        const int8_t* row = values + r * stride;
        for (int32_t i = 0; i < span; i += 64) __builtin_prefetch(row + i, 0, 3);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f"))) void quotients_avx512(const float* x, float divisor, float* out, int n) noexcept {
    const __m512 by = _mm512_set1_ps(divisor);
    int i = 0;
    for (; i + 16 <= n; i += 16) _mm512_storeu_ps(out + i, _mm512_div_ps(_mm512_loadu_ps(x + i), by));
    for (; i < n; ++i) out[i] = x[i] / divisor;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx512f"))) bool slots_in_a_row_avx512(const int32_t* slots, int32_t n) noexcept {
    const __m512i sixteen = _mm512_set1_epi32(16);
    __m512i expected = _mm512_add_epi32(_mm512_set1_epi32(slots[0]),
                                        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    __m512i apart = _mm512_xor_si512(expected, expected);
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        apart = _mm512_or_si512(apart, _mm512_xor_si512(_mm512_loadu_si512(slots + j), expected));
        expected = _mm512_add_epi32(expected, sixteen);
    }
    int32_t rest = 0;
    for (; j < n; ++j) rest |= slots[j] ^ (slots[0] + j);
    return _mm512_test_epi32_mask(apart, apart) == 0 && rest == 0;
}
#endif

// Whether the n slots are slots[0], slots[0] + 1, …: one pass without an early exit, sixteen slots a step where
// the processor has the lanes, since the lists checked (a chunk's, a head's) are mostly unbroken.
bool slots_in_a_row(const int32_t* slots, int32_t n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) return slots_in_a_row_avx512(slots, n);
#endif
    int32_t apart = 0;
    for (int32_t j = 1; j < n; ++j) apart |= slots[j] ^ (slots[0] + j);
    return apart == 0;
}

// out[i] = x[i] / divisor: a lone chunk's weighted values over its sum of weights, each element one exact quotient
// whatever the lanes.
void quotients(const float* x, float divisor, float* out, int n) noexcept {
#if defined(__x86_64__)
    static const bool wide = has_avx512();
    if (wide) {
        quotients_avx512(x, divisor, out, n);
        return;
    }
#endif
    for (int i = 0; i < n; ++i) out[i] = x[i] / divisor;
}

#if defined(__x86_64__)
// One query row's merge (below) over `chunks` records `stride` floats apart, dv a multiple of 16 up to 256: the same
// operations on each element, sixteen elements a step.
__attribute__((target("avx512f"))) void merge_row_avx512(const float* records, int64_t stride, int chunks, int dv,
                                                         float m, float* o) {
    __m512 sums[16];
    const int steps = dv / 16;
    for (int i = 0; i < steps; ++i) sums[i] = _mm512_setzero_ps();
    float total = 0.0f;
    for (int c = 0; c < chunks; ++c) {
        const float* r = records + c * stride;
        const float f = std::exp(r[0] - m);
        total += f * r[1];
        const __m512 weight = _mm512_set1_ps(f);
        for (int i = 0; i < steps; ++i) {
            sums[i] = _mm512_add_ps(sums[i], _mm512_mul_ps(weight, _mm512_loadu_ps(r + 2 + 16 * i)));
        }
    }
    const __m512 inverse = _mm512_set1_ps(1.0f / total);
    for (int i = 0; i < steps; ++i) _mm512_storeu_ps(o + 16 * i, _mm512_mul_ps(sums[i], inverse));
}
#endif

// Query row k of kv head g, and its output, where the job's layout puts them.
const float* query_row(const ChunkJob& job, int g, int k) {
    return job.q + g * job.layout.q_head + k * job.layout.q_row;
}

float* output_row(const ChunkJob& job, int g, int k) {
    return job.out + g * job.layout.out_head + k * job.layout.out_row;
}

// The partial softmaxes of kv head g's chunks merged into its query rows of out.
void merge_head_rows(const ChunkJob& job, int g) {
    const int record = job.dv + 2;
    const int dv = job.dv;
    const int local = g - job.first_head;
    for (int k = 0; k < job.group; ++k) {
        float* o = output_row(job, g, k);
        auto rec = [&](int c) { return job.partials + (int64_t{local * job.chunks + c} * job.group + k) * record; };
        if (job.chunks == 1) {
            quotients(rec(0) + 2, rec(0)[1], o, dv);
            continue;
        }
        float m = kNoScore;
        for (int c = 0; c < job.chunks; ++c) m = std::max(m, rec(c)[0]);
#if defined(__x86_64__)
        static const bool wide = has_avx512();
        if (wide && dv % 16 == 0 && dv <= 256) {
            merge_row_avx512(rec(0), rec(1) - rec(0), job.chunks, dv, m, o);
            continue;
        }
#endif
        std::fill(o, o + dv, 0.0f);
        float total = 0.0f;
        for (int c = 0; c < job.chunks; ++c) {
            const float f = std::exp(rec(c)[0] - m);
            total += f * rec(c)[1];
            for (int d = 0; d < dv; ++d) o[d] += f * rec(c)[2 + d];
        }
        const float inverse = 1.0f / total;
        for (int d = 0; d < dv; ++d) o[d] *= inverse;
    }
}

// A participant's scratch for the cells of attention jobs over one store: score rows, value scales, digit vectors,
// quantised query rows of every kv head, the serial of the call each kv head's rows were quantised for and a kv
// head's normed query rows.
struct CellScratch {
    float* scores;
    float* value_scales;
    uint8_t *high, *middle, *low;
    int8_t* q8_rows;
    float* row_factors;
    uint64_t* quantised;
    float* normed;
};

CellScratch cell_scratch(const KvView& kv, int group, int dk) {
    ScratchVector<float>& scores = thread_local_scratch<ChunkScoreBlock, float>();
    ScratchVector<float>& value_scales = thread_local_scratch<ChunkValueScales, float>();
    ScratchVector<uint8_t>& digits = thread_local_scratch<ChunkDigits, uint8_t>();
    scores.resize(size_t(group) * kChunkSlots);
    value_scales.resize(kChunkSlots);
    digits.resize(3 * size_t(kv.padded_len) + 96);
    ScratchVector<int8_t>& q8_rows = thread_local_scratch<BlockedQueries, int8_t>();
    ScratchVector<float>& row_factors = thread_local_scratch<BlockedFactors, float>();
    ScratchVector<uint64_t>& quantised = thread_local_scratch<QuantisedHeads, uint64_t>();
    q8_rows.resize(size_t(kv.kv_heads) * group * dk);
    row_factors.resize(size_t(kv.kv_heads) * group);
    quantised.resize(kv.kv_heads);
    ScratchVector<float>& normed = thread_local_scratch<NormedQueryHead, float>();
    normed.resize(size_t(group) * dk);
    return {scores.data(),
            value_scales.data(),
            digits.data(),
            digits.data() + kv.padded_len + 32,
            digits.data() + 2 * kv.padded_len + 64,
            q8_rows.data(),
            row_factors.data(),
            quantised.data(),
            normed.data()};
}

// The query rows of kv head g quantised into q8 (group × Dk codes) with their factors: the rows as the job meets
// them, normed first where the job norms its heads (the rows' chains of sums side by side, each row the results of
// rms_norm alone).
void quantise_query_rows(const ChunkJob& job, const CellScratch& scratch, int g, int8_t* q8, float* factors) {
    const float* rows = query_row(job, g, 0);
    int64_t stride = job.layout.q_row;
    if (job.head_norm != nullptr) {
        rms_norm_rows(rows, stride, job.head_norm, scratch.normed, job.dk, job.dk, job.group);
        rows = scratch.normed;
        stride = job.dk;
    }
    for (int k = 0; k < job.group; ++k) {
        factors[k] = quantise_head_int8(rows + k * stride, job.dk, q8 + int64_t{k} * job.dk) * job.scale;
    }
}

// One cell of the job: a chunk of one kv head's slots for its query rows, its partial softmax (or, a lone chunk of
// a quad store, the rows themselves); the head's rows merged by whoever finishes its last chunk.
void run_cell(ChunkJob& job, const CellScratch& scratch, int32_t cell) {
    const KvView& kv = *job.kv;
    const int record = job.dv + 2;
    float* const scores = scratch.scores;
    float* const value_scales = scratch.value_scales;
    uint8_t* const high = scratch.high;
    uint8_t* const middle = scratch.middle;
    uint8_t* const low = scratch.low;
    int8_t* const q8_rows = scratch.q8_rows;
    float* const row_factors = scratch.row_factors;
    uint64_t* const quantised = scratch.quantised;
    const int32_t chunk = cell % job.chunks;
    const int32_t g = job.first_head + cell / job.chunks;
    const int32_t begin = chunk * job.chunk_length;
    const int32_t count = std::min(begin + job.chunk_length, job.n) - begin;
    const int32_t* slots = job.slots + begin;
    const bool blocked_keys = job.blocked_store && slots[0] % 16 == 0 && slots_in_a_row(slots, count);
    int32_t lowest = slots[0], highest = slots[count - 1];
    if (!blocked_keys) {
        for (int32_t j = 0; j < count; ++j) {
            lowest = std::min(lowest, slots[j]);
            highest = std::max(highest, slots[j]);
        }
    }
    const int32_t base = lowest / 16 * 16;
    const int32_t span = highest / 16 * 16 - base + 16;
    const int8_t* values = kv.values_t + int64_t{g} * job.dv * kv.padded_len;
    if (kv.values_in_quads) {
        values += int64_t{base} * job.dv;  // the quads of slot base on
        if (job.fetch_values) fetch_value_rows(values, 0, 1, span * job.dv);
    } else {
        values += base;
        if (job.fetch_values) fetch_value_rows(values, kv.padded_len, job.dv, span);
    }
    if (quantised[g] != job.serial) {
        quantise_query_rows(job, scratch, g, q8_rows + int64_t{g} * job.group * job.dk, row_factors + g * job.group);
        quantised[g] = job.serial;
    }
    const int8_t* q8 = q8_rows + int64_t{g} * job.group * job.dk;
    const float* factors = row_factors + g * job.group;
    if (blocked_keys) {
        const int64_t first = int64_t{g} * kv.padded_len + slots[0];
        qmatmul_block_i8_keys16(q8, factors, job.group, job.dk, kv.keys_t + first * job.dk, kv.key_scales_t + first,
                                count, scores, job.fetch_values ? kKeysFetchAhead * job.dk : 0);
    } else {
        qmatmul_block_i8(q8, factors, job.group, job.dk, kv.keys + int64_t{g} * job.dk, int64_t{kv.kv_heads} * job.dk,
                         kv.key_scales + g, kv.kv_heads, slots, count, scores);
    }
    // Consecutive slots find their value scales side by side in the store; others gather them.
    const float* chunk_value_scales = value_scales;
    if (blocked_keys) {
        chunk_value_scales = kv.value_scales_t + int64_t{g} * kv.padded_len + slots[0];
    } else {
        for (int32_t j = 0; j < count; ++j) value_scales[j] = kv.value_scales[int64_t{slots[j]} * kv.kv_heads + g];
    }
    ChunkHeads heads{scores, chunk_value_scales, slots, count, base, span, high, middle, low, blocked_keys};
    for (int k0 = 0; k0 < job.group; k0 += 4) {
        const int rows = std::min(4, job.group - k0);
        float* out = job.partials + (int64_t{cell} * job.group + k0) * record;
        float tops[4];
        weigh_chunk_heads(heads, k0, rows, out, record, tops, job.lanes);
        for (int r = 0; r < rows; ++r) {
            write_digits(heads, k0 + r, tops[r], job.lanes);
            if (kv.values_in_quads) {
                // A lone chunk's row goes to its output over its sum of weights at once: all the merge would
                // do is that quotient.
                const bool lone = job.chunks == 1;
                float* to = lone ? output_row(job, g, k0 + r) : out + int64_t{r} * record + 2;
                quad_digit_products(high, middle, low, span, values, job.dv, tops[r] * kWeightUnit,
                                    lone ? out[int64_t{r} * record + 1] : 1.0f, to);
                continue;
            }
            qmatmul_block_i8_tail(high, middle, low, span, values, kv.padded_len, job.dv, out + int64_t{r} * record + 2,
                                  tops[r] * kWeightUnit);
        }
    }
    // The merge runs on the pool beside the other kv heads' chunks instead of after them on the caller. The
    // count's release and acquire hand every chunk's partials of this head to the one that merges them.
    const int32_t done =
        job.alone
            ? (job.rows_done[g] += job.group)
            : std::atomic_ref<int32_t>(job.rows_done[g]).fetch_add(job.group, std::memory_order_acq_rel) + job.group;
    if (done == job.chunks * job.group && !(job.chunks == 1 && kv.values_in_quads)) merge_head_rows(job, g);
}

// Whether the job's heads run whole, each head's chunks one after another (run_head): on one participant, one query
// row a kv head of a store read from memory (fetch_values), in blocks with the values in rows, over slots in one
// unbroken run from a block's start.
bool runs_whole_heads(const ChunkJob& job) {
    return job.alone && job.fetch_values && job.group == 1 && job.blocked_store && !job.kv->values_in_quads &&
           job.chunks > 1 && job.chunks <= kMaxDigitChunks && job.slots[0] % 16 == 0 &&
           slots_in_a_row(job.slots, job.n);
}

// Every cell of kv head g as run_cell makes them, in another order: the scores and weights of all its chunks first,
// then for each query row the digits of all of them side by side and their weighted values row by row of the
// values, each row read once from end to end (chunk by chunk, each value row was read in pieces a row apart, an
// order the processor's prefetching does not follow, and the values came from memory at two thirds of the rate).
// Each chunk's scores, weights, digits and sums are the same operations on the same numbers, so the same results.
void run_head(ChunkJob& job, const CellScratch& scratch, int32_t g) {
    const KvView& kv = *job.kv;
    const int record = job.dv + 2;
    const int group = job.group;
    const int chunks = job.chunks;
    const int32_t s0 = job.slots[0];
    const int32_t length = job.chunk_length;
    const int32_t span = (job.n + 15) / 16 * 16;  // every chunk's span, the last one's to its last block
    ScratchVector<float>& scores = thread_local_scratch<HeadScoreBlocks, float>();
    scores.resize(size_t(chunks) * group * kChunkSlots);
    int8_t* const q8 = scratch.q8_rows + int64_t{g} * group * job.dk;
    float* const factors = scratch.row_factors + g * group;
    quantise_query_rows(job, scratch, g, q8, factors);
    const int32_t cell0 = (g - job.first_head) * chunks;
    float tops[kMaxDigitChunks][4];
    auto chunk_heads = [&](int c) {
        const int32_t begin = c * length;
        const int32_t count = std::min(begin + length, job.n) - begin;
        return ChunkHeads{scores.data() + int64_t{c} * group * kChunkSlots,
                          kv.value_scales_t + int64_t{g} * kv.padded_len + s0 + begin,
                          job.slots + begin,
                          count,
                          s0 + begin,
                          std::min(begin + length, span) - begin,
                          scratch.high + begin,
                          scratch.middle + begin,
                          scratch.low + begin,
                          true};
    };
    for (int c = 0; c < chunks; ++c) {
        const ChunkHeads heads = chunk_heads(c);
        const int64_t first = int64_t{g} * kv.padded_len + s0 + int64_t{c} * length;
        qmatmul_block_i8_keys16(q8, factors, group, job.dk, kv.keys_t + first * job.dk, kv.key_scales_t + first,
                                heads.count, heads.scores, job.fetch_values ? kKeysFetchAhead * job.dk : 0);
    }
    const int8_t* values = kv.values_t + int64_t{g} * job.dv * kv.padded_len + s0;
    // The next head's keys asked for a piece with each value row, while the rows' products keep the processor busy:
    // its scores then find them arriving.
    const bool last = g + 1 == job.first_head + job.cells / chunks;
    const uint8_t* next_keys = last ? nullptr : kv.keys_t + (int64_t{g + 1} * kv.padded_len + s0) * job.dk;
    const int64_t next_keys_per_row = (int64_t{span} * job.dk + job.dv - 1) / job.dv;
    for (int k0 = 0; k0 < group; k0 += 4) {
        const int rows = std::min(4, group - k0);
        for (int c = 0; c < chunks; ++c) {
            float* out = job.partials + (int64_t{cell0 + c} * group + k0) * record;
            weigh_chunk_heads(chunk_heads(c), k0, rows, out, record, tops[c], job.lanes);
        }
        for (int r = 0; r < rows; ++r) {
            float xs[kMaxDigitChunks];
            for (int c = 0; c < chunks; ++c) {
                write_digits(chunk_heads(c), k0 + r, tops[c][r], job.lanes);
                xs[c] = tops[c][r] * kWeightUnit;
            }
            digit_products_chunks(scratch.high, scratch.middle, scratch.low, span, length, values, kv.padded_len,
                                  job.dv, xs, job.partials + (int64_t{cell0} * group + k0 + r) * record + 2,
                                  int64_t{group} * record, job.lanes, next_keys, next_keys_per_row);
        }
    }
    merge_head_rows(job, g);
}

void attention_chunk_job(void* context, int64_t, int64_t) {
    ChunkJob& job = *static_cast<ChunkJob*>(context);
    const CellScratch scratch = cell_scratch(*job.kv, job.group, job.dk);
    if (runs_whole_heads(job)) {
        for (int32_t g = job.first_head; g < job.first_head + job.cells / job.chunks; ++g) run_head(job, scratch, g);
        return;
    }
    const int home = thread_pool_participant() % job.run_count;
    for (int32_t cell; (cell = claim_cell(job, home)) >= 0;) run_cell(job, scratch, cell);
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
    if (bits == 0 && kv.keys_t != nullptr && kv.key_scales_t != nullptr && slot_count > 0 && slots[0] % 16 == 0 &&
        dk % 4 == 0) {
        if (slots_in_a_row(slots, slot_count)) {
            // Consecutive slots: sixteen keys a dot product from the blocked copy, with the blocked path's float
            // operations.
            const float factor = sq * scale;
            const int64_t first = int64_t{kv_head} * kv.padded_len + slots[0];
            qmatmul_block_i8_keys16(q8, &factor, 1, dk, kv.keys_t + first * dk, kv.key_scales_t + first, slot_count,
                                    scores);
            for (int32_t j = 0; j < slot_count; ++j) m = detail::nan_ignoring_max(m, scores[j]);
            return m;
        }
    }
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
        m = detail::nan_ignoring_max(m, score);
    }
    return m;
}

void attention_head(const NetworkModel& model, const KvView& kv, int32_t kv_head, const int32_t* slots,
                    int32_t slot_count, const float* q_head, float* out_head, float scale) {
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int bits = model.kv_code_bits;
    ScratchVector<float>& scores = thread_local_scratch<AttentionScores, float>();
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
        // A packed store has no int8 rows: their base is null there, and no offset may be formed from it.
        const int8_t* row = value;
        float f = kv.value_scales[entry] * c;
        if (bits == 0) {
            row = kv.values + entry * dv;
        } else {
            kv_unpack_codes(model, kv.values_packed + p * (bits * kv.kv_heads * dv / 8) + kv_head * (bits * dv / 8),
                            value, dv);
            f = kv.value_scales[entry] * (c * model.kv_code_scale);
        }
        for (int i = 0; i < dv; ++i) out_head[i] += f * static_cast<float>(row[i]);
    }
    if (bits != 0) hadamard_normalised(out_head, dv);
}

namespace {

// A serial for each call of blocked_rows, unique in the process (a participant's quantised heads are marked with
// it) without a counter every thread writes: a chunk's tokens call from all participants at once, and the shared
// counter's line moved between them at each call. Each thread takes a range of 2^32 serials the first time.
uint64_t next_call_serial() noexcept {
    static std::atomic<uint64_t> ranges{0};
    thread_local uint64_t next = 0;
    thread_local uint64_t end = 0;
    if (next == end) {
        next = ranges.fetch_add(1, std::memory_order_relaxed) << 32;
        end = next + (uint64_t{1} << 32) - 1;
    }
    return ++next;
}

// The fields of a blocked job that every call over the same store and query rows shares.
void set_store_fields(ChunkJob& job, const NetworkModel& model, const KvView& kv, const int32_t* slots, int group,
                      float scale) {
    job.model = &model;
    job.kv = &kv;
    job.slots = slots;
    job.group = group;
    job.dk = static_cast<int>(model.config.head_dim);
    job.dv = static_cast<int>(model.config.value_head_dim);
    job.scale = scale;
    job.fetch_values = kv.kv_heads == static_cast<int>(model.config.n_heads);
    job.blocked_store = kv.keys_t != nullptr && kv.value_scales_t != nullptr && job.dk % 4 == 0 && keys16_scores_fast();
    job.lanes = weighing_lanes();
    job.layout = packed_rows(group, job.dk, job.dv);
}

// The blocked path for `group` query rows per kv head: query rows 0 … group − 1 of kv head g (where `layout` puts
// them in q, Dk each) meet kv head g and give the same rows of out (Dv each), for kv heads [first, end); other rows
// are not touched. Each row's result depends on its own query only.
void blocked_rows(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t n, int group,
                  const float* q, float* out, const RowLayout& layout, float scale, int first, int end,
                  const uint16_t* head_norm = nullptr) {
    ScratchVector<float>& partials = thread_local_scratch<BlockedPartials, float>();
    ScratchVector<int32_t>& rows_done = thread_local_scratch<HeadRowsDone, int32_t>();
    rows_done.assign(kv.kv_heads, 0);
    const int threads = model.pool->participants();
    const bool nested = thread_pool_nesting_depth() >= 1;
    // The split of the whole store whatever the heads: a part of the heads gives the same numbers as all of them.
    const AttentionSplit split = attention_split(n, threads, kv.kv_heads, nested);
    const int32_t cells = (end - first) * split.chunks;
    ChunkJob job{};
    set_store_fields(job, model, kv, slots, group, scale);
    job.n = n;
    job.chunk_length = split.chunk_length;
    job.chunks = split.chunks;
    job.cells = cells;
    job.first_head = first;
    job.q = q;
    job.head_norm = head_norm;
    job.serial = next_call_serial();
    job.out = out;
    job.layout = layout;
    job.rows_done = rows_done.data();
    // Grown only, never shrunk: every record is written before it is read, and shrinking it for a smaller call (a
    // self-attention item's) would make the next large one (the cross-attention's) clear tens of kilobytes on the
    // caller, lines the participants would then take from its cache to write their records.
    const size_t need = size_t(cells) * group * (job.dv + 2);
    if (partials.size() < need) partials.resize(need);
    job.partials = partials.data();
    job.run_count = std::min(threads, cells);
    job.alone = job.run_count < 2 || threads < 2 || nested;
    for (int r = 0; r < job.run_count; ++r) {
        job.runs[r].next.store(cells * r / job.run_count, std::memory_order_relaxed);
        job.runs[r].end = cells * (r + 1) / job.run_count;
    }
    model.pool->run(job.run_count, &job, attention_chunk_job);
}

bool blocked_path_fits(const NetworkModel& model) {
    return model.kv_code_bits == 0 && fast_kernels() && model.config.head_dim % 16 == 0 &&
           model.config.value_head_dim % 4 == 0;
}

}  // namespace

bool attention_blocked(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                       const float* q, float* out, float scale) {
    if (slot_count == 0) return false;
    const int group = static_cast<int>(model.config.n_heads) / kv.kv_heads;
    const RowLayout layout =
        packed_rows(group, static_cast<int>(model.config.head_dim), static_cast<int>(model.config.value_head_dim));
    blocked_rows(model, kv, slots, slot_count, group, q, out, layout, scale, 0, kv.kv_heads);
    return true;
}

void attention_blocked_prefixes(const NetworkModel& model, const KvView& kv, const int32_t* slots, const int32_t* rows,
                                const int32_t* counts, int queries, const float* q, int64_t q_stride, float* out,
                                int64_t out_stride, float scale) {
    if (queries <= 0) return;
    const int group = static_cast<int>(model.config.n_heads) / kv.kv_heads;
    const int threads = model.pool->participants();
    const bool nested = thread_pool_nesting_depth() >= 1;
    // What blocked_rows sets up for each call, once for all the queries: the scratch and the job's fixed fields.
    ChunkJob job{};
    set_store_fields(job, model, kv, slots, group, scale);
    job.alone = true;
    const CellScratch scratch = cell_scratch(kv, group, job.dk);
    ScratchVector<float>& partials = thread_local_scratch<BlockedPartials, float>();
    ScratchVector<int32_t>& rows_done = thread_local_scratch<HeadRowsDone, int32_t>();
    for (int i = 0; i < queries; ++i) {
        assert(counts[i] > 0 && "every query sees a slot");
        // The split blocked_rows makes of these slots where it is called from: the same cells, each run as the job
        // runs it, and each head's rows merged from its chunks in their order, so the same numbers.
        const AttentionSplit split = attention_split(counts[i], threads, kv.kv_heads, nested);
        job.n = counts[i];
        job.chunk_length = split.chunk_length;
        job.chunks = split.chunks;
        job.cells = kv.kv_heads * split.chunks;
        job.q = q + rows[i] * q_stride;
        job.out = out + rows[i] * out_stride;
        job.serial = next_call_serial();
        const size_t need = size_t(job.cells) * group * (job.dv + 2);
        if (partials.size() < need) partials.resize(need);
        job.partials = partials.data();
        rows_done.assign(kv.kv_heads, 0);
        job.rows_done = rows_done.data();
        for (int32_t cell = 0; cell < job.cells; ++cell) run_cell(job, scratch, cell);
    }
}

void speech_attention_shared(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                             const float* q, int64_t q_stride, float* out, int64_t out_stride, int count, float scale,
                             const uint16_t* head_norm) {
    const int heads = static_cast<int>(model.config.n_heads);
    if (count < 2 || slot_count == 0 || kv.kv_heads != heads || !blocked_path_fits(model)) {
        const int dk = static_cast<int>(model.config.head_dim);
        std::vector<float> normed(head_norm != nullptr ? size_t(heads) * dk : 0);
        for (int i = 0; i < count; ++i) {
            const float* query = q + i * q_stride;
            if (head_norm != nullptr) {
                for (int h = 0; h < heads; ++h) rms_norm(query + h * dk, head_norm, normed.data() + h * dk, dk);
                query = normed.data();
            }
            speech_attention(model, kv, slots, slot_count, query, out + i * out_stride, scale);
        }
        return;
    }
    // Head h of every query as the query rows of kv head h, so that head h's chunks are read once for all of them;
    // each participant reads its heads' rows where the queries are and writes their outputs there.
    const RowLayout layout{static_cast<int64_t>(model.config.head_dim), q_stride,
                           static_cast<int64_t>(model.config.value_head_dim), out_stride};
    blocked_rows(model, kv, slots, slot_count, count, q, out, layout, scale, 0, kv.kv_heads, head_norm);
}

void speech_attention(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                      const float* q, float* out, float scale) {
    const int heads = static_cast<int>(model.config.n_heads);
    const int dk = static_cast<int>(model.config.head_dim);
    const int dv = static_cast<int>(model.config.value_head_dim);
    if (blocked_path_fits(model) && attention_blocked(model, kv, slots, slot_count, q, out, scale)) {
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

void speech_attention_kv_heads(const NetworkModel& model, const KvView& kv, const int32_t* slots, int32_t slot_count,
                               const float* q, float* out, float scale, int first, int end) {
    const int heads = static_cast<int>(model.config.n_heads);
    const int dk = static_cast<int>(model.config.head_dim);
    const int dv = static_cast<int>(model.config.value_head_dim);
    const int group = heads / kv.kv_heads;
    if (blocked_path_fits(model) && slot_count != 0) {
        blocked_rows(model, kv, slots, slot_count, group, q, out, packed_rows(group, dk, dv), scale, first, end);
        return;
    }
    for (int h = first * group; h < end * group; ++h) {
        attention_head(model, kv, h / group, slots, slot_count, q + int64_t{h} * dk, out + int64_t{h} * dv, scale);
    }
}

}  // namespace tessary::engine
