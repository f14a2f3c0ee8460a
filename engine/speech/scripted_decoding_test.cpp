#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/decoding.hpp"
#include "engine/speech/reference_testing.hpp"

namespace tessary::engine {
namespace {

using testing::ImageBuilder;
using testing::SpeechShape;

// The small vocabulary: ids 0 … 8 are text (2 ends the text), 9 and 10 the languages "en" and "de".
constexpr int32_t kStart = 1;
constexpr int32_t kEnd = 2;
constexpr int32_t kEnglish = 9;
constexpr int32_t kGerman = 10;
constexpr uint32_t kVocabulary = 11;
constexpr uint32_t kGroup = 32;

// For each input token, the logits of the next position over the ids (unlisted ids: 0).
using NextTokenTable = std::map<int32_t, std::map<int32_t, float>>;

// A real decoder whose logits follow a next-token table. Every block output is silenced (attention and cross
// outputs, the feed-forward scales) and the one stream passes through the layer unchanged, so the state reaching
// the logits is the token's embedding plus the n-gram memory value of order 1: the table row the input token hashes
// to. Token u's embedding is ε on dimension 32u alone, and memory head u holds the table's logit of u on that same
// dimension, so each quantised group carries one value and is exact. Head 11 holds ballast that gives every row the
// same norm N: the final norm then scales every row alike, and ε = N/√d turns the rows into the table's logits.
struct ScriptedImage {
    float norm = 0.0f;
    std::vector<uint8_t> image;
    std::unique_ptr<SpeechModel> model;

    ScriptedImage(const NextTokenTable& table, uint32_t max_context) {
        const uint32_t heads = kVocabulary + 1;
        const uint32_t d = kGroup * heads;
        SpeechShape s;
        s.d = d;
        s.ffn = 512;
        s.max_context = max_context;
        s.memory_slots = 1;
        s.memory_heads = heads;
        s.memory_width = kGroup;
        s.memory_taps = 1;
        s.memory_rows = collision_free_rows(heads);
        ImageBuilder b = testing::speech_image(s);
        b.header.memory_order_lengths = {1, 0, 0, 0};

        double largest = 0.0;
        for (const auto& [token, logits] : table) {
            double sum = 0.0;
            for (const auto& [u, logit] : logits) sum += double(logit) * logit;
            largest = std::max(largest, sum);
        }
        norm = float(std::sqrt(largest)) + 1.0f;           // N: above every row's logit norm
        const float gain = 1024.0f;                        // the memory value outweighs the embedding
        const float epsilon = norm / std::sqrt(float(d));  // ε
        std::vector<float> embedding(size_t(kVocabulary) * d, 0.0f);
        for (uint32_t u = 0; u < kVocabulary; ++u) embedding[u * d + kGroup * u] = epsilon;
        std::vector<float> rows(size_t(s.memory_rows) * heads * kGroup, 0.0f);
        for (uint32_t t = 0; t < kVocabulary; ++t) {
            const auto found = table.find(int32_t(t));
            std::map<int32_t, float> logits = found == table.end() ? std::map<int32_t, float>{} : found->second;
            double sum = 0.0;
            // The memory enters at half weight (its gate sees a zero key); token t's own dimension also carries
            // its embedding scaled by √d, which the row takes back.
            for (uint32_t u = 0; u < kVocabulary; ++u) {
                const float logit = logits.contains(int32_t(u)) ? logits[int32_t(u)] : 0.0f;
                sum += double(logit) * logit;
                float value = gain * logit;
                if (u == t) value -= 2.0f * epsilon * std::sqrt(float(d));
                rows[row_of(t, u, s.memory_rows)] = value;
            }
            EXPECT_LT(sum, double(norm) * norm);
            rows[row_of(t, kVocabulary, s.memory_rows)] = gain * float(std::sqrt(double(norm) * norm - sum));
        }
        std::vector<float> identity(size_t(d) * d, 0.0f);
        for (uint32_t i = 0; i < d; ++i) identity[size_t(i) * d + i] = 1.0f;
        auto& t = b.tensors;
        const auto quantised = [&](uint32_t rows_count, uint32_t cols, const std::vector<float>& values) {
            return testing::quantised_tensor(rows_count, cols, 4, values, b.levels);
        };
        const auto zero_half = [&](size_t index) {
            t[index] = testing::f16_tensor(t[index].dims, std::vector<float>(t[index].data.size() / 2, 0.0f));
        };
        // Tensor order of a one-layer, one-stream image without convolution (the writer's order).
        t[0] = quantised(kVocabulary, d, embedding);
        t[8] = quantised(d, 2 * 32, std::vector<float>(size_t(d) * 64, 0.0f));  // attention output
        for (size_t i = 12; i < 17; ++i) zero_half(i);                          // feed-forward scales
        for (size_t i = 25; i < 31; ++i) zero_half(i);                          // stream gains and biases
        t[28] = testing::f16_tensor({1, 1}, {12.0f});                           // the stream reads itself whole
        t[36] = quantised(s.memory_rows * heads, kGroup, rows);
        t[37] = quantised(d, d, std::vector<float>(size_t(d) * d, 0.0f));        // memory key: the gate stays at ½
        t[38] = quantised(d, d, identity);                                       // memory value
        t[39] = testing::f16_tensor({1, d}, std::vector<float>(d, 1.0f));        // one convolution tap of 1
        zero_half(40);                                                           // final norm weight
        t[47] = quantised(d, 2 * 32, std::vector<float>(size_t(d) * 64, 0.0f));  // cross-attention output
        image = b.build();
        auto created = speech_model_create(2);
        EXPECT_TRUE(created.has_value());
        model = std::move(*created);
        EXPECT_TRUE(speech_model_load(*model, image.data(), image.size()));
        EXPECT_TRUE(speech_vocabulary_load(*model));
    }

