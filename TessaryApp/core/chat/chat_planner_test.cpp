/*
 * Runs the planner against a scripted server and checks both the plan that comes back and the
 * requests that left. A test gives the server its rounds first, which also builds the supervisor
 * and the transport, and only then asks for a plan; the request bodies the server logged are read
 * back afterwards. The last test needs no server: it makes one planning context on a session with
 * a history and one from that session's project value, and expects the two to agree.
 */
#include "TessaryApp/core/chat/chat_planner.hpp"

#include "QuorvelModels/testing/stand_in_script.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"
#include "test-support/files.hpp"
#include "test-support/temporary_folder.hpp"

#include <gtest/gtest.h>

namespace tessary::chat {
namespace {

using model_store::LlamaServerConfiguration;
using model_store::LlamaServerSupervisor;
using model_store::testing::finished_round;
using model_store::testing::sse_chunk;
using model_store::testing::text_round;
using platform::JsonValue;
namespace fs = std::filesystem;

// One clip, transcript "Hello big (pause) wide world. Good bye." as sentences s1 and s2.
const char* const kTourProject = "../../../project-model/testdata/edit-tour-project.json";

// Reads the file into a new session at each call, so a test can compare the fixture's project with
// a fresh reading of it.
model::Project tour_project() {
    auto session = model::CoreSession::create(test_support::read_file(kTourProject));
    EXPECT_TRUE(session);
    return session->snapshot().value().project;
}

// One piece of a streamed tool call. A null id, name or arguments leaves its key out of the JSON
// altogether, as in the later pieces of a call, where `index` alone ties the piece to the call it
// continues.
JsonValue call_fragment(int index, const char* id, const char* name, const char* arguments) {
    JsonValue::Object function;
    if (name) function["name"] = JsonValue(name);
    if (arguments) function["arguments"] = JsonValue(arguments);
    JsonValue::Object call{{"index", JsonValue(index)}, {"function", JsonValue(std::move(function))}};
    if (id) call["id"] = JsonValue(id);
    return JsonValue(std::move(call));
}

std::string calls_chunk(JsonValue::Array fragments) {
    return sse_chunk({{"tool_calls", JsonValue(std::move(fragments))}});
}

// A fixture with a stand-in server scripted round by round, and the requests it was sent.
class ChatPlannerTest : public ::testing::Test {
protected:
    // Must run before `run`, which dereferences the transport made here.
    void script(JsonValue::Array rounds) {
        // The script file's path is handed to the transport as its model, which is how the rounds
        // reach the server.
        const fs::path model =
            model_store::testing::write_script(m_folder.path(), {{"rounds", JsonValue(std::move(rounds))}});
        LlamaServerConfiguration configuration(QUORVEL_CHAT_STAND_IN, m_folder.path() / "store" / ".servers");
        configuration.pollInterval = std::chrono::milliseconds(20);
        m_supervisor = std::make_shared<LlamaServerSupervisor>(configuration);
        m_transport = std::make_unique<LlamaServerTransport>(m_supervisor, model);
    }
    void TearDown() override {
        // The supervisor is null when a test ended before it scripted anything.
        if (m_supervisor) m_supervisor->shutdown();
    }
    // The bodies of the chat completions, in order.
    std::vector<JsonValue> completions() const {
        // The log holds each body as a string, so it is parsed a second time here; requests to
        // other paths are passed over, so that the counts in the tests are counts of completions
        // alone.
        std::vector<JsonValue> bodies;
        for (const JsonValue& request : model_store::testing::events_of(m_folder.path(), "request"))
            if (request.find("path")->as_string() == "/v1/chat/completions")
                bodies.push_back(platform::parse_json(request.find("body")->as_string()).value());
        return bodies;
    }
    // Plans with a default stop token, which can never be stopped; a test of cancellation has to
    // build its own planner and box.
    ChatResult<ChatPlan> run(const std::string& request, int maxRounds = 5) {
        ChatPlanner planner{*m_transport, maxRounds, 3500};
        return planner.plan(request, m_project, std::string("store-token"), m_box, {});
    }

