#include "TessaryApp/core/chat/llama_server_transport.hpp"

#include "QuorvelModels/testing/stand_in_script.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using model_store::LlamaServerConfiguration;
using model_store::LlamaServerSupervisor;
using platform::JsonValue;
namespace fs = std::filesystem;

// Whether `finish` is given decides how a closed connection is judged: "Bye" passes "stop" and
// counts as a whole reply, "Hal" passes nothing and counts as the server quitting.
std::string text_chunk(const std::string& text, const char* finish = nullptr) {
    return model_store::testing::sse_chunk({{"content", JsonValue(text)}}, finish);
}

// One scripted answer. In `parts` a string is text to send and a number is a pause in
// milliseconds, so {"a", 500, "b"} sends "a", waits half a second and sends "b".
JsonValue round_of(int status, JsonValue::Array parts) {
    return JsonValue(JsonValue::Object{{"status", JsonValue(status)}, {"parts", JsonValue(std::move(parts))}});
}

// `content` picks the branch in the test loop: when it is set, `sentence` is not looked at and
// stays empty; when it is empty, the failure's description must equal `sentence` exactly.
struct Case {
    const char* name;
    JsonValue round;
    std::optional<std::string> content;  // the reply's content, or none for a failure
    std::string sentence;                // the failure's sentence
};

TEST(LlamaServerTransport, EachAnswerGivesItsReplyOrSentence) {
    test_support::TemporaryFolder folder("chat-transport");
    // Sending each byte as its own part puts breaks inside the "data:" prefix, the JSON and the
    // blank line, so the reply comes out right only if the transport joins incomplete lines before
    // parsing.
    const std::string bytewise = text_chunk("Hi there") + "data: [DONE]\n\n";
    JsonValue::Array oneByteEach;
    for (char byte : bytewise) oneByteEach.emplace_back(std::string(1, byte));
    // The waits are chosen against the 1500 ms idle limit set below: four pauses of 500 ms add up
    // to 2000 ms but each stays under it, while the single pause of 6000 ms goes over it and must
    // fail.
    const Case cases[] = {
        {"text then done", round_of(200, {JsonValue(text_chunk("Hi")), JsonValue("data: [DONE]\n\n")}), "Hi", ""},
        {"closed after a finish reason", round_of(200, {JsonValue(text_chunk("Bye", "stop"))}), "Bye", ""},
        {"cut one byte at a time", round_of(200, oneByteEach), "Hi there", ""},
        {"keep-alive lines outlast the idle limit",
         round_of(200, {JsonValue(": ping\n\n"), JsonValue(500), JsonValue(": ping\n\n"), JsonValue(500),
                        JsonValue(": ping\n\n"), JsonValue(500), JsonValue(": ping\n\n"), JsonValue(500),
                        JsonValue(text_chunk("late")), JsonValue("data: [DONE]\n\n")}),
         "late", ""},
        {"closed mid-answer", round_of(200, {JsonValue(text_chunk("Hal"))}), std::nullopt,
         "The local model stopped working: the server quit while it was answering. Try again."},
        {"503 without JSON", round_of(503, {JsonValue("busy")}), std::nullopt,
         "The local model stopped working: HTTP 503. Try again."},
        {"500 with a message", round_of(500, {JsonValue(R"({"error":{"message":"context full"}})")}), std::nullopt,
         "The local model stopped working: context full. Try again."},
        {"error event", round_of(200, {JsonValue("event: error\ndata: {\"message\":\"model crashed\"}\n\n")}),
         std::nullopt, "The local model stopped working: model crashed. Try again."},
        {"not JSON", round_of(200, {JsonValue("data: {oops\n\n")}), std::nullopt,
         "The local model\u2019s reply couldn\u2019t be read (a streamed part wasn\u2019t JSON). Try again."},
        {"silent after the head", round_of(200, {JsonValue(text_chunk("Hm")), JsonValue(6000)}), std::nullopt,
         "The local model stopped working: it stopped answering. Try again."},
    };
    // Round n belongs to case n. A case that sent no request, or sent two, would shift the answers
    // of all later cases.
    JsonValue::Array rounds;
    for (const Case& c : cases) rounds.push_back(c.round);
    const fs::path model = model_store::testing::write_script(folder.path(), {{"rounds", JsonValue(rounds)}});
    LlamaServerConfiguration configuration(QUORVEL_CHAT_STAND_IN, folder.path() / "store" / ".servers");
    configuration.pollInterval = std::chrono::milliseconds(20);
    auto supervisor = std::make_shared<LlamaServerSupervisor>(configuration);
    // The pauses between keep-alive lines stay well inside the idle limit, their sum well past it; the head
    // limit is generous, so a loaded machine never trips it.
    LlamaServerTransport transport(supervisor, model, {std::chrono::seconds(30), std::chrono::milliseconds(1500)});

    const std::string body = R"({"messages":[],"seed":7})";
    // All cases share one supervisor and one transport, so each also shows that the failure before
    // it left both usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> texts;
        // `onText` runs on this thread before stream() returns, so the vector needs no lock. The
        // empty stop token can never request a stop.
        auto reply = transport.stream(body, [&](const std::string& text) { texts.push_back(text); }, {});
        // Checked before the outcome is looked at, because the in-flight count must return to zero
        // after failures as well as replies.
        EXPECT_EQ(supervisor->requestsInFlight(), 0);
        if (c.content) {
            ASSERT_TRUE(reply) << reply.error().description();
            EXPECT_EQ(reply->content, *c.content);
            EXPECT_TRUE(reply->streamed);
            // An assertion that ends the test here, since back() on an empty vector is undefined.
            ASSERT_FALSE(texts.empty());
            // Each call hands over the whole text so far, so the last one must equal the full
            // reply, not just its final piece.
            EXPECT_EQ(texts.back(), *c.content);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().description(), c.sentence);
        }
    }
    // The streamed body is the given one plus "stream": true, and every request carried the key.
    const auto requests = model_store::testing::events_of(folder.path(), "request");
    size_t completions = 0;
    for (const JsonValue& request : requests) {
        // The log can hold requests to other paths; only chat completions are counted and
        // compared.
        if (request.find("path")->as_string() != "/v1/chat/completions") continue;
        ++completions;
        EXPECT_TRUE(request.find("authorized")->as_bool());
        // Both sides are parsed first, so spacing in the sent text makes no difference.
        EXPECT_EQ(platform::parse_json(request.find("body")->as_string()).value(),
                  platform::parse_json(R"({"messages":[],"seed":7,"stream":true})").value());
    }
    // Exactly one completion per case, ten in all, which also shows that failures such as the 503
    // are not retried.
    EXPECT_EQ(completions, std::size(cases));

    // Refused before anything is sent: a body that is not an object, a model that is not there.
    const size_t before = model_store::testing::events_of(folder.path(), "request").size();
    // "[1]" is valid JSON but an array, which has no place for the "stream" key.
    EXPECT_EQ(transport.stream("[1]", {}, {}).error(), ChatFailure(ChatError::badReply("request")));
    LlamaServerTransport missing(supervisor, folder.path() / "absent.gguf");
    EXPECT_EQ(missing.complete(body, {}).error(), ChatFailure(ChatError::of(ChatError::Case::modelMissing)));
    // `before` was taken after the loop, so an equal count proves that neither refused call
    // reached the server.
    EXPECT_EQ(model_store::testing::events_of(folder.path(), "request").size(), before);
    EXPECT_EQ(supervisor->requestsInFlight(), 0);
    // Shut down while the folder still exists; `folder` is declared first and therefore destroyed
    // last.
    supervisor->shutdown();
}

