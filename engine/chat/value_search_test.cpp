#include "engine/chat/value_search.hpp"

#include <gtest/gtest.h>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/network/decoding_steps.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/speech/transcript.hpp"

namespace tessary::engine {
namespace {

// A turn standing inside a call's arguments, the tokens so far in the cache and the logits of the next step.
struct SearchFixture {
    testing::LoadedText l;
    TextChat chat;
    TurnState turn;

    SearchFixture(const std::string& tools, const std::string& log, const std::string& written)
        : l(testing::load_chat_model(image())) {
        TextModel& m = *l.model;
        model_reset_sequence(m, 512, 0);
        m.context_size = 512;
        tools_load_declarations(chat.active_tools, tools);
        chat.conversation_log = log;
        turn.grammar = tool_call_grammar_create(chat.active_tools);
        EXPECT_TRUE(tool_call_grammar_accepts(turn.grammar, written));
        const std::vector<int32_t> tokens = tokenizer_encode(m.vocabulary, "<|turn>user\n" + log + written, false);
        auto logits = model_sync_tokens(m, tokens, 0, nullptr, -1);
        EXPECT_TRUE(logits.has_value());
        turn.logits = std::move(*logits);
        m.conversation_tokens = tokens;
        m.cached_token_count = static_cast<int32_t>(tokens.size());
    }
    static testing::ImageBuilder image() {
        testing::TextShape shape;
        shape.max_context = 512;
        shape.qkv_conv = 4;  // a rolling state that trials must put back
        return testing::chat_image(shape);
    }
    // Runs the search with `left` tokens of budget left; the text it wrote ("" when it did not take the step).
    std::string search(int32_t left) {
        const int32_t before = l.model->cached_token_count;
        auto took = value_search_step(*l.model, chat, turn, turn.tokens_generated + left);
        EXPECT_TRUE(took.has_value());
        if (!took.value_or(false)) {
            EXPECT_EQ(l.model->cached_token_count, before);
            EXPECT_TRUE(turn.call_tokens.empty());
            return "";
        }
        EXPECT_EQ(l.model->cached_token_count, before + static_cast<int32_t>(turn.call_tokens.size()));
        EXPECT_EQ(turn.tokens_generated, static_cast<int32_t>(turn.call_tokens.size()));
        return tokenizer_decode(l.model->vocabulary, turn.call_tokens);
    }
};

std::string enum_tool(const std::string& values, const char* type = "string") {
    return std::string(R"([{"name":"lights_on","parameters":{"type":"object","properties":{"room":{"type":")") + type +
           R"(","enum":[)" + values + R"(]}},"required":["room"]}}])";
}
constexpr const char* kAtValue = R"([{"name":"lights_on","arguments":{"room":)";

TEST(ValueSearch, EnumerationWritesTheOptionTheConversationNames) {
    struct Case {
        const char* name;
        std::string values;
        const char* type;
        const char* log;
        const char* written;  // after the key
        int32_t left;         // budget left: 20 keeps the branch search out
        const char* want;     // "" = the step is left to the loop
    };
    const Case cases[] = {
        {"normal form", R"("living room","kitchen")", "string", "turn on the Living-Room lights", "", 20,
         "\"living room\""},
        {"short option as a word", R"("on","off")", "string", "turn on the lights", "", 20, "\"on\""},
        {"short option inside a word", R"("on","off")", "string", "call my phone", "", 20, ""},
        {"numbers without quotes", "1,2,3", "number", "set level 2 please", "", 20, "2"},
        {"value already begun", R"("kit","kitchen","hall")", "string", "the kitchen, the kit, the hall", "\"kit", 20,
         "chen\""},
        {"too little budget", R"("living room","kitchen")", "string", "turn on the Living-Room lights", "", 12, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchFixture f(enum_tool(c.values, c.type), c.log, std::string(kAtValue) + c.written);
        EXPECT_EQ(f.search(c.left), c.want);
        if (*c.want != '\0') {
            ASSERT_FALSE(f.turn.call_token_probabilities.empty());
            EXPECT_EQ(f.turn.call_token_probabilities.front(), 1.0);  // the only candidate takes the whole share
        }
    }
    std::string many;
    for (int i = 0; i < 17; ++i) many += (i ? ",\"" : "\"") + std::string("room") + char('a' + i) + "\"";
    SearchFixture f(enum_tool(many), "rooma roomb", kAtValue);
    EXPECT_EQ(f.search(20), "");  // seventeen options: not scored
}

TEST(ValueSearch, EnumerationShareAmongNamedOptions) {
    SearchFixture f(enum_tool(R"("kitchen","hallway","garage")"), "kitchen or hallway, not sure", kAtValue);
    const std::string written = f.search(20);
    ASSERT_TRUE(written == "\"kitchen\"" || written == "\"hallway\"") << written;
    const double w = f.turn.call_token_probabilities.front();
    EXPECT_GT(w, 0.0);
    EXPECT_LT(w, 1.0);  // two candidates shared the probability
    for (size_t j = 1; j < f.turn.call_token_probabilities.size(); ++j) {
        EXPECT_EQ(f.turn.call_token_probabilities[j], 1.0);
    }
    EXPECT_NEAR(f.turn.log_probability_sum, std::log(w), 1e-12);
    EXPECT_EQ(f.turn.grammar.lexer.expect, LexerExpect::object_next);
}

TEST(ValueSearch, BranchesEndAtAFinishedValueOrTheirLimit) {
    // This seeded model is all but sure of its first token here, so only a value that must be grounded is searched.
    const auto tools = [](const char* extra) {
        return std::string(R"([{"name":"note","parameters":{"type":"object","properties":{"text":{"type":"string")") +
               extra + R"(}},"required":["text"]}}])";
    };
    const char* at = R"([{"name":"note","arguments":{"text":)";
    {
        SearchFixture f(tools(""), "write down milk", at);
        EXPECT_EQ(f.search(40), "");
    }
    SearchFixture f(tools(R"(,"grounded":true)"), "write down milk", at);
    EXPECT_EQ(f.search(28), "");  // fewer than 29 tokens of budget: no branches
    const std::string written = f.search(40);
    ASSERT_FALSE(written.empty());
    EXPECT_LE(f.turn.call_tokens.size(), 24u);
    EXPECT_EQ(f.turn.call_token_probabilities.size(), f.turn.call_tokens.size());
    double log_sum = 0;
    for (const double p : f.turn.call_token_probabilities) log_sum += std::log(p);
    EXPECT_NEAR(f.turn.log_probability_sum, log_sum, 1e-9);
    ToolCallGrammar replay = tool_call_grammar_create(f.chat.active_tools);
    EXPECT_TRUE(tool_call_grammar_accepts(replay, at + written));
    EXPECT_EQ(replay.state, f.turn.grammar.state);
    EXPECT_EQ(replay.arguments_text, f.turn.grammar.arguments_text);
    // Trials ran and were undone: the model is where a run of the written tokens alone would have left it.
    SearchFixture fresh(tools(R"(,"grounded":true)"), "write down milk", at);
    std::vector<float> logits;
    for (size_t j = 0; j < f.turn.call_tokens.size(); ++j) {
        auto out = decode_step(*fresh.l.model, f.turn.call_tokens[j], fresh.l.model->cached_token_count + int32_t(j),
                               nullptr, -1);
        ASSERT_TRUE(out.has_value());
        logits = std::move(*out);
    }
    EXPECT_EQ(logits, f.turn.logits);
}

}  // namespace
}  // namespace tessary::engine
