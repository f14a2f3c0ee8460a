// The text network on a seeded 4-bit model (d 1024, 16 layers, 8 heads of 128 over 2 key/value heads,
// feed-forward 4096, 4 streams, convolution 3, one memory slot, vocabulary 65,536), each against a yardstick of
// the same run:
// - one decoded token at 1, 2 and 4 threads against one read, on as many threads, of the bytes it must read:
//   every matrix, the feed-forward blocks' and convolutions' float weights, the logits head and one embedding row
//   (goal: at most 1.6 times that read at 4 threads);
// - a 32-token chunk against its matrix products alone, all of them: the projections and the logits head, and in
//   the feed-forward blocks and stream updates the factored maps, the router, the routed gains and the streams' int8
//   products (goal: at most 1.3 times them; also the two in turn in one benchmark), and its projections against
//   cblas_sgemm on the dequantised weights;
// - single-token attention over 4,096 cached positions, as a decoded token reads the network's cache, at 4 threads
//   against one thread (goal: at least 3 times faster) and against one read of those cache rows; also over the
//   blocked key copy that the speech stores keep and a chunk builds.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <sched.h>

#include "bench/engine_bench_main.hpp"
#include "engine/kernels/kronecker_products.hpp"
#include "engine/kernels/paced_runs.hpp"
#include "engine/kernels/routed_gains.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_network.hpp"
#include "engine/speech/attention.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/speech/streams.hpp"
#include "engine/speech/structured_ffn.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace {

using namespace tessary::engine;

constexpr int32_t kPrefix = 64;
constexpr int32_t kCachedPositions = 4096;

struct SeededTextModel {
    std::vector<uint8_t> image;
    std::unique_ptr<TextModel> model;
};

// One model per pool size, bound once for all benchmarks.
TextModel& seeded_text_model(int participants) {
    static std::vector<uint8_t> image = testing::text_image(testing::text_bench_shape()).build();
    static std::map<int, SeededTextModel> models;
    SeededTextModel& b = models[participants];
    if (!b.model) {
        b.model = std::move(*text_model_create(participants));
        if (!text_model_load(*b.model, image.data(), image.size())) std::abort();
    }
    return *b.model;
}

std::vector<int32_t> token_run(size_t n) {
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> id(4, 65535);
    std::vector<int32_t> out(n);
    for (int32_t& t : out) t = id(random);
    return out;
}

// Starts a sequence and runs `count` tokens in calls of 32.
void prefill(TextModel& m, int32_t count) {
    model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
    const std::vector<int32_t> all = token_run(size_t(count));
    for (int32_t at = 0; at < count; at += 32) {
        m.token_history.insert(m.token_history.end(), all.begin() + at, all.begin() + std::min(count, at + 32));
        if (!model_forward(m, at, nullptr, 0, nullptr)) std::abort();
    }
}

void DecodeToken(benchmark::State& state) {
    TextModel& m = seeded_text_model(static_cast<int>(state.range(0)));
    prefill(m, kPrefix);
    int32_t position = kPrefix;
    for (auto _ : state) {
        if (position == 512) {
            state.PauseTiming();
            prefill(m, kPrefix);
            position = kPrefix;
            state.ResumeTiming();
        }
        m.token_history.push_back(4 + position);
        auto logits = model_forward(m, position, nullptr, -1, nullptr);
        benchmark::DoNotOptimize(logits->data());
        ++position;
    }
}

