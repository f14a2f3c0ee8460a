/*
 * Checks the event-stream reader, the reply builder and the reply and error texts on bytes held in
 * memory, with no server. parse_whole() runs the parser alone, while build() chains parser and
 * builder, handing data events on and skipping the others. Both call finish() after the last
 * feed(), since an unterminated line stays in the parser until then. sample_stream() serves two
 * tests: one pins the exact joined reply, the other compares every two-piece split with the reply
 * of the uncut stream.
 */
#include "TessaryApp/core/chat/chat_stream.hpp"

#include "QuorvelModels/testing/stand_in_script.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using Event = ChatSSEParser::Event;
using Kind = ChatSSEParser::Event::Kind;
using platform::JsonValue;

// Events of feed() and finish() go into one list in order, so the row "data: tail", which has no
// line end, still shows its event.
std::vector<Event> parse_whole(std::string_view bytes) {
    ChatSSEParser parser;
    std::vector<Event> events = parser.feed(bytes);
    for (Event& event : parser.finish()) events.push_back(std::move(event));
    return events;
}

TEST(ChatSSEParser, LinesAndEvents) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::vector<Event> want;
    };
    // Each row gives bytes and the exact events expected. One space after the colon is dropped and
    // further ones stay, so "data:  hi" yields " hi". A blank line closes an event, but an
    // "error:" field closes the open one and reports itself without waiting for a blank line. An
    // event name with no data must not leak into the next event, and the byte ff turns into
    // U+FFFD, which is ef bf bd in UTF-8.
    const Case cases[] = {
        {"one data line", "data: hi\n\n", {{Kind::data, "hi"}}},
        {"no space after the colon", "data:hi\n\n", {{Kind::data, "hi"}}},
        {"two spaces keep one", "data:  hi\n\n", {{Kind::data, " hi"}}},
        {"two data lines join", "data: a\ndata: b\n\n", {{Kind::data, "a\nb"}}},
        {"done with spaces", "data: \t[DONE] \n\n", {{Kind::done, ""}}},
        {"error event", "event: error\ndata: {\"message\":\"boom\"}\n\n", {{Kind::error, "{\"message\":\"boom\"}"}}},
        {"error field dispatches first", "data: a\nerror: bad\n", {{Kind::data, "a"}, {Kind::error, "bad"}}},
        {"comments and other fields", ": ping\nid: 4\nretry: 10\ndata: x\n\n", {{Kind::data, "x"}}},
        {"CR LF", "data: x\r\n\r\n", {{Kind::data, "x"}}},
        {"unclosed last event", "data: tail", {{Kind::data, "tail"}}},
        {"event without data is forgotten", "event: error\n\ndata: y\n\n", {{Kind::data, "y"}}},
        {"invalid UTF-8", "data: a\xff\n\n", {{Kind::data, "a\xef\xbf\xbd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_whole(c.bytes), c.want);
    }
    // The parser passes an error event's data on as raw text; getting the readable line out of it
    // is this separate step.
    EXPECT_EQ(ChatReply::errorMessageOfText("{\"message\":\"boom\"}"), "boom");
}

std::string chunk(const JsonValue::Object& delta, const char* finish = nullptr) {
    return model_store::testing::sse_chunk(delta, finish);
}

// Nests the function part under "function", the shape a tool-call fragment has inside a delta.
JsonValue fragment(JsonValue::Object fields, JsonValue::Object function) {
    fields["function"] = JsonValue(std::move(function));
    return JsonValue(std::move(fields));
}

// `texts` collects the whole content after each growth, not the single deltas.
ChatReply build(std::string_view stream, std::vector<std::string>* texts = nullptr) {
    ChatSSEParser parser;
    ChatReplyBuilder builder;
    auto apply_all = [&](const std::vector<Event>& events) {
        for (const Event& event : events) {
            // A done event is skipped rather than ending the loop, so data following it would
            // still be applied.
            if (event.kind != Kind::data) continue;
            auto grew = builder.apply(event.text);
            EXPECT_TRUE(grew);
            // EXPECT_TRUE does not stop the loop, so the result is tested again before it is
            // dereferenced.
            if (grew && *grew && texts) texts->push_back(builder.reply().content);
        }
    };
    apply_all(parser.feed(stream));
    apply_all(parser.finish());
    return builder.reply();
}

// A stream with text, a call split over three fragments, a repeated name and a cut-up name, arguments as an
// object, a multi-byte character and a keep-alive comment.
std::string sample_stream() {
    std::string s;
    s += chunk({{"content", JsonValue("Cutting \u201cum\u201d ")}});
    s += ": ping\n\n";
    s += chunk({{"tool_calls",
                 JsonValue(JsonValue::Array{fragment({{"index", JsonValue(0)}, {"id", JsonValue("A")}},
                                                     {{"name", JsonValue("cut")}, {"arguments", JsonValue("")}})})}});
    // Same index, a different id and the full name once more: the test expects id "A" and name
    // "cut", so the first id stands and a repeated name does not become "cutcut".
    s += chunk({{"tool_calls", JsonValue(JsonValue::Array{fragment(
                                   {{"index", JsonValue(0)}, {"id", JsonValue("B")}},
                                   {{"name", JsonValue("cut")}, {"arguments", JsonValue("{\"target\":")}})})}});
    s += chunk({{"tool_calls", JsonValue(JsonValue::Array{
                                   fragment({{"index", JsonValue(0)}}, {{"arguments", JsonValue("\"s1\"}")}})})}});
    // One chunk feeds two calls: index 1 gets the first piece of its name, and index 2 gets its
    // arguments as an object, expected back as compact JSON text.
    s += chunk(
        {{"tool_calls", JsonValue(JsonValue::Array{
                            fragment({{"index", JsonValue(1)}}, {{"name", JsonValue("re")}}),
                            fragment({{"index", JsonValue(2)}},
                                     {{"name", JsonValue("cut")},
                                      {"arguments", JsonValue(JsonValue::Object{{"target", JsonValue("s2")}})}})})}});
    s += chunk({{"tool_calls",
                 JsonValue(JsonValue::Array{fragment({{"index", JsonValue(1)}}, {{"name", JsonValue("sto")}})})}});
    // This piece equals the first one but must still be appended: "re" + "sto" + "re" gives
    // "restore". Dropping any piece seen before would leave "resto".
    s += chunk({{"tool_calls",
                 JsonValue(JsonValue::Array{fragment({{"index", JsonValue(1)}}, {{"name", JsonValue("re")}})})}});
    s += chunk({{"content", JsonValue("")}}, nullptr);
    // The finish reason arrives with an empty delta, so it has to be read even when there is
    // nothing to join.
    s += chunk({}, "tool_calls");
    s += "data: [DONE]\n\n";
    return s;
}

TEST(ChatReplyBuilder, JoinsDeltasAndToolCallFragments) {
    std::vector<std::string> texts;
    const ChatReply reply = build(sample_stream(), &texts);
    EXPECT_EQ(reply.content, "Cutting \u201cum\u201d ");
    EXPECT_EQ(texts.size(), 1u);  // an empty content delta does not count as growth
    ASSERT_EQ(reply.calls.size(), 3u);
    EXPECT_EQ(reply.calls[0], (ChatStreamedCall{"A", "cut", "{\"target\":\"s1\"}"}));
    EXPECT_EQ(reply.calls[1].name, "restore");
    EXPECT_EQ(reply.calls[2].arguments, "{\"target\":\"s2\"}");
    EXPECT_EQ(reply.finishReason, "tool_calls");
    EXPECT_TRUE(reply.streamed);

    // One builder takes all the parts below, so the refused ones also show that it keeps working
    // after an error.
    ChatReplyBuilder builder;
    EXPECT_EQ(builder.apply("[1]").error(), ChatFailure(ChatError::badReply("a streamed part wasn\u2019t JSON")));
    EXPECT_EQ(builder.apply(R"({"error":{"message":"out of memory"}})").error(),
              ChatFailure(ChatError::serverFailed("out of memory.")));
    // A part without choices is accepted and reports no growth.
    EXPECT_EQ(builder.apply(R"({"usage":{}})"), false);
    // Fragments without an index are told apart by their place in the chunk.
    EXPECT_EQ(
        builder.apply(
            R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"cut"}},{"function":{"name":"_fillers"}}]}}]})"),
        false);
    EXPECT_EQ(builder.reply().calls.size(), 2u);
    (void)builder.apply(R"({"choices":[{"delta":{"tool_calls":[{"index":1,"function":{"name":"mute"}}]}}]})");
    // Places and explicit indexes share one numbering: the second unindexed fragment took slot 1,
    // so index 1 adds "mute" to "_fillers".
    EXPECT_EQ(builder.reply().calls[1].name, "_fillersmute");
}

