#include <gtest/gtest.h>

#include <map>

#include "engine/speech/bound_speech_testing.hpp"
#include "engine/speech/decoding.hpp"
#include "engine/speech/reference_testing.hpp"

namespace tessary::engine {
namespace {

using testing::bind_speech;
using testing::BoundSpeech;
using testing::SpeechShape;

// The small vocabulary: ids 0 … 8 are text (2 ends the text), 9 and 10 the languages "en" and "de".
constexpr int32_t kEnd = 2;
constexpr int kVocabulary = 11;

// A decoder whose logits come from a script of the hypothesis' history: `next(history)` gives the favoured tokens
// with their logits; the end gets −50 unless the script names it, every other token 0.
struct ScriptedDecoder {
    std::function<std::map<int32_t, float>(const std::vector<int32_t>&)> next;
    std::vector<float> logits;
    int calls = 0;

    DecoderStepFn function() {
        return [this](std::span<DecoderSequence* const> sequences, int32_t p) -> const std::vector<float>& {
            ++calls;
            logits.assign(sequences.size() * kVocabulary, 0.0f);
            for (size_t n = 0; n < sequences.size(); ++n) {
                logits[n * kVocabulary + kEnd] = -50.0f;
                // The text so far: the history after the start and language tokens, up to position p.
                const std::vector<int32_t>& h = sequences[n]->tokens;
                std::vector<int32_t> text(h.begin() + std::min<size_t>(2, h.size()), h.begin() + p + 1);
                if (p == 0) text.clear();
                for (const auto& [token, logit] : next(text)) logits[n * kVocabulary + token] = logit;
            }
            return logits;
        };
    }
};

struct DecodeFixture {
    BoundSpeech bound;
    explicit DecodeFixture(uint32_t max_context = 448) {
        SpeechShape shape;
        shape.max_context = max_context;
        bound = bind_speech(shape);
    }
    TranscriptionResult decode(ScriptedDecoder& script, const PhraseTrie& trie = PhraseTrie{}, int language = 0) {
        const std::vector<float> frames = testing::normal_values(size_t(4) * 64, 1);
        TranscriptionResult result;
        EXPECT_TRUE(decode_speech(result, *bound.model, trie, frames.data(), 4, language, false, script.function()));
        return result;
    }
};

// Favours a cycle of tokens: after the text so far, the next token of `cycle` at logit 10.
ScriptedDecoder cycling(std::vector<int32_t> cycle) {
    ScriptedDecoder s;
    s.next = [cycle](const std::vector<int32_t>& text) {
        return std::map<int32_t, float>{{cycle[text.size() % cycle.size()], 10.0f}};
    };
    return s;
}

TEST(BeamSearch, RepetitionGuardKeepsOnePeriod) {
    DecodeFixture f;
    const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> cases = {
        {{5}, {5}}, {{5, 6}, {5, 6}}, {{5, 6, 7}, {5, 6, 7}}, {{3, 4, 5, 6, 7, 8, 0, 1}, {3, 4, 5, 6, 7, 8, 0, 1}}};
    for (const auto& [cycle, expected] : cases) {
        SCOPED_TRACE(::testing::PrintToString(cycle));
        ScriptedDecoder script = cycling(cycle);
        EXPECT_EQ(f.decode(script).tokens, expected);
    }
}

TEST(BeamSearch, EndAtOnceAndLanguageDetection) {
    DecodeFixture f;
    ScriptedDecoder script;
    script.next = [](const std::vector<int32_t>&) { return std::map<int32_t, float>{{kEnd, 10.0f}, {10, 3.0f}}; };
    const TranscriptionResult result = f.decode(script, PhraseTrie{}, -1);
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_EQ(result.language, 1);  // token 10 ("de") has the larger logit at position 0
    EXPECT_EQ(f.decode(script, PhraseTrie{}, 0).language, 0);
}

TEST(BeamSearch, LongestHypothesisStopsOneShortOfTheContext) {
    DecodeFixture f(16);
    // Fifteen tokens without a fourfold repetition, then the script goes on; the text never ends.
    ScriptedDecoder script = cycling({3, 4, 5, 6, 7, 8, 0, 3, 5, 7, 4, 6, 8, 0, 4, 5});
    const TranscriptionResult result = f.decode(script);
    EXPECT_EQ(result.tokens, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 0, 3, 5, 7, 4, 6, 8, 0, 4}));
    EXPECT_EQ(result.steps, 14);  // beam steps after the first, which chose token 1 of 15
}

