// Binding text images: the tensor order, the refusals, the probe directory and the derived settings.
#include <gtest/gtest.h>

#include "engine/kernels/half.hpp"
#include "engine/network/text_model.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::ImageBuilder;
using testing::TextLayout;
using testing::TextShape;

// The model keeps references into the image, so the two travel together. Moving a BoundText moves
// the vector's heap buffer without relocating it, and since image is declared before model, the
// model is destroyed first.
struct BoundText {
    std::vector<uint8_t> image;
    std::unique_ptr<TextModel> model;
    bool bound = false;
};

// The load result is stored, not asserted, so the same helper serves tests that expect a refusal.
// The image goes into its final buffer before the load because the model binds to that address.
BoundText bind(const ImageBuilder& builder) {
    BoundText b;
    b.image = builder.build();
    auto created = text_model_create(1);
    EXPECT_TRUE(created.has_value());
    b.model = std::move(*created);
    b.bound = text_model_load(*b.model, b.image.data(), b.image.size());
    return b;
}

// Packs the presence of the three sets into one number by code: code 1 gives 1, code 2 gives 2,
// code 3 gives 4. Codes 1 and 3 together read as 5, and all three as 7.
int present_sets(const TextModel& m) {
    return (m.embedding_set.present() ? 1 : 0) | (m.single_score_set.present() ? 2 : 0) |
           (m.triple_score_set.present() ? 4 : 0);
}

