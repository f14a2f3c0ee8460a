// Attention against double-precision loops written from the store's meaning: int8 rows times their scales, or
// packed codes times the row norm in the rotated basis.
#include "engine/speech/attention.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/speech/chunk_weights.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/testing/seeded_values.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::normal_values;

struct AttentionModel {
    std::vector<uint8_t> image;
    std::unique_ptr<SpeechModel> model;
};

AttentionModel attention_model(uint32_t heads, uint32_t kv_heads, uint32_t dk, uint32_t dv, uint32_t cache_bits,
                               int participants) {
    testing::SpeechShape s;
    s.heads = heads;
    s.kv_heads = kv_heads;
    s.head_dim = dk;
    s.value_head_dim = dv;
    s.kv_cache_bits = cache_bits;
    s.d = 64;
    AttentionModel m;
    m.image = testing::speech_image(s).build();
    m.model = std::move(*speech_model_create(participants));
    EXPECT_TRUE(speech_model_load(*m.model, m.image.data(), m.image.size()));
    return m;
}

int code_at(const uint8_t* packed, int bits, int i) {
    const int bit = bits * i;
    const int pair = packed[bit / 8] | (packed[bit / 8 + 1] << 8);
    return (pair >> (bit % 8)) & ((1 << bits) - 1);
}

void hadamard_double(std::vector<double>& x) {
    const int n = int(x.size());
    for (int h = 1; h < n; h *= 2)
        for (int s = 0; s < n; s += 2 * h)
            for (int j = s; j < s + h; ++j) {
                const double a = x[j], b = x[j + h];
                x[j] = a + b;
                x[j + h] = a - b;
            }
    for (double& v : x) v /= std::sqrt(double(n));
}

// The stored key or value of (slot, head) as doubles, in the basis the store holds it.
std::vector<double> stored_row(const SpeechModel& m, const FrameKvCache& c, bool key, int slot, int head) {
    const int n = int(key ? m.config.head_dim : m.config.value_head_dim);
    const int64_t entry = int64_t(slot) * c.heads + head;
    const float scale = key ? c.key_scales[entry] : c.value_scales[entry];
    std::vector<double> row(n);
    const int bits = m.kv_code_bits;
    for (int i = 0; i < n; ++i) {
        if (bits == 0) {
            row[i] = double((key ? c.keys : c.values)[entry * n + i]) * scale;
        } else {
            const uint8_t* packed = (key ? c.keys_packed : c.values_packed).data() + bits * n * entry / 8;
            const int level = m.tables.level_table[bits - 2][code_at(packed, bits, i)];
            row[i] = double(level) * scale * m.kv_code_scale;
        }
    }
    return row;
}

std::vector<double> reference_attention(const SpeechModel& m, const FrameKvCache& c, const std::vector<int32_t>& slots,
                                        const std::vector<float>& q, float scale) {
    const int heads = int(m.config.n_heads), dk = int(m.config.head_dim), dv = int(m.config.value_head_dim);
    const int group = heads / c.heads;
    const bool coded = m.kv_code_bits != 0;
    std::vector<double> out(size_t(heads) * dv, 0.0);
    for (int h = 0; h < heads; ++h) {
        std::vector<double> query(q.begin() + h * dk, q.begin() + (h + 1) * dk);
        if (coded) hadamard_double(query);
        double largest = 0;
        for (double v : query) largest = std::max(largest, std::fabs(v));
        const double sq = largest > 0 ? largest / 127 : 1.0;
        for (double& v : query) v = std::clamp(std::round(v / sq), -128.0, 127.0) * sq;  // the int8 query
        std::vector<double> scores;
        for (const int32_t p : slots) {
            const std::vector<double> k = stored_row(m, c, true, p, h / group);
            scores.push_back(scale * std::inner_product(query.begin(), query.end(), k.begin(), 0.0));
        }
        const double top = scores.empty() ? 0 : *std::max_element(scores.begin(), scores.end());
        double total = 0;
        for (double& s : scores) total += (s = std::exp(s - top));
        std::vector<double> o(dv, 0.0);
        for (size_t j = 0; j < slots.size(); ++j) {
            const std::vector<double> v = stored_row(m, c, false, slots[j], h / group);
            for (int i = 0; i < dv; ++i) o[i] += scores[j] / total * v[i];
        }
        if (coded) hadamard_double(o);
        std::copy(o.begin(), o.end(), out.begin() + h * dv);
    }
    return out;
}

