/*
 * Runs whole chat turns on small seeded models and compares the token ids left in the conversation
 * and the JSON answer with what the rules of a turn demand. A Chat loads the model, puts a short
 * system prefix into the cache and takes one user turn through say(), which records the turn's
 * tokens and the generated count; after_turn() then cuts those tokens off, so what remains is the
 * model's part. Gate images fix the class scores through bias values, so a test can choose the
 * kind of answer. Other tests call the steps of the loop directly: trigger patterns, repeat
 * masking, the list of logits to compute and the choice of a call token.
 */
#include "engine/chat/generation.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/json/json_value.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"

namespace tessary::engine {
namespace {

using testing::LoadedText;
using testing::TextLayout;
using testing::TextShape;

// The grammar tests feed text that spells these names, options and keys exactly, and the choice
// test needs the integer range, so a change here must be carried through to them.
constexpr const char* kLightTools =
    R"([{"name":"lights_on","parameters":{"type":"object","properties":{"room":{"type":"string","enum":)"
    R"(["kitchen","hall"]}},"required":["room"]}},{"name":"set_timer","parameters":{"type":"object","properties":)"
    R"({"minutes":{"type":"integer","minimum":1,"maximum":90}},"required":["minutes"]}}])";

// A chat image; with a gate whose class scores are its bias (zero readout) and the given thresholds.
testing::ImageBuilder chat_image(uint32_t seed, const std::vector<float>& gate_bias = {},
                                 const std::vector<float>& thresholds = {}) {
    TextShape shape;
    shape.seed = seed;
    shape.max_context = 512;
    TextLayout layout;
    if (!gate_bias.empty()) shape.probe_codes = {3};  // the gate alone: no confidence probe lowers the answer's
    testing::ImageBuilder b = testing::chat_image(shape, &layout);
    if (!gate_bias.empty()) {
        // probe_sets[0] is the index of the gate's first tensor, and the offsets 4, 5 and 6 reach
        // its readout, bias and thresholds. With the readout at zero the text has no effect on the
        // scores, so each turn gets the same class.
        const size_t gate = layout.probe_sets[0];
        std::fill(b.tensors[gate + 4].data.begin(), b.tensors[gate + 4].data.end(), 0);
        b.tensors[gate + 5] = testing::f16_tensor({3}, gate_bias);
        b.tensors[gate + 6] = testing::f16_tensor({3}, thresholds);
    }
    return b;
}

struct Chat {
    LoadedText l;
    TextChat chat;
    std::vector<int32_t> turn_tokens;
    // Stays at -1 until a turn has run, and goes back to -1 when generate_turn fails.
    int32_t generated = -1;

