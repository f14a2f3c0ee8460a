// The text network's forward pass against an independent double-precision reference, and the properties of its
// cache: chunked calls, growth, candidate logits and a refused mapping.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "engine/kernels/cpu_features.hpp"
#include "engine/kernels/rope_tables.hpp"
#include "engine/network/kv_relocation.hpp"
#include "engine/network/layer_tail.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_model_testing.hpp"
#include "engine/network/text_network.hpp"
#include "engine/network/text_reference_testing.hpp"
#include "engine/speech/kv_store.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::LoadedText;
using testing::TextLayout;
using testing::TextShape;

LoadedText load_shape(const TextShape& shape) { return testing::load_text_model(testing::text_image(shape)); }

// Ids over the whole vocabulary but the four reserved ones.
std::vector<int32_t> vocabulary_tokens(size_t n, uint32_t vocabulary, uint32_t seed) {
    return testing::seeded_tokens(n, seed, 4, static_cast<int32_t>(vocabulary) - 1);
}

// Starts a sequence and runs the tokens in calls of `chunk`; the logits of the last call.
std::vector<float> run(TextModel& m, const std::vector<int32_t>& tokens, int32_t chunk, int32_t prefix = 0,
                       const int32_t* ids = nullptr, int32_t count = -1) {
    model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), prefix);
    std::vector<float> logits;
    for (size_t at = 0; at < tokens.size(); at += size_t(chunk)) {
        const size_t end = std::min(tokens.size(), at + size_t(chunk));
        m.token_history.insert(m.token_history.end(), tokens.begin() + ptrdiff_t(at), tokens.begin() + ptrdiff_t(end));
        const bool last = end == tokens.size();
        auto result = model_forward(m, static_cast<int32_t>(at), last ? ids : nullptr, last ? count : 0, nullptr);
        EXPECT_TRUE(result.has_value());
        if (result) logits = std::move(*result);
    }
    return logits;
}