void fill_store(const SpeechModel& m, FrameKvCache& cache, int slots, uint32_t seed) {
    cache.reserve(m, slots);
    const KvView view = cache.view();
    const int dk = int(m.config.head_dim), dv = int(m.config.value_head_dim);
    for (int p = 0; p < slots; ++p) {
        for (int h = 0; h < cache.heads; ++h) {
            std::vector<float> k = normal_values(dk, seed + p * 7 + h), v = normal_values(dv, seed + p * 13 + h + 1);
            kv_cache_store(m, view, h, p, k.data(), v.data());
        }
    }
}

TEST(SpeechAttention, AgainstDoubleOnBothPaths) {
    struct Case {
        const char* name;
        uint32_t heads, kv_heads, dk, dv, bits;
        int slots, participants;
        bool shuffled;
    };
    const Case cases[] = {
        {"int8, two query heads per kv head", 8, 4, 32, 32, 0, 40, 4, false},
        {"int8, 300 slots on four: two chunks", 4, 4, 16, 16, 0, 300, 4, false},
        {"int8, 1000 slots over 2 kv heads", 4, 2, 64, 32, 0, 1000, 4, true},
        {"int8, 2100 slots: nine chunks a kv head, the last one short", 4, 2, 64, 32, 0, 2100, 4, false},
        {"int8, one slot", 2, 1, 32, 32, 0, 1, 4, false},
        {"int8, one participant", 2, 1, 32, 32, 0, 70, 1, true},
        {"2-bit codes", 4, 2, 64, 64, 2, 50, 4, false},
        {"3-bit codes", 4, 2, 64, 64, 3, 50, 4, true},
        {"4-bit codes", 2, 1, 32, 64, 4, 33, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AttentionModel am = attention_model(c.heads, c.kv_heads, c.dk, c.dv, c.bits, c.participants);
        const SpeechModel& m = *am.model;
        ASSERT_EQ(m.kv_code_bits, int(c.bits));
        FrameKvCache cache;
        fill_store(m, cache, c.slots + 5, 3);
        std::vector<int32_t> slots(c.slots);
        std::iota(slots.begin(), slots.end(), 5);
        if (c.shuffled) std::shuffle(slots.begin(), slots.end(), std::mt19937(4));
        const std::vector<float> q = normal_values(size_t(c.heads) * c.dk, 9);
        const float scale = 1.0f / std::sqrt(float(c.dk));
        const std::vector<double> want = reference_attention(m, cache, slots, q, scale);
        double largest = 0;
        for (double v : want) largest = std::max(largest, std::fabs(v));
        for (const bool portable : {true, false}) {
            force_portable_kernels_for_testing(portable);
            std::vector<float> out(size_t(c.heads) * c.dv, -7.0f);
            speech_attention(m, cache.view(), slots.data(), int32_t(slots.size()), q.data(), out.data(), scale);
            for (size_t i = 0; i < out.size(); ++i) {
                // The blocked path keeps 21 bits of each weight and uses the four-lane exponential.
                EXPECT_NEAR(out[i], want[i], 1e-4 * largest + 1e-6) << (portable ? "portable " : "fast ") << i;
            }
        }
        force_portable_kernels_for_testing(false);
    }
}

// Consecutive slots from a multiple of 16 are scored from the blocked keys: the same scores (to rounding) as the
// same slots listed out of order, which go key by key, and the same bits on both kernel families.
TEST(SpeechAttention, HeadScoresFromBlockedKeys) {
    AttentionModel am = attention_model(4, 4, 64, 64, 0, 1);
    const SpeechModel& m = *am.model;
    FrameKvCache cache;
    fill_store(m, cache, 330, 5);
    ASSERT_FALSE(cache.keys_t.empty());
    const std::vector<float> q = normal_values(64, 11);
    for (const auto& [first, count] : {std::pair{0, 40}, std::pair{16, 300}, std::pair{320, 1}}) {
        SCOPED_TRACE(first);
        std::vector<int32_t> slots(count);
        std::iota(slots.begin(), slots.end(), first);
        std::vector<int32_t> reversed(slots.rbegin(), slots.rend());
        std::vector<float> by_row(count), portable(count), fast(count);
        const float top_by_row =
            attention_head_scores(m, cache.view(), 2, reversed.data(), count, q.data(), by_row.data(), 0.125f);
        force_portable_kernels_for_testing(true);
        const float top =
            attention_head_scores(m, cache.view(), 2, slots.data(), count, q.data(), portable.data(), 0.125f);
        force_portable_kernels_for_testing(false);
        EXPECT_EQ(attention_head_scores(m, cache.view(), 2, slots.data(), count, q.data(), fast.data(), 0.125f), top);
        EXPECT_EQ(fast, portable);
        EXPECT_NEAR(top, top_by_row, 1e-5f * std::fabs(top_by_row));
        for (int j = 0; j < count; ++j)
            EXPECT_NEAR(portable[j], by_row[count - 1 - j], 1e-5f * (1.0f + std::fabs(by_row[count - 1 - j]))) << j;
    }
}

TEST(SpeechAttention, EmptyListsAndZeroQueries) {
    AttentionModel am = attention_model(2, 1, 32, 32, 0, 2);
    const SpeechModel& m = *am.model;
    FrameKvCache cache;
    fill_store(m, cache, 8, 1);
    const std::vector<float> q(64, 0.0f);
    std::vector<float> out(64, -7.0f);
    EXPECT_FALSE(attention_blocked(m, cache.view(), nullptr, 0, q.data(), out.data(), 1.0f));
    EXPECT_EQ(out[0], -7.0f);  // untouched
    speech_attention(m, cache.view(), nullptr, 0, q.data(), out.data(), 1.0f);
    for (const float v : out) EXPECT_EQ(v, 0.0f);
    // A zero query: every score 0, so the output is the plain mean of the listed value rows.
    const int32_t slots[3] = {1, 4, 6};
    speech_attention(m, cache.view(), slots, 3, q.data(), out.data(), 1.0f);
    for (int i = 0; i < 32; ++i) {
        double mean = 0;
        for (const int32_t p : slots) mean += double(cache.values[p * 32 + i]) * cache.value_scales[p] / 3;
        EXPECT_NEAR(out[i], mean, 1e-4);
        EXPECT_EQ(out[i], out[32 + i]);  // both heads read kv head 0
    }
}

// Seeded rows r < n (keys and values of 64, every kv head) stored at slot listed[r] of `spread` and at slot r of
// `packed`. The store may work on the rows in place: each store gets its own copy.
void store_rows_twice(const SpeechModel& m, FrameKvCache& spread, const int32_t* listed, FrameKvCache& packed,
                      int32_t n) {
    for (int32_t r = 0; r < n; ++r) {
        for (int h = 0; h < packed.heads; ++h) {
            std::vector<float> k = normal_values(64, 11 + r * 7 + h), v = normal_values(64, 5 + r * 13 + h);
            std::vector<float> k2 = k, v2 = v;
            kv_cache_store(m, spread.view(), h, listed[r], k.data(), v.data());
            kv_cache_store(m, packed.view(), h, r, k2.data(), v2.data());
        }
    }
}

// The blocked path writes the weights of consecutive slots eight at a time and scattered ones singly: the same
// rows listed in the same order give the same bits wherever they lie in the store.
TEST(SpeechAttention, BlockedResultDoesNotDependOnWhereTheRowsLie) {
    if (!fast_kernels()) GTEST_SKIP() << "the blocked path needs the dot-product kernels";
    // Runs of every length around eight, a swapped pair inside a run, a descending stretch and lone slots.
    std::vector<int32_t> scattered;
    for (int32_t p = 3; p < 12; ++p) scattered.push_back(p);
    for (const int32_t p : {40, 42, 41, 43, 44, 45, 46, 47, 48, 49, 90, 17, 16, 15, 14, 13, 200, 60}) {
        scattered.push_back(p);
    }
    for (int32_t p = 100; p < 116; ++p) scattered.push_back(p);
    for (int32_t p = 230; p < 450; p += 3) scattered.push_back(p);
    for (int32_t p = 460; p < 467; ++p) scattered.push_back(p);
    const int32_t n = static_cast<int32_t>(scattered.size());
    std::vector<int32_t> packed(n);
    std::iota(packed.begin(), packed.end(), 0);
    struct Case {
        uint32_t heads, kv_heads;
        int participants;
    };
    for (const Case c : {Case{8, 2, 1}, Case{6, 2, 4}, Case{16, 2, 4}, Case{4, 4, 2}}) {
        SCOPED_TRACE(::testing::Message() << c.heads << " heads over " << c.kv_heads << ", " << c.participants);
        AttentionModel am = attention_model(c.heads, c.kv_heads, 64, 64, 0, c.participants);
        const SpeechModel& m = *am.model;
        FrameKvCache far, near;
        far.reserve(m, 480);
        near.reserve(m, n);
        store_rows_twice(m, far, scattered.data(), near, n);
        const std::vector<float> q = normal_values(size_t(c.heads) * 64, 3, 2.0f);
        std::vector<float> from_far(size_t(c.heads) * 64), from_near(size_t(c.heads) * 64);
        ASSERT_TRUE(attention_blocked(m, far.view(), scattered.data(), n, q.data(), from_far.data(), 0.125f));
        ASSERT_TRUE(attention_blocked(m, near.view(), packed.data(), n, q.data(), from_near.data(), 0.125f));
        for (size_t i = 0; i < from_far.size(); ++i) ASSERT_EQ(from_far[i], from_near[i]) << "element " << i;
    }
}

// A store may keep its transposed values four slots to a dword (the text model's does): the weighted sums over
// them are the same integers, so every kernel path gives the bits of the rows of elements, for value heads of
// whole and part registers and for slots scattered over two chunks.
TEST(SpeechAttention, ValuesInQuadsGiveTheBitsOfRowsOnEveryPath) {
    std::vector<int32_t> slots;
    for (int32_t p = 0; p < 150; ++p) slots.push_back(p);
    for (int32_t p = 157; p < 500; p += 2) slots.push_back(p);
    const auto n = static_cast<int32_t>(slots.size());
    for (const uint32_t dv : {128u, 64u, 48u, 16u}) {
        SCOPED_TRACE(::testing::Message() << "value head " << dv);
        AttentionModel am = attention_model(8, 2, 64, dv, 0, 2);
        const SpeechModel& m = *am.model;
        FrameKvCache rows, quads;
        rows.reserve(m, 512);
        quads.reserve(m, 512);
        KvView in_quads = quads.view();
        in_quads.values_in_quads = true;
        for (const int32_t slot : slots) {
            for (int h = 0; h < rows.heads; ++h) {
                std::vector<float> k = normal_values(64, 11 + slot * 7 + h), v = normal_values(dv, 5 + slot * 13 + h);
                std::vector<float> k2 = k, v2 = v;
                kv_cache_store(m, rows.view(), h, slot, k.data(), v.data());
                kv_cache_store(m, in_quads, h, slot, k2.data(), v2.data());
            }
        }
        const std::vector<float> q = normal_values(8 * 64, 3, 2.0f);
        auto attend = [&](const KvView& view) {
            std::vector<float> out(8 * size_t(dv));
            EXPECT_TRUE(attention_blocked(m, view, slots.data(), n, q.data(), out.data(), 0.125f));
            return out;
        };
        force_portable_kernels_for_testing(true);
        const std::vector<float> want = attend(rows.view());
        EXPECT_EQ(attend(in_quads), want) << "portable";
        for (const KernelPath path : supported_kernel_paths()) {
            if (path == KernelPath::portable) continue;
            SCOPED_TRACE(::testing::Message() << "kernel path " << static_cast<int>(path));
            ASSERT_TRUE(force_kernel_path_for_testing(path));
            EXPECT_EQ(attend(rows.view()), want);
            EXPECT_EQ(attend(in_quads), want);
        }
        force_portable_kernels_for_testing(false);
    }
}

// Each chunk of a list is scored from the blocked keys when its own slots run unbroken from a block's start, row by
// row otherwise, and a row gets the same score either way: a list that wraps round the ring (at a chunk's start,
// inside a chunk at a block's start, inside a block) gives the bits of the same rows stored in one run.
TEST(SpeechAttention, AListThatWrapsGivesTheBitsOfOneRun) {
    if (!fast_kernels()) GTEST_SKIP() << "the blocked path needs the dot-product kernels";
    constexpr int32_t kSlots = 768;  // three chunks of 256 on one participant, four of 192 on four
    std::vector<int32_t> in_order(kSlots);
    std::iota(in_order.begin(), in_order.end(), 0);
    const std::vector<float> q = normal_values(8 * 64, 3, 2.0f);
    for (const int participants : {1, 4}) {
        AttentionModel am = attention_model(8, 2, 64, 64, 0, participants);
        const SpeechModel& m = *am.model;
        for (const int32_t wrap : {256, 160, 100}) {
            SCOPED_TRACE(::testing::Message() << participants << " participants, wrapping at " << wrap);
            std::vector<int32_t> listed;
            for (int32_t p = wrap; p < kSlots; ++p) listed.push_back(p);
            for (int32_t p = 0; p < wrap; ++p) listed.push_back(p);
            FrameKvCache ring, run;
            ring.reserve(m, kSlots);
            run.reserve(m, kSlots);
            store_rows_twice(m, ring, listed.data(), run, kSlots);
            std::vector<float> from_ring(8 * 64), from_run(8 * 64);
            ASSERT_TRUE(attention_blocked(m, ring.view(), listed.data(), kSlots, q.data(), from_ring.data(), 0.125f));
            ASSERT_TRUE(attention_blocked(m, run.view(), in_order.data(), kSlots, q.data(), from_run.data(), 0.125f));
            for (size_t i = 0; i < from_ring.size(); ++i) ASSERT_EQ(from_ring[i], from_run[i]) << "element " << i;
        }
    }
}

// A long list on several participants is cut into the chunks one participant uses, each participant starting on its
// own run of them and then taking the others' that are left; one participant alone with one query head a kv head
// runs each head's chunks together, reading each value row once from end to end. Every count of participants gives
// the same bits.
TEST(SpeechAttention, LongListGivesTheSameBitsOnAnyNumberOfParticipants) {
    if (!fast_kernels()) GTEST_SKIP() << "the blocked path needs the dot-product kernels";
    struct Case {
        const char* name;
        uint32_t heads, kv_heads;
        int32_t first, count;
    };
    const Case cases[] = {
        {"four query heads a kv head: nine chunks, the last one short", 8, 2, 0, 2100},
        {"one query head a kv head: nine chunks", 4, 4, 0, 2100},
        {"one a kv head from a later block: three chunks, the last one short", 4, 4, 32, 750},
        {"one a kv head: sixteen chunks, the most a head takes together, the last of one slot", 4, 4, 0, 3841},
        {"one a kv head: more chunks than a head takes together", 4, 4, 16, 4400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> slots(c.count);
        std::iota(slots.begin(), slots.end(), c.first);
        const int64_t width = int64_t{c.heads} * 64;
        const std::vector<float> q = normal_values(width, 3, 2.0f), other = normal_values(width, 4, 2.0f);
        // One store for every count of participants (the models differ in their pools alone).
        const AttentionModel store_model = attention_model(c.heads, c.kv_heads, 64, 64, 0, 1);
        FrameKvCache cache;
        cache.reserve(*store_model.model, c.first + c.count);
        for (int32_t r = 0; r < c.first + c.count; ++r) {
            for (int h = 0; h < cache.heads; ++h) {
                std::vector<float> k = normal_values(64, 11 + r * 7 + h), v = normal_values(64, 5 + r * 13 + h);
                kv_cache_store(*store_model.model, cache.view(), h, r, k.data(), v.data());
            }
        }
        std::vector<float> alone;
        for (const int participants : {1, 2, 4}) {
            SCOPED_TRACE(participants);
            AttentionModel am = attention_model(c.heads, c.kv_heads, 64, 64, 0, participants);
            const SpeechModel& m = *am.model;
            std::vector<float> out(width);
            // Other queries first, so that nothing an earlier call left in the scratch buffers can stand in.
            ASSERT_TRUE(attention_blocked(m, cache.view(), slots.data(), c.count, other.data(), out.data(), 0.125f));
            ASSERT_TRUE(attention_blocked(m, cache.view(), slots.data(), c.count, q.data(), out.data(), 0.125f));
            if (alone.empty()) alone = out;
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], alone[i]) << "element " << i;
        }
    }
}