    explicit Chat(const testing::ImageBuilder& image, const char* tools = kLightTools)
        : l(testing::load_chat_model(image)) {
        TextModel& m = *l.model;
        // The sequence is reset before the prefix runs, because the prefix is synced at position
        // 0; the last argument pins no positions.
        model_reset_sequence(m, 512, 0);
        model_reset_probes(m);
        m.context_size = 512;
        m.prefix_tokens = encode("<|turn>system\nYou help at home.<|end>\n");
        m.prefix_token_count = static_cast<int32_t>(m.prefix_tokens.size());
        EXPECT_TRUE(model_sync_tokens(m, m.prefix_tokens, 0, nullptr, 0).has_value());
        // The turn is appended behind the cached tokens, so this count must equal the prefix that
        // was just run. The tests later expect it to be prefix plus conversation.
        m.cached_token_count = m.prefix_token_count;
        // A null tools argument leaves active_tools and tools_json empty, which is how a test gets
        // a chat without tools.
        if (tools != nullptr) {
            tools_load_declarations(chat.active_tools, tools);
            chat.tools_json = tools;
        }
    }
    std::vector<int32_t> encode(std::string_view text) const {
        return tokenizer_encode(l.model->vocabulary, text, false);
    }
    // One user turn; the answer JSON.
    std::string say(const std::string& text, int32_t budget) {
        // generate_turn receives the turn only as tokens, so the texts that the checks read have
        // to be set by hand before the call.
        chat.last_turn_text = text;
        chat.conversation_log += text + "\n";
        turn_tokens = encode("<|turn>user\n" + text + "<|end>\n<|turn>assistant\n");
        char out[4096];
        // turn_tokens may come back shorter, since a turn too long for the context loses its first
        // tokens. The member therefore holds what was really run, not the full encoding.
        auto result = generate_turn(*l.model, chat, turn_tokens, budget, out, sizeof out);
        EXPECT_TRUE(result.has_value());
        generated = result.value_or(-1);
        return out;
    }
    void trigger(const char* tool, const char* pattern) {
        ToolTrigger t;
        t.tool_name = tool;
        t.patterns.push_back(trigger_pattern_compile(pattern));
        chat.tool_triggers.push_back(std::move(t));
    }
};

// The ids after the turn's tokens in the conversation.
std::vector<int32_t> after_turn(const Chat& c) {
    // Counts from the front of the conversation, so it fits a Chat that has run a single turn.
    const std::vector<int32_t>& all = c.l.model->conversation_tokens;
    return {all.begin() + static_cast<ptrdiff_t>(c.turn_tokens.size()), all.end()};
}

// A failed kind check is recorded but does not stop the test, so the value is returned in either
// case.
JsonValue parsed(const std::string& answer) {
    JsonValue v = json_parse_whole(answer);
    EXPECT_EQ(v.kind, JsonKind::object) << answer;
    return v;
}

TEST(GenerationLoop, NoToolsGivesTheFixedAnswer) {
    Chat c(chat_image(1), nullptr);
    const std::string answer = c.say("hello", 20);
    // The answer is fixed and not sampled, so nothing counts as generated, although the closing
    // ids below still enter the conversation.
    EXPECT_EQ(c.generated, 0);
    EXPECT_TRUE(answer.starts_with("{\"type\":\"call\",\"success\":true,\"error\":null,\"function_calls\":[]"))
        << answer;
    // The ids 10 and 11 frame the encoded empty list and 5 ends the turn, the same shape a model's
    // own empty answer has.
    std::vector<int32_t> closing{10};
    for (const int32_t t : c.encode("[]")) closing.push_back(t);
    closing.push_back(11);
    closing.push_back(5);
    EXPECT_EQ(after_turn(c), closing);
    // The fixed closing must also have gone through the cache; otherwise the next turn would start
    // at a wrong position.
    EXPECT_EQ(c.l.model->cached_token_count,
              c.l.model->prefix_token_count + int32_t(c.l.model->conversation_tokens.size()));
}

TEST(GenerationLoop, NormalTurnReasonsThenCalls) {
    Chat c(chat_image(3));
    const std::string answer = c.say("turn on the kitchen lights", 40);
    const std::vector<int32_t> ids = after_turn(c);
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], 6);
    // Reasoning runs until 40 - step < 33: the end is forced at step 8 unless the model ended the turn first.
    if (ids.size() > 9 && ids[8] == 7) {
        EXPECT_EQ(ids[9], c.encode("\n").front());
        EXPECT_EQ(ids[10], 10);
        const JsonValue v = parsed(answer);
        EXPECT_EQ(v.find("type")->text, "call");
        // The line feed after the reasoning end is in no section.
        EXPECT_EQ(v.find("reasoning")->kind == JsonKind::string ? v.find("reasoning")->text.find('\n') : 0,
                  v.find("reasoning")->kind == JsonKind::string ? std::string::npos : 0u);
    } else {
        EXPECT_TRUE(ids.back() == 5) << "the reasoning ended only by the turn end";
    }
    // These ids may not appear whichever way the turn ended, so the check stands outside both
    // branches.
    for (const int32_t id : {4, 8, 9, 12, 13}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
    }
}

