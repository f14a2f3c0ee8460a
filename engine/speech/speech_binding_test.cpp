/*
 * Builds speech images in memory, loads them into models and checks both which images bind and
 * what the binding leaves in the model. Most tests start from a default SpeechShape, change the
 * field under test and pass the result through bind(), which returns the model together with the
 * bytes it was loaded from. They then compare tensor pointers, code tables, factors and audio
 * tables with values worked out by hand. The remaining tests call helpers such as
 * context_budget_compute and float_to_bf16 directly, without a model. Expected tensor indices are
 * written as numbers, so a change in the order of an image's tensors must be carried into them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/kernels/half.hpp"
#include "engine/kernels/weight_rows.hpp"
#include "engine/pool/thread_pool.hpp"
#include "engine/speech/speech_model.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::SpeechShape;

// The bytes travel with the model so that pointers into them hold for as long as the attempt does.
// Moving a vector keeps its buffer in place, and members are destroyed in reverse order, so the
// model goes before the image.
struct BindAttempt {
    std::vector<uint8_t> image;
    std::unique_ptr<SpeechModel> model;
    bool bound = false;
};

// A failed load is recorded in `bound` and not reported as a test failure, because the refusal
// cases expect it. Failure to create the model is reported here.
BindAttempt bind(const testing::ImageBuilder& builder) {
    BindAttempt b;
    b.image = builder.build();
    auto created = speech_model_create(2);
    EXPECT_TRUE(created.has_value());
    b.model = std::move(*created);
    b.bound = speech_model_load(*b.model, b.image.data(), b.image.size());
    return b;
}

BindAttempt bind(const SpeechShape& shape) { return bind(testing::speech_image(shape)); }

TEST(SpeechBinding, ShapesThatBind) {
    struct Case {
        const char* name;
        SpeechShape shape;
    };
    std::vector<Case> cases;
    // Each shape starts from the defaults, so a case lists just the fields in which it differs.
    auto add = [&](const char* name, auto change) {
        SpeechShape s;
        change(s);
        cases.push_back({name, s});
    };
    add("small default", [](SpeechShape&) {});
    add("d 256, heads of 64, 4 streams", [](SpeechShape& s) {
        s.d = 256;
        s.head_dim = s.value_head_dim = 64;
        s.heads = 4;
        s.kv_heads = 2;
        s.streams = 4;
        s.ffn = 256;
    });
    add("heads of 16", [](SpeechShape& s) { s.head_dim = s.value_head_dim = 16; });
    add("feed-forward 1024", [](SpeechShape& s) { s.ffn = 1024; });
    add("q/k/v convolution", [](SpeechShape& s) { s.qkv_conv = 3; });
    add("two layers, memory slots", [](SpeechShape& s) {
        s.layers = 2;
        s.memory_slots = 2;
    });
    add("d 96: padded groups", [](SpeechShape& s) {
        s.d = 96;
        s.ffn = 128;
    });
    add("four encoder streams, three stages", [](SpeechShape& s) {
        s.encoder_streams = 4;
        s.front_stages = 3;
    });
    for (uint32_t bits : {0u, 1u, 2u, 3u, 4u, 5u}) {
        SpeechShape s;
        s.bits = bits;
        cases.push_back({"every code width", s});
    }
    for (uint32_t cache : {0u, 2u, 3u, 4u}) {
        SpeechShape s;
        s.kv_cache_bits = cache;
        cases.push_back({"cache code widths", s});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The code-width cases share one name, so the width is traced as well to tell them apart.
        SCOPED_TRACE(c.shape.bits);
        const BindAttempt b = bind(c.shape);
        // The checks below read what the load filled in, so a failed bind ends the test here.
        ASSERT_TRUE(b.bound);
        const SpeechModel& m = *b.model;
        EXPECT_EQ(m.decoder_layer_weights.size(), c.shape.layers);
        EXPECT_EQ(m.encoder_layer_weights.size(), size_t(c.shape.encoder_layers));
        EXPECT_EQ(m.layer_list.size(), c.shape.layers);
        // Only the product is checked here; FeedForwardFactors checks how it is split.
        EXPECT_EQ(m.ffn_kron_c * m.ffn_kron_d, int(c.shape.ffn));
        EXPECT_EQ(m.kv_code_bits, int(c.shape.kv_cache_bits));
        // A code of n bits has 2^n values with 2^n - 1 boundaries between them: 3 bits give 7
        // thresholds. A width of 0 means no coding and an empty list.
        EXPECT_EQ(m.kv_code_thresholds.size(), c.shape.kv_cache_bits ? (1u << c.shape.kv_cache_bits) - 1 : 0u);
        EXPECT_EQ(m.rope.inv_freq.size(), c.shape.head_dim / 2);
        EXPECT_EQ(m.front_kernel.size(), size_t(c.shape.front_stages));
    }
}

TEST(SpeechBinding, Refusals) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. A change may
        // edit one part of the default image or replace the whole builder.
        void (*change)(testing::ImageBuilder&);
    };
    const Case cases[] = {
        {"convolution width 2", [](testing::ImageBuilder& b) { b.header.qkv_conv_width = 2; }},
        {"output vocabulary differs", [](testing::ImageBuilder& b) { b.header.output_vocab_size = 3; }},
        {"raw tensor between structured ones",
         [](testing::ImageBuilder& b) { b.tensors.insert(b.tensors.begin() + 1, testing::raw_tensor({1})); }},
        {"a tensor missing", [](testing::ImageBuilder& b) { b.tensors.erase(b.tensors.begin() + 1); }},
        {"f32 where f16 is due",
         [](testing::ImageBuilder& b) { b.tensors[1] = testing::f32_tensor({64}, std::vector<float>(64)); }},
        {"permutation value outside",
         [](testing::ImageBuilder& b) {
             // The permutation is found by type and shape, not by a fixed index. Positions among
             // 64 entries run from 0 to 63, so 64 is the first value outside.
             for (testing::ImageTensor& t : b.tensors) {
                 if (t.type == 2 && t.dims == std::vector<uint32_t>{64}) {
                     const float outside = 64.0f;
                     std::memcpy(t.data.data(), &outside, 4);
                     break;
                 }
             }
         }},
        {"audio format 2",
         [](testing::ImageBuilder& b) {
             SpeechShape s;
             s.audio_format = 2.0f;
             b = testing::speech_image(s);
         }},
        {"window longer than the transform",
         [](testing::ImageBuilder& b) {
             SpeechShape s;
             s.window_length = 32;
             b = testing::speech_image(s);
         }},
        {"transform size not a power of two",
         [](testing::ImageBuilder& b) {
             SpeechShape s;
             s.fft_size = 24;
             // A window of 16 fits inside 24, which leaves the transform size as the reason for
             // refusal.
             s.window_length = 16;
             b = testing::speech_image(s);
         }},
        {"five front stages",
         [](testing::ImageBuilder& b) {
             SpeechShape s;
             s.front_stages = 5;
             b = testing::speech_image(s);
         }},
        {"8-bit codes",
         [](testing::ImageBuilder& b) {
             b.tensors[0].bits = 8;
             // The data is resized along with the width, to 130 bytes for each unit of the first
             // dimension, so the old length does not stay beside the new width.
             b.tensors[0].data.assign(b.tensors[0].dims[0] * (128 + 2), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ImageBuilder b = testing::speech_image({});
        c.change(b);
        EXPECT_FALSE(bind(b).bound);
    }
    // Raw tensors after the structured ones are accepted, even an empty one, whereas the same kind
    // of tensor placed between them is refused above.
    testing::ImageBuilder trailing = testing::speech_image({});
    trailing.tensors.push_back(testing::raw_tensor({1, 2}));
    trailing.tensors.push_back(testing::raw_tensor({}));
    EXPECT_TRUE(bind(trailing).bound);
}

TEST(SpeechBinding, ConvolutionShiftsTheLayerTensors) {
    SpeechShape s;
    s.qkv_conv = 3;
    const BindAttempt b = bind(s);
    ASSERT_TRUE(b.bound);
    const SpeechModel& m = *b.model;
    // The convolution adds three tensors ahead of the norm, beginning with the query kernel at
    // index 5, so q_norm moves from 5 to 8.
    EXPECT_EQ(m.decoder_layer_weights[0].q_norm, &m.image.tensors[8]);
    EXPECT_EQ(m.decoder_layer_weights[0].mlp_norm, &m.image.tensors[14]);
    ASSERT_NE(m.decoder_layer_weights[0].qkv_conv, nullptr);
    // Row 1 of the pooled kernels starts with row 1 of the query kernel.
    const uint16_t* query_kernel = reinterpret_cast<const uint16_t*>(m.image.tensors[5].data);
    // A pooled row puts 64 query columns before two groups of 32, so its row 1 starts at 128,
    // while row 1 of the query kernel alone starts at 64.
    const int width = 64 + 32 + 32;
    EXPECT_EQ(m.decoder_layer_weights[0].qkv_conv[width], half_to_float(query_kernel[64]));
    const BindAttempt plain = bind(SpeechShape{});
    EXPECT_EQ(plain.model->decoder_layer_weights[0].q_norm, &plain.model->image.tensors[5]);
    EXPECT_EQ(plain.model->decoder_layer_weights[0].qkv_conv, nullptr);
}

TEST(SpeechBinding, ProjectionWidthFollowsTheStages) {
    for (int stages : {2, 3}) {
        SCOPED_TRACE(stages);
        SpeechShape s;
        s.mel_bins = 80;
        s.front_stages = stages;
        // The window must not exceed the transform, and the transform must be a power of two; 200
        // within 256 meets both.
        s.fft_size = 256;
        s.window_length = 200;
        const BindAttempt b = bind(s);
        ASSERT_TRUE(b.bound);
        // Each stage halves the 80 mel bins: two stages leave 20 and three leave 10, so the
        // expected widths are 80 and 40.
        EXPECT_EQ(b.model->front_projection->dims[1], uint32_t(4 * (stages == 2 ? 20 : 10)));
    }
}

TEST(SpeechBinding, CodeTables) {
    SpeechShape s;
    testing::ImageBuilder builder = testing::speech_image(s);
    for (int i = 0; i < 4; ++i) builder.levels[i] = 0.0f;
    const BindAttempt b = bind(builder);
    ASSERT_TRUE(b.bound);
    const WeightCodeTables& t = b.model->tables;
    // With all of its levels zero, a table has no largest magnitude to scale by; the scale becomes
    // 1 and the entries stay 0.
    EXPECT_EQ(t.level_scale[0], 1.0f);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(t.level_table[0][i], 0);
    // The 4-bit levels: the largest magnitude maps to ±127.
    EXPECT_EQ(t.level_table[2][0], -127);
    EXPECT_EQ(t.level_table[2][15], 127);
    EXPECT_EQ(t.level_table[3][0], -127);
    EXPECT_EQ(t.level_table[3][2], 127);
    // The scale is the size of one integer step, so 127 steps give back the largest level:
    // 1.2240064 / sqrt(128), about 0.108.
    EXPECT_FLOAT_EQ(t.level_scale[3], 1.2240064f / std::sqrt(128.0f) / 127.0f);
    EXPECT_FLOAT_EQ(t.level_scale[4], 0.7978845f / std::sqrt(128.0f) / 127.0f);
    // The biased table adds 128 to each level, which turns -127 to 127 into 1 to 255 and fits an
    // unsigned byte.
    EXPECT_EQ(t.level_table_biased[2][0], 1);
    EXPECT_EQ(t.level_table_biased[2][15], 255);
    EXPECT_EQ(t.code_levels[3][2], 0);  // ternary code 2 reads as level 0
}

// The requested width is honoured only if the head dimension and the width both suit; otherwise
// the result is 0, meaning no coding, and not an error.
TEST(SpeechBinding, KeyValueCodeWidth) {
    VeskHeader h = testing::valid_header();
    h.kv_cache_bits = 3;
    h.head_dim = 80;
    EXPECT_EQ(kv_code_bits_for(h), 0);
    h.head_dim = 64;
    EXPECT_EQ(kv_code_bits_for(h), 3);
    h.kv_cache_bits = 5;
    EXPECT_EQ(kv_code_bits_for(h), 0);
}

TEST(SpeechBinding, ContextBudget) {
    VeskHeader h = testing::valid_header();
    h.n_kv_heads = 1;
    h.head_dim = h.value_head_dim = 64;
    h.n_layers = 1;
    h.max_context = 100000;
    // kvb = 128 + 8 = 136 bytes per token and layer: 12,058,624 / 136 = 88,666 tokens.
    struct Case {
        const char* name;
        uint32_t layers, cap, window;
        uint64_t mask;
        int32_t global_ring, local_ring;
    };
    const Case cases[] = {
        {"one layer", 1, 0, 0, 0, 88640, 0},
        {"capped at 100 tokens: 160", 1, 100, 0, 0, 160, 0},
        {"capped at 1000 tokens: 992", 1, 1000, 0, 0, 992, 0},
        {"local layers only: the whole context", 2, 0, 64, 0, 100000, 64},
        {"one global layer beside a local one", 2, 0, 64, 1, (12058624 - 136 * 64) / 136 / 32 * 32, 64},
        {"cap below the window", 2, 50, 64, 0, 160, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.n_layers = c.layers;
        h.context_cap = c.cap;
        h.local_window = c.window;
        h.global_layer_mask = c.mask;
        const ContextBudget b = context_budget_compute(h, 0);
        EXPECT_EQ(b.global_ring, c.global_ring);
        EXPECT_EQ(b.local_ring, c.local_ring);
        EXPECT_EQ(b.ring_max, std::max(c.global_ring, c.local_ring));
        // Without local layers the local capacity falls back to the global ring.
        EXPECT_EQ(b.local_capacity, c.local_ring ? c.local_ring : c.global_ring);
    }
    h.n_layers = 1;
    h.context_cap = 0;
    h.local_window = 0;
    h.max_context = 500;
    // The budget has room for far more than 500 tokens, and 500 is returned as it stands although
    // it is no multiple of 32.
    EXPECT_EQ(context_budget_compute(h, 0).global_ring, 500);  // never above the largest context
}

TEST(SpeechBinding, FeedForwardFactors) {
    // The factors are equal for an even power of two, and for an odd one the second takes the
    // extra 2: 1024 is 32 * 32, 2048 is 32 * 64. The product alone would not show them swapped.
    for (const auto& [ffn, c, d] : {std::tuple{2048u, 32, 64}, {1024u, 32, 32}, {64u, 8, 8}, {128u, 8, 16}}) {
        SCOPED_TRACE(ffn);
        SpeechShape s;
        s.ffn = ffn;
        const BindAttempt b = bind(s);
        ASSERT_TRUE(b.bound);
        EXPECT_EQ(b.model->ffn_kron_c, c);
        EXPECT_EQ(b.model->ffn_kron_d, d);
    }
}

TEST(SpeechBinding, HyperConnectionRowsAreRequantised) {
    SpeechShape s;
    s.streams = 4;
    s.layers = 2;
    const BindAttempt b = bind(s);
    ASSERT_TRUE(b.bound);
    const SpeechModel& m = *b.model;
    // Layer 1's second post row against the dequantised post matrix row 4 + 1, in double precision.
    const size_t post_index = size_t{24} * 2 + 1 + 7;
    const QuantisedMatrix post = quantised_matrix_view(m.image.tensors[post_index], 128);
    std::vector<float> row(64 * 4);
    weight_dequantize_row(m.tables, post, 5, row.data());
    double largest = 0;
    for (const float v : row) largest = std::max(largest, std::fabs(double(v)));
    const HyperConnectionWeights& hc = m.decoder_layer_weights[1].hc;
    // Each row has its own scale, chosen so that its largest magnitude maps to 127.
    EXPECT_NEAR(hc.scales_post[1], largest / 127.0, largest * 1e-6);
    for (size_t i = 0; i < row.size(); ++i) {
        // Rounding to the nearest integer is off by at most half a step; the extra 0.0001 allows
        // for float division. Rows are 64 * 4 long, so this offset selects row 1.
        EXPECT_NEAR(hc.w_post[64 * 4 + i], row[i] / hc.scales_post[1], 0.5001);
    }
    // Comparing addresses shows that alpha_post points into the image's tensor and is no copy; the
    // offset of 1 selects layer 1.
    EXPECT_EQ(hc.alpha_post, reinterpret_cast<const uint16_t*>(m.image.tensors[post_index - 6].data) + 1);
}

// A count of 0 selects every layer. Otherwise the picks are spread evenly and include both ends: 3
// of 9 gives steps of 8 / 2 = 4. A count of 1 cannot hold both ends and a count above the number
// of layers cannot be met, so both give an empty list.
TEST(SpeechBinding, LayerSelection) {
    EXPECT_EQ(layer_selection_build(5, 0), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(layer_selection_build(9, 3), (std::vector<int32_t>{0, 4, 8}));
    EXPECT_EQ(layer_selection_build(1, 0), (std::vector<int32_t>{0}));
    EXPECT_TRUE(layer_selection_build(5, 1).empty());
    EXPECT_TRUE(layer_selection_build(5, 6).empty());
    EXPECT_TRUE(layer_selection_build(0, 0).empty());
}

TEST(SpeechBinding, Bf16Packers) {
    EXPECT_EQ(float_to_bf16(1.0f), 0x3F80);
    EXPECT_EQ(float_to_bf16(std::bit_cast<float>(0x3F808000u)), 0x3F80);  // a tie rounds to even
    // Also a tie, but between 0x3F81 and 0x3F82, so the even neighbour lies above. Together with
    // the line before, this rules out truncation and always rounding up.
    EXPECT_EQ(float_to_bf16(std::bit_cast<float>(0x3F818000u)), 0x3F82);
    EXPECT_EQ(float_to_bf16(std::bit_cast<float>(0x3F808001u)), 0x3F81);
    float m[1024];
    // Each entry holds its own index, so a misplaced one shows. bf16 keeps 8 significant bits,
    // enough for the two entries read back below, 163 and 179, to survive exactly.
    for (int i = 0; i < 1024; ++i) m[i] = static_cast<float>(i);
    uint16_t columns[1024], pairs[1024];
    pack_columns_bf16_32(m, columns);
    pack_row_pairs_bf16_32(m, pairs);
    // Columns become rows in the packed form: column 3, row 5 of the source is found at row 3,
    // position 5.
    EXPECT_EQ(bf16_to_float(columns[3 * 32 + 5]), m[5 * 32 + 3]);
    // Half 1, row pair 2, column 3, second row: M[5][19].
    EXPECT_EQ(bf16_to_float(pairs[(16 + 2) * 32 + 2 * 3 + 1]), m[5 * 32 + 19]);
}

TEST(SpeechBinding, LanguageCodes) {
    testing::VocabSpec spec;
    spec.pieces = {{"a", 0, 0.0f}, {"<|en|>", 3, 0.0f}, {"<|de|>", 3, 0.0f}, {"<|xx", 3, 0.0f}, {"<|zh]]", 0, 0.0f}};
    const std::vector<uint8_t> bytes = testing::vocabulary_bytes(spec);
    EngineTokenizer vocabulary;
    ASSERT_TRUE(vocabulary_load(vocabulary, bytes.data(), bytes.size(), 0));
    std::vector<std::string> codes;
    // The range of ids is half open, so 1 to 3 reads pieces 1 and 2. The code is what remains
    // after two bytes are taken off each end.
    EXPECT_TRUE(language_codes_build(vocabulary, 1, 3, codes));
    EXPECT_EQ(codes, (std::vector<std::string>{"en", "de"}));
    codes.clear();
    EXPECT_FALSE(language_codes_build(vocabulary, 1, 4, codes));  // a 4-byte text beginning with "<|"
    codes.clear();
    EXPECT_FALSE(language_codes_build(vocabulary, 0, 3, codes));  // an ordinary piece
    std::vector<std::string> only_last;
    // Piece 4 also carries 0 where the accepted pieces above carry 3, so that value does not
    // decide either.
    EXPECT_TRUE(language_codes_build(vocabulary, 4, 5, only_last));  // the closing marks are not checked
    EXPECT_EQ(only_last, (std::vector<std::string>{"zh"}));
}

TEST(SpeechBinding, AudioTables) {
    const BindAttempt b = bind(SpeechShape{});
    ASSERT_TRUE(b.bound);
    const SpeechModel& m = *b.model;
    EXPECT_EQ(m.audio.first_language_id, 9);
    // Each entry is its index with three bits reversed: 1 is 001 and becomes 100, which is 4.
    EXPECT_EQ(m.fft_bitrev, (std::vector<int32_t>{0, 4, 2, 6, 1, 5, 3, 7}));
    EXPECT_FLOAT_EQ(m.fft_window[0], 0.0f);
    // The last entry is zero like the first, so the window is symmetric over its 16 samples.
    EXPECT_NEAR(m.fft_window[15], 0.0f, 1e-7);
    EXPECT_NEAR(m.fft_cos[4], 0.0f, 1e-7);
    // Index 4 is a quarter of a 16-step turn; the sine of -1 there shows that the angles run
    // negative.
    EXPECT_FLOAT_EQ(m.fft_sin[4], -1.0f);
    EXPECT_EQ(m.mel_ranges[0], (std::pair<int32_t, int32_t>{1, 2}));
}

// The private copy is made in huge-page pieces claimed by the pool's participants: every byte arrives once, the
// last partial piece included, with a pool and without.
TEST(SpeechBinding, ImageCopyHasEveryByte) {
    auto pool = ThreadPool::create(4);
    ASSERT_TRUE(pool.has_value());
    const uint64_t huge = uint64_t{2} << 20;
    // In turn: less than one piece, exactly one, three and a 5-byte tail, and five with the last
    // one byte short.
    for (const uint64_t length : {uint64_t{12}, huge, 3 * huge + 5, 5 * huge - 1}) {
        for (ThreadPool* with : {static_cast<ThreadPool*>(nullptr), pool->get()}) {
            SCOPED_TRACE(::testing::Message() << length << " bytes, " << (with != nullptr ? "pool" : "alone"));
            std::vector<uint8_t> image(length);
            // The product alone repeats every 256 bytes and would look the same in every piece;
            // the slowly growing i / 4099 makes pieces differ, so one copied to the wrong place is
            // noticed.
            for (uint64_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 131 + i / 4099);
            const ImageBytes copy = copy_image_bytes(image.data(), length, with);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(std::memcmp(copy.get(), image.data(), length), 0);
        }
    }
}

}  // namespace
}  // namespace tessary::engine
