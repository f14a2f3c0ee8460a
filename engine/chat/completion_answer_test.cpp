/*
 * Checks the answer builder without running the generation loop: the fixture loads a small test
 * model and each test fills the TurnState by hand as if a turn had just been decoded. Layout tests
 * blank the measured figures and compare the whole text, while the others search for the part that
 * matters. Several also check awaiting_tool_result, since that flag carries over to the next turn.
 * The remaining tests call the grounding scan, the buffer copy and the answer without tools
 * directly.
 */
#include "engine/chat/completion_answer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "engine/chat/chat_model_testing.hpp"
#include "engine/network/sequence.hpp"
#include "engine/network/text_cache.hpp"
#include "engine/network/text_network.hpp"
#include "engine/toolcheck/request_text.hpp"

namespace tessary::engine {
namespace {

using testing::LoadedText;

// The three properties take different paths in the grounding scan: an integer, a free string, and
// an enumeration that is exempt.
constexpr const char* kTimerTools =
    R"([{"name":"set_timer","parameters":{"type":"object","properties":{"minutes":{"type":"integer"},)"
    R"("label":{"type":"string"},"room":{"type":"string","enum":["kitchen","hall"]}},"required":["minutes"]}}])";

// One turn ready to be answered. The request is also the whole conversation log, so a value counts
// as grounded when the request says it.
struct AnswerFixture {
    LoadedText l = testing::load_chat_model(testing::chat_image(testing::TextShape{}));
    TextChat chat;
    TurnState turn;

