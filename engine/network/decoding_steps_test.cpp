#include "engine/network/decoding_steps.hpp"

#include <gtest/gtest.h>

#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_model_testing.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::TextLayout;
using testing::TextShape;

using testing::LoadedText;

LoadedText load_pair(const testing::ImageBuilder& builder) { return testing::load_text_model(builder, 2); }

// A text image whose gate has a zero readout, so its class scores are its bias, and the given thresholds.
testing::ImageBuilder gated_image(const std::vector<float>& gate_bias, const std::vector<float>& thresholds) {
    TextShape shape;
    shape.probe_codes = {2, 3};
    TextLayout layout;
    testing::ImageBuilder b = testing::text_image(shape, &layout);
    const size_t gate = layout.probe_sets[1];
    testing::ImageTensor& readout = b.tensors[gate + 4];
    std::fill(readout.data.begin(), readout.data.end(), 0);
    b.tensors[gate + 5] = testing::f16_tensor({3}, gate_bias);
    b.tensors[gate + 6] = testing::f16_tensor({3}, thresholds);
    return b;
}

// Ids past the tool and control tokens.
std::vector<int32_t> word_tokens(size_t n, uint32_t seed) { return testing::seeded_tokens(n, seed, 14); }

TEST(DecodingSteps, GateProbabilitiesAndThresholds) {
    struct Case {
        const char* name;
        std::vector<float> bias;
        std::vector<float> want;
    };
    const double e1 = std::exp(-1.0), e2 = std::exp(-2.0);
    const Case cases[] = {
        {"even scores", {0, 0, 0}, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
        {"class 2 ahead", {0, 1, 2}, {float(e2 / (1 + e1 + e2)), float(e1 / (1 + e1 + e2)), float(1 / (1 + e1 + e2))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedText l = load_pair(gated_image(c.bias, {0.25f, 0.5f, -2.0f}));
        TextModel& m = *l.model;
        model_reset_sequence(m, 128, 0);
        const std::vector<float> p = probe_class_probabilities(m, word_tokens(12, 3), 16);
        ASSERT_EQ(p.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(p[k], c.want[k], 1e-6) << k;
        }
        EXPECT_EQ(probe_thresholds(m), (std::vector<float>{0.25f, 0.5f, -2.0f}));
        EXPECT_TRUE(probe_class_probabilities(m, {}, 16).empty());
    }
}

TEST(DecodingSteps, NoGateNoProbabilities) {
    TextShape shape;
    shape.probe_codes = {2};
    LoadedText l = load_pair(testing::text_image(shape, nullptr));
    model_reset_sequence(*l.model, 128, 0);
    EXPECT_TRUE(probe_class_probabilities(*l.model, word_tokens(5, 1), 16).empty());
    EXPECT_TRUE(probe_thresholds(*l.model).empty());
    EXPECT_TRUE(full_vocab_logits(*l.model).empty());  // nothing has run yet
}

TEST(DecodingSteps, StepBeforeTheCheckpointsStillRuns) {
    LoadedText l = load_pair(gated_image({0, 0, 0}, {0, 0, 0}));
    TextModel& m = *l.model;
    model_reset_sequence(m, 128, 0);
    model_reset_probes(m);
    const std::vector<int32_t> tokens = word_tokens(40, 7);
    std::vector<float> at_five;
    for (size_t i = 0; i < tokens.size(); ++i) {
        auto logits = decode_step(m, tokens[i], static_cast<int32_t>(i), nullptr, -1);
        ASSERT_TRUE(logits.has_value());
        if (i == 5) at_five = *logits;
    }
    ASSERT_TRUE(m.probes_active);
    ASSERT_GT(m.probe_checkpoints.front().position, 5);  // only the last 32 are kept
    // Position 5 lies before every checkpoint: the probes switch off, the token still runs, on the same history.
    auto again = decode_step(m, tokens[5], 5, nullptr, -1);
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(m.probes_active);
    EXPECT_EQ(m.token_history.size(), 6u);
    EXPECT_EQ(*again, at_five);
    // The whole head from the kept hidden state equals what a step asking for every logit got.
    auto quiet = decode_step(m, tokens[5], 5, nullptr, 0);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->empty());
    EXPECT_EQ(full_vocab_logits(m), at_five);
    // Only the listed ids carry logits.
    const int32_t ids[] = {20, 21};
    auto listed = decode_step(m, tokens[6], 6, ids, 2);
    ASSERT_TRUE(listed.has_value());
    for (size_t id = 0; id < listed->size(); ++id) {
        if (id != 20 && id != 21) {
            EXPECT_EQ((*listed)[id], -1e30f) << id;
        }
    }
}

// A chat in the cache: a prefix of 4 tokens, a tool block of 3, then `conversation` more tokens.
void fill_chat(TextModel& m, int32_t context_size, size_t conversation) {
    model_reset_sequence(m, 128, 4);
    m.context_size = context_size;
    m.prefix_tokens = word_tokens(4, 11);
    m.prefix_token_count = 4;
    m.tool_block_token_count = 3;
    m.conversation_tokens = word_tokens(3 + conversation, 12);
    std::vector<int32_t> all = m.prefix_tokens;
    all.insert(all.end(), m.conversation_tokens.begin(), m.conversation_tokens.end());
    ASSERT_TRUE(model_sync_tokens(m, all, 0, nullptr, 0).has_value());
    m.cached_token_count = static_cast<int32_t>(all.size());
}

TEST(DecodingSteps, MakingRoomDropsTheOldestTurns) {
    LoadedText l = load_pair(gated_image({0, 0, 0}, {0, 0, 0}));
    TextModel& m = *l.model;
    fill_chat(m, 40, 30);  // 37 cached
    const std::vector<int32_t> before = m.conversation_tokens;
    // Enough room: nothing moves.
    ASSERT_TRUE(context_make_room(m, 3).has_value());
    EXPECT_EQ(m.conversation_tokens, before);
    EXPECT_EQ(m.cached_token_count, 37);
    // Ten more: the tool block stays, the last 40 - 10 - 7 = 23 conversation tokens are run again behind it.
    ASSERT_TRUE(context_make_room(m, 10).has_value());
    std::vector<int32_t> want(before.begin(), before.begin() + 3);
    want.insert(want.end(), before.end() - 23, before.end());
    EXPECT_EQ(m.conversation_tokens, want);
    EXPECT_EQ(m.cached_token_count, 30);
    std::vector<int32_t> history = m.prefix_tokens;
    history.insert(history.end(), want.begin(), want.end());
    EXPECT_EQ(m.token_history, history);
    // The cache now holds the shortened chat at its new positions: the next token's logits are those of a model
    // that only ever saw it
    auto next = decode_step(m, 20, m.cached_token_count, nullptr, -1);
    ASSERT_TRUE(next.has_value());
    LoadedText fresh = load_pair(gated_image({0, 0, 0}, {0, 0, 0}));
    model_reset_sequence(*fresh.model, 128, 4);
    // (run in the same calls: the prefix and tool block, the kept tokens, the next token)
    const std::vector<int32_t> head(history.begin(), history.begin() + 7);
    ASSERT_TRUE(model_sync_tokens(*fresh.model, head, 0, nullptr, 0).has_value());
    ASSERT_TRUE(model_sync_tokens(*fresh.model, {history.begin() + 7, history.end()}, 7, nullptr, 0).has_value());
    auto direct = decode_step(*fresh.model, 20, 30, nullptr, -1);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*next, *direct);
}

TEST(DecodingSteps, MakingRoomForMoreThanTheContextDropsTheWholeConversation) {
    LoadedText l = load_pair(gated_image({0, 0, 0}, {0, 0, 0}));
    TextModel& m = *l.model;
    fill_chat(m, 40, 20);
    const std::vector<int32_t> block(m.conversation_tokens.begin(), m.conversation_tokens.begin() + 3);
    const size_t ran = m.token_history.size();
    ASSERT_TRUE(context_make_room(m, 34).has_value());  // 40 - 7 = 33 positions are all there is
    EXPECT_EQ(m.conversation_tokens, block);
    EXPECT_EQ(m.cached_token_count, 7);
    EXPECT_EQ(m.token_history.size(), ran);  // nothing was run again
}

}  // namespace
}  // namespace tessary::engine
