/*
 * Checks the region layout, the swapping and cloning of sequences, and the cross-attention stores
 * on small models bound for each test. The layout tests rebuild the expected offsets by hand and
 * compare them with the views' pointers; the sequence tests mark positions, move the state around
 * and read the marks back through whichever region is live. The store tests compare the blocked
 * copies with the plain rows, and the keys with a projection computed in double precision.
 * Refusing mappings is a process-wide switch, so the test that sets it has to clear it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/huge_pages.hpp"
#include "engine/kernels/half.hpp"
#include "engine/kernels/math.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/decoder_memory.hpp"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::SpeechShape;

uint64_t offset_of(const SpeechModel& m, const void* p) {
    return static_cast<uint64_t>(static_cast<const uint8_t*>(p) - m.live.region.data());
}

TEST(DecoderRegion, LayoutOfBothCodeWidths) {
    for (const uint32_t bits : {0u, 4u}) {
        SCOPED_TRACE(bits);
        SpeechShape shape;
        shape.layers = 2;
        shape.kv_cache_bits = bits;
        shape.memory_slots = 2;
        BoundSpeech b = bind_speech(shape);
        SpeechModel& m = *b.model;
        ASSERT_TRUE(decoder_prepare_run(m, 100));
        EXPECT_EQ(m.position_limit, std::min(100, m.ring_max));
        ASSERT_EQ(m.layer_views.size(), 2u);
        const uint64_t K = 32, V = 32;  // one kv head of 32
        uint64_t at = 0;
        // `at` is the end of the previous part: it is rounded up to 64, the part is expected
        // there, and its bytes are stepped over. A part of 3200 bytes at 0 puts the next at 3200;
        // one of 400 bytes at 0 puts it at 448.
        auto next = [&](const void* p, uint64_t bytes) {
            at = (at + 63) / 64 * 64;
            EXPECT_EQ(offset_of(m, p), at);
            at += bytes;
        };
        for (int i = 0; i < 2; ++i) {
            const KvView& v = m.layer_views[i];
            const uint64_t o = static_cast<uint64_t>(m.layer_capacity[i]);
            EXPECT_EQ(m.layer_capacity[i], std::min(m.position_limit, m.global_ring));
            EXPECT_EQ(m.layer_padded_capacity[i], (o + 63) / 64 * 64);
            if (bits == 0) {
                EXPECT_EQ(v.keys_packed, nullptr);
                EXPECT_EQ(v.values_packed, nullptr);
                next(v.keys, o * K);
                next(v.values, o * V);
                next(v.values_t, uint64_t(v.padded_len) * V);
            } else {
                EXPECT_EQ(v.keys, nullptr);
                EXPECT_EQ(v.values_t, nullptr);
                // Two 4-bit codes share a byte, so a slot of 32 elements takes 16 bytes.
                next(v.keys_packed, o * K / 2);
                next(v.values_packed, o * V / 2);
            }
            next(v.key_scales, 4 * o);
            next(v.value_scales, 4 * o);
        }
        const uint64_t mm = uint64_t(m.memory_capacity);
        // Two memory layers of mm slots with 64 values each, and one scale for every 32 values, so
        // two floats a slot.
        next(m.memory_values, 2 * mm * 64);
        next(m.memory_scales, 4 * 2 * mm * 2);
        // The region's size ends with its last part, without padding after it.
        EXPECT_EQ(m.live.region.size(), at);
    }
}

// With no memory layers the two memory parts are empty, and both pointers land on the rounded end
// of the last value scales, which is also the region's length.
TEST(DecoderRegion, NoMemorySlotsRebindAndGrowth) {
    BoundSpeech b = bind_speech(SpeechShape{});
    SpeechModel& m = *b.model;
    ASSERT_TRUE(decoder_prepare_run(m, 40));
    const KvView& last = m.layer_views.back();
    const uint64_t end = (offset_of(m, last.value_scales) + 4 * uint64_t(m.layer_capacity.back()) + 63) / 64 * 64;
    EXPECT_EQ(offset_of(m, m.memory_values), end);
    EXPECT_EQ(offset_of(m, m.memory_scales), end);
    EXPECT_EQ(m.live.region.size(), end);
    EXPECT_TRUE(m.local_positions.empty());
    EXPECT_EQ(m.global_positions, std::vector<int32_t>(40, -1));
    EXPECT_TRUE(m.live.conv_state.empty());

    const uint8_t* address = m.live.region.data();
    const int8_t* keys = m.layer_views[0].keys;
    // A mark in the mapped bytes tells a kept region from a fresh one, which reads as zero.
    m.layer_views[0].keys[5] = 9;
    ASSERT_TRUE(cache_region_bind(m));
    EXPECT_EQ(m.live.region.data(), address);
    EXPECT_EQ(m.layer_views[0].keys, keys);
    EXPECT_EQ(m.layer_views[0].keys[5], 9);
    // A shorter run keeps the longer region; a longer one replaces it by a fresh, zero-filled one.
    ASSERT_TRUE(decoder_prepare_run(m, 10));
    EXPECT_EQ(m.live.region.data(), address);
    ASSERT_TRUE(decoder_prepare_run(m, 400));
    EXPECT_GT(m.live.region.size(), end);
    EXPECT_EQ(m.layer_views[0].keys[5], 0);
}

TEST(DecoderRegion, ConvolutionStateAndLocalTable) {
    SpeechShape shape;
    shape.layers = 2;
    shape.qkv_conv = 3;
    shape.local_window = 16;
    shape.global_mask = 1;  // layer 0 global, layer 1 local
    BoundSpeech b = bind_speech(shape);
    SpeechModel& m = *b.model;
    ASSERT_TRUE(decoder_prepare_run(m, 300));
    // Layers · (width − 1) · channels: 2 · 2 · 128 = 512 floats, the channels being two query
    // heads, one key head and one value head of 32 each.
    EXPECT_EQ(m.live.conv_state.size(), size_t(2) * 2 * (64 + 32 + 32));
    EXPECT_EQ(m.local_positions.size(), size_t(m.position_limit));
    EXPECT_EQ(m.layer_capacity[1], std::min(m.position_limit, m.local_ring));
    EXPECT_EQ(m.layer_capacity[0], std::min(m.position_limit, m.global_ring));
    EXPECT_TRUE(decoder_layer_is_global(m, 0));
    EXPECT_FALSE(decoder_layer_is_global(m, 1));
    // 20 mod 16 is 4; position 3 lies inside the pinned prefix of 5 and stays; 25 is 20 past the
    // prefix, so its slot is 5 + 20 mod 16 = 9.
    EXPECT_EQ(ring_slot(20, 0, 16), 4);
    EXPECT_EQ(ring_slot(3, 5, 16), 3);
    EXPECT_EQ(ring_slot(25, 5, 16), 9);
}

TEST(DecoderSequences, SwapCloneAndReuse) {
    SpeechShape shape;
    shape.memory_slots = 1;
    BoundSpeech b = bind_speech(shape);
    SpeechModel& m = *b.model;
    ASSERT_TRUE(decoder_prepare_run(m, 64));
    // Sized once, before references to its elements are taken, since a later resize could move
    // them.
    m.sequence_pool.resize(3);
    DecoderSequence& first = m.sequence_pool[0];
    decoder_swap_sequence(m, first);  // the fresh live state moves into the first hypothesis
    EXPECT_EQ(m.live.region.data(), nullptr);
    // Swapping back binds the views again, so the writes below go into the live region.
    decoder_swap_sequence(m, first);
    m.live.tokens = {1, 2, 3};
    const KvView& v = m.layer_views[0];
    // Position p gets the mark p + 1, never 0, so a copied slot can be told from one left at zero.
    // The strides are those of the parts: 32 bytes a key slot, 1 byte within the first transposed
    // row, 64 bytes a memory slot.
    for (int p = 0; p < 10; ++p) {
        v.keys[p * 32] = int8_t(p + 1);
        v.values_t[p] = int8_t(p + 1);
        v.key_scales[p] = float(p + 1);
        m.memory_values[p * 64] = int8_t(p + 1);
    }
    const uint8_t* region = m.live.region.data();
    decoder_swap_sequence(m, first);
    EXPECT_EQ(first.region.data(), region);
    EXPECT_EQ(first.tokens, (std::vector<int32_t>{1, 2, 3}));

    DecoderSequence& second = m.sequence_pool[1];
    // The destination has no region yet, so it gets a fresh zero-filled one, and slots 6 to 9 must
    // read 0 although the source holds marks there.
    ASSERT_TRUE(decoder_clone_sequence(m, first, second, 6));
    EXPECT_EQ(second.tokens, first.tokens);
    EXPECT_EQ(second.region.size(), first.region.size());
    decoder_swap_sequence(m, second);
    for (int p = 0; p < 10; ++p) {
        SCOPED_TRACE(p);
        const int expected = p < 6 ? p + 1 : 0;  // only the positions in use are copied
        EXPECT_EQ(m.layer_views[0].keys[p * 32], expected);
        EXPECT_EQ(m.layer_views[0].values_t[p], expected);
        EXPECT_EQ(m.layer_views[0].key_scales[p], float(expected));
        EXPECT_EQ(m.memory_values[p * 64], expected);
    }
    decoder_swap_sequence(m, second);
    const uint8_t* kept = second.region.data();
    ASSERT_TRUE(decoder_clone_sequence(m, first, second, 10));
    EXPECT_EQ(second.region.data(), kept);  // the same length: reused

    // Onto itself: the region stays, so do the history and the convolution state.
    ASSERT_TRUE(decoder_clone_sequence(m, first, first, 10));
    EXPECT_EQ(first.region.data(), region);
    EXPECT_EQ(first.tokens, (std::vector<int32_t>{1, 2, 3}));
}

TEST(DecoderSequences, RefusedMappingsAreReported) {
    BoundSpeech b = bind_speech(SpeechShape{});
    SpeechModel& m = *b.model;
    // The switch stays set until it is cleared; left on, the mappings of later tests in the same
    // process would fail too.
    refuse_region_mappings_for_testing(true);
    EXPECT_FALSE(decoder_prepare_run(m, 20));
    EXPECT_EQ(m.live.region.data(), nullptr);
    refuse_region_mappings_for_testing(false);
    ASSERT_TRUE(decoder_prepare_run(m, 20));
    m.sequence_pool.resize(2);
    // Gives the source a region while mappings still work, so the clone below fails on the
    // destination's mapping and not for want of a source.
    decoder_swap_sequence(m, m.sequence_pool[0]);
    refuse_region_mappings_for_testing(true);
    EXPECT_FALSE(decoder_clone_sequence(m, m.sequence_pool[0], m.sequence_pool[1], 5));
    refuse_region_mappings_for_testing(false);
    EXPECT_EQ(m.sequence_pool[1].region.data(), nullptr);
}

// A region is the length asked for, zero-filled and writable to its last byte, on huge pages starting on one; a
// length no mapping can hold is refused, also where rounding it up to whole huge pages would wrap.
TEST(DecoderRegion, MappedRegionsOfEveryLength) {
    constexpr uint64_t kLongest = ~uint64_t{0};
    struct Case {
        const char* name;
        uint64_t length;
        bool huge_pages, mapped;
    };
    // The last two lengths would wrap. With H for a huge page, 2^64 − 1 − H − 100 rounds up to
    // 2^64 − H, and the spare page brings that to 2^64, which is 0 in 64 bits; 2^64 − 101 wraps in
    // the rounding itself.
    const Case cases[] = {{"one byte", 1, false, true},
                          {"one byte on huge pages", 1, true, true},
                          {"three huge pages and a bit", (uint64_t{6} << 20) + 5, true, true},
                          {"too long", kLongest - 4095, false, false},
                          {"too long on huge pages", kLongest - 100, true, false},
                          {"a huge page short of too long", kLongest - kHugePage - 100, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedRegion region;
        EXPECT_EQ(region.map(c.length, c.huge_pages), c.mapped);
        if (!c.mapped) {
            EXPECT_EQ(region.data(), nullptr);
            EXPECT_EQ(region.size(), 0u);
            continue;
        }
        ASSERT_NE(region.data(), nullptr);
        EXPECT_EQ(region.size(), c.length);
        if (c.huge_pages) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(region.data()) % kHugePage, 0u);
        }
        EXPECT_EQ(region.data()[0], 0);
        EXPECT_EQ(region.data()[c.length - 1], 0);
        region.data()[c.length - 1] = 7;
    }
}

// Every listed layer's blocked copies lie side by side in the model's one block, each exactly its store's rows in the
// blocked layouts, whatever pass came before: a longer one (the block grows, and moves) and a shorter one (the slots
// past the frames, written by the longer pass, read as never written).
TEST(CrossAttentionStores, BlockedCopiesOfEveryLayerInOneBlock) {
    SpeechShape shape;
    shape.layers = 2;
    BoundSpeech b = bind_speech(shape);
    SpeechModel& m = *b.model;
    const int d = static_cast<int>(m.config.d_model), heads = static_cast<int>(m.config.n_heads);
    const int dk = static_cast<int>(m.config.head_dim), dv = static_cast<int>(m.config.value_head_dim);
    std::mt19937 random(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> encoder(size_t(70) * d);
    for (float& v : encoder) v = normal(random);
    // The order matters: with 5 after 70, the unused slots lie over bytes an earlier pass wrote.
    for (const int frames : {20, 70, 5}) {
        SCOPED_TRACE(frames);
        cross_cache_prepare(m, encoder.data(), frames);
        const uint64_t share = FrameKvCache::blocked_bytes(m, heads, frames);
        ASSERT_GE(m.cross_blocked.size(), share * m.layer_list.size());
        for (size_t l = 0; l < m.layer_list.size(); ++l) {
            FrameKvCache& cache = m.cross_caches[m.layer_list[l]];
            const KvView v = cache.view();
            const uint8_t* first = m.cross_blocked.data() + l * share;
            for (const void* part :
                 {static_cast<const void*>(v.keys_t), static_cast<const void*>(v.values_t),
                  static_cast<const void*>(v.key_scales_t), static_cast<const void*>(v.value_scales_t)}) {
                EXPECT_GE(static_cast<const uint8_t*>(part), first);
                EXPECT_LT(static_cast<const uint8_t*>(part), first + share);
            }
            // A store's own vectors take the copies only where the block could not be mapped, so
            // here they must be empty.
            EXPECT_TRUE(cache.keys_t.empty());
            EXPECT_TRUE(cache.values_t.empty());
            const int padded = cache.padded_slots;
            // Mismatches are counted and checked once per layer, so a broken layout gives one
            // failure instead of one for each element.
            int wrong = 0;
            for (int p = 0; p < padded; ++p) {
                const bool stored = p < frames;
                for (int h = 0; h < heads; ++h) {
                    // The plain rows go slot first, the blocked scales head first: with 2 heads
                    // and 16 padded slots, slot 3 of head 1 is entry 7 here and index 16 + 3 = 19
                    // there.
                    const int64_t entry = int64_t{p} * heads + h;
                    for (int i = 0; i < dk; ++i) {
                        const int key = stored ? cache.keys[entry * dk + i] : 0;
                        // Blocked keys lie in words of four elements (element 6 is byte 2 of word
                        // 1) with the top bit flipped, which adds 128 to the signed code: −1
                        // becomes 127, 5 becomes 133. A slot past the frames must therefore read
                        // 0x80, not 0.
                        wrong +=
                            v.keys_t[blocked_key_word_at(padded, dk, h, p, i / 4) + i % 4] != (uint8_t(key) ^ 0x80);
                    }
                    for (int e = 0; e < dv; ++e) {
                        const int8_t value = stored ? cache.values[entry * dv + e] : 0;
                        wrong += v.values_t[transposed_value_at(false, padded, dv, h, e, p)] != value;
                    }
                    wrong += v.key_scales_t[int64_t{h} * padded + p] != (stored ? cache.key_scales[entry] : 0.0f);
                    wrong += v.value_scales_t[int64_t{h} * padded + p] != (stored ? cache.value_scales[entry] : 0.0f);
                }
            }
            EXPECT_EQ(wrong, 0) << "layer " << l;
        }
    }
}

TEST(CrossAttentionStores, PositionSignalProjectionAndKeyNorm) {
    SpeechShape shape;
    shape.layers = 2;
    BoundSpeech b = bind_speech(shape);
    SpeechModel& m = *b.model;
    const int d = 64, heads = 2, dk = 32;
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> encoder(size_t(5) * d);
    for (float& v : encoder) v = normal(random);

    // One frame: sines of 0 on the first half, the gate itself on the second.
    cross_cache_prepare(m, encoder.data(), 1);
    const float gain = 1.0f / (1.0f + std::exp(-m.post_cross_logit));
    for (int j = 0; j < d / 2; ++j) {
        EXPECT_FLOAT_EQ(m.positioned_frames[j], encoder[j]);
        EXPECT_FLOAT_EQ(m.positioned_frames[j + d / 2], encoder[j + d / 2] + gain);
    }
    cross_cache_prepare(m, encoder.data(), 5);
    for (int t = 0; t < 5; ++t) {
        // The rate of j = 3 worked out apart in double precision, where 31 is d / 2 − 1. Element
        // 35 is 3 + 32, the cosine of the same angle.
        const double f = std::exp(-std::log(10000.0) / 31.0 * 3.0);
        EXPECT_NEAR(m.positioned_frames[t * d + 3], encoder[t * d + 3] + gain * std::sin(f * t), 1e-5);
        EXPECT_NEAR(m.positioned_frames[t * d + 35], encoder[t * d + 35] + gain * std::cos(f * t), 1e-5);
    }
    ASSERT_EQ(m.cross_caches.size(), 2u);
    for (int layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE(layer);
        FrameKvCache& cache = m.cross_caches[layer];
        EXPECT_EQ(cache.slots, 5);
        EXPECT_EQ(cache.heads, heads);
        EXPECT_EQ(cache.padded_slots, 16);
        // Each stored key head is normalised with the key norm: its dequantised values match the norm of the
        // projection computed from the dequantised weights.
        const DecoderLayerWeights& w = m.decoder_layer_weights[layer];
        const QuantisedMatrix km = quantised_matrix_view(*w.cross_k, m.tables.group_size);
        std::vector<float> row(d);
        const uint16_t* norm = reinterpret_cast<const uint16_t*>(w.cross_k_norm->data);
        for (int t = 0; t < 5; ++t)
            for (int h = 0; h < heads; ++h) {
                // Row h · dk + i of the projection gives element i of head h; its dot product with
                // the frame is summed in doubles, as a reference that does not go through the code
                // under test.
                std::vector<double> key(dk);
                for (int i = 0; i < dk; ++i) {
                    weight_dequantize_row(m.tables, km, h * dk + i, row.data());
                    for (int c = 0; c < d; ++c) key[i] += double(row[c]) * m.positioned_frames[t * d + c];
                }
                double sum = 0.0;
                for (const double k : key) sum += k * k;
                // One over the root mean square of the head's 32 elements, with 1e-6 under the
                // root so that a key of zeros does not divide by zero.
                const double r = 1.0 / std::sqrt(sum / dk + 1e-6);
                const int64_t entry = int64_t{t} * heads + h;
                for (int i = 0; i < dk; ++i) {
                    // The norm weights are kept as offsets from 1, so a weight of 0 leaves the
                    // normalised element as it is.
                    const double expected = key[i] * r * (1.0 + half_to_float(norm[i]));
                    EXPECT_NEAR(cache.keys[entry * dk + i] * cache.key_scales[entry], expected, 0.08)
                        << t << " " << h << " " << i;
                }
            }
    }
    // A later pass with fewer frames leaves stores of exactly that many frames.
    cross_cache_prepare(m, encoder.data(), 2);
    EXPECT_EQ(m.cross_caches[0].slots, 2);
}

}  // namespace
}  // namespace tessary::engine