size_t top_index(const std::vector<double>& v) {
    return static_cast<size_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

TEST(TextNetwork, ForwardMatchesTheReference) {
    struct Case {
        const char* name;
        TextShape shape;
        int32_t tokens = 12;
        int32_t chunk = 32;
        int32_t prefix = 0;
        double tolerance = 0.01;
        int32_t layers = 0;           // layers selected (0: all)
        bool repeated_index = false;  // the first feed-forward permutation sends two elements to each output
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        Case c{name, {}};
        change(c);
        cases.push_back(c);
    };
    add("one stream, int8 cache", [](Case&) {});
    add("four streams", [](Case& c) { c.shape.streams = 4; });
    add("convolution 3 over chunks of 5", [](Case& c) {
        c.shape.qkv_conv = 3;
        c.chunk = 5;
    });
    add("4-bit cache", [](Case& c) {
        c.shape.kv_cache_bits = 4;
        c.tolerance = 0.03;
    });
    add("3-bit cache", [](Case& c) {
        c.shape.kv_cache_bits = 3;
        c.tolerance = 0.05;
    });
    add("2-bit cache", [](Case& c) {
        c.shape.kv_cache_bits = 2;
        c.tolerance = 0.06;
    });
    add("windowed layer by mask, ring overwritten", [](Case& c) {
        c.shape.local_window = 8;
        c.shape.global_mask = 1;
        c.tokens = 30;
        c.chunk = 8;
    });
    add("memory slot", [](Case& c) {
        c.shape.memory_slots = 1;
        c.shape.streams = 4;
    });
    add("pinned prefix with a window", [](Case& c) {
        c.shape.local_window = 8;
        c.shape.global_mask = 2;
        c.prefix = 3;
        c.tokens = 24;
        c.chunk = 8;
    });
    add("two of four layers, the stream following the list", [](Case& c) {
        c.shape.layers = 4;
        c.shape.streams = 4;
        c.shape.memory_slots = 1;  // injected at layer 0, which runs
        c.layers = 2;
    });
    add("head size 32, two groups", [](Case& c) {
        c.shape.heads = 4;
        c.shape.kv_heads = 2;
        c.shape.head_dim = 32;
        c.shape.value_head_dim = 32;
    });
    // Value heads wider than key heads: a chunk's heads then run as a job of their own, not as units of the
    // shared product (whose units are one head's rows of every matrix).
    add("value heads of 64 over key heads of 32, convolution 3 over chunks of 16", [](Case& c) {
        c.shape.heads = 4;
        c.shape.kv_heads = 2;
        c.shape.head_dim = 32;
        c.shape.value_head_dim = 64;
        c.shape.qkv_conv = 3;
        c.tokens = 40;
        c.chunk = 16;
    });
    add("a feed-forward permutation repeating indices: the blocks' weights stay in read order",
        [](Case& c) { c.repeated_index = true; });
    for (const bool portable : {false, true}) {
        force_portable_kernels_for_testing(portable);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (portable ? " (portable)" : " (fast)"));
            TextLayout layout;
            testing::ImageBuilder image = testing::text_image(c.shape, &layout);
            if (c.repeated_index) {
                std::vector<float> twice(c.shape.ffn);
                for (uint32_t i = 0; i < c.shape.ffn; ++i) twice[i] = static_cast<float>(i / 2);
                image.tensors[layout.final_norm - 2] = testing::f32_tensor({c.shape.ffn}, twice);
            }
            LoadedText l = testing::load_text_model(image);
            TextModel& m = *l.model;
            EXPECT_EQ(m.ffn_product_order, !c.repeated_index);
            if (c.layers != 0) {
                ASSERT_TRUE(model_select_layers(m, c.layers));
            }
            const std::vector<int32_t> tokens = vocabulary_tokens(size_t(c.tokens), c.shape.vocab, 7);
            const std::vector<float> logits = run(m, tokens, c.chunk, c.prefix);
            const std::vector<uint32_t> listed(m.layer_list.begin(), m.layer_list.end());
            testing::TextReference reference(m.image, {c.prefix, m.global_ring, m.local_ring, c.chunk, listed});
            const std::vector<double> expected = reference.run(tokens);
            ASSERT_EQ(logits.size(), expected.size());
            double largest = 1.0;
            for (const double v : expected) largest = std::max(largest, std::fabs(v));
            double worst = 0.0;
            for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::fabs(logits[i] - expected[i]));
            EXPECT_LE(worst, c.tolerance * largest);
            std::vector<double> sorted = expected;
            std::sort(sorted.rbegin(), sorted.rend());
            if (sorted[0] - sorted[1] > 2 * c.tolerance * largest) {
                const std::vector<double> got(logits.begin(), logits.end());
                EXPECT_EQ(top_index(got), top_index(expected));
            }
        }
    }
    force_portable_kernels_for_testing(false);
}

TEST(TextNetwork, ChunkedCallsEqualTokenByToken) {
    TextShape shape;
    shape.qkv_conv = 3;
    shape.streams = 4;
    LoadedText l = load_shape(shape);
    const std::vector<int32_t> tokens = vocabulary_tokens(70, shape.vocab, 3);
    const std::vector<float> chunked = run(*l.model, tokens, 32);
    const std::vector<float> single = run(*l.model, tokens, 1);
    ASSERT_EQ(chunked.size(), single.size());
    for (size_t i = 0; i < chunked.size(); ++i) EXPECT_NEAR(chunked[i], single[i], 2e-3f * (1 + std::fabs(single[i])));
}