// A head's weighted values over all its chunks at once, each value row read once: for each chunk the integer sums
// of its digits times the rows, combined and scaled as one chunk alone combines them. Chunks of odd numbers of
// sixteen slots (their last half register), a last one of sixteen, and the longest chunks at the largest digits and
// values, where the middle and low sums held as one come nearest the 32-bit limit.
TEST(SpeechAttention, ChunkDigitProductsAreEachChunksSums) {
    struct Case {
        const char* name;
        int64_t len, chunk_length;
        bool extreme;
    };
    const Case cases[] = {
        {"nine chunks of 240, the last of 180 rounded to 192", 2112, 240, false},
        {"sixteen chunks of 48, the last of 16", 15 * 48 + 16, 48, false},
        {"one chunk of 16", 16, 16, false},
        {"sixteen chunks of 256", 16 * 256, 256, false},
        {"two chunks of 1,024 at the largest digits and values", 2048, 1024, true},
    };
    const int lanes = weighing_lanes();
    std::mt19937 random(7);
    std::uniform_int_distribution<int> digit(0, 127), value(-128, 127);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kRows = 8;
        const int64_t stride = c.len + 32;
        std::vector<uint8_t> high(c.len), middle(c.len), low(c.len);
        std::vector<int8_t> rows(size_t(stride) * kRows);
        for (int64_t t = 0; t < c.len; ++t) {
            high[t] = uint8_t(c.extreme ? 127 : digit(random));
            middle[t] = uint8_t(c.extreme ? 127 : digit(random));
            low[t] = uint8_t(c.extreme ? 127 : digit(random));
        }
        for (auto& v : rows) v = int8_t(c.extreme ? -128 : value(random));
        const int chunks = static_cast<int>((c.len + c.chunk_length - 1) / c.chunk_length);
        std::vector<float> xs(chunks);
        for (int k = 0; k < chunks; ++k) xs[k] = 0.37f + 0.01f * float(k);
        const int64_t out_stride = kRows + 3;
        std::vector<float> out(size_t(chunks) * out_stride, -1.0f);
        // With other bytes asked for meanwhile, as a head's rows ask for the next head's keys.
        digit_products_chunks(high.data(), middle.data(), low.data(), c.len, c.chunk_length, rows.data(), stride, kRows,
                              xs.data(), out.data(), out_stride, lanes, reinterpret_cast<const uint8_t*>(rows.data()),
                              stride);
        for (int k = 0; k < chunks; ++k) {
            for (int e = 0; e < kRows; ++e) {
                int32_t sums[3] = {};
                for (int64_t t = k * c.chunk_length; t < std::min(c.len, (k + 1) * c.chunk_length); ++t) {
                    const int32_t v = rows[size_t(e * stride + t)];
                    sums[0] += high[t] * v;
                    sums[1] += middle[t] * v;
                    sums[2] += low[t] * v;
                }
                const float want =
                    xs[k] * std::fma(16384.0f, float(sums[0]), std::fma(128.0f, float(sums[1]), float(sums[2])));
                ASSERT_EQ(out[size_t(k * out_stride + e)], want) << "chunk " << k << " row " << e;
            }
        }
    }
}