TEST(GenerationLoop, GateClassesShapeTheAnswer) {
    {
        SCOPED_TRACE("class 1: exactly the empty list at the gate's confidence");
        // The bias gives class 1 a probability of 0.787 and the other two 0.107 each. Only class 1
        // reaches its threshold of 0.2; 0.107 stays below 0.5 and 0.9.
        Chat c(chat_image(5, {0, 2, 0}, {0.5f, 0.2f, 0.9f}));
        const std::string answer = c.say("what time is it", 30);
        std::vector<int32_t> want{10};
        for (const int32_t t : c.encode("[]")) want.push_back(t);
        want.push_back(11);
        want.push_back(5);
        EXPECT_EQ(after_turn(c), want);
        // The count is one below the number of ids written, unlike the answer without tools, which
        // counts none.
        EXPECT_EQ(c.generated, static_cast<int32_t>(want.size()) - 1);
        // Softmax of {0, 2, 0}: 7.389 / (2 + 7.389) = 0.7870, compared as text with the four
        // decimals the answer prints.
        const double p1 = std::exp(2.0) / (2 + std::exp(2.0));
        char confidence[32];
        std::snprintf(confidence, sizeof confidence, "\"confidence\":%.4f", p1);
        EXPECT_NE(answer.find(confidence), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"type\":\"call\",\"success\":true"), std::string::npos) << answer;
        // An empty list calls no tool, so the next text must not be taken for a tool's result.
        EXPECT_FALSE(c.chat.awaiting_tool_result);
    }
    {
        SCOPED_TRACE("class 2: free text, never a call");
        // Class 2 gets 20.09 / 22.09 = 0.909, above its threshold of 0.5, while the others get
        // 0.045 against 0.9.
        Chat c(chat_image(5, {0, 0, 3}, {0.9f, 0.9f, 0.5f}));
        const std::string answer = c.say("tell me a story", 30);
        const std::vector<int32_t> ids = after_turn(c);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 10), 0);
        EXPECT_NE(answer.find("\"type\":\"respond\""), std::string::npos) << answer;
    }
}

TEST(GenerationLoop, TriggersAndNegation) {
    struct Case {
        const char* request;
        bool triggered;
    };
    // A negation right before the matched words cancels the trigger, but "don't forget to" still
    // asks for the action. The first request also starts with a capital, so the match must ignore
    // letter case.
    const Case cases[] = {
        {"Turn on the lights", true},
        {"don't turn on the lights", false},
        {"don't forget to turn on the lights", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.request);
        // A gate that would answer with the empty list.
        Chat c(chat_image(5, {0, 2, 0}, {0.5f, 0.2f, 0.9f}));
        c.trigger("lights_on", "turn on the lights");
        c.say(k.request, 24);
        const std::vector<int32_t> ids = after_turn(c);
        ASSERT_FALSE(ids.empty());
        // A matching trigger overrides the empty-list class: the turn reasons first and may not answer "[]".
        EXPECT_EQ(ids[0], k.triggered ? 6 : 10);
    }
}

TEST(GenerationLoop, ValueSearchWritesTheRoomTheUserNamed) {
    // Seeded models reason until 33 steps are left, so few of them reach the value with the search's budget left;
    // this one does, and writes the option the request names.
    Chat c(chat_image(2));
    // The trigger rules out the empty list, so the turn has to write a call and reach the room
    // value.
    c.trigger("lights_on", "lights");
    const std::string answer = c.say("please turn on the kitchen lights", 60);
    // Both rooms are allowed by the enum, but only "kitchen" occurs in the request, so the search
    // must prefer the option that the text supports.
    EXPECT_NE(answer.find(R"("function_calls":[{"name":"lights_on","arguments":{"room":"kitchen"}}])"),
              std::string::npos)
        << answer;
}