// A chunk's closing half is cut into one run of tokens a participant, sized by how fast each ran before: wherever the
// cuts fall (all tokens on one participant, none on some, uneven runs), four participants give the bits of one. So do
// they for decoded tokens, whose closing half they share, each on its own slices of each phase first (the ones whose
// weights it asked for while the heads ran).
TEST(TextNetwork, ClosingHalfCutAnywhereGivesTheBitsOfOneParticipant) {
    TextShape shape;
    shape.qkv_conv = 3;
    shape.streams = 4;
    shape.memory_slots = 1;
    const std::vector<int32_t> tokens = vocabulary_tokens(70, shape.vocab, 5);
    LoadedText alone = testing::load_text_model(testing::text_image(shape), 1);
    const std::vector<float> want = run(*alone.model, tokens, 32);
    const std::array<float, 4> rates[] = {
        {1.0f, 1e6f, 1e6f, 1e6f}, {1e6f, 1e6f, 1e6f, 1.0f}, {3.0f, 5.0f, 7.0f, 11.0f}};
    for (const std::array<float, 4>& rate : rates) {
        SCOPED_TRACE(::testing::Message() << rate[0] << ", " << rate[1] << ", " << rate[2] << ", " << rate[3]);
        LoadedText four = load_shape(shape);
        TextModel& m = *four.model;
        model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
        std::vector<float> logits;
        for (size_t at = 0; at < tokens.size(); at += 32) {
            const size_t end = std::min(tokens.size(), at + 32);
            m.token_history.insert(m.token_history.end(), tokens.begin() + ptrdiff_t(at),
                                   tokens.begin() + ptrdiff_t(end));
            // The first layers' cuts follow these; the later ones what was measured.
            m.work.tail_pace.ns_per_item = rate;
            auto result = model_forward(m, static_cast<int32_t>(at), nullptr, -1, nullptr);
            ASSERT_TRUE(result.has_value());
            logits = std::move(*result);
        }
        ASSERT_EQ(logits.size(), want.size());
        EXPECT_EQ(0, std::memcmp(logits.data(), want.data(), want.size() * sizeof(float)));
    }
    const std::vector<int32_t> decoded(tokens.begin(), tokens.begin() + 20);
    LoadedText four = load_shape(shape);
    ASSERT_TRUE(layer_tail_shares_one_token(*four.model));
    const std::vector<float> one_by_one = run(*alone.model, decoded, 1);
    const std::vector<float> shared = run(*four.model, decoded, 1);
    ASSERT_EQ(shared.size(), one_by_one.size());
    EXPECT_EQ(0, std::memcmp(shared.data(), one_by_one.data(), one_by_one.size() * sizeof(float)));
}

// The heads normed side by side (a chunk's head over its tokens, a token's heads) give the bits of one head at a
// time: a fault in the eight-chain blocks or in the rest after them shows here, not within the reference's tolerance.
TEST(TextNetwork, HeadsNormedTogetherEqualOneAtATime) {
    LoadedText l = load_shape(TextShape{});
    TextModel& m = *l.model;
    const int dk = static_cast<int>(m.config.head_dim);
    const uint16_t* gains = f16_weights(m.layer_weights[0].q_norm);
    rope_prepare_tables(m.rope, 5, 20);
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    for (const auto& [count, step] : {std::pair{1, 1}, {8, 1}, {9, 1}, {17, 1}, {8, 0}, {3, 0}}) {
        SCOPED_TRACE(::testing::Message() << count << " heads, step " << step);
        const int64_t stride = 3 * dk;  // rows apart as a chunk's heads are, the other heads' values between them
        std::vector<float> together(size_t(count) * stride);
        for (float& v : together) v = normal(random);
        std::vector<float> alone = together;
        head_norm_rope_rows(m, together.data(), stride, count, dk, gains, 5, step);
        for (int r = 0; r < count; ++r) head_norm_rope(m, alone.data() + r * stride, dk, gains, 5 + r * step);
        EXPECT_EQ(0, std::memcmp(together.data(), alone.data(), together.size() * sizeof(float)));
    }
}