// Queries that share a store (a decoder step's hypotheses over the cross-attention) read it together; each one
// must get exactly what it gets alone, whatever the number of queries, slots and participants, read from and written
// to rows of any stride (the floats between rows untouched).
TEST(SpeechAttention, SharedQueriesGetWhatEachGetsAlone) {
    struct Case {
        uint32_t heads, kv_heads;
        int participants, queries;
        int32_t slots;
        int64_t q_gap = 0, out_gap = 0;  // floats between one query's row (or output row) and the next
        bool normed = false;             // the heads met through rms_norm by gains
    };
    const Case cases[] = {{4, 4, 1, 5, 300},
                          {4, 4, 4, 5, 300},
                          {4, 4, 4, 2, 40},
                          {4, 4, 2, 3, 700},
                          {4, 4, 1, 1, 17},
                          {8, 2, 4, 3, 300},
                          {4, 4, 4, 5, 300, 64, 192},
                          {4, 4, 1, 3, 40, 256, 8},
                          {16, 16, 4, 5, 750, 1024, 64},
                          {4, 4, 4, 5, 300, 0, 0, true},
                          {4, 4, 1, 3, 700, 0, 0, true},
                          {4, 4, 1, 1, 17, 0, 0, true},
                          {8, 2, 4, 3, 300, 0, 0, true},
                          {16, 16, 4, 5, 750, 1024, 64, true}};
    std::vector<uint16_t> gains(64);
    for (int i = 0; i < 64; ++i) gains[i] = float_to_half(0.25f * std::sin(0.7f * float(i)));
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.queries << " queries, " << c.heads << " heads over " << c.kv_heads
                                          << ", " << c.participants << " participants, " << c.slots << " slots, gaps "
                                          << c.q_gap << " and " << c.out_gap << (c.normed ? ", heads normed" : ""));
        AttentionModel am = attention_model(c.heads, c.kv_heads, 64, 64, 0, c.participants);
        const SpeechModel& m = *am.model;
        FrameKvCache cache;
        cache.reserve(m, c.slots);
        for (int32_t r = 0; r < c.slots; ++r) {
            for (int h = 0; h < cache.heads; ++h) {
                std::vector<float> k = normal_values(64, 31 + r * 5 + h), v = normal_values(64, 7 + r * 11 + h);
                kv_cache_store(m, cache.view(), h, r, k.data(), v.data());
            }
        }
        std::vector<int32_t> slots(c.slots);
        std::iota(slots.begin(), slots.end(), 0);
        const int64_t width = int64_t{c.heads} * 64;
        const int64_t q_stride = width + c.q_gap, out_stride = width + c.out_gap;
        const std::vector<float> q = normal_values(size_t(c.queries * q_stride), 9, 2.0f);
        std::vector<float> queries = q, together(size_t(c.queries * out_stride), -1.0f);
        speech_attention_shared(m, cache.view(), slots.data(), c.slots, queries.data(), q_stride, together.data(),
                                out_stride, c.queries, 0.125f, c.normed ? gains.data() : nullptr);
        ASSERT_EQ(queries, q) << "the query rows are left as they are";
        for (int i = 0; i < c.queries; ++i) {
            std::vector<float> query(q.begin() + i * q_stride, q.begin() + i * q_stride + width), alone(width);
            for (uint32_t h = 0; c.normed && h < c.heads; ++h)
                rms_norm(&query[h * 64], gains.data(), &query[h * 64], 64);
            speech_attention(m, cache.view(), slots.data(), c.slots, query.data(), alone.data(), 0.125f);
            for (int64_t e = 0; e < width; ++e) ASSERT_EQ(together[i * out_stride + e], alone[e]) << i << ", " << e;
            for (int64_t e = width; e < out_stride; ++e)
                ASSERT_EQ(together[i * out_stride + e], -1.0f) << i << ", " << e;
        }
    }
}