    // Declared before the supervisor and the transport so that it is destroyed after them: the
    // script and the server's store lie in this folder.
    test_support::TemporaryFolder m_folder{"chat-planner"};
    std::shared_ptr<LlamaServerSupervisor> m_supervisor;
    std::unique_ptr<LlamaServerTransport> m_transport;
    const model::Project m_project = tour_project();
    ChatStreamBox m_box;
};

TEST_F(ChatPlannerTest, CallsAreCompiledAnsweredAndPreviewed) {
    script({
        // Round 1: a cut of the second sentence, its name and arguments in fragments, and a call the core refuses.
        finished_round({calls_chunk({call_fragment(0, "call_a", "cut", "")}),
                        calls_chunk({call_fragment(0, nullptr, nullptr, "{\"target\":")}),
                        calls_chunk({call_fragment(0, nullptr, nullptr, "\"s2\"}")}),
                        calls_chunk({call_fragment(1, nullptr, "cut", "{\"target\":\"s99\"}")})},
                       "tool_calls"),
        // Round 2: the reply in words, naming the sentence by its id.
        text_round("I cut s2."),
    });
    auto plan = run("cut the goodbye");
    ASSERT_TRUE(plan) << plan.error().description();
    // The pieces `{"target":` and `"s2"}` were joined into one argument text. The call on s99 is
    // missing from the plan because it did not compile, yet its failure did not end the plan.
    ASSERT_EQ(plan->calls, (std::vector<ChatToolCall>{{"cut", R"({"target":"s2"})"}}));
    EXPECT_FALSE(plan->suggested);
    ASSERT_TRUE(plan->compiled);
    EXPECT_TRUE(plan->compiled->ok);
    ASSERT_TRUE(plan->compiled->request);
    ASSERT_TRUE(plan->preview);
    // The two words are "Good bye.", the whole of s2.
    EXPECT_EQ(plan->preview->cutWords, 2);
    EXPECT_EQ(plan->preview->cutSentences, 1);
    EXPECT_EQ(plan->projectID, m_project.id);
    EXPECT_EQ(plan->revision, m_project.revision);
    EXPECT_EQ(plan->store, "store-token");
    // The plan keeps the reply as the model wrote it, id included; the summary on the next line is
    // the one that quotes the sentence.
    EXPECT_EQ(plan->reply, "I cut s2.");
    EXPECT_EQ(plan->summary(), "I cut \u201cGood bye.\u201d.");
    EXPECT_FALSE(plan->outline.empty());

    const std::vector<JsonValue> bodies = completions();
    ASSERT_EQ(bodies.size(), 2u);
    const JsonValue::Array& first = bodies[0].find("messages")->as_array();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].find("content")->as_string(), ChatPlanner::kSystemText);
    EXPECT_TRUE(first[1].find("content")->as_string().starts_with("<project>\n"));
    EXPECT_TRUE(first[1].find("content")->as_string().ends_with("\n</project>\n\ncut the goodbye"));
    EXPECT_EQ(*bodies[0].find("seed"), JsonValue(7));
    EXPECT_EQ(*bodies[0].find("max_tokens"), JsonValue(3500));
    EXPECT_EQ(*bodies[0].find("stream"), JsonValue(true));
    EXPECT_TRUE(bodies[0].find("tools")->is_array() || bodies[0].find("tools")->is_object());
    // Round 2 carries the assistant message and one tool message per call, with matching ids.
    const JsonValue::Array& second = bodies[1].find("messages")->as_array();
    // Five messages: system, user, the assistant's calls, and one tool answer for each of the two
    // calls.
    ASSERT_EQ(second.size(), 5u);
    const JsonValue::Array& calls = second[2].find("tool_calls")->as_array();
    EXPECT_EQ(calls[0].find("id")->as_string(), "call_a");
    // This call was streamed without an id, so the planner gave it one, and its tool answer below
    // must carry the same one.
    EXPECT_EQ(calls[1].find("id")->as_string(), "call-1");
    EXPECT_EQ(second[3].find("tool_call_id")->as_string(), "call_a");
    EXPECT_FALSE(second[3].find("content")->as_string().starts_with("Error: "));
    EXPECT_EQ(second[4].find("tool_call_id")->as_string(), "call-1");
    EXPECT_TRUE(second[4].find("content")->as_string().starts_with("Error: "));
    EXPECT_EQ(m_box.state().status, "Checking the edit\u2026");
    // Planning changed nothing: the project's document is what it was.
    EXPECT_EQ(model::jsonData(m_project).value(), model::jsonData(tour_project()).value());
    EXPECT_EQ(m_supervisor->requestsInFlight(), 0);
}