TEST(BeamSearch, PhraseBonusesWinAndCompletedPhrasesKeepThem) {
    DecodeFixture f;
    // Plain text prefers 5 then the end; the phrase 6 7 is boosted by 2 per level it reaches.
    ScriptedDecoder script;
    script.next = [](const std::vector<int32_t>& text) {
        using Text = std::vector<int32_t>;
        if (text.empty()) return std::map<int32_t, float>{{5, 3.0f}, {6, 2.0f}};
        if (text == Text{6}) return std::map<int32_t, float>{{kEnd, 3.0f}, {7, 0.5f}};
        if (text == Text{5} || text == Text{6, 7}) return std::map<int32_t, float>{{kEnd, 8.0f}};
        return std::map<int32_t, float>{};
    };
    EXPECT_EQ(f.decode(script).tokens, (std::vector<int32_t>{5}));
    PhraseTrie trie;
    trie.nodes.resize(3);
    trie.nodes[0].children = {{6, 1}};
    trie.nodes[1] = {{{7, 2}}, 0, 1, 0, 0};
    trie.nodes[2] = {{}, 0, 2, 1, 0};
    EXPECT_EQ(f.decode(script, trie).tokens, (std::vector<int32_t>{6, 7}));
    // A root child that may only start a transcript is not proposed later.
    trie.nodes[0].children = {{6, 1}, {8, 2}};
    trie.nodes[2] = {{}, 0, 1, 1, 1};
    ScriptedDecoder late;
    late.next = [](const std::vector<int32_t>& text) {
        using Text = std::vector<int32_t>;
        if (text.empty()) return std::map<int32_t, float>{{5, 9.0f}};
        if (text == Text{5}) return std::map<int32_t, float>{{kEnd, 2.5f}, {8, 1.0f}};
        if (text == Text{5, 8}) return std::map<int32_t, float>{{kEnd, 9.0f}};
        return std::map<int32_t, float>{};
    };
    EXPECT_EQ(f.decode(late, trie).tokens, (std::vector<int32_t>{5}));
    trie.nodes[2].start_only = 0;
    EXPECT_EQ(f.decode(late, trie).tokens, (std::vector<int32_t>{5, 8}));
}

TEST(BeamSearch, EqualScoresAreDecidedByTokenId) {
    DecodeFixture f;
    ScriptedDecoder script;
    script.next = [](const std::vector<int32_t>& text) {
        if (text.empty()) return std::map<int32_t, float>{{7, 6.0f}, {4, 6.0f}};
        if (text.size() == 1) return std::map<int32_t, float>{{kEnd, 9.0f}};
        return std::map<int32_t, float>{};
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.decode(script).tokens, (std::vector<int32_t>{4}));
}

TEST(BeamSearch, RefusedDecoderMemoryFailsTheDecode) {
    DecodeFixture f;
    ScriptedDecoder script = cycling({5});
    const std::vector<float> frames = testing::normal_values(64, 1);
    TranscriptionResult result;
    refuse_region_mappings_for_testing(true);
    f.bound.model->sequence_pool.clear();
    f.bound.model->live.region.reset();
    EXPECT_FALSE(decode_speech(result, *f.bound.model, PhraseTrie{}, frames.data(), 1, 0, false, script.function()));
    refuse_region_mappings_for_testing(false);
    EXPECT_TRUE(decode_speech(result, *f.bound.model, PhraseTrie{}, frames.data(), 1, 0, false, script.function()));
}

TEST(SpeechDecoding, RandomModelGivesTimedWordsWithinThePass) {
    SpeechShape shape;
    shape.max_context = 24;
    shape.layers = 2;
    BoundSpeech b = bind_speech(shape);
    const int frames = 12;
    const std::vector<float> encoder = testing::normal_values(size_t(frames) * 64, 4);
    TranscriptionResult result;
    ASSERT_TRUE(decode_speech(result, *b.model, PhraseTrie{}, encoder.data(), frames, -1, true));
    EXPECT_LT(result.tokens.size(), 23u);
    EXPECT_GE(result.language, 0);
    const double q = 4.0 * 4 / 16000.0;  // hop 4, two front stages
    for (const TranscribedWord& w : result.words) {
        EXPECT_FALSE(w.word.empty());
        EXPECT_GE(w.probability, 0.0);
        EXPECT_LE(w.probability, 1.0);
        EXPECT_LE(w.start, w.end);
        EXPECT_LE(w.end, frames * q + 0.01);
    }
    // The same pass decodes to the same text.
    TranscriptionResult again;
    ASSERT_TRUE(decode_speech(again, *b.model, PhraseTrie{}, encoder.data(), frames, -1, true));
    EXPECT_EQ(again.tokens, result.tokens);
    TranscriptionResult untimed;
    ASSERT_TRUE(decode_speech(untimed, *b.model, PhraseTrie{}, encoder.data(), frames, -1, false));
    EXPECT_TRUE(untimed.words.empty());
}