TEST(TextNetwork, CandidateLogitsEqualTheFullLogits) {
    TextShape shape;
    shape.vocab = 200;  // more than 63 candidates spread over the pool
    LoadedText l = load_shape(shape);
    const std::vector<int32_t> tokens = vocabulary_tokens(9, shape.vocab, 5);
    const std::vector<float> full = run(*l.model, tokens, 4);
    std::vector<int32_t> ids = {-1, 3, 199, 200, 57};
    for (int32_t i = 100; i < 170; ++i) ids.push_back(i);
    const std::vector<float> some = run(*l.model, tokens, 4, 0, ids.data(), static_cast<int32_t>(ids.size()));
    ASSERT_EQ(some.size(), full.size());
    for (int32_t i = 0; i < 200; ++i) {
        const bool listed = std::find(ids.begin(), ids.end(), i) != ids.end();
        EXPECT_EQ(some[i], listed ? full[i] : -1e30f) << i;
    }
    // Count 0 runs the tokens and returns nothing.
    model_reset_sequence(*l.model, 64, 0);
    l.model->token_history = {5};
    auto none = model_forward(*l.model, 0, nullptr, 0, nullptr);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// A probe that keeps every row it is shown, a copy per call.
class RecordingProbe : public LayerProbe {
public:
    explicit RecordingProbe(int32_t d) : LayerProbe(1, d, 1, {}, nullptr) {}
    float observe(const float* rows, int32_t, int32_t count) override {
        seen.emplace_back(rows, rows + int64_t{count} * width);
        return 0.0f;
    }
    std::vector<std::vector<float>> seen;
};

// After the last layer only the last token's streams are read, and none when no logits are asked for: the last
// layer then skips the other tokens' attention, out rows and closing half, or all of them. A prompt run in calls
// that ask for nothing, then a decoded token, must leave the logits, every cache byte and the convolution state as
// calls that ask for every logit do; a probe, passed or live, must still see every token of every layer (a row not
// computed would hold the layer before's).
TEST(TextNetwork, CallsAskingForNothingLeaveTheCacheAndLogitsAsAskingForAll) {
    struct Case {
        const char* name;
        uint32_t cache_bits;  // 0: int8, the split-key path; 4: the general path
        int32_t chunk;
        enum { none, passed, live } probe;
    };
    const Case cases[] = {
        {"chunks of 8, int8 cache", 0, 8, Case::none},      {"chunks of 8, 4-bit cache", 4, 8, Case::none},
        {"chunks of 3, int8 cache", 0, 3, Case::none},      {"one token a call", 0, 1, Case::none},
        {"chunks of 8, probe passed", 0, 8, Case::passed},  {"chunks of 8, live probe", 0, 8, Case::live},
        {"one token a call, live probe", 0, 1, Case::live}, {"chunks of 8, 4-bit cache, live probe", 4, 8, Case::live},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TextShape shape;
        shape.qkv_conv = 3;
        shape.streams = 4;
        shape.memory_slots = 1;
        shape.layers = 3;
        shape.kv_cache_bits = k.cache_bits;
        const std::vector<int32_t> tokens = vocabulary_tokens(22, shape.vocab, 13);
        struct Run {
            std::vector<float> prompt_logits, next_logits, conv_state;
            std::vector<uint8_t> cache;
            std::vector<std::vector<float>> seen;
        };
        auto run_asking = [&](bool ask_every_call) {
            LoadedText l = load_shape(shape);
            TextModel& m = *l.model;
            model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
            RecordingProbe probe(static_cast<int32_t>(m.config.d_model));
            if (k.probe == Case::live) {
                m.fanout.probes = {&probe};
                m.probes_active = true;
                m.probe_position = 0;
            }
            Run run;
            const size_t prompt = tokens.size() - 1;
            for (size_t at = 0; at < prompt; at += size_t(k.chunk)) {
                const size_t end = std::min(prompt, at + size_t(k.chunk));
                m.token_history.insert(m.token_history.end(), tokens.begin() + ptrdiff_t(at),
                                       tokens.begin() + ptrdiff_t(end));
                const bool last = end == prompt;
                LayerProbe* passed = k.probe == Case::passed && !last ? &probe : nullptr;
                auto result =
                    model_forward(m, static_cast<int32_t>(at), nullptr, last || ask_every_call ? -1 : 0, passed);
                EXPECT_TRUE(result.has_value());
                if (last && result) run.prompt_logits = std::move(*result);
            }
            m.token_history.push_back(tokens.back());
            auto next = model_forward(m, static_cast<int32_t>(prompt), nullptr, -1, nullptr);
            EXPECT_TRUE(next.has_value());
            if (next) run.next_logits = std::move(*next);
            run.cache.assign(m.cache.data(), m.cache.data() + m.cache.size());
            run.conv_state = m.conv_state;
            run.seen = std::move(probe.seen);
            m.fanout.probes.clear();
            return run;
        };
        const Run nothing = run_asking(false);
        const Run all = run_asking(true);
        ASSERT_EQ(nothing.prompt_logits.size(), shape.vocab);
        EXPECT_EQ(nothing.prompt_logits, all.prompt_logits);
        EXPECT_EQ(nothing.next_logits, all.next_logits);
        EXPECT_EQ(nothing.conv_state, all.conv_state);
        ASSERT_EQ(nothing.cache.size(), all.cache.size());
        EXPECT_EQ(0, std::memcmp(nothing.cache.data(), all.cache.data(), all.cache.size()));
        EXPECT_EQ(nothing.seen, all.seen);
        if (k.probe == Case::none) continue;
        // The embeddings, then each layer's rows, for every call the probe watched.
        const size_t views = shape.layers + 1;
        const size_t calls =
            k.probe == Case::live ? (tokens.size() + k.chunk - 2) / k.chunk + 1 : (tokens.size() - 2) / k.chunk;
        ASSERT_EQ(nothing.seen.size(), calls * views);
        for (size_t v = 0; v < nothing.seen.size(); ++v) {
            if (v % views == 0) continue;
            const std::vector<float>& rows = nothing.seen[v];
            const std::vector<float>& before = nothing.seen[v - 1];
            ASSERT_EQ(rows.size(), before.size());
            for (size_t i = 0; i < rows.size(); i += shape.d) {
                EXPECT_NE(0, std::memcmp(rows.data() + i, before.data() + i, shape.d * sizeof(float)))
                    << "view " << v << ", row " << i / shape.d;
            }
        }
    }
}

// A model with an n-gram memory slot and a cache of `bits` (0: int8).
TextShape memory_shape(uint32_t bits) {
    TextShape shape;
    shape.kv_cache_bits = bits;
    shape.memory_slots = 1;
    return shape;
}

TEST(TextNetwork, GrowingTheCacheKeepsEveryRow) {
    for (const uint32_t bits : {0u, 4u}) {
        SCOPED_TRACE(bits);
        const TextShape shape = memory_shape(bits);
        LoadedText l = load_shape(shape);
        TextModel& m = *l.model;
        const std::vector<int32_t> tokens = vocabulary_tokens(40, shape.vocab, 11);
        const std::vector<float> large = run(m, tokens, 8);
        model_reset_sequence(m, static_cast<int32_t>(m.config.max_context), 0);
        m.position_limit = 8;  // start small: every later call grows the cache
        ASSERT_TRUE(model_alloc_scratch(m));
        m.global_positions.assign(8, -1);
        std::vector<float> grown;
        for (size_t at = 0; at < tokens.size(); at += 8) {
            m.token_history.insert(m.token_history.end(), tokens.begin() + ptrdiff_t(at),
                                   tokens.begin() + ptrdiff_t(at + 8));
            auto result =
                model_forward(m, static_cast<int32_t>(at), nullptr, at + 8 == tokens.size() ? -1 : 0, nullptr);
            ASSERT_TRUE(result.has_value());
            if (!result->empty()) grown = *result;
            EXPECT_EQ(m.position_limit, static_cast<int32_t>(at + 8));
        }
        EXPECT_EQ(grown, large);
        EXPECT_EQ(m.global_positions.size(), 40u);
    }
}

TEST(TextNetwork, RefusedMappingIsReportedNotWrittenThrough) {
    LoadedText l = load_shape({});
    TextModel& m = *l.model;
    refuse_region_mappings_for_testing(true);
    model_reset_sequence(m, 64, 0);
    refuse_region_mappings_for_testing(false);
    EXPECT_EQ(m.cache.data(), nullptr);
    m.token_history = {4, 5};
    auto result = model_forward(m, 0, nullptr, -1, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_STREQ(text_run_message(result.error()), "text model memory could not be mapped");
    model_reset_sequence(m, 64, 0);  // the next sequence maps again
    m.token_history = {4, 5};
    EXPECT_TRUE(model_forward(m, 0, nullptr, -1, nullptr).has_value());
}

TEST(TextNetwork, SplitKeyAttentionEqualsTheGeneralPathAndPairMode) {
    TextShape shape;
    shape.streams = 4;
    LoadedText l = load_shape(shape);
    const std::vector<int32_t> tokens = vocabulary_tokens(300, shape.vocab, 13);  // past 256 visible slots: 4 chunks
    std::vector<std::vector<float>> results;
    for (const TextAttentionPath path :
         {TextAttentionPath::split_key, TextAttentionPath::general, TextAttentionPath::pair}) {
        force_text_attention_for_testing(path);
        l.model->config.max_context = 320;
        results.push_back(run(*l.model, std::vector<int32_t>(tokens.begin(), tokens.begin() + 290), 32));
        const std::vector<int32_t> tail(tokens.begin() + 290, tokens.end());
        for (size_t i = 0; i < tail.size(); ++i) {
            l.model->token_history.push_back(tail[i]);
            auto logits = model_forward(*l.model, static_cast<int32_t>(290 + i), nullptr, -1, nullptr);
            ASSERT_TRUE(logits.has_value());
            results.back() = *logits;
        }
    }
    force_text_attention_for_testing(TextAttentionPath::automatic);
    for (size_t p = 1; p < results.size(); ++p) {
        SCOPED_TRACE(p);
        for (size_t i = 0; i < results[0].size(); ++i)
            EXPECT_NEAR(results[p][i], results[0][i], 5e-3f * (1 + std::fabs(results[0][i])));
    }
}

TEST(TextNetwork, RelocationThereAndBackReturnsTheKeys) {
    for (const uint32_t bits : {0u, 4u}) {
        SCOPED_TRACE(bits);
        const TextShape shape = memory_shape(bits);
        LoadedText l = load_shape(shape);
        TextModel& m = *l.model;
        (void)run(m, vocabulary_tokens(20, shape.vocab, 17), 20);
        const TextLayerCache before = m.layer_caches[1];
        const size_t key_bytes = bits == 0 ? 64 : 32;  // one key/value head of 64
        const std::vector<uint8_t> keys(
            bits == 0 ? reinterpret_cast<uint8_t*>(before.keys) : before.keys_packed,
            (bits == 0 ? reinterpret_cast<uint8_t*>(before.keys) : before.keys_packed) + 20 * key_bytes);
        const std::vector<float> key_scales(before.key_scales, before.key_scales + 20);
        const std::vector<int8_t> memory(m.memory_values, m.memory_values + 20 * 128);
        std::vector<int32_t> there, back;
        for (int32_t i = 0; i < 10; ++i) {
            there.push_back(10 + i);  // rows 10 … 19 to slots 2 … 11: overlapping at 10 and 11
            back.push_back(2 + i);
        }
        m.pinned_prefix = 2;
        model_write_kv_positions(m, there, {}, 2, 5);
        EXPECT_EQ(m.relocation_global, back);
        EXPECT_NE(std::memcmp(before.key_scales + 2, key_scales.data() + 10, 40), 0);  // rotated on, stored again
        m.pinned_prefix = 10;
        model_write_kv_positions(m, back, {}, 10, -5);
        const TextLayerCache after = m.layer_caches[1];
        std::vector<int8_t> decoded_before(64), decoded_after(64);
        for (int32_t slot = 10; slot < 20; ++slot) {
            if (bits == 0) {
                for (int i = 0; i < 64; ++i) {
                    const float was =
                        static_cast<float>(static_cast<int8_t>(keys[size_t(slot) * 64 + i])) * key_scales[size_t(slot)];
                    const float now = static_cast<float>(after.keys[size_t(slot) * 64 + i]) * after.key_scales[slot];
                    EXPECT_NEAR(now, was, 3.0f * key_scales[size_t(slot)]) << slot << " " << i;
                }
                for (int i = 0; i < 64; ++i)
                    EXPECT_EQ(after.values_t[transposed_value_at(true, after.rows64, 64, 0, i, slot)],
                              after.values[size_t(slot) * 64 + i]);
            } else {
                kv_unpack_codes(m, keys.data() + size_t(slot) * 32, decoded_before.data(), 64);
                kv_unpack_codes(m, after.keys_packed + size_t(slot) * 32, decoded_after.data(), 64);
                float error = 0.0f, norm = 0.0f;
                for (int i = 0; i < 64; ++i) {
                    const float was = decoded_before[i] * key_scales[size_t(slot)];
                    const float now = decoded_after[i] * after.key_scales[slot];
                    error += (now - was) * (now - was);
                    norm += was * was;
                }
                EXPECT_LT(std::sqrt(error), 0.35f * std::sqrt(norm)) << slot;  // two 4-bit requantisations
            }
        }
        // The n-gram values moved there and back unchanged.
        EXPECT_TRUE(std::equal(memory.begin() + 10 * 128, memory.end(), m.memory_values + 10 * 128));
    }
}

// The hashed row of head r for an order-1 n-gram ending in token t, as the memory addresses its table.
uint32_t order_one_row(uint32_t r, int32_t t, uint32_t rows) {
    uint32_t h = (r + 1u) * 2654435769u;
    h = (h ^ static_cast<uint32_t>(t)) * 16777619u;
    h ^= h >> 15;
    return h % rows + r * rows;
}

TEST(TextNetwork, ScriptedMemoryGivesExactNextTokens) {
    // One layer whose attention and feed-forward outputs are silenced; an order-1 memory whose rows hold, for each
    // token, a large multiple of the embedding of the token that follows it. The logits then pick that token.
    TextShape shape;
    shape.layers = 1;
    shape.memory_slots = 1;
    shape.memory_heads = 2;
    shape.memory_width = 64;
    shape.memory_taps = 1;
    shape.memory_order = 1;
    const uint32_t V = shape.vocab, d = shape.d, M = shape.memory_width;
    const auto next = [&](int32_t t) { return static_cast<int32_t>(4 + (uint32_t(t) * 7 + 3) % (V - 4)); };
    const auto collides = [&](uint32_t rows) {  // two tokens on one row of a head
        std::vector<uint32_t> seen;
        for (uint32_t r = 0; r < 2; ++r)
            for (int32_t t = 0; t < int32_t(V); ++t) seen.push_back(order_one_row(r, t, rows));
        std::sort(seen.begin(), seen.end());
        return std::adjacent_find(seen.begin(), seen.end()) != seen.end();
    };
    uint32_t rows = 256;
    while (collides(rows)) rows += 64;
    shape.memory_rows = rows;
    TextLayout layout;
    testing::ImageBuilder b = testing::text_image(shape, &layout);
    std::mt19937 random(21);
    std::normal_distribution<float> normal(0.0f, 0.1f);
    std::vector<float> embedding(size_t(V) * d);
    for (float& v : embedding) v = normal(random);
    const std::array<float, 28> levels = testing::default_levels();
    b.tensors[0] = testing::quantised_tensor(V, d, 4, embedding, levels);
    b.tensors[1 + 7] = testing::quantised_tensor(d, 128, 4, std::vector<float>(size_t(d) * 128, 0.0f), levels);
    b.tensors[1 + 15] = testing::f16_tensor({shape.ffn}, std::vector<float>(shape.ffn, 0.0f));  // feed-forward out
    const size_t memory = layout.final_norm - 4;
    std::vector<float> table(size_t(2) * shape.memory_rows * M, 0.0f), identity(size_t(d) * d, 0.0f);
    for (uint32_t i = 0; i < d; ++i) identity[size_t(i) * d + i] = 1.0f;
    for (uint32_t r = 0; r < 2; ++r) {
        for (int32_t t = 0; t < int32_t(V); ++t) {
            const uint32_t row = order_one_row(r, t, shape.memory_rows);
            for (uint32_t j = 0; j < M; ++j)
                table[size_t(row) * M + j] = 100.0f * embedding[size_t(next(t)) * d + r * M + j];
        }
    }
    b.tensors[memory] = testing::quantised_tensor(2 * shape.memory_rows, M, 4, table, levels);
    b.tensors[memory + 1] = testing::quantised_tensor(d, d, 4, identity, levels);
    b.tensors[memory + 2] = testing::quantised_tensor(d, d, 4, identity, levels);
    b.tensors[memory + 3] = testing::f16_tensor({1, d}, std::vector<float>(d, 1.0f));
    const std::vector<uint8_t> image = b.build();
    auto created = text_model_create(2);
    ASSERT_TRUE(created.has_value());
    TextModel& m = **created;
    ASSERT_TRUE(text_model_load(m, image.data(), image.size()));
    model_reset_sequence(m, 64, 0);
    int32_t token = 5;
    for (int32_t p = 0; p < 12; ++p) {
        m.token_history.push_back(token);
        auto logits = model_forward(m, p, nullptr, -1, nullptr);
        ASSERT_TRUE(logits.has_value());
        const auto chosen = static_cast<int32_t>(std::max_element(logits->begin(), logits->end()) - logits->begin());
        EXPECT_EQ(chosen, next(token)) << p;
        token = chosen;
    }
}

}  // namespace
}  // namespace tessary::engine