TEST(GenerationLoop, RunawayTriggerPatternCountsAsNoMatch) {
    // A pattern that does not compile gives a null pointer and no exception.
    EXPECT_EQ(trigger_pattern_compile("(unclosed"), nullptr);
    const auto pattern = trigger_pattern_compile("(a+)+$");
    ASSERT_NE(pattern, nullptr);
    EXPECT_TRUE(trigger_pattern_found(*pattern, "AAA"));  // letter case does not matter
    const auto start = std::chrono::steady_clock::now();
    // The nested repeats can split 5000 letters in exponentially many ways before the final "b"
    // rules out a match. The search must give up at a limit and report no match.
    EXPECT_FALSE(trigger_pattern_found(*pattern, std::string(5000, 'a') + "b"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // it ends; the limit is far lower
}

TEST(GenerationLoop, ToolResultTurnSkipsGateAndForbidsTheEmptyList) {
    Chat c(chat_image(5, {0, 2, 0}, {0.5f, 0.2f, 0.9f}));
    // The same gate gives the empty list in an ordinary turn; this flag is the only difference, so
    // it must be set before the turn runs.
    c.chat.awaiting_tool_result = true;
    const std::string answer = c.say("{\"ok\":true}", 30);
    const std::vector<int32_t> ids = after_turn(c);
    ASSERT_FALSE(ids.empty());
    EXPECT_NE(ids[0], 10) << "the gate's empty-list class does not apply";
    // Called only for its check that the answer is a JSON object.
    parsed(answer);
    EXPECT_EQ(answer.find("\"function_calls\":[],\"suppressed_calls\":[],\"reasoning\":null,\"confidence\":1.0000"),
              std::string::npos);
}

TEST(GenerationLoop, RepeatsCannotGoOn) {
    struct Case {
        const char* name;
        std::vector<int32_t> tokens;
        int32_t masked;  // -1: none
    };
    // A pattern is stopped after six whole rounds: 6 tokens at period one, 12 at period two, 18 at
    // period three. The masked id is the one that would open the seventh round, so after six times
    // 30, 31 it is 30 and not 31. Replacing the first token by 40 leaves only 11 matching tokens,
    // and nothing is masked.
    const Case cases[] = {
        {"six in a row", {20, 21, 30, 30, 30, 30, 30, 30}, 30},
        {"five in a row", {20, 30, 30, 30, 30, 30}, -1},
        {"period two", {30, 31, 30, 31, 30, 31, 30, 31, 30, 31, 30, 31}, 30},
        {"period two, one short", {40, 31, 30, 31, 30, 31, 30, 31, 30, 31, 30, 31}, -1},
        {"period three", {30, 31, 32, 30, 31, 32, 30, 31, 32, 30, 31, 32, 30, 31, 32, 30, 31, 32}, 30},
        {"period four, one short",
         {30, 31, 32, 33, 30, 31, 32, 33, 30, 31, 32, 33, 30, 31, 32, 33, 30, 31, 32, 33, 30, 31, 32},
         -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Equal logits make a change to an id other than the masked one visible.
        std::vector<float> logits(50, 1.0f);
        mask_repeating_call_tokens(logits, k.tokens);
        for (size_t id = 0; id < logits.size(); ++id) {
            EXPECT_EQ(logits[id], int32_t(id) == k.masked ? -1e30f : 1.0f) << id;
        }
    }
}

TEST(GenerationLoop, CallSteps_ComputeOnlyTheLogitsThatCanFollow) {
    Chat c(chat_image(1));
    const TextModel& m = *c.l.model;
    ToolCallGrammar g = tool_call_grammar_create(c.chat.active_tools);
    // At the start of the list only an opening bracket can follow, so the ids whose text begins
    // with it are enough, plus 11 and 5. The vectors are compared in order, so the two come last.
    std::vector<int32_t> want = m.first_byte_tokens['['];
    want.push_back(11);
    want.push_back(5);
    EXPECT_EQ(call_logit_ids(m, g), want);
    // Accepting text advances the grammar, so the later calls go on from inside the room string.
    ASSERT_TRUE(tool_call_grammar_accepts(g, R"([{"name":"lights_on","arguments":{"room":"ki)"));
    EXPECT_TRUE(call_logit_ids(m, g).empty());  // inside a string any piece may follow
    // Completes "kitchen" and closes the string, after which only a few first bytes are possible
    // again.
    ASSERT_TRUE(tool_call_grammar_accepts(g, R"(tchen")"));
    want = m.first_byte_tokens[','];
    want.insert(want.end(), m.first_byte_tokens['}'].begin(), m.first_byte_tokens['}'].end());
    want.push_back(11);
    want.push_back(5);
    EXPECT_EQ(call_logit_ids(m, g), want);
}

TEST(GenerationLoop, CallSteps_ChooseTheLikeliestAdmissibleIdLowestFirst) {
    Chat c(chat_image(1));
    const TextModel& m = *c.l.model;
    TurnState start;
    start.grammar = tool_call_grammar_create(c.chat.active_tools);
    ASSERT_TRUE(tool_call_grammar_accepts(start.grammar, R"([{"name":"set_timer","arguments":{"minutes":)"));
    const size_t n = m.piece_texts.size();
    std::vector<bool> admissible(n, false);
    std::vector<int32_t> refused;
    // Each id is tried on a copy, because an accepted piece would advance the grammar and spoil
    // the trial of the next id.
    for (size_t id = 0; id < n; ++id) {
        ToolCallGrammar trial = start.grammar;
        // These ids are kept out of both lists, so the cases below rest on ordinary text pieces
        // alone.
        const bool structure = id == 5 || id == 6 || id == 7 || id == 10 || id == 11;
        admissible[id] =
            !structure && !m.piece_texts[id].empty() && tool_call_grammar_accepts(trial, m.piece_texts[id]);
        if (!admissible[id] && !structure) refused.push_back(int32_t(id));
    }
    std::vector<int32_t> taken;
    for (size_t id = 0; id < n; ++id) {
        if (admissible[id]) taken.push_back(int32_t(id));
    }
    // The cases use taken[0] to taken[2] and the last hundred refused ids, so fewer would index
    // past the lists.
    ASSERT_GE(taken.size(), 3u);
    ASSERT_GE(refused.size(), 100u);
    // The most likely admissible id, the lowest among equals, however many refused ids come before it.
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, float>> logits;  // over a floor of 0
        int32_t chosen;
    };
    std::vector<std::pair<int32_t, float>> ahead;
    // At 3.0 these refused ids outrank the admissible ones, which get 2.0 at most. A choice that
    // looked only at a short list of top logits would miss the right id.
    for (size_t i = 0; i < 100; ++i) ahead.emplace_back(refused[refused.size() - 1 - i], 3.0f);
    auto with = [&](std::vector<std::pair<int32_t, float>> extra) {
        extra.insert(extra.begin(), ahead.begin(), ahead.end());
        return extra;
    };
    // In the second case the higher id is listed first, yet taken[1] must win the tie at 2.0. In
    // the third, 2.0 beats 1.5 although its id is higher.
    const Case cases[] = {
        {"every logit equal", {}, taken[0]},
        {"a hundred refused ids ahead, two admissible at one logit", with({{taken[2], 2.0f}, {taken[1], 2.0f}}),
         taken[1]},
        {"a hundred refused ids ahead, the higher id likelier", with({{taken[1], 1.5f}, {taken[2], 2.0f}}), taken[2]},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case starts from the same grammar state, just before the minutes value.
        TurnState turn = start;
        turn.logits.assign(n, 0.0f);
        for (const auto& [id, logit] : k.logits) turn.logits[size_t(id)] = logit;
        EXPECT_EQ(choose_call_token(m, turn, 1000, -1).id, k.chosen);
    }
}

TEST(GenerationLoop, LongTurnKeepsItsLastTokens) {
    Chat c(chat_image(2));
    c.l.model->context_size = 100;
    std::string text;
    for (int i = 0; i < 60; ++i) text += "ab ";
    c.say(text, 20);
    // The prefix and the answer's budget of 20 are set aside first; the turn gets what is left of
    // the 100 positions.
    const int32_t room = 100 - 20 - c.l.model->prefix_token_count;
    EXPECT_EQ(static_cast<int32_t>(c.turn_tokens.size()), room);
    // Encoded afresh because say() leaves only the shortened tokens. Keeping the end preserves the
    // opening of the assistant turn, which the model needs in order to answer.
    const std::vector<int32_t> full = c.encode("<|turn>user\n" + text + "<|end>\n<|turn>assistant\n");
    EXPECT_EQ(c.turn_tokens, std::vector<int32_t>(full.end() - room, full.end()));
}

TEST(GenerationLoop, SeededModelsAlwaysAnswerWithConformingCalls) {
    // Triggers on every tool forbid the empty list, so each answer must write calls.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        Chat c(chat_image(seed));
        // A lone dot matches any character, so both tools are triggered by this request.
        c.trigger("lights_on", ".");
        c.trigger("set_timer", ".");
        const std::string answer = c.say("set a timer for 15 minutes and turn on the kitchen lights", 100);
        const JsonValue v = parsed(answer);
        const JsonValue* calls = v.find("function_calls");
        ASSERT_NE(calls, nullptr);
        const JsonValue* suppressed = v.find("suppressed_calls");
        // Calls held back by the checks must follow the declarations as well, so both lists get
        // the same tests.
        for (const JsonValue* list : {calls, suppressed}) {
            ASSERT_EQ(list->kind, JsonKind::array);
            for (const JsonValue& call : list->items) {
                const std::string& name = call.find("name")->text;
                EXPECT_TRUE(name == "lights_on" || name == "set_timer") << name;
                ASSERT_EQ(call.find("arguments")->kind, JsonKind::object);
            }
        }
    }
}

}  // namespace
}  // namespace tessary::engine