// Queries over prefixes of one list (a chunk's tokens over the slots the last one sees), set up once: each gets what
// a call of its own over its prefix gives, from outside a job and inside one, on one participant and on four, and
// rows of out that no query names stay as they were.
TEST(SpeechAttention, PrefixQueriesGetWhatEachGetsAlone) {
    if (!fast_kernels()) GTEST_SKIP() << "the blocked path needs the dot-product kernels";
    std::vector<int32_t> slots;
    for (int32_t p = 0; p < 300; ++p) slots.push_back(p);
    for (int32_t p = 333; p < 700; ++p) slots.push_back(p);  // chunks that do not start a block of sixteen
    const auto n = static_cast<int32_t>(slots.size());
    const std::vector<int32_t> rows = {3, 0, 5, 1, 4};
    const std::vector<int32_t> counts = {n, 1, 257, 300, 17};  // one chunk, several, the last one short
    constexpr int64_t kWidth = 8 * 64;
    const std::vector<float> q = normal_values(6 * kWidth, 9, 2.0f);
    for (const int participants : {1, 4}) {
        AttentionModel am = attention_model(8, 2, 64, 64, 0, participants);
        const SpeechModel& m = *am.model;
        FrameKvCache cache;
        cache.reserve(m, 700);
        for (const int32_t r : slots) {
            for (int h = 0; h < cache.heads; ++h) {
                std::vector<float> k = normal_values(64, 31 + r * 5 + h), v = normal_values(64, 7 + r * 11 + h);
                kv_cache_store(m, cache.view(), h, r, k.data(), v.data());
            }
        }
        for (const bool in_job : {false, true}) {
            SCOPED_TRACE(::testing::Message() << participants << " participants" << (in_job ? ", inside a job" : ""));
            std::vector<float> together(q.size(), -1.0f), alone(q.size(), -1.0f);
            auto attend = [&] {
                attention_blocked_prefixes(m, cache.view(), slots.data(), rows.data(), counts.data(),
                                           static_cast<int>(rows.size()), q.data(), kWidth, together.data(), kWidth,
                                           0.125f);
                for (size_t i = 0; i < rows.size(); ++i) {
                    const int64_t at = rows[i] * kWidth;
                    ASSERT_TRUE(attention_blocked(m, cache.view(), slots.data(), counts[i], q.data() + at,
                                                  alone.data() + at, 0.125f));
                }
            };
            if (in_job) {
                auto job = [&](int64_t first, int64_t) {
                    if (first == 0) attend();
                };
                m.pool->run(2, job);
            } else {
                attend();
            }
            for (size_t e = 0; e < q.size(); ++e) ASSERT_EQ(together[e], alone[e]) << "row " << e / kWidth;
            EXPECT_EQ(together[2 * kWidth], -1.0f) << "a row no query names";
        }
    }
}