TEST(TextBinding, ShapesThatBind) {
    struct Case {
        const char* name;
        TextShape shape;
    };
    std::vector<Case> cases;
    // Every case starts from a fresh default shape, so a change states just what differs and
    // nothing carries over between cases.
    auto add = [&](const char* name, auto change) {
        TextShape s;
        change(s);
        cases.push_back({name, s});
    };
    add("plain", [](TextShape&) {});
    add("convolution 3", [](TextShape& s) { s.qkv_conv = 3; });
    add("convolution 5", [](TextShape& s) { s.qkv_conv = 5; });
    add("4 streams, memory", [](TextShape& s) {
        s.streams = 4;
        s.memory_slots = 1;
    });
    add("local window", [](TextShape& s) {
        s.local_window = 32;
        s.global_mask = 1;
    });
    add("all three probe sets, quantised", [](TextShape& s) {
        s.probe_codes = {1, 2, 3};
        s.quantised_probes = true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BoundText b = bind(testing::text_image(c.shape));
        ASSERT_TRUE(b.bound);
        const TextModel& m = *b.model;
        EXPECT_EQ(m.layer_weights.size(), c.shape.layers);
        EXPECT_EQ(m.layer_list.size(), c.shape.layers);
        // One tap holds a float for each query, key and value channel. The key and value parts
        // count kv_heads rather than heads, and a convolution width of 0 expects an empty pool.
        EXPECT_EQ(m.qkv_conv_pool.size(), size_t{c.shape.layers} * c.shape.qkv_conv *
                                              (c.shape.heads * c.shape.head_dim +
                                               c.shape.kv_heads * (c.shape.head_dim + c.shape.value_head_dim)));
        EXPECT_EQ(m.memory_slots.size(), c.shape.memory_slots);
        EXPECT_EQ(m.rope.inv_freq.size(), c.shape.head_dim / 2);
        if (c.shape.probe_codes.size() == 3) {
            EXPECT_EQ(present_sets(m), 7);
            // The f16 vectors hold expansions of quantised tensors, so these sizes depend on
            // quantised_probes being set in the three-code case. They count elements, not bytes.
            EXPECT_EQ(m.embedding_set.layer_vectors_f16.size(), size_t{2} * (c.shape.layers + 1) * c.shape.d);
            EXPECT_EQ(m.triple_score_set.readout_f16.size(), size_t{3} * 2 * c.shape.d);
        }
    }
}

TEST(TextBinding, ConvolutionTapsInterleaveQueryKeyAndValueRows) {
    TextShape s;
    s.qkv_conv = 3;
    TextLayout layout;
    ImageBuilder builder = testing::text_image(s, &layout);
    // Layer 0's kernels are tensors 5, 6 and 7: row t of each lands in tap t, query then key then value.
    builder.tensors[5] = testing::f16_tensor({3, 128}, std::vector<float>(3 * 128, 0.5f));
    builder.tensors[6] = testing::f16_tensor({3, 64}, std::vector<float>(3 * 64, -1.0f));
    std::vector<float> v(3 * 64);
    // Integer division makes each value its own row number: elements 0 to 63 are 0, 64 to 127 are
    // 1 and 128 to 191 are 2. A row landing in the wrong tap therefore shows up as a wrong number.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i / 64);
    builder.tensors[7] = testing::f16_tensor({3, 64}, v);
    const BoundText b = bind(builder);
    ASSERT_TRUE(b.bound);
    const float* taps = b.model->layer_weights[0].qkv_conv;
    for (int t = 0; t < 3; ++t) {
        // A tap is 128 query + 64 key + 64 value = 256 floats, so keys start at 128 and values at
        // 192. Checking 192 and 255 covers both ends of the value part.
        const float* row = taps + t * 256;
        EXPECT_EQ(row[0], 0.5f);
        EXPECT_EQ(row[128], -1.0f);
        EXPECT_EQ(row[192], static_cast<float>(t));
        EXPECT_EQ(row[255], static_cast<float>(t));
    }
}

// Each case damages a default image in one place and expects the load to return false. The layout
// supplies tensor indices, so the cases need no fixed position for the final norm.
TEST(TextBinding, Refusals) {
    struct Case {
        const char* name;
        std::function<void(ImageBuilder&, const TextLayout&)> change;
    };
    const std::vector<Case> cases = {
        {"wrong query rows", [](ImageBuilder& b, const TextLayout&) { b.tensors[2].dims[0] = 64; }},
        {"first permutation value N",
         [](ImageBuilder& b, const TextLayout& l) {
             std::vector<float> p(128);
             for (int i = 0; i < 128; ++i) p[i] = static_cast<float>(i);
             // Valid entries for 128 positions are 0 to 127, so 128 is the smallest value past the
             // upper end. The two permutations sit directly before the final norm, this one at
             // final_norm - 2.
             p[3] = 128.0f;
             b.tensors[l.final_norm - 2] = testing::f32_tensor({128}, p);
         }},
        {"second permutation value -1",
         [](ImageBuilder& b, const TextLayout& l) {
             std::vector<float> p(128);
             for (int i = 0; i < 128; ++i) p[i] = static_cast<float>(i);
             // This probes the lower end of the range, in the other permutation, so both bounds
             // and both tensors are exercised.
             p[0] = -1.0f;
             b.tensors[l.final_norm - 1] = testing::f32_tensor({128}, p);
         }},
        {"raw tensor before the final norm",
         [](ImageBuilder& b, const TextLayout& l) {
             // Inserting at the norm's own index pushes the norm one place back, so the binder
             // meets a raw tensor where it expects the norm.
             b.tensors.insert(b.tensors.begin() + static_cast<std::ptrdiff_t>(l.final_norm),
                              testing::raw_tensor({1, 2, 3}));
         }},
        {"final norm missing", [](ImageBuilder& b, const TextLayout& l) { b.tensors.resize(l.final_norm); }},
        {"an f32 tensor after the final norm",
         [](ImageBuilder& b, const TextLayout& l) {
             b.tensors.insert(b.tensors.begin() + static_cast<std::ptrdiff_t>(l.final_norm + 1),
                              testing::f32_tensor({13}, std::vector<float>(13, 0.0f)));
         }},
        {"no streams", [](ImageBuilder& b, const TextLayout&) { b.header.stream_count = 0; }},
        {"output vocabulary above the embedding rows",
         [](ImageBuilder& b, const TextLayout&) { b.header.output_vocab_size = b.header.vocab_size + 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextLayout layout;
        // The image is rebuilt for every case, because the changes edit it in place and a leftover
        // edit could cause the refusal by itself.
        ImageBuilder builder = testing::text_image({}, &layout);
        c.change(builder, layout);
        EXPECT_FALSE(bind(builder).bound);
    }
}

TEST(TextBinding, KeyValueCodeWidth) {
    TextShape s;
    s.kv_cache_bits = 3;
    const BoundText packed = bind(testing::text_image(s));
    ASSERT_TRUE(packed.bound);
    EXPECT_EQ(packed.model->kv_code_bits, 3);
    // Codes of 3 bits have 8 levels, which 2^3 - 1 = 7 thresholds separate.
    EXPECT_EQ(packed.model->kv_code_thresholds.size(), 7u);
    // The shape still asks for 3 bits; only the two head sizes change. At 96 the model binds with
    // int8 rows instead, which kv_code_bits reports as 0, with no thresholds.
    s.head_dim = 96;
    s.value_head_dim = 96;
    const BoundText int8 = bind(testing::text_image(s));
    ASSERT_TRUE(int8.bound);
    EXPECT_EQ(int8.model->kv_code_bits, 0);
    EXPECT_TRUE(int8.model->kv_code_thresholds.empty());
}

// The expected value is a present_sets mask. A fault in the directory or in the tensor count drops
// all the sets, while a wrong shape inside one set drops that set alone.
TEST(TextBinding, ProbeDirectory) {
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::function<void(ImageBuilder&, const TextLayout&)> change;
        int expected;
    };
    const auto none = [](ImageBuilder&, const TextLayout&) {};
    const std::vector<Case> cases = {
        {"codes 1 and 3 with exactly 13 tensors", {1, 3}, none, 1 | 4},
        {"one tensor too many",
         {1, 3},
         [](ImageBuilder& b, const TextLayout& l) {
             // Codes 1 and 3 need 6 + 7 = 13 tensors. This one, put in just before the vocabulary,
             // makes 14, and the count no longer matches.
             b.tensors.insert(b.tensors.begin() + static_cast<std::ptrdiff_t>(l.vocabulary),
                              testing::f16_tensor({1}, {0.0f}));
         },
         0},
        {"code-3 set with a four-value seventh tensor",
         {2, 3, 1},
         [](ImageBuilder& b, const TextLayout& l) {
             // Code 3 is listed second, so its set starts at probe_sets[1], and offset 6 is the
             // extra vector of three values. The sets on either side of it still bind, giving 1 |
             // 2 = 3.
             b.tensors[l.probe_sets[1] + 6] = testing::f16_tensor({4}, {0, 0, 0, 0});
         },
         1 | 2},
        {"a code outside 1 to 3", {1, 4}, none, 0},
        {"a set running past the last tensor",
         {1, 2},
         [](ImageBuilder& b, const TextLayout& l) {
             // Two sets of six need 12 tensors. Removing the sixth of the second set leaves 11,
             // and even the intact first set is then left out.
             b.tensors.erase(b.tensors.begin() + static_cast<std::ptrdiff_t>(l.probe_sets[1] + 5));
         },
         0},
        {"a set of wrong shape is skipped",
         {1, 2},
         [](ImageBuilder& b, const TextLayout& l) {
             b.tensors[l.probe_sets[0] + 1] = testing::f16_tensor({2, 2}, {0, 0, 0, 0});
         },
         2},
        {"a later set of the same code replaces the earlier", {2, 2}, none, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextShape s;
        s.probe_codes = c.codes;
        // Codes 1 and 4 get an image built for 1 and 2, whose directory tensor is overwritten
        // afterwards. The code is then the one thing out of order.
        if (c.codes == std::vector<int>{1, 4}) s.probe_codes = {1, 2};
        TextLayout layout;
        ImageBuilder builder = testing::text_image(s, &layout);
        if (c.codes == std::vector<int>{1, 4}) {
            builder.tensors[layout.probe_directory] = testing::f16_tensor({2}, {1.0f, 4.0f});
        }
        c.change(builder, layout);
        const BoundText b = bind(builder);
        ASSERT_TRUE(b.bound);  // a malformed directory only leaves the sets out
        EXPECT_EQ(present_sets(*b.model), c.expected);
        if (c.name == std::string("a later set of the same code replaces the earlier")) {
            // The mask is 2 whichever of the two sets was kept, so the test compares addresses:
            // the readout is a set's fifth tensor, and it must be the one of the second set.
            EXPECT_EQ(b.model->single_score_set.readout, &b.model->image.tensors[layout.probe_sets[1] + 4]);
        }
    }
}

TEST(TextBinding, VocabularyAndFirstByteLists) {
    TextShape s;
    s.vocab = 48;
    s.output_vocab = 40;
    const BoundText b = bind(testing::text_image(s));
    ASSERT_TRUE(b.bound);
    // Binding alone does not fill the first-byte lists; this separate call does, from the image
    // already bound.
    ASSERT_TRUE(text_vocabulary_load(*b.model));
    EXPECT_EQ(b.model->first_byte_tokens[' '], std::vector<int32_t>{3});  // the word marker counts as a space
    // Ids 4 to 39 make 40 - 4 = 36 pieces. The count follows the output vocabulary of 40, not the
    // 48 embedding rows.
    EXPECT_EQ(b.model->first_byte_tokens['w'].size(), 36u);
    EXPECT_EQ(b.model->first_byte_tokens['w'].front(), 4);
    EXPECT_TRUE(b.model->first_byte_tokens['<'].empty());  // control pieces have no text
}

}  // namespace
}  // namespace tessary::engine