    explicit AnswerFixture(const char* request = "set a timer for 15 minutes") {
        tools_load_declarations(chat.active_tools, kTimerTools);
        chat.tools_json = kTimerTools;
        chat.last_turn_text = request;
        chat.conversation_log = request;
        // The grammar is made from the active tools, so the declarations must be loaded before
        // this.
        turn.grammar = tool_call_grammar_create(chat.active_tools);
    }
    std::vector<int32_t> encode(std::string_view text) const {
        return tokenizer_encode(l.model->vocabulary, text, false);
    }
    // Sets up a call list that was closed normally. All tokens get the same probability, so their
    // minimum, and with it the token figure of the confidence, is the given number.
    void calls(std::string_view text, double probability) {
        turn.call_tokens = encode(text);
        turn.call_token_probabilities.assign(turn.call_tokens.size(), probability);
        turn.call_done = true;
    }
    std::string answer() { return completion_answer(*l.model, chat, turn, 10); }
};

// The answer with its measured figures blanked, so the layout can be compared whole.
std::string blank_figures(const std::string& answer) {
    // Confidence is not among the blanked names, so the layout tests still compare its value.
    static const std::regex figures("\"(prefill_tps|decode_tps|peak_ram_mb)\":[0-9]+\\.[0-9]");
    return std::regex_replace(answer, figures, "\"$1\":#");
}

TEST(CompletionAnswer, FreeReplyComesBackAsReasoning) {
    AnswerFixture f;
    f.turn.text_tokens = f.encode("Hello there");
    f.turn.scored_token_count = 2;
    // The mean log probability is ln 0.5, which comes out as a confidence of 0.5000.
    f.turn.log_probability_sum = 2 * std::log(0.5);
    // Starts out true so that the last check shows the flag being cleared, not merely left alone.
    f.chat.awaiting_tool_result = true;
    EXPECT_EQ(blank_figures(f.answer()),
              "{\"type\":\"respond\",\"success\":true,\"error\":null,\"error_code\":null,\"reason\":null,"
              "\"function_calls\":[],\"suppressed_calls\":[],\"reasoning\":\"Hello there\",\"confidence\":0.5000,"
              "\"prefill_tps\":#,\"decode_tps\":#,\"peak_ram_mb\":#}");
    EXPECT_FALSE(f.chat.awaiting_tool_result);
}

TEST(CompletionAnswer, EmptyCallListIsASuccessfulCallWithoutValidation) {
    AnswerFixture f;
    // The empty list has call tokens, which makes the answer a call, but it holds no calls, so no
    // validation member is written and no result is awaited.
    f.calls("[]", 0.8);
    EXPECT_EQ(blank_figures(f.answer()),
              "{\"type\":\"call\",\"success\":true,\"error\":null,\"error_code\":null,\"reason\":null,"
              "\"function_calls\":[],\"suppressed_calls\":[],\"reasoning\":null,\"confidence\":0.8000,"
              "\"prefill_tps\":#,\"decode_tps\":#,\"peak_ram_mb\":#}");
    EXPECT_FALSE(f.chat.awaiting_tool_result);
}

TEST(CompletionAnswer, ValidCallIsReturnedAndAwaitsItsResult) {
    AnswerFixture f;
    f.calls(R"([{"name":"set_timer","arguments":{"minutes":15}}])", 0.9);
    // The outer spaces are there to be trimmed: the answer says "a timer".
    f.turn.reasoning_tokens = f.encode(" a timer ");
    EXPECT_EQ(blank_figures(f.answer()),
              "{\"type\":\"call\",\"success\":true,\"error\":null,\"error_code\":null,\"reason\":null,"
              "\"function_calls\":[{\"name\":\"set_timer\",\"arguments\":{\"minutes\":15}}],\"suppressed_calls\":[],"
              "\"reasoning\":\"a timer\",\"confidence\":0.9000,\"prefill_tps\":#,\"decode_tps\":#,\"peak_ram_mb\":#,"
              "\"validation\":{\"ungrounded\":[],\"negation\":false}}");
    EXPECT_TRUE(f.chat.awaiting_tool_result);
}

TEST(CompletionAnswer, BudgetEndKeepsTheFinishedCallsOrReportsTruncation) {
    {
        SCOPED_TRACE("first of two calls finished");
        AnswerFixture f;
        f.turn.call_tokens = f.encode(R"([{"name":"set_timer","arguments":{"minutes":15}},{"name":"set_ti)");
        f.turn.call_token_probabilities.assign(f.turn.call_tokens.size(), 0.9);
        // With the list still open, the answer is rebuilt from emitted_calls and the half-written
        // second call in the tokens is dropped.
        f.turn.in_call = true;
        f.turn.grammar.emitted_calls = {"set_timer|{\"minutes\":15}"};
        const std::string answer = f.answer();
        EXPECT_NE(answer.find("\"success\":true"), std::string::npos) << answer;
        EXPECT_NE(answer.find("\"function_calls\":[{\"name\":\"set_timer\",\"arguments\":{\"minutes\":15}}]"),
                  std::string::npos)
            << answer;
    }
    {
        SCOPED_TRACE("inside the first call");
        AnswerFixture f;
        f.turn.call_tokens = f.encode(R"([{"name":"set_timer","argu)");
        f.turn.call_token_probabilities.assign(f.turn.call_tokens.size(), 0.9);
        // Here emitted_calls stays empty, so no call can be kept and the answer reports
        // truncation.
        f.turn.in_call = true;
        f.turn.tokens_generated = f.turn.budget = 40;
        f.chat.awaiting_tool_result = true;
        EXPECT_EQ(blank_figures(f.answer()),
                  "{\"type\":\"call\",\"success\":false,\"error\":\"tool call truncated: token budget exhausted "
                  "(40 of 40 tokens)\",\"error_code\":\"truncated\",\"reason\":\"runtime_failure\","
                  "\"function_calls\":[],\"suppressed_calls\":[],\"reasoning\":null,\"confidence\":0.9000,"
                  "\"prefill_tps\":#,\"decode_tps\":#,\"peak_ram_mb\":#}");
        EXPECT_FALSE(f.chat.awaiting_tool_result);
    }
    {
        SCOPED_TRACE("no token could go on, long before the budget's end");
        AnswerFixture f;
        f.turn.call_tokens = f.encode(R"([{"name":"set_timer","argu)");
        f.turn.call_token_probabilities.assign(f.turn.call_tokens.size(), 0.9);
        f.turn.in_call = true;
        // Selects the other message. The counts, 12 of 2000, show that the budget was not what
        // ended the list.
        f.turn.call_stalled = true;
        f.turn.tokens_generated = 12;
        f.turn.budget = 2000;
        const std::string answer = f.answer();
        EXPECT_NE(answer.find("\"error\":\"tool call truncated: no token could continue the call (12 of 2000 "
                              "tokens)\",\"error_code\":\"truncated\""),
                  std::string::npos)
            << answer;
    }
}

TEST(CompletionAnswer, MalformedListIsReportedEscaped) {
    AnswerFixture f;
    // The list is marked as done but lacks its closing bracket and has a stray x, so it is
    // malformed and not truncated.
    f.calls(R"([{"name":"set_timer"} x)", 0.9);
    const std::string answer = f.answer();
    EXPECT_NE(
        answer.find(R"("error":"malformed function_calls JSON: [{\"name\":\"set_timer\"} x","error_code":"malformed")"),
        std::string::npos)
        << answer;
    EXPECT_NE(answer.find("\"function_calls\":[],\"suppressed_calls\":[]"), std::string::npos);
    // Validation is written only for a turn with usable calls.
    EXPECT_EQ(answer.find("validation"), std::string::npos);
}

TEST(CompletionAnswer, LowConfidenceSuppressesUnlessTriggered) {
    const std::string call = R"([{"name":"set_timer","arguments":{"minutes":15}}])";
    {
        AnswerFixture f;
        // Just under the limit of 0.1, so the call moves to the suppressed list and no result is
        // awaited.
        f.calls(call, 0.09);
        const std::string answer = f.answer();
        EXPECT_NE(answer.find("\"function_calls\":[],\"suppressed_calls\":" + call), std::string::npos) << answer;
        EXPECT_FALSE(f.chat.awaiting_tool_result);
    }
    {
        AnswerFixture f;
        f.calls(call, 0.09);
        // With the same confidence of 0.09, a triggered tool is enough to have the call returned.
        f.turn.triggered_tools = {"set_timer"};
        const std::string answer = f.answer();
        EXPECT_NE(answer.find("\"function_calls\":" + call + ",\"suppressed_calls\":[]"), std::string::npos) << answer;
        EXPECT_TRUE(f.chat.awaiting_tool_result);
    }
}

TEST(CompletionAnswer, UngroundedValues) {
    struct Case {
        const char* name;
        const char* request;
        const char* calls;
        std::vector<std::string> want;
    };
    // The third case puts a bare 7 between two calls to show that it is skipped and the second
    // call still checked. In the unclosed case, minutes is recorded before the string fails to
    // read, so its entry remains.
    const Case cases[] = {
        {"number not said",
         "set a timer for fifteen minutes",
         R"([{"name":"set_timer","arguments":{"minutes":5}}])",
         {"set_timer.minutes"}},
        {"number as a word", "set a timer for five minutes", R"([{"name":"set_timer","arguments":{"minutes":5}}])", {}},
        {"string not said, each call",
         "set a timer",
         R"([{"name":"set_timer","arguments":{"label":"pasta"}},7,{"name":"set_timer","arguments":{"label":"eggs"}}])",
         {"set_timer.label", "set_timer.label"}},
        {"two characters", "set a timer", R"([{"name":"set_timer","arguments":{"label":"ab"}}])", {}},
        {"enumeration exempt", "set a timer", R"([{"name":"set_timer","arguments":{"room":"hall"}}])", {}},
        {"said with other spelling",
         "set the Pasta-Timer",
         R"([{"name":"set_timer","arguments":{"label":"pasta timer"}}])",
         {}},
        {"unread string ends the scan",
         "set a timer",
         R"([{"name":"set_timer","arguments":{"minutes":3,"label":"unclosed)",
         {"set_timer.minutes"}},
        {"not a list", "set a timer", R"({"name":"set_timer","arguments":{"minutes":3}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerFixture f(c.request);
        EXPECT_EQ(ungrounded_values(c.calls, f.chat), c.want);
    }
    // A request in another language is not checked for its strings (numbers still are).
    AnswerFixture f("stelle den Timer für die Nudeln und den Reis");
    // The case below means something only if the request is taken as non-English; otherwise the
    // label would be reported as well.
    ASSERT_TRUE(looks_non_english(f.chat.last_turn_text));
    // Neither pasta nor 9 is in the request, yet only the number is reported.
    EXPECT_EQ(ungrounded_values(R"([{"name":"set_timer","arguments":{"label":"pasta","minutes":9}}])", f.chat),
              std::vector<std::string>{"set_timer.minutes"});
}

TEST(CompletionAnswer, BufferGetsWhatFitsAndAZeroByte) {
    char out[8];
    std::fill(std::begin(out), std::end(out), 'x');
    // A length of 1 leaves room for the zero byte alone, and the byte after it must stay
    // untouched.
    copy_answer("{\"type\":\"call\"}", out, 1);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], 'x');
    copy_answer("{\"type\":\"call\"}", out, 8);
    // Seven bytes of the answer fit before the zero byte in a buffer of eight.
    EXPECT_STREQ(out, "{\"type\"");
    copy_answer("{}", nullptr, 8);  // nothing to write into, nothing happens
    copy_answer("{}", out, 0);
    // A length of 0 writes nothing, not even a zero byte, so the earlier text is still there.
    EXPECT_STREQ(out, "{\"type\"");
}

TEST(CompletionAnswer, NoToolsGivesTheFixedAnswerAndClosesTheTurn) {
    const std::string fixed = empty_call_answer(12.25);
    EXPECT_EQ(blank_figures(fixed),
              "{\"type\":\"call\",\"success\":true,\"error\":null,\"function_calls\":[],\"suppressed_calls\":[],"
              "\"reasoning\":\"no tools declared, returning the empty call\",\"confidence\":1.0000,"
              "\"prefill_tps\":#,\"decode_tps\":#,\"peak_ram_mb\":#}");
    // 12.25 lies exactly between two one-digit results and is printed as 12.2, since the tie goes
    // to the even digit.
    EXPECT_NE(fixed.find("\"prefill_tps\":12.2,\"decode_tps\":0.0,"), std::string::npos) << fixed;

    AnswerFixture f;
    TextModel& m = *f.l.model;
    model_reset_sequence(m, 128, 0);
    m.context_size = 128;
    m.conversation_tokens = f.encode("hi");
    // The conversation has to be in the model before the turn is closed, because the closing
    // tokens are run from cached_token_count onwards.
    ASSERT_TRUE(model_sync_tokens(m, m.conversation_tokens, 0, nullptr, 0).has_value());
    m.cached_token_count = static_cast<int32_t>(m.conversation_tokens.size());
    ASSERT_TRUE(close_empty_call_turn(m).has_value());
    std::vector<int32_t> want = f.encode("hi");
    // 10, 11 and 5 are the call start, call end and turn end tokens, with the encoded empty list
    // between the first two.
    want.push_back(10);
    for (const int32_t t : f.encode("[]")) want.push_back(t);
    want.push_back(11);
    want.push_back(5);
    EXPECT_EQ(m.conversation_tokens, want);
    // The history is kept by the model run and the conversation by close_empty_call_turn; both
    // must hold the same tokens, and the cached count must match their number.
    EXPECT_EQ(m.token_history, want);
    EXPECT_EQ(m.cached_token_count, static_cast<int32_t>(want.size()));
}

}  // namespace
}  // namespace tessary::engine
