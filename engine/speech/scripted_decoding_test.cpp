#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/decoder_memory.hpp"
#include "engine/speech/decoder_step.hpp"
#include "engine/speech/decoding.hpp"
#include "engine/speech/features.hpp"
#include "engine/speech/reference_testing.hpp"
#include "engine/speech/transcription.hpp"

namespace tessary::engine {
namespace {

using testing::ImageBuilder;
using testing::SpeechShape;

// The small vocabulary: ids 0 … 8 are text (2 ends the text), 9 and 10 the languages "en" and "de".
constexpr int32_t kStart = 1;
constexpr int32_t kTextEnd = 2;
constexpr int32_t kEnglish = 9;
constexpr int32_t kGerman = 10;
constexpr uint32_t kScriptVocabulary = 11;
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

    // `shape` and `tensors` change the shape and then the tensors before the image is built.
    ScriptedImage(const NextTokenTable& table, uint32_t max_context,
                  const std::function<void(SpeechShape&)>& shape = {},
                  const std::function<void(ImageBuilder&)>& tensors = {}) {
        const uint32_t heads = kScriptVocabulary + 1;
        const uint32_t d = kGroup * heads;
        SpeechShape s;
        if (shape) shape(s);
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
        std::vector<float> embedding(size_t(kScriptVocabulary) * d, 0.0f);
        for (uint32_t u = 0; u < kScriptVocabulary; ++u) embedding[u * d + kGroup * u] = epsilon;
        std::vector<float> rows(size_t(s.memory_rows) * heads * kGroup, 0.0f);
        for (uint32_t t = 0; t < kScriptVocabulary; ++t) {
            const auto found = table.find(int32_t(t));
            std::map<int32_t, float> logits = found == table.end() ? std::map<int32_t, float>{} : found->second;
            double sum = 0.0;
            // The memory enters at half weight (its gate sees a zero key); token t's own dimension also carries
            // its embedding scaled by √d, which the row takes back.
            for (uint32_t u = 0; u < kScriptVocabulary; ++u) {
                const float logit = logits.contains(int32_t(u)) ? logits[int32_t(u)] : 0.0f;
                sum += double(logit) * logit;
                float value = gain * logit;
                if (u == t) value -= 2.0f * epsilon * std::sqrt(float(d));
                rows[row_of(t, u, s.memory_rows)] = value;
            }
            EXPECT_LT(sum, double(norm) * norm);
            rows[row_of(t, kScriptVocabulary, s.memory_rows)] = gain * float(std::sqrt(double(norm) * norm - sum));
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
        t[0] = quantised(kScriptVocabulary, d, embedding);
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
        if (tensors) tensors(b);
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
                for (uint32_t t = 0; t < kScriptVocabulary; ++t)
                    clear = clear && seen.insert(row_of(t, head, rows)).second;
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
NextTokenTable cycle_table(const std::vector<int32_t>& cycle) {
    NextTokenTable table;
    table[kEnglish] = {{cycle[0], 10.0f}, {kTextEnd, -20.0f}};
    for (size_t i = 0; i < cycle.size(); ++i) {
        table[cycle[i]] = {{cycle[(i + 1) % cycle.size()], 10.0f}, {kTextEnd, -20.0f}};
    }
    return table;
}

TEST(ScriptedDecoder, StepGivesTheTableAsLogits) {
    const NextTokenTable table = {{kEnglish, {{5, 3.0f}, {6, -2.0f}, {kTextEnd, 1.5f}}}, {5, {{5, 7.0f}, {7, 4.0f}}}};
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
        for (uint32_t u = 0; u < kScriptVocabulary; ++u) {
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
        {"end at once", {{kEnglish, {{kTextEnd, 10.0f}}}}, 448, 0, {}},
        {"period 1", cycle_table({5}), 448, 0, {5}},
        {"period 2", cycle_table({5, 6}), 448, 0, {5, 6}},
        {"period 3", cycle_table({5, 6, 7}), 448, 0, {5, 6, 7}},
        {"one short of the context", cycle_table({5, 6, 7}), 6, 0, {5, 6, 7, 5, 6}},
        {"equal scores go by token id",
         {{kEnglish, {{6, 5.0f}, {5, 5.0f}}}, {5, {{kTextEnd, 10.0f}}}, {6, {{kTextEnd, 10.0f}}}},
         448,
         0,
         {5}},
        {"detected language",
         {{kStart, {{kGerman, 3.0f}}}, {kGerman, {{8, 10.0f}}}, {8, {{kTextEnd, 10.0f}}}},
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
    ScriptedImage plain({{kEnglish, {{5, 3.0f}, {6, 2.0f}}},
                         {5, {{kTextEnd, 8.0f}}},
                         {6, {{kTextEnd, 3.0f}, {7, 0.5f}}},
                         {7, {{kTextEnd, 8.0f}}}},
                        448);
    EXPECT_EQ(plain.decode().tokens, (std::vector<int32_t>{5}));
    PhraseTrie trie;
    trie.nodes.resize(3);
    trie.nodes[0].children = {{6, 1}};
    trie.nodes[1] = {{{7, 2}}, 0, 1, 0, 0};
    trie.nodes[2] = {{}, 0, 2, 1, 0};
    EXPECT_EQ(plain.decode(trie).tokens, (std::vector<int32_t>{6, 7}));
    // A root child that may only start a transcript is not proposed later.
    ScriptedImage late({{kEnglish, {{5, 9.0f}}}, {5, {{kTextEnd, 2.5f}, {8, 1.0f}}}, {8, {{kTextEnd, 9.0f}}}}, 448);
    trie.nodes[0].children = {{6, 1}, {8, 2}};
    trie.nodes[2] = {{}, 0, 1, 1, 1};
    EXPECT_EQ(late.decode(trie).tokens, (std::vector<int32_t>{5}));
    trie.nodes[2].start_only = 0;
    EXPECT_EQ(late.decode(trie).tokens, (std::vector<int32_t>{5, 8}));
}

// A model whose cross-attention follows the audio: tone bursts of 1 kHz ("a") and 3 kHz ("b"). The text comes from
// the next-token table; the times come from the audio alone, through features, front, encoder, cross-attention and
// the alignment. Each of the two mel bins that matter holds one tone, the front passes them through its centre taps,
// the encoder layer is silenced, and the two encoder dimensions they reach make every frame's key: a 1 kHz frame, a
// 3 kHz frame and a quiet frame point three different ways. The query follows the token being predicted: "a" seeks
// the 1 kHz frames, "b" the 3 kHz frames and the end the quiet ones, sharply (norm weights of 3).
struct BurstModel {
    static constexpr int kSampleRate = 16000;
    ScriptedImage scripted;

    BurstModel()
        : scripted({{kEnglish, {{5, 10.0f}}}, {5, {{6, 10.0f}}}, {6, {{kTextEnd, 10.0f}}}}, 448, shape, tensors) {}

    static void shape(SpeechShape& s) {
        s.fft_size = 64;  // bins of 250 Hz
        s.window_length = 64;
        s.hop_length = 40;  // 400 feature frames a second; after the two stages, 10 ms per encoder frame
        s.mel_bins = 8;
        s.front_channels = 4;
        s.front_stages = 2;
        s.mel_filters.assign(size_t(33) * 8, 0.0f);
        s.mel_filters[4 * 8 + 0] = 1.0f;   // mel bin 0: 1 kHz
        s.mel_filters[12 * 8 + 4] = 1.0f;  // mel bin 4: 3 kHz
        s.vocabulary = SpeechShape::default_speech_vocabulary();
        s.vocabulary.pieces[5].text =
            "\xE2\x96\x81"
            "a";  // words of their own
        s.vocabulary.pieces[6].text =
            "\xE2\x96\x81"
            "b";
    }

    static void tensors(ImageBuilder& b) {
        auto& t = b.tensors;
        ASSERT_EQ(t.size(), 112u);
        const uint32_t d = b.header.d_model;
        const auto quantised = [&](uint32_t rows, uint32_t cols, const std::vector<float>& values) {
            return testing::quantised_tensor(rows, cols, 4, values, b.levels);
        };
        const auto half_filled = [&](size_t index, float value) {
            t[index] = testing::f16_tensor(t[index].dims, std::vector<float>(t[index].data.size() / 2, value));
        };
        // Queries (two heads alike) from the predicted token's dimension: "a" (5) → (1, 0), "b" (6) → (0, 1), the
        // end (2) → (−1, −1). Keys from encoder dimensions 0 (1 kHz) and 1 (3 kHz).
        std::vector<float> query(size_t(64) * d, 0.0f), key(size_t(64) * d, 0.0f);
        for (uint32_t head = 0; head < 2; ++head) {
            const size_t first = size_t(32) * head;
            query[first * d + kGroup * 5] = 1.0f;
            query[(first + 1) * d + kGroup * 6] = 1.0f;
            query[first * d + kGroup * kTextEnd] = -1.0f;
            query[(first + 1) * d + kGroup * kTextEnd] = -1.0f;
            key[first * d + 0] = 1.0f;
            key[(first + 1) * d + 1] = 1.0f;
        }
        half_filled(42, 0.0f);  // cross norm
        t[43] = quantised(64, d, query);
        t[44] = quantised(64, d, key);
        half_filled(48, 3.0f);  // query and key norms
        half_filled(49, 3.0f);
        t[52] = testing::f16_tensor({1}, {-30.0f});  // no position signal on the frames
        // The encoder layer is silenced (attention and convolution outputs, feed-forward scales) and its stream
        // passes through; the final norm has weight 0.
        t[63] = quantised(d, 64, std::vector<float>(size_t(d) * 64, 0.0f));
        t[68] = quantised(d, d, std::vector<float>(size_t(d) * d, 0.0f));
        for (size_t i = 70; i < 75; ++i) half_filled(i, 0.0f);
        for (size_t i = 83; i < 88; ++i) half_filled(i, 0.0f);
        for (size_t i = 96; i < 102; ++i) half_filled(i, 0.0f);
        half_filled(99, 12.0f);
        half_filled(105, 0.0f);
        // Front: channel 0 takes the centre tap in both stages; the pointwise step is the identity; the projection
        // sends channel 0 at width 0 (mel bin 0) to dimension 0 and at width 1 (mel bin 4) to dimension 1.
        std::vector<float> centre(9 * 4, 0.0f);
        centre[4 * 4 + 0] = 1.0f;
        t[106] = testing::f16_tensor({9, 4}, centre);
        t[107] = testing::f16_tensor({9, 4}, centre);
        std::vector<float> identity(16, 0.0f);
        for (int i = 0; i < 4; ++i) identity[i * 4 + i] = 1.0f;
        t[108] = quantised(4, 4, identity);
        std::vector<float> projection(size_t(d) * 8, 0.0f);
        projection[0 * 8 + 0] = 1.0f;
        projection[1 * 8 + 1] = 1.0f;
        t[109] = quantised(d, 8, projection);
    }

    // Silence with tone bursts (start and end in seconds, frequency in Hz) at amplitude 0.3.
    static std::vector<float> samples(double seconds, const std::vector<std::tuple<double, double, double>>& bursts) {
        std::vector<float> out(size_t(seconds * kSampleRate), 0.0f);
        for (const auto& [start, end, frequency] : bursts) {
            for (size_t i = size_t(start * kSampleRate); i < size_t(end * kSampleRate) && i < out.size(); ++i) {
                out[i] = float(0.3 * std::sin(2.0 * M_PI * frequency * double(i) / kSampleRate));
            }
        }
        return out;
    }

    TranscriptionResult decode(const std::vector<float>& audio) {
        SpeechModel& m = *scripted.model;
        const int features = compute_speech_features(m, audio.data(), int(audio.size()));
        const int frames = encode_audio(m, features);
        TranscriptionResult result;
        EXPECT_TRUE(decode_speech(result, m, PhraseTrie{}, m.encoder_output.data(), frames, 0, true));
        return result;
    }
};

// The end's query sees every quiet frame alike, before the bursts as after them: the alignment holds while the quiet
// before the first burst is shorter than what follows, as in these recordings.
TEST(BurstModel, WordTimesFollowTheToneBursts) {
    BurstModel burst;
    struct Case {
        const char* name;
        double a_start, a_end, b_end;
    };
    const Case cases[] = {{"short first", 0.30, 0.35, 0.80},
                          {"at once", 0.0, 0.20, 0.90},
                          {"long first", 0.12, 0.58, 1.27},
                          {"short last", 0.25, 0.70, 0.76}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TranscriptionResult result =
            burst.decode(BurstModel::samples(1.6, {{c.a_start, c.a_end, 1000.0}, {c.a_end, c.b_end, 3000.0}}));
        EXPECT_EQ(result.tokens, (std::vector<int32_t>{5, 6}));
        ASSERT_EQ(result.words.size(), 2u);
        EXPECT_EQ(result.words[0].word, "a");
        EXPECT_EQ(result.words[1].word, "b");
        EXPECT_NEAR(result.words[0].start, c.a_start, 0.02);
        EXPECT_NEAR(result.words[0].end, c.a_end, 0.02);
        EXPECT_NEAR(result.words[1].start, c.a_end, 0.02);
        EXPECT_NEAR(result.words[1].end, c.b_end, 0.02);
    }
}

// A recording of three passes through the driver: tone bursts, a pass of silence, the same bursts again. The passes
// join on the words' own times: the second "a b" follows a pass that held nothing, so it repeats no word of the
// first and is kept, with its times moved by its pass's start.
TEST(BurstModel, PassesJoinOnTheWordTimes) {
    BurstModel burst;
    PhraseTrie trie;
    std::string error;
    TranscriptionContext context{burst.scripted.model.get(), &trie, 1, &error};
    const std::vector<float> audio =
        BurstModel::samples(61.0, {{0.3, 0.8, 1000.0}, {0.8, 1.3, 3000.0}, {31.5, 31.9, 1000.0}, {31.9, 32.4, 3000.0}});
    std::string text;
    std::vector<char> out(4096);
    ASSERT_GT(transcribe_samples(context, audio.data(), int(audio.size()), nullptr, nullptr, 1, "", &text, out.data(),
                                 int(out.size())),
              0);
    EXPECT_EQ(text, "a b a b");
    const std::vector<double> expected = {0.3, 0.8, 0.8, 1.3, 31.5, 31.9, 31.9, 32.4};
    std::vector<double> times;
    for (const char* at = out.data(); (at = std::strstr(at, "\"start\":")) != nullptr;) {
        char* next = nullptr;
        times.push_back(std::strtod(at + 8, &next));
        times.push_back(std::strtod(std::strstr(next, "\"end\":") + 6, &next));
        at = next;
    }
    ASSERT_EQ(times.size(), expected.size()) << out.data();
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], expected[k], 0.02) << k;
}

}  // namespace
}  // namespace tessary::engine