// The first round answers complete() and the second answers stream(), so the two calls below must
// keep this order.
TEST(LlamaServerTransport, PlainAnswersAndCancellation) {
    test_support::TemporaryFolder folder("chat-transport");
    // Here `arguments` is a JSON object, not a string holding JSON; the reply must still offer it
    // as the text {"target":"s1"}.
    const std::string plain =
        R"({"choices":[{"message":{"content":"ok","tool_calls":[{"function":{"name":"cut","arguments":{"target":"s1"}}}]}}]})";
    // After "partial" the answer stays open for 60 seconds, so the stream has no natural end by
    // the time the stop is requested.
    JsonValue::Array rounds{round_of(200, {JsonValue(plain)}),
                            round_of(200, {JsonValue(text_chunk("partial")), JsonValue(60'000)})};
    const fs::path model = model_store::testing::write_script(folder.path(), {{"rounds", JsonValue(rounds)}});
    LlamaServerConfiguration configuration(QUORVEL_CHAT_STAND_IN, folder.path() / "store" / ".servers");
    configuration.pollInterval = std::chrono::milliseconds(20);
    auto supervisor = std::make_shared<LlamaServerSupervisor>(configuration);
    LlamaServerTransport transport(supervisor, model);

    auto body = transport.complete("{}", {});
    ASSERT_TRUE(body) << body.error().description();
    auto reply = ChatReply::fromCompletion(*body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->calls.at(0).arguments, R"({"target":"s1"})");

    // The stop is requested from inside the text callback, on the thread that is running stream(),
    // so the transport has to notice it after the callback returns.
    std::stop_source stop;
    auto cancelled = transport.stream(
        "{}", [&](const std::string&) { stop.request_stop(); }, stop.get_token());
    ASSERT_FALSE(cancelled);
    // A stop must be told apart from a failure: the error is a cancellation, not one of the
    // sentences tested above.
    EXPECT_TRUE(cancelled.error().is_cancelled());
    EXPECT_EQ(supervisor->requestsInFlight(), 0);
    supervisor->shutdown();
}

}  // namespace
}  // namespace tessary::chat