// The first round ends as a finished tool call, but its arguments stop at `{"target":`, which is
// not JSON. The planner must ask again rather than compile it, and take the call from the single
// JSON answer.
TEST_F(ChatPlannerTest, CutOffArgumentsAreAskedForAgainWithoutStreaming) {
    const std::string whole =
        R"({"choices":[{"message":{"content":"","tool_calls":[{"id":"x","function":{"name":"cut","arguments":"{\"target\":\"s1\"}"}}]},"finish_reason":"tool_calls"}]})";
    script({
        finished_round({calls_chunk({call_fragment(0, "x", "cut", "{\"target\":")})}, "tool_calls"),
        JsonValue(JsonValue::Object{{"contentType", JsonValue("application/json")},
                                    {"parts", JsonValue(JsonValue::Array{JsonValue(whole)})}}),
        text_round("Done."),
    });
    auto plan = run("cut the first sentence");
    ASSERT_TRUE(plan) << plan.error().description();
    EXPECT_EQ(plan->calls, (std::vector<ChatToolCall>{{"cut", R"({"target":"s1"})"}}));
    const std::vector<JsonValue> bodies = completions();
    // The cut-off round, its repeat, and the round that closes with words.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1].find("stream"), nullptr);  // the repeat is the same body, unstreamed
    // With the stream flag taken out of the first body, the two must be equal, so the repeat may
    // add or change nothing else.
    JsonValue first = bodies[0];
    first.as_object().erase("stream");
    EXPECT_EQ(first, bodies[1]);
}

TEST_F(ChatPlannerTest, RoundsStopAtTheCap) {
    // Each answer is another tool call and none is a closing text, so only the cap of five rounds
    // in `run` can end the plan. That is also why the reply is empty below.
    script({finished_round({calls_chunk({call_fragment(0, nullptr, "cut", "{\"target\":\"s1\"}")})}, "tool_calls")});
    auto plan = run("keep cutting");
    ASSERT_TRUE(plan) << plan.error().description();
    EXPECT_EQ(completions().size(), 5u);
    ASSERT_FALSE(plan->calls.empty());  // the calls that compiled are still planned
    EXPECT_EQ(plan->calls.front(), (ChatToolCall{"cut", R"({"target":"s1"})"}));
    EXPECT_TRUE(plan->compiled);
    EXPECT_EQ(plan->reply, "");
}

// The call stands in the prose with a bare argument, `cut("s2")`, and comes out as a call with a
// named target. Such a plan is marked as suggested and needs confirmation, the call is taken out
// of the reply, and no second round is asked for.
TEST_F(ChatPlannerTest, CallsWrittenInTheReplyBecomeASuggestedPlan) {
    script({text_round("I would run `cut(\"s2\")` for that.")});
    auto plan = run("what would you cut?");
    ASSERT_TRUE(plan) << plan.error().description();
    EXPECT_TRUE(plan->suggested);
    EXPECT_EQ(plan->calls, (std::vector<ChatToolCall>{{"cut", R"({"target":"s2"})"}}));
    EXPECT_TRUE(plan->needsConfirmation());
    EXPECT_EQ(plan->reply.find("cut("), std::string::npos);
    EXPECT_EQ(completions().size(), 1u);
}