TEST(SpeechAttention, Split) {
    struct Case {
        const char* name;
        int32_t n;
        int threads, kv_heads;
        bool nested;
        int32_t length, chunks;
    };
    const Case cases[] = {
        {"300 slots, 4 threads, 4 kv heads", 300, 4, 4, false, 160, 2},
        {"1000 slots, 4 threads, 2 kv heads", 1000, 4, 2, false, 256, 4},
        {"100 slots inside a job", 100, 4, 2, true, 112, 1},
        {"one slot", 1, 4, 1, false, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AttentionSplit s = attention_split(c.n, c.threads, c.kv_heads, c.nested);
        EXPECT_EQ(s.chunk_length, c.length);
        EXPECT_EQ(s.chunks, c.chunks);
    }
}

TEST(KvStore, CodesAndTransposedValues) {
    AttentionModel am = attention_model(2, 1, 32, 32, 3, 1);
    const SpeechModel& m = *am.model;
    ASSERT_EQ(m.kv_code_bits, 3);
    std::vector<float> zeros(32, 0.0f);
    std::vector<uint8_t> packed(12 + 1, 0xFF);
    EXPECT_EQ(kv_encode_codes(m, zeros.data(), packed.data(), 32), 0.0f);
    int zero_code = 0;
    while (zero_code < 7 && 0.0f > m.kv_code_thresholds[zero_code]) ++zero_code;
    for (int i = 0; i < 32; ++i) EXPECT_EQ(code_at(packed.data(), 3, i), zero_code);
    // Element 2 of a 3-bit row straddles bytes 0 and 1.
    std::vector<uint8_t> straddle = {0xC0, 0x01, 0};
    int8_t decoded[8];
    kv_unpack_codes(m, straddle.data(), decoded, 3);
    EXPECT_EQ(decoded[2], m.tables.level_table[1][7]);
    EXPECT_EQ(decoded[0], m.tables.level_table[1][0]);
    AttentionModel int8_model = attention_model(2, 1, 32, 32, 0, 1);
    FrameKvCache cache;
    cache.reserve(*int8_model.model, 20);
    EXPECT_EQ(cache.padded_slots, 32);
    std::vector<float> key(32, 0.0f), value = normal_values(32, 2);
    kv_cache_store(*int8_model.model, cache.view(), 0, 17, key.data(), value.data());
    EXPECT_EQ(cache.key_scales[17], 1.0f);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(cache.keys[17 * 32 + i], 0);
        EXPECT_EQ(cache.values_t[i * 32 + 17], cache.values[17 * 32 + i]);
    }
}

}  // namespace
}  // namespace tessary::engine