TEST(TimedWords, PiecesGroupIntoWordsWithPunctuation) {
    const std::vector<int32_t> none;
    auto texts = [](const std::vector<TranscribedWord>& words) {
        std::vector<std::string> out;
        for (const TranscribedWord& w : words) out.push_back(w.word);
        return out;
    };
    EXPECT_EQ(texts(timed_words({" don", "'", "t"}, none, {0.5f, 0.5f, 0.5f}, 0.02, -1)),
              (std::vector<std::string>{"don't"}));
    EXPECT_EQ(texts(timed_words({" Hello", ",", " world", "."}, none, {1, 1, 1, 1}, 0.02, -1)),
              (std::vector<std::string>{"Hello,", "world."}));
    EXPECT_EQ(texts(timed_words({" \"", "Yes", "\"", " no"}, none, {1, 1, 1, 1}, 0.02, -1)),
              (std::vector<std::string>{"\"Yes\"", "no"}));
}

TEST(TimedWords, TimesProbabilitiesAndDurationRules) {
    // Token frames of 0.1 s each (q = 0.02, five frames): words from their first token to the next word's.
    const std::vector<std::string> pieces = {" one", " two", "s", " three", "."};
    const std::vector<int32_t> frames = {0, 5, 10, 15, 20, 25};
    const std::vector<TranscribedWord> words = timed_words(pieces, frames, {0.9f, 0.6f, 0.2f, 0.5f, 0.7f}, 0.02, 1);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, "one");
    EXPECT_DOUBLE_EQ(words[0].start, 0.0);
    EXPECT_DOUBLE_EQ(words[0].end, 0.1);
    EXPECT_NEAR(words[0].probability, 0.9, 1e-6);
    EXPECT_EQ(words[1].word, "twos");
    EXPECT_NEAR(words[1].start, 0.1, 1e-9);
    EXPECT_NEAR(words[1].end, 0.3, 1e-9);
    EXPECT_NEAR(words[1].probability, 0.4, 1e-6);
    EXPECT_EQ(words[2].word, "three.");
    // The full stop's own duration (0.1 s) stays within twice the median (0.1 s); "three" ends where it starts.
    EXPECT_NEAR(words[2].start, 0.3, 1e-9);
    EXPECT_NEAR(words[2].end, 0.4, 1e-9);
    // Without an alignment every time is 0.
    for (const TranscribedWord& w : timed_words(pieces, {}, {1, 1, 1, 1, 1}, 0.02, -1)) {
        EXPECT_EQ(w.start, 0.0);
        EXPECT_EQ(w.end, 0.0);
    }
}

TEST(PhraseTrieBuild, VariantsFailureLinksAndRebuilds) {
    BoundSpeech b = bind_speech(SpeechShape{});
    const SpeechModel& m = *b.model;
    PhraseTrie trie;
    phrase_trie_build(trie, m, 1, "ab\n  \t \n\nba b\n");
    ASSERT_GT(trie.nodes.size(), 1u);
    bool saw_start_only = false;
    for (const TrieNode& node : trie.nodes) {
        EXPECT_EQ(trie.nodes[node.fail].start_only, 0);
        saw_start_only = saw_start_only || node.start_only != 0;
        for (const auto& [token, child] : node.children) {
            EXPECT_LT(token, m.audio.first_language_id);
            EXPECT_EQ(trie.nodes[child].depth, node.depth + 1);
        }
        EXPECT_TRUE(std::is_sorted(node.children.begin(), node.children.end()));
    }
    EXPECT_TRUE(saw_start_only);
    for (const auto& [token, child] : trie.nodes[0].children) {
        (void)token;
        EXPECT_EQ(trie.nodes[child].fail, 0);
    }
    // The same text and load keep the trie; another byte or another load rebuilds it.
    trie.nodes[0].depth = 99;
    phrase_trie_build(trie, m, 1, "ab\n  \t \n\nba b\n");
    EXPECT_EQ(trie.nodes[0].depth, 99);
    phrase_trie_build(trie, m, 2, "ab\n  \t \n\nba b\n");
    EXPECT_EQ(trie.nodes[0].depth, 0);
    const size_t nodes = trie.nodes.size();
    phrase_trie_build(trie, m, 2, "ab\n  \t \n\nba b\nab");
    EXPECT_EQ(trie.nodes.size(), nodes);  // a repeated phrase adds no node
    // Control pieces are never boosted; blank lines add nothing.
    phrase_trie_build(trie, m, 2, "<s>\n \t\n");
    EXPECT_EQ(trie.nodes.size(), 1u);
}

}  // namespace
}  // namespace tessary::engine