// One read, on the model's pool, of what a decoded token reads: every matrix, the float weights of the feed-forward
// blocks (factors, router, gain vectors, scales) and of the convolutions, the logits head, one embedding row.
void DecodeWeightRead(benchmark::State& state) {
    TextModel& m = seeded_text_model(static_cast<int>(state.range(0)));
    std::vector<std::pair<const uint8_t*, uint64_t>> spans;
    for (const TextLayerWeights& w : m.layer_weights) {
        for (TensorRef t : {w.attn_q, w.attn_k, w.attn_v, w.attn_gate, w.attn_out}) spans.push_back({t->data, t->size});
    }
    for (const MemoryWeights& slot : m.memory_slots) {
        for (TensorRef t : {slot.memory_key, slot.memory_value}) spans.push_back({t->data, t->size});
    }
    spans.push_back({reinterpret_cast<const uint8_t*>(m.hc_weights.data()), m.hc_weights.size()});
    for (const std::vector<float>* floats : {&m.ffn_pool, &m.qkv_conv_pool})
        spans.push_back({reinterpret_cast<const uint8_t*>(floats->data()), 4 * floats->size()});
    spans.push_back({m.token_embedding->data, m.token_embedding->size});
    uint64_t bytes = 1024 / 2;                                 // one embedding row
    std::vector<std::pair<const uint64_t*, uint64_t>> pieces;  // spans cut into 1 MiB pieces for the threads
    for (const auto& [data, size] : spans) {
        bytes += size;
        for (uint64_t at = 0; at + 8 <= size; at += uint64_t{1} << 20) {
            pieces.push_back(
                {reinterpret_cast<const uint64_t*>(data + at), std::min<uint64_t>(1 << 20, size - at) / 8});
        }
    }
    std::vector<uint64_t> sums(pieces.size());
    for (auto _ : state) {
        auto job = [&](int64_t first, int64_t end) {
            for (int64_t p = first; p < end; ++p) {
                sums[p] = read_words(reinterpret_cast<const uint8_t*>(pieces[p].first), 8 * pieces[p].second);
            }
        };
        m.pool->run(static_cast<int64_t>(pieces.size()), job);
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void Chunk32(benchmark::State& state) {
    TextModel& m = seeded_text_model(static_cast<int>(state.range(0)));
    const std::vector<int32_t> chunk = token_run(32);
    for (auto _ : state) {
        state.PauseTiming();
        prefill(m, kPrefix);
        m.token_history.insert(m.token_history.end(), chunk.begin(), chunk.end());
        state.ResumeTiming();
        auto logits = model_forward(m, kPrefix, nullptr, -1, nullptr);
        benchmark::DoNotOptimize(logits->data());
    }
}

struct ChunkKronScratch;
struct ChunkRouterScratch;
struct ChunkGainScratch;
struct ChunkStreamScratch;
struct ChunkPremixScratch;

// The chunk's matrix products alone, all of them, each with the kernels, threads, shapes and job dispatch the chunk
// gives it: every layer's query, key, value and gate projections in one shared product over 32 rows and its output
// projection in one of its own (the last layer's over the last row: only its streams are read), the memory slot's two
// in one shared product, the logits head over the last row, and in every layer's closing half but the last's (the last
// row alone, on the caller), a row per item on the pool, each participant's slice of rows as the chunk's row job takes
// it: the router (8 × 1024, with the softmax of its 8 sums) of the slice's rows together, the stream update's int8
// products (20 × 4096 a row) and the next layer's pre-mix products (4 × 4096 a row) of the slice's rows together, the
// routed gains (4096 × 8) of four rows at a time and the feed-forward maps Aᵀ·X·B of each row (three per row: the first
// reads only the rows the hidden values fill, the last keeps only the rows of the hidden output). The products read
// activations quantised once, before the timing: quantising them is the chunk's own work between products (its row jobs
// quantise the rows they write), as are attention, norms, convolution, gates, the element-wise steps between the maps
// and the streams' mix and update. Every product of the chunk is counted, the small ones too, so the ratio bounds only
// that work.
class ChunkProducts {
public:
    explicit ChunkProducts(TextModel& m)
        : m_model(m),
          m_shape(model_ffn_shape(m, GateRounding::fused)),
          m_rows(32 * kWidth, 0.01f),
          m_logits(65536),
          m_stream_codes(32 * kStreams * kWidth),
          m_stream_scales(32, 0.01f),
          m_head(quantised_matrix_view(*m.token_embedding, m.tables.group_size)) {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> code(-127, 127);
        for (int8_t& v : m_stream_codes) v = static_cast<int8_t>(code(random));
        m_head.rows = 65536;
        for (std::vector<float>& out : m_out) out.resize(32 * kWidth);
        quantize_rows_hadamard(*m.pool, m_act, m_rows.data(), kWidth, 32, m.tables.group_size);
        quantize_rows_hadamard(*m.pool, m_last_row, m_rows.data() + 31 * kWidth, kWidth, 1, m.tables.group_size);
        quantize_vector_hadamard(m_last_act, m_rows.data(), kWidth, m.token_embedding->bits, m.tables.group_size);
    }

    // One chunk's products.
    void run() {
        TextModel& m = m_model;
        const KroneckerFfnShape& shape = m_shape;
        const int hidden_rows = std::min((shape.hidden + shape.d - 1) / shape.d, shape.c);
        const int group = m.tables.group_size;
        float* const outputs[4] = {m_out[0].data(), m_out[1].data(), m_out[2].data(), m_out[3].data()};
        for (const TextLayerWeights& w : m.layer_weights) {
            const bool last = &w == &m.layer_weights.back();
            const QuantisedMatrix matrices[4] = {
                quantised_matrix_view(*w.attn_q, group), quantised_matrix_view(*w.attn_k, group),
                quantised_matrix_view(*w.attn_v, group), quantised_matrix_view(*w.attn_gate, group)};
            qmatmul_shared(*m.pool, m.tables, matrices, outputs, 4, m_act);
            // Dispatched as the chunk's out product, which runs beside its attention job: here every row is there.
            // The last layer's is the last row's alone, the only one whose streams are read.
            if (last) {
                qmatmul(*m.pool, m.tables, quantised_matrix_view(*w.attn_out, group), m_last_row, outputs[0]);
            } else {
                qmatmul_beside_rows(*m.pool, m.tables, quantised_matrix_view(*w.attn_out, group), m_act, outputs[0], 0,
                                    nullptr, nullptr, nullptr);
            }
            // Each participant's own wide rows and weights, as the block keeps them.
            auto closing = [&](int64_t first, int64_t end) {
                const int count = static_cast<int>(end - first);
                ScratchVector<float>& wide = thread_local_scratch<ChunkKronScratch, float>();
                if (wide.empty()) wide.assign(3 * size_t(shape.width), 0.01f);
                ScratchVector<float>& router = thread_local_scratch<ChunkRouterScratch, float>();
                router.resize(8 * size_t(count));
                ScratchVector<float>& products = thread_local_scratch<ChunkStreamScratch, float>();
                products.resize(size_t(kStreamProducts) * size_t(count));
                ScratchVector<float>& premix = thread_local_scratch<ChunkPremixScratch, float>();
                premix.resize(size_t(kStreams) * size_t(count));
                ScratchVector<float>& gains = thread_local_scratch<ChunkGainScratch, float>();
                gains.resize(4 * size_t(shape.width));
                router_softmax_rows(m_rows.data() + first * kWidth, kWidth, count, w.ffn.router_matrix, router.data());
                hyper_connection_products_rows(w.hc, m_stream_codes.data() + first * kStreams * kWidth,
                                               &m_stream_scales[first], kStreams, kWidth, count, products.data());
                stream_premix_products_rows(w.hc, m_stream_codes.data() + first * kStreams * kWidth,
                                            &m_stream_scales[first], kStreams, kWidth, count, premix.data());
                float *x = wide.data(), *y = x + shape.width, *t = y + shape.width;
                const auto& f = w.ffn.factors;
                for (int64_t i = first; i < end; ++i) {
                    if ((i - first) % 4 == 0) {
                        routed_gains_rows(router.data() + 8 * (i - first),
                                          static_cast<int>(std::min<int64_t>(4, end - i)), w.ffn.router_vectors,
                                          shape.width, gains.data(), shape.width);
                    }
                    kron_matmul_part(x, hidden_rows, f[0], f[1], shape.c, shape.d, t, y, 0, shape.c);
                    kron_matmul_part(x, shape.c, f[2], f[3], shape.c, shape.d, t, y, 0, shape.c);
                    kron_matmul_part(x, shape.c, f[4], f[5], shape.c, shape.d, t, y, 0, hidden_rows);
                }
                benchmark::DoNotOptimize(y);
                benchmark::DoNotOptimize(products.data());
                benchmark::DoNotOptimize(premix.data());
                benchmark::DoNotOptimize(gains.data());
            };
            // Cut by each participant's pace, as the chunk cuts its closing half: equal slices would wait for a
            // slow processor here and not in the chunk. The last layer's is the last row's, on the caller.
            if (last) {
                closing(31, 32);
            } else {
                run_paced(*m.pool, 32, m_pace, closing);
            }
        }
        for (const MemoryWeights& slot : m.memory_slots) {
            const QuantisedMatrix matrices[2] = {quantised_matrix_view(*slot.memory_key, group),
                                                 quantised_matrix_view(*slot.memory_value, group)};
            qmatmul_shared(*m.pool, m.tables, matrices, outputs, 2, m_act);
        }
        qmatvec(*m.pool, m.tables, m_head, m_last_act, m_logits.data());
        for (const std::vector<float>& out : m_out) benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(m_logits.data());
    }

private:
    static constexpr int kStreams = 4, kWidth = 1024, kStreamProducts = kStreams + kStreams * kStreams;
    TextModel& m_model;
    KroneckerFfnShape m_shape;
    std::vector<float> m_rows, m_logits;
    std::vector<float> m_out[4];  // a shared product's outputs, each of its own as the chunk's
    std::vector<int8_t> m_stream_codes;
    std::vector<float> m_stream_scales;
    QuantisedMatrix m_head;
    QuantisedRows m_act;              // the 32 rows, quantised once
    QuantisedRows m_last_row;         // the last of them alone, for the last layer's out product
    QuantisedActivations m_last_act;  // the last row, quantised once for the logits head
    ParticipantPace m_pace;           // the closing half's pace on each participant
};

void Chunk32Products(benchmark::State& state) {
    ChunkProducts products(seeded_text_model(static_cast<int>(state.range(0))));
    for (auto _ : state) products.run();
}

// The chunk and its products in turn, each iteration one of each: on a shared machine the two figures then see the
// same minutes of load, and the ratio of their sums is steadier than that of two benchmarks run minutes apart. The
// time reported is the chunk's; `products_ms` and `ratio` beside it.
void Chunk32AgainstProducts(benchmark::State& state) {
    TextModel& m = seeded_text_model(static_cast<int>(state.range(0)));
    ChunkProducts products(m);
    const std::vector<int32_t> chunk = token_run(32);
    using Clock = std::chrono::steady_clock;
    double chunk_seconds = 0, products_seconds = 0;
    for (auto _ : state) {
        prefill(m, kPrefix);
        m.token_history.insert(m.token_history.end(), chunk.begin(), chunk.end());
        const auto t0 = Clock::now();
        auto logits = model_forward(m, kPrefix, nullptr, -1, nullptr);
        benchmark::DoNotOptimize(logits->data());
        const auto t1 = Clock::now();
        products.run();
        const auto t2 = Clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        chunk_seconds += seconds;
        products_seconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(seconds);
    }
    if (products_seconds > 0) {
        state.counters["products_ms"] = 1e3 * products_seconds / static_cast<double>(state.iterations());
        state.counters["ratio"] = chunk_seconds / products_seconds;
    }
}

// The same products by cblas_sgemm on the dequantised float weights (OpenBLAS with its own threads).
void Chunk32Sgemm(benchmark::State& state) {
    TextModel& m = seeded_text_model(4);
    static std::vector<std::vector<float>> dense;
    static std::vector<std::pair<int, int>> shapes;
    if (dense.empty()) {
        auto add = [&](TensorRef t) {
            const QuantisedMatrix q = quantised_matrix_view(*t, m.tables.group_size);
            std::vector<float> w(size_t(q.rows) * q.cols);
            for (int r = 0; r < q.rows; ++r) weight_dequantize_row(m.tables, q, r, w.data() + size_t(r) * q.cols);
            dense.push_back(std::move(w));
            shapes.push_back({q.rows, q.cols});
        };
        for (const TextLayerWeights& w : m.layer_weights) {
            for (TensorRef t : {w.attn_q, w.attn_k, w.attn_v, w.attn_gate, w.attn_out}) add(t);
        }
        for (const MemoryWeights& slot : m.memory_slots) {
            for (TensorRef t : {slot.memory_key, slot.memory_value}) add(t);
        }
    }
    std::vector<float> rows(32 * 1024, 0.01f), out(32 * 1024);
    for (auto _ : state) {
        for (size_t i = 0; i < dense.size(); ++i) {
            const auto [r, c] = shapes[i];
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 32, r, c, 1.0f, rows.data(), c, dense[i].data(), c,
                        0.0f, out.data(), r);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

// A key/value store of 4,096 slots for the model's heads, every slot stored with kv_cache_store from seeded rows:
// codes and scales in rows, the values transposed in quads of slots, and the blocked key copy with its scales. Two
// views read it. `view` as a decoded token reads a layer of the network's cache, whose mapping keeps no blocked
// copy: keys in rows, value scales by entry. `blocked_view` with the copy, as the speech stores keep it and as a
// chunk of the network builds it for its call. Its regions lie in one block, each on a line of its own, as in the
// network's cache mapping: vectors from the heap start 16 or 48 bytes past a line, and there every 64-byte load of
// keys spans two lines (the one-thread call took 3-8 % longer and the four-thread one, in some processes, a third
// longer).
struct CachedPositions {
    std::unique_ptr<uint8_t, decltype(&std::free)> block{nullptr, &std::free};
    std::vector<std::pair<const void*, size_t>> rows;  // keys, transposed values and both scales
    KvView view;
    KvView blocked_view;
    std::vector<int32_t> slots;
    std::vector<float> query;
    std::vector<float> out;
};

CachedPositions& cached_positions(TextModel& m) {
    static std::map<const TextModel*, CachedPositions> stores;
    CachedPositions& c = stores[&m];
    if (c.slots.empty()) {
        const size_t heads = m.config.n_kv_heads, dk = m.config.head_dim, dv = m.config.value_head_dim;
        const size_t entries = heads * kCachedPositions, padded = kCachedPositions;  // a multiple of 16
        // The network's regions in its order (keys, values, transposed values, key and value scales), then the
        // blocked copy's.
        const size_t sizes[8] = {entries * dk, entries * dv,        heads * dv * padded, 4 * entries,
                                 4 * entries,  heads * dk * padded, 4 * heads * padded,  4 * heads * padded};
        size_t offsets[8], total = 0;
        for (int i = 0; i < 8; ++i) {
            offsets[i] = total;
            total += (sizes[i] + 63) / 64 * 64;
        }
        c.block.reset(static_cast<uint8_t*>(std::aligned_alloc(64, total)));
        if (!c.block) std::abort();
        uint8_t* at = c.block.get();
        std::memset(at, 0, total);
        std::memset(at + offsets[5], 0x80, sizes[5]);  // the blocked copy keeps each code XOR 0x80
        KvView& view = c.blocked_view;
        view.keys = reinterpret_cast<int8_t*>(at + offsets[0]);
        view.values = reinterpret_cast<int8_t*>(at + offsets[1]);
        view.values_t = reinterpret_cast<int8_t*>(at + offsets[2]);
        view.key_scales = reinterpret_cast<float*>(at + offsets[3]);
        view.value_scales = reinterpret_cast<float*>(at + offsets[4]);
        view.keys_t = at + offsets[5];
        view.key_scales_t = reinterpret_cast<float*>(at + offsets[6]);
        view.value_scales_t = reinterpret_cast<float*>(at + offsets[7]);
        view.kv_heads = static_cast<int>(heads);
        view.padded_len = static_cast<int>(padded);
        view.values_in_quads = true;  // as the text network's layer views read them
        for (int i : {0, 2, 3, 4}) c.rows.push_back({at + offsets[i], sizes[i]});
        std::mt19937 random(5);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        std::vector<float> key(dk), value(dv);
        for (int32_t slot = 0; slot < kCachedPositions; ++slot) {
            for (int g = 0; g < view.kv_heads; ++g) {
                for (float& v : key) v = normal(random);
                for (float& v : value) v = normal(random);
                kv_cache_store(m, view, g, slot, key.data(), value.data());
            }
            c.slots.push_back(slot);
        }
        c.view = view;
        c.view.keys_t = nullptr;
        c.view.key_scales_t = nullptr;
        c.view.value_scales_t = nullptr;
        c.query.resize(8 * 128);
        for (float& v : c.query) v = normal(random);
        c.out.resize(8 * 128);
    }
    return c;
}

// The time reported is the mean call's. On several threads one participant preempted in a call (by any other
// process on the machine) holds up the whole call, so `p10_us` and `median_us` beside it, the calls' own
// quantiles, show what the split itself costs while the mean shows what the machine gave.
// One thread's speed differs between processors: on a virtual machine some read from the shared cache a quarter to
// a third slower than others, and which ones changes from minute to minute. Left where it started, the one-thread
// figure would be the luck of one processor (117-153 us between processes) against four threads that run on four,
// so the one thread takes each processor the process may use in turn, a block of calls on each; the call after
// each move, which finds the processor's caches cold, is not timed.
void attention_over(benchmark::State& state, bool blocked) {
    constexpr int64_t kCallsPerProcessor = 64;
    TextModel& m = seeded_text_model(static_cast<int>(state.range(0)));
    CachedPositions& c = cached_positions(m);
    const KvView& view = blocked ? c.blocked_view : c.view;
    auto attend = [&] {
        if (!attention_blocked(m, view, c.slots.data(), kCachedPositions, c.query.data(), c.out.data(),
                               1.0f / std::sqrt(128.0f))) {
            std::abort();
        }
        benchmark::DoNotOptimize(c.out.data());
    };
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> processors;
    if (state.range(0) == 1 && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int p = 0; p < CPU_SETSIZE; ++p) {
            if (CPU_ISSET(p, &allowed)) processors.push_back(p);
        }
    }
    const bool move = processors.size() > 1;
    using Clock = std::chrono::steady_clock;
    std::vector<double> calls;
    int64_t call = 0;
    for (auto _ : state) {
        if (move && call++ % kCallsPerProcessor == 0) {
            state.PauseTiming();
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processors[size_t(call / kCallsPerProcessor) % processors.size()], &one);
            (void)sched_setaffinity(0, sizeof one, &one);
            attend();
            state.ResumeTiming();
        }
        const auto t0 = Clock::now();
        attend();
        calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // Threads made later (another benchmark's pool) take the mask of the thread that makes them.
    if (move) (void)sched_setaffinity(0, sizeof allowed, &allowed);
    if (!calls.empty()) {
        std::sort(calls.begin(), calls.end());
        state.counters["p10_us"] = calls[calls.size() / 10];
        state.counters["median_us"] = calls[calls.size() / 2];
    }
}

// A decoded token's attention in one layer: the goal's pair.
void AttentionOverCache(benchmark::State& state) { attention_over(state, false); }

// The same over the blocked key copy, sixteen keys a dot product (the same outputs, bit for bit).
void AttentionOverBlockedCache(benchmark::State& state) { attention_over(state, true); }

// One read of the cache rows that attention reads: keys, transposed values and both scales.
void CacheRowRead(benchmark::State& state) {
    TextModel& m = seeded_text_model(1);
    CachedPositions& c = cached_positions(m);
    uint64_t bytes = 0;
    for (const auto& p : c.rows) bytes += p.second;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& [data, size] : c.rows) {
            const auto* words = static_cast<const uint64_t*>(data);
            for (size_t i = 0; i < size / 8; ++i) sum += words[i];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

}  // namespace

BENCHMARK(DecodeToken)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DecodeWeightRead)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chunk32)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chunk32Products)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Chunk32AgainstProducts)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Chunk32Sgemm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AttentionOverCache)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AttentionOverBlockedCache)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CacheRowRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
TARSEL_BENCH_MAIN(bench_text_network)