TEST(ChatReplyBuilder, StreamCutAtEveryByteGivesTheSameReply) {
    const std::string stream = sample_stream();
    const ChatReply whole = build(stream);
    // The bound is inclusive, so the first and last rounds feed one empty piece and the whole
    // stream.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChatSSEParser parser;
        ChatReplyBuilder builder;
        for (std::string_view piece : {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
            for (const Event& event : parser.feed(piece)) {
                if (event.kind != Kind::data) continue;
                ASSERT_TRUE(builder.apply(event.text));
            }
        }
        // The sample ends in a blank line, so feed() has already completed every event wherever
        // the cut fell.
        ASSERT_TRUE(parser.finish().empty());
        ASSERT_EQ(builder.reply(), whole);
    }
}

TEST(ChatReply, ErrorMessagesAndRoundMessages) {
    struct Case {
        const char* name;
        JsonValue value;
        std::string want;
    };
    // Text that is itself JSON is opened to find its message, a value with no usable text gets the
    // fixed sentence, and 300 characters are cut to 200.
    const Case cases[] = {
        {"nested error object",
         JsonValue(JsonValue::Object{{"error", JsonValue(JsonValue::Object{{"message", JsonValue("slot busy")}})}}),
         "slot busy"},
        {"text that is not JSON", JsonValue("gateway broke"), "gateway broke"},
        {"JSON text", JsonValue(R"({"error":"too long"})"), "too long"},
        {"a number", JsonValue(5), "the server reported an error"},
        {"empty text", JsonValue(""), "the server reported an error"},
        {"300 characters", JsonValue(std::string(300, 'x')), std::string(200, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChatReply::errorMessage(c.value), c.want);
    }
    // Neither call has an id, so the second, at index 1, must be named "call-1".
    const JsonValue message = ChatReply::assistantMessage("ok", {{"", "cut", "{}"}, {"", "mute", "{}"}});
    EXPECT_EQ(message.find("tool_calls")->as_array()[1].find("id")->as_string(), "call-1");
    // Without calls the key is left out, not sent as an empty array.
    EXPECT_EQ(ChatReply::assistantMessage("ok", {}).find("tool_calls"), nullptr);

    auto plain = ChatReply::fromCompletion(
        R"({"choices":[{"message":{"content":"hi","tool_calls":[{"id":"x","function":{"name":"cut","arguments":{"a":1}}}]},"finish_reason":"stop"}]})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->calls[0].arguments, "{\"a\":1}");
    EXPECT_FALSE(plain->streamed);
    EXPECT_EQ(plain->finishReason, "stop");
    EXPECT_EQ(ChatReply::fromCompletion("nope").error(), ChatFailure(ChatError::badReply("not JSON")));
    EXPECT_EQ(ChatReply::fromCompletion("{}").error(), ChatFailure(ChatError::badReply("no message")));
}

TEST(ChatError, Sentences) {
    // The detail is placed in the sentence as it stands, so a serverFailed text brings its own
    // full stop while a badReply text, set in brackets, has none.
    EXPECT_EQ(ChatError::serverFailed("it stopped answering.").description(),
              "The local model stopped working: it stopped answering. Try again.");
    EXPECT_EQ(ChatError::badReply("request").description(),
              "The local model\u2019s reply couldn\u2019t be read (request). Try again.");
    // Equality includes the detail text, which the error comparisons in the tests above depend on.
    EXPECT_NE(ChatError::serverFailed("a."), ChatError::serverFailed("b."));
    EXPECT_EQ(ChatError::of(ChatError::Case::noProject), ChatError::of(ChatError::Case::noProject));
}

}  // namespace
}  // namespace tessary::chat