    // The table row of token t's memory head `head`: its first value.
    static size_t row_of(uint32_t t, uint32_t head, uint32_t rows) {
        const uint32_t h = ngram_hash({int32_t(t)}, 0, 1, head);
        return (size_t(h % rows) + size_t(rows) * head) * kGroup;
    }

    // The fewest rows per head from 16 on under which no two tokens share a row in any head.
    static uint32_t collision_free_rows(uint32_t heads) {
        for (uint32_t rows = 16;; ++rows) {
            bool clear = true;
            for (uint32_t head = 0; head < heads && clear; ++head) {
                std::set<size_t> seen;
                for (uint32_t t = 0; t < kVocabulary; ++t) clear = clear && seen.insert(row_of(t, head, rows)).second;
            }
            if (clear) return rows;
        }
    }

    TranscriptionResult decode(const PhraseTrie& trie = PhraseTrie{}, int language = 0) {
        const std::vector<float> frames = testing::normal_values(size_t(4) * model->config.d_model, 1);
        TranscriptionResult result;
        EXPECT_TRUE(decode_speech(result, *model, trie, frames.data(), 4, language, false));
        return result;
    }
};

// A cycle of tokens after the language, each at logit 10; the end at −20 is never among a hypothesis' candidates.
NextTokenTable cycling(const std::vector<int32_t>& cycle) {
    NextTokenTable table;
    table[kEnglish] = {{cycle[0], 10.0f}, {kEnd, -20.0f}};
    for (size_t i = 0; i < cycle.size(); ++i) {
        table[cycle[i]] = {{cycle[(i + 1) % cycle.size()], 10.0f}, {kEnd, -20.0f}};
    }
    return table;
}

TEST(ScriptedDecoder, StepGivesTheTableAsLogits) {
    const NextTokenTable table = {{kEnglish, {{5, 3.0f}, {6, -2.0f}, {kEnd, 1.5f}}}, {5, {{5, 7.0f}, {7, 4.0f}}}};
    ScriptedImage scripted(table, 16);
    SpeechModel& m = *scripted.model;
    const std::vector<float> frames = testing::normal_values(size_t(4) * m.config.d_model, 2);
    cross_cache_prepare(m, frames.data(), 4);
    ASSERT_TRUE(decoder_prepare_run(m, 16));
    DecoderSequence sequence;
    decoder_swap_sequence(m, sequence);
    DecoderSequence* sequences[] = {&sequence};
    const int32_t inputs[] = {kStart, kEnglish, 5};
    for (int32_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        sequence.tokens.push_back(inputs[p]);
        const std::vector<float>& logits = decoder_step(m, sequences, p);
        const auto found = table.find(inputs[p]);
        for (uint32_t u = 0; u < kVocabulary; ++u) {
            const float want = found != table.end() && found->second.contains(int32_t(u)) ? found->second.at(u) : 0.0f;
            // The activation's one int8 scale for the whole row bounds the error.
            EXPECT_NEAR(logits[u], want, 0.005f * scripted.norm) << u;
        }
    }
}

TEST(ScriptedDecoder, BeamSearchCasesOnTheRealDecoder) {
    struct Case {
        const char* name;
        NextTokenTable table;
        uint32_t max_context;
        int language;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {"end at once", {{kEnglish, {{kEnd, 10.0f}}}}, 448, 0, {}},
        {"period 1", cycling({5}), 448, 0, {5}},
        {"period 2", cycling({5, 6}), 448, 0, {5, 6}},
        {"period 3", cycling({5, 6, 7}), 448, 0, {5, 6, 7}},
        {"one short of the context", cycling({5, 6, 7}), 6, 0, {5, 6, 7, 5, 6}},
        {"equal scores go by token id",
         {{kEnglish, {{6, 5.0f}, {5, 5.0f}}}, {5, {{kEnd, 10.0f}}}, {6, {{kEnd, 10.0f}}}},
         448,
         0,
         {5}},
        {"detected language",
         {{kStart, {{kGerman, 3.0f}}}, {kGerman, {{8, 10.0f}}}, {8, {{kEnd, 10.0f}}}},
         448,
         -1,
         {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImage scripted(c.table, c.max_context);
        const TranscriptionResult result = scripted.decode(PhraseTrie{}, c.language);
        EXPECT_EQ(result.tokens, c.want);
        if (c.language < 0) {
            EXPECT_EQ(result.language, 1);
        }
    }
}

TEST(ScriptedDecoder, PhraseBonusesOnTheRealDecoder) {
    // Plain text prefers 5 then the end; the phrase 6 7 is boosted by 2 per level it reaches.
    ScriptedImage plain(
        {{kEnglish, {{5, 3.0f}, {6, 2.0f}}}, {5, {{kEnd, 8.0f}}}, {6, {{kEnd, 3.0f}, {7, 0.5f}}}, {7, {{kEnd, 8.0f}}}},
        448);
    EXPECT_EQ(plain.decode().tokens, (std::vector<int32_t>{5}));
    PhraseTrie trie;
    trie.nodes.resize(3);
    trie.nodes[0].children = {{6, 1}};
    trie.nodes[1] = {{{7, 2}}, 0, 1, 0, 0};
    trie.nodes[2] = {{}, 0, 2, 1, 0};
    EXPECT_EQ(plain.decode(trie).tokens, (std::vector<int32_t>{6, 7}));
    // A root child that may only start a transcript is not proposed later.
    ScriptedImage late({{kEnglish, {{5, 9.0f}}}, {5, {{kEnd, 2.5f}, {8, 1.0f}}}, {8, {{kEnd, 9.0f}}}}, 448);
    trie.nodes[0].children = {{6, 1}, {8, 2}};
    trie.nodes[2] = {{}, 0, 1, 1, 1};
    EXPECT_EQ(late.decode(trie).tokens, (std::vector<int32_t>{5}));
    trie.nodes[2].start_only = 0;
    EXPECT_EQ(late.decode(trie).tokens, (std::vector<int32_t>{5, 8}));
}

}  // namespace
}  // namespace tessary::engine
