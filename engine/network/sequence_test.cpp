// Token history, rollback, prefix and probe snapshots, live probes and the isolated pass with its embeddings.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/network/call_confidence.hpp"
#include "engine/network/probes.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_model_testing.hpp"
#include "engine/testing/vesk_writer.hpp"

namespace tessary::engine {
namespace {

using testing::TextLayout;
using testing::TextShape;

using testing::load_text_model;
using testing::LoadedText;
using testing::seeded_tokens;

std::vector<float> sync(TextModel& m, const std::vector<int32_t>& tokens, int32_t keep, const int32_t* ids = nullptr,
                        int32_t count = -1) {
    auto result = model_sync_tokens(m, tokens, keep, ids, count);
    EXPECT_TRUE(result.has_value());
    return result ? *result : std::vector<float>{};
}

// A text image with all three probe sets whose readouts are zero and whose biases are the given outputs.
testing::ImageBuilder probed_image(TextShape shape, const std::vector<float>& embedding_bias, float single_bias,
                                   const std::vector<float>& triple_bias) {
    shape.probe_codes = {1, 2, 3};
    shape.embedding_width = static_cast<uint32_t>(embedding_bias.size());
    TextLayout layout;
    testing::ImageBuilder b = testing::text_image(shape, &layout);
    const std::vector<float>* biases[3] = {&embedding_bias, nullptr, &triple_bias};
    const std::vector<float> single = {single_bias};
    biases[1] = &single;
    for (int s = 0; s < 3; ++s) {
        testing::ImageTensor& readout = b.tensors[layout.probe_sets[s] + 4];
        std::fill(readout.data.begin(), readout.data.end(), 0);
        b.tensors[layout.probe_sets[s] + 5] =
            testing::f16_tensor({static_cast<uint32_t>(biases[s]->size())}, *biases[s]);
    }
    return b;
}

TEST(TextSequence, SyncRunsChunksAndGivesOnlyTheLastTheSelection) {
    LoadedText l = load_text_model(testing::text_image({}));
    TextModel& m = *l.model;
    const std::vector<int32_t> tokens = seeded_tokens(70, 1);
    model_reset_sequence(m, 256, 0);
    const std::vector<float> full = sync(m, tokens, 0);
    ASSERT_EQ(full.size(), 40u);
    EXPECT_EQ(m.token_history, tokens);
    // The same 70 tokens one at a time (each call a chunk of its own) give the same logits.
    model_reset_sequence(m, 256, 0);
    std::vector<float> stepped;
    for (size_t i = 0; i < tokens.size(); ++i) stepped = sync(m, {tokens[i]}, static_cast<int32_t>(i));
    for (size_t i = 0; i < full.size(); ++i) EXPECT_NEAR(stepped[i], full[i], 2e-3f * (1 + std::fabs(full[i])));
    // Candidates reach the last call only; a fully cached history runs nothing.
    model_reset_sequence(m, 256, 0);
    const int32_t ids[2] = {7, 9};
    const std::vector<float> some = sync(m, tokens, 0, ids, 2);
    for (int32_t i = 0; i < 40; ++i) EXPECT_EQ(some[i], i == 7 || i == 9 ? full[i] : -1e30f) << i;
    EXPECT_TRUE(sync(m, {}, 70).empty());
}

TEST(TextSequence, OverwrittenRingPositionsRunAgain) {
    TextShape shape;
    shape.local_window = 8;
    shape.global_mask = 1;  // layer 0 global, layer 1 on the ring of 8
    LoadedText l = load_text_model(testing::text_image(shape));
    TextModel& m = *l.model;
    ASSERT_EQ(m.local_ring, 8);
    const std::vector<int32_t> first = seeded_tokens(20, 2);
    const std::vector<int32_t> next = seeded_tokens(5, 3);
    model_reset_sequence(m, 256, 0);
    (void)sync(m, first, 0);
    // Keeping 10 of 20 and adding 5: position 7's local slot now holds 15, so 7 onwards runs again.
    const std::vector<float> rolled = sync(m, next, 10);
    std::vector<int32_t> whole(first.begin(), first.begin() + 10);
    whole.insert(whole.end(), next.begin(), next.end());
    EXPECT_EQ(m.token_history, whole);
    EXPECT_EQ(m.local_positions[7], 7);  // rewritten by the re-run
    LoadedText fresh = load_text_model(testing::text_image(shape));
    model_reset_sequence(*fresh.model, 256, 0);
    (void)sync(*fresh.model, std::vector<int32_t>(whole.begin(), whole.begin() + 7), 0);
    const std::vector<float> expected = sync(*fresh.model, std::vector<int32_t>(whole.begin() + 7, whole.end()), 7);
    ASSERT_EQ(rolled.size(), expected.size());
    for (size_t i = 0; i < rolled.size(); ++i) EXPECT_EQ(rolled[i], expected[i]) << i;
}

TEST(TextSequence, ProbeCheckpointsRewindOrSwitchOff) {
    LoadedText l = load_text_model(probed_image({}, {3, 0, 4, 0}, 0.5f, {1, 2, 3}));
    TextModel& m = *l.model;
    model_reset_sequence(m, 256, 0);
    model_reset_probes(m);
    ASSERT_EQ(m.fanout.probes.size(), 2u);
    EXPECT_TRUE(m.probes_active);
    const std::vector<int32_t> tokens = seeded_tokens(34, 4);
    std::vector<std::vector<ProbeState>> states;
    for (size_t i = 0; i < tokens.size(); ++i) {
        states.push_back(model_snapshot_probes(m));
        (void)sync(m, {tokens[i]}, static_cast<int32_t>(i));
    }
    ASSERT_EQ(m.probe_checkpoints.size(), 32u);  // the 33rd and 34th dropped the oldest two
    EXPECT_EQ(m.probe_checkpoints.front().position, 2);
    EXPECT_EQ(m.probe_position, 34);
    // Back to position 20: the checkpoint there restores the probes as they were before token 20.
    (void)sync(m, {}, 20);
    EXPECT_TRUE(m.probes_active);
    EXPECT_EQ(m.probe_position, 20);
    EXPECT_EQ(m.probe_checkpoints.back().position, 19);
    const std::vector<ProbeState> now = model_snapshot_probes(m);
    for (size_t p = 0; p < now.size(); ++p) {
        EXPECT_EQ(now[p].accumulators, states[20][p].accumulators);
        EXPECT_EQ(now[p].sums, states[20][p].sums);
    }
    // A position below the oldest checkpoint switches them off until the next reset.
    (void)sync(m, {}, 1);
    EXPECT_FALSE(m.probes_active);
    (void)sync(m, {5, 6}, 1);
    EXPECT_FALSE(m.probes_active);
    EXPECT_EQ(m.probe_position, 20);
    // The probe snapshot follows the probes: invalid while off, restored when taken.
    model_save_probe_snapshot(m);
    EXPECT_FALSE(m.probe_snapshot.valid);
    model_reset_probes(m);
    model_save_probe_snapshot(m);
    EXPECT_TRUE(m.probe_snapshot.valid);
}

TEST(TextSequence, PrefixRestoresOnlyAtItsOwnLength) {
    TextShape shape;
    shape.qkv_conv = 3;
    LoadedText l = load_text_model(testing::text_image(shape));
    TextModel& m = *l.model;
    EXPECT_FALSE(model_restore_prefix_cache(m, 0));  // nothing saved yet
    const std::vector<int32_t> prefix = seeded_tokens(10, 5);
    model_reset_sequence(m, 256, 10);
    (void)sync(m, prefix, 0);
    model_save_prefix_cache(m);
    const std::vector<float> conv = m.conv_state;
    const std::vector<int32_t> turn = seeded_tokens(6, 6);
    const std::vector<float> first = sync(m, turn, 10);
    EXPECT_NE(m.conv_state, conv);
    EXPECT_FALSE(model_restore_prefix_cache(m, 11));
    EXPECT_NE(m.conv_state, conv);
    ASSERT_TRUE(model_restore_prefix_cache(m, 10));
    EXPECT_EQ(m.conv_state, conv);
    EXPECT_EQ(m.conv_fill, 10);
    // The pinned prefix stays cached: the same turn again gives the same logits without running the prefix.
    m.token_history.resize(10);
    EXPECT_EQ(sync(m, turn, 10), first);
}

TEST(TextSequence, IsolatedPassLeavesTheConversationAsItWas) {
    LoadedText l = load_text_model(probed_image({}, {3, 0, 4, 0}, 0.5f, {1, 2, 3}));
    TextModel& m = *l.model;
    const std::vector<int32_t> talk = seeded_tokens(40, 7);
    const std::vector<int32_t> more = seeded_tokens(3, 8);
    auto conversation = [&](bool embed_between) {
        model_reset_sequence(m, 256, 4);
        model_reset_probes(m);
        (void)sync(m, talk, 0);
        if (embed_between) {
            auto embedding = model_embed_tokens(m, seeded_tokens(50, 9));
            EXPECT_TRUE(embedding.has_value());
            // A zero readout leaves the bias, normalised: (3, 0, 4, 0) / 5.
            EXPECT_EQ(*embedding, (std::vector<float>{0.6f, 0.0f, 0.8f, 0.0f}));
        }
        std::vector<float> logits = sync(m, more, 40);
        logits.push_back(static_cast<float>(m.probe_position));
        for (const ProbeState& s : model_snapshot_probes(m)) logits.insert(logits.end(), s.sums.begin(), s.sums.end());
        return logits;
    };
    const std::vector<float> plain = conversation(false);
    const std::vector<float> interrupted = conversation(true);
    EXPECT_EQ(plain, interrupted);
    // The live probes' readouts are their biases too.
    EXPECT_EQ(embedding_project(m, *m.single_score_probe, m.single_score_set), std::vector<float>{0.5f});
    EXPECT_EQ(embedding_project(m, *m.triple_score_probe, m.triple_score_set), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(model_embed_tokens(m, {}).value().empty());
}

TEST(TextSequence, CallConfidenceIsTheProbeLogisticAndLeavesTheConversation) {
    // A zero readout makes the confidence logit the set's bias: 2 scores 1 / (1 + e^-2).
    LoadedText l = load_text_model(probed_image({}, {3, 0, 4, 0}, 2.0f, {1, 2, 3}));
    TextModel& m = *l.model;
    const std::vector<int32_t> talk = seeded_tokens(30, 5);
    model_reset_sequence(m, 256, 4);
    model_reset_probes(m);
    (void)sync(m, talk, 0);
    const std::vector<int32_t> history = m.token_history;
    std::vector<int32_t> scored = talk;
    const std::vector<int32_t> call = seeded_tokens(12, 6);
    scored.insert(scored.end(), call.begin(), call.end());
    EXPECT_NEAR(call_confidence_score(m, scored, 4), 1.0 / (1.0 + std::exp(-2.0)), 1e-6);
    EXPECT_EQ(call_confidence_score(m, {}, 4), -1.0f);
    EXPECT_EQ(m.token_history, history);
    // The conversation goes on exactly as if nothing had been scored.
    const std::vector<int32_t> more = seeded_tokens(10, 7);
    std::vector<int32_t> next = talk;
    next.insert(next.end(), more.begin(), more.end());
    const std::vector<float> after = sync(m, next, 30);
    model_reset_sequence(m, 256, 4);
    model_reset_probes(m);
    (void)sync(m, talk, 0);
    EXPECT_EQ(sync(m, next, 30), after);

    LoadedText bare = load_text_model(testing::text_image({}));
    EXPECT_EQ(call_confidence_score(*bare.model, scored, 4), -1.0f);
}

TEST(TextSequence, ProbesPoolOnlyNonZeroTokensPerSlot) {
    LoadedText l = load_text_model(probed_image({}, {1, 0, 0, 0}, 0, {0, 0, 0}));
    const TextModel& m = *l.model;
    const std::vector<int32_t> mask = {0, 9, 0};
    const std::unique_ptr<LayerProbe> probe = layer_probe_create(m, m.embedding_set, &mask);
    ASSERT_EQ(probe->slots, (std::vector<int32_t>{1, 2}));  // layer list entries + 1
    std::vector<float> rows(3 * 128);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = std::sin(0.1f * static_cast<float>(i));
    probe->observe(rows.data(), 0, 3);  // the embeddings go to slot 1
    const std::vector<float> means = probe_means(*probe);
    for (int32_t k = 0; k < probe->query_count; ++k) {
        const bool pooled = k / probe->per_slot == 1;
        for (int i = 0; i < 128; ++i)
            EXPECT_NEAR(means[size_t(k) * 128 + i], pooled ? rows[128 + i] : 0.0f, 1e-6f) << k;
    }
    probe->observe(rows.data(), 0, 3);  // same start: the next slot
    probe->observe(rows.data(), 0, 3);  // no slot left: nothing
    EXPECT_EQ(probe->calls, 3);
    EXPECT_GT(probe->sums[2 * probe->per_slot], 0.0f);
}

TEST(TextSequence, HalfPrecisionReadout) {
    // A 2 × 9 readout (one group of eight columns and one left over) with a subnormal and an infinity.
    std::vector<uint16_t> weights(18, 0x3C00);            // 1.0
    weights[1] = 0x0001;                                  // the smallest subnormal, 2^-24
    weights[17] = 0x7C00;                                 // +infinity
    const std::vector<uint16_t> bias = {0x4000, 0xC000};  // 2, −2
    VeskTensorEntry readout;
    readout.type = 1;
    readout.dim_count = 2;
    readout.dims = {2, 9, 0, 0};
    readout.data = reinterpret_cast<const uint8_t*>(weights.data());
    readout.size = 36;
    VeskTensorEntry readout_bias;
    readout_bias.type = 1;
    readout_bias.dim_count = 1;
    readout_bias.dims = {2, 0, 0, 0};
    readout_bias.data = reinterpret_cast<const uint8_t*>(bias.data());
    readout_bias.size = 4;
    ProbeWeightSet set;
    set.readout = &readout;
    set.readout_bias = &readout_bias;
    std::vector<float> x(9, 0.0f);
    x[1] = 1.0f;
    x[8] = 1.0f;
    const TextModel unused;
    const std::vector<float> out = f16_matvec_bias(unused, x.data(), set);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], 2.0f + std::ldexp(1.0f, -24) + 1.0f);
    EXPECT_EQ(out[1], INFINITY);
    readout_bias.type = 2;  // an f32 bias is no bias
    EXPECT_EQ(f16_matvec_bias(unused, x.data(), set)[0], std::ldexp(1.0f, -24) + 1.0f);
    readout_bias.type = 1;
    readout_bias.dims[0] = 3;  // nor is one of the wrong length
    EXPECT_EQ(f16_matvec_bias(unused, x.data(), set)[0], std::ldexp(1.0f, -24) + 1.0f);
    readout_bias.dims[0] = 2;
    readout.dims[1] = 0;  // no columns: the bias alone
    EXPECT_EQ(f16_matvec_bias(unused, x.data(), set), (std::vector<float>{2.0f, -2.0f}));
}

}  // namespace
}  // namespace tessary::engine