TEST_F(ChatPlannerTest, NoRoundsAndCancellation) {
    script({model_store::testing::stream_round(
        {JsonValue(sse_chunk({{"content", JsonValue("Cutting now ")}})), JsonValue(60'000)})});
    // Zero rounds give an empty plan without any request, so the scripted round is still unused
    // when the second plan starts.
    auto none = run("anything", 0);
    ASSERT_TRUE(none) << none.error().description();
    EXPECT_TRUE(none->calls.empty());
    EXPECT_EQ(none->reply, "");
    EXPECT_FALSE(none->compiled);
    EXPECT_TRUE(completions().empty());

    // The turn is stopped once the panel has drawn some of the streamed reply.
    std::stop_source stop;
    // The callback has to reach the box it is being passed to, so it goes through this pointer. It
    // must be set before the plan starts, since the callback dereferences it.
    ChatStreamBox* panel = nullptr;
    ChatStreamBox box([&] {
        if (!panel->take().raw.empty()) stop.request_stop();
    });
    panel = &box;
    ChatPlanner planner{*m_transport, 5, 3500};
    auto cancelled = planner.plan("cut", m_project, std::nullopt, box, stop.get_token());
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().is_cancelled());
    // The text that arrived before the stop stays in the box, and the stopped request no longer
    // counts as in flight.
    EXPECT_EQ(box.state().raw, "Cutting now ");
    EXPECT_EQ(m_supervisor->requestsInFlight(), 0);
}

// The open project's store hands the chat a copy of its own session, which has lived through the project's edits,
// undo and redo; a context made on it must be the one made by reading the project's value into a new session:
// the same outline and schema, so the same request leaves, and the same answers to the plan's compiles.
TEST(ChatPlanContextTest, OneMadeOnACopyOfAnEditedSessionIsOneMadeFromItsProject) {
    auto session = model::CoreSession::create(test_support::read_file(kTourProject));
    ASSERT_TRUE(session);
    // Each edit is compiled on the session as the edits before it left it, then applied, so the
    // order matters; the labels run from "edit-1" to "edit-5".
    const std::vector<std::vector<ChatToolCall>> edits{{{"cut", R"({"target":"s2"})"}},
                                                       {{"caption_break", R"({"target":"s1","phrase":"world"})"}},
                                                       {{"fix", R"({"target":"s1","from":"big","to":"huge"})"}},
                                                       {{"rename", R"({"title":"Tour \u2013 edited"})"}},
                                                       {{"tighten_pauses", R"({"max":0.5})"}}};
    int step = 0;
    for (const auto& calls : edits) {
        auto compiled = AgentCompile::compile(*session, calls, "edit-" + std::to_string(++step), std::nullopt);
        ASSERT_TRUE(compiled) << compiled.error().description();
        ASSERT_TRUE(compiled->ok && compiled->request)
            << calls.front().name << ": " << (compiled->errors.empty() ? "" : compiled->errors.front());
        ASSERT_TRUE(session->apply(*compiled->request)) << calls.front().name;
    }
    for (const char* history : {R"({"type":"undo"})", R"({"type":"redo"})"}) {
        // Read again on each pass, so that the request names the revision the session holds at
        // that moment and not the one from before the undo.
        const model::Project current = session->snapshot().value().project;
        // The same JSON text is used twice: as it stands for the third field, and parsed as the
        // request's one operation.
        model::EditRequest request{
            current.id, current.revision, history, {platform::parse_json(history)->as_object()}, {}, {}};
        ASSERT_TRUE(session->apply(platform::write_json(model::to_json(request), platform::JsonStyle::compact).value()))
            << history;
    }
    const model::Project project = session->snapshot().value().project;
    ASSERT_EQ(project.title, "Tour \u2013 edited");

    auto read = ChatPlanContext::make(project);
    ASSERT_TRUE(read) << read.error().description();
    auto copied = ChatPlanContext::of(session->fork().value());
    ASSERT_TRUE(copied) << copied.error().description();
    // The struck-through sentence shows that the outline reflects the edits; two equal outlines of
    // an unedited project would prove little.
    EXPECT_NE(read->outline.find("~~Good bye.~~"), std::string::npos) << read->outline;
    EXPECT_EQ(copied->outline, read->outline);
    // Both pointers are checked before the next line compares the schemas by value.
    ASSERT_TRUE(copied->tools && read->tools);
    EXPECT_EQ(*copied->tools, *read->tools);
    // Restoring s2 is a real change only because the first edit cut it, so the compiles depend on
    // the edited state in both sessions.
    const std::vector<ChatToolCall> plan{{"restore", R"({"target":"s2"})"}, {"cut", R"({"target":"s1"})"}};
    EXPECT_EQ(AgentCompile::compile(copied->scratch, plan, "chat-1", std::nullopt),
              AgentCompile::compile(read->scratch, plan, "chat-1", std::nullopt));

    // A later context of the same library takes the schema it is given instead of asking again.
    auto later = ChatPlanContext::of(session->fork().value(), read->tools);
    ASSERT_TRUE(later);
    // This compares the pointers, not the schemas: the later context must hold the very object it
    // was given.
    EXPECT_EQ(later->tools, read->tools);
    EXPECT_EQ(later->outline, read->outline);
}

}  // namespace
}  // namespace tessary::chat
