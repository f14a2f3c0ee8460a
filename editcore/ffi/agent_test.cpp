// Agent requests through the C interface: the envelopes, a session that never changes, and plan requests
// that the caller applies with tessary_apply.
#include "editcore/ffi/tessary_ffi.h"

#include "editcore/ffi/returned_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editcore/agent/lib/entry.hpp"
#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/lib/steps.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/core/session/snapshot_json.hpp"

namespace {

using namespace tessary;
using namespace tessary::agent;
using namespace tessary::agent::plan::testing;

// A C session over the project, as the application opens one.
struct CSession {
    explicit CSession(const timeline::Project& project) {
        const auto snapshot = snapshot_of(project);
        handle = tessary_session_new(json::print(*edit::snapshot_to_value(snapshot).find("project")).c_str());
        EXPECT_NE(handle, nullptr);
    }
    ~CSession() { tessary_session_free(handle); }
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    std::string snapshot() const { return take(tessary_snapshot(handle)); }
    std::string agent(const std::string& request) const { return take(tessary_agent(handle, request.c_str())); }
    // Applies the edit request of a plan answer envelope, or its requests in turn, as the application does; the
    // apply envelope of the last one applied.
    std::string apply_plan(const std::string& answer) {
        const auto envelope = lib::parse_json(answer);
        const json::Value* value = envelope ? envelope->find("value") : nullptr;
        std::vector<const json::Value*> requests;
        if (const json::Value* one = value ? value->find("request") : nullptr) requests.push_back(one);
        if (const json::Value* many = value ? value->find("requests") : nullptr)
            for (const json::Value& request : many->as_array()) requests.push_back(&request);
        EXPECT_FALSE(requests.empty()) << answer.substr(0, 300);
        std::string applied;
        for (const json::Value* request : requests) {
            applied = take(tessary_apply(handle, json::print(*request).c_str()));
            if (!applied.starts_with(R"j({"ok":true)j")) break;
        }
        return applied;
    }

    TessarySession* handle = nullptr;
};

TEST(TessaryAgent, Envelopes) {
    CSession session(talk_project(2, 2));
    struct Case {
        const char* request;
        const char* want_prefix;
    };
    const Case cases[] = {
        {R"j({"method":"view"})j", R"j({"ok":true,"value":{"text":"// Tessary project view, revision 3)j"},
        {R"j({"method":"ops","source":"cut("})j", R"j({"ok":true,"value":{"errors":["line 1: )j"},
        {R"j({"method":"Ops","method":"view"})j", R"j({"ok":true,"value":{"text":"// Tessary project view)j"},
        {R"j({"method":"Ops"})j",
         R"j({"error":{"code":"invalid_agent_request","message":"Unknown agent method Ops"},"ok":false})j"},
        {R"j({"method":"ops"})j",
         R"j({"error":{"code":"invalid_agent_request","message":"source is required"},"ok":false})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(session.agent(c.request).starts_with(c.want_prefix)) << session.agent(c.request);
    }
}

// A prose answer keeps its calls packed until the C text is printed: printed whole, at its exact length.
TEST(TessaryAgent, ProseAnswersPrintTheirCallsWhole) {
    CSession session(talk_project(2, 2));
    struct Case {
        const char* request;
        const char* want;
    };
    const Case cases[] = {
        {R"j({"method":"prose","text":""})j", R"j({"ok":true,"value":{"calls":[],"fragments":0,"text":""}})j"},
        {R"j({"method":"prose","text":"cut(\"s1\")"})j",
         R"j({"ok":true,"value":{"calls":[{"arguments":{"target":"s1"},"name":"cut"}],"fragments":1,"text":""}})j"},
        {R"j({"method":"prose","text":"Caf\u00e9 \u2014 I cut `cut(\"s\\\"1\")` for you.\n```\ncut('s2')\ntighten_pauses(0.3)\n```\n\u3000cut(nth = 2, target: s3)"})j",
         R"j({"ok":true,"value":{"calls":[{"arguments":{"target":"s\"1"},"name":"cut"},{"arguments":{"target":"s2"},"name":"cut"},{"arguments":{"max":0.3},"name":"tighten_pauses"},{"arguments":{"nth":2.0,"target":"s3"},"name":"cut"}],"fragments":4,"text":"Café — I cut for you."}})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(session.agent(c.request), c.want);
    }
}

TEST(TessaryAgent, NeverChangesTheSessionAndAnswersTheSameBytes) {
    CSession session(talk_project(3, 2));
    const std::string before = session.snapshot();
    for (const char* request : {R"j({"method":"view"})j", R"j({"method":"ops","source":"cut(\"s2\")\ncut(\"s3\")"})j",
                                R"j({"method":"tools","source":[{"name":"cut","arguments":{"target":"s1"}}]})j"}) {
        SCOPED_TRACE(request);
        const std::string first = session.agent(request);
        EXPECT_EQ(session.agent(request), first);
        EXPECT_EQ(session.snapshot(), before);
    }
}

// A session's agent requests start from what the first one made of its plan until an apply changes the session: the
// views after an apply are those of a session opened on the project the apply left.
TEST(TessaryAgent, RequestsAfterAnApplySeeIt) {
    CSession session(talk_project(4, 2));
    const std::string view = R"j({"method":"view"})j";
    const std::string before = session.agent(view);
    EXPECT_EQ(session.agent(R"j({"method":"ops","source":"cut(\"s2\")"})j").find("\"ok\":false"), std::string::npos);
    const std::string applied = session.apply_plan(session.agent(R"j({"method":"ops","source":"cut(\"s3\")"})j"));
    ASSERT_TRUE(applied.starts_with(R"j({"ok":true)j")) << applied.substr(0, 300);
    const std::string after = session.agent(view);
    EXPECT_NE(after, before);
    const auto snapshot = lib::parse_json(applied);
    ASSERT_TRUE(snapshot);
    TessarySession* opened = tessary_session_new(json::print(*snapshot->find("value")->find("project")).c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(take(tessary_agent(opened, view.c_str())), after);
    tessary_session_free(opened);
}

// The project of a snapshot envelope, with the revision left out.
json::Value project_but_revision(const json::Value& snapshot) {
    json::Value project = *snapshot.find("project");
    project.set("revision", 0);
    return project;
}

TEST(TessaryAgent, AppliedPlanIsThePreview) {
    const auto project = talk_project(5, 3);
    CSession session(project);
    const std::string program = R"j(cut(\"s2\")\ncut(\"s4\"))j";  // as JSON string content
    const std::string answer = session.agent(R"j({"method":"ops","source":")j" + program + R"j("})j");
    ASSERT_TRUE(answer.starts_with(R"j({"ok":true,"value":{"errors":[],)j")) << answer;
    const auto applied = lib::parse_json(session.apply_plan(answer));
    ASSERT_TRUE(applied && applied->find("ok")->as_bool()) << answer;

    const auto preview = lib::run_program(snapshot_of(project), {}, "cut(\"s2\")\ncut(\"s4\")", "x");
    ASSERT_TRUE(preview.after.has_value());
    EXPECT_EQ(project_but_revision(*applied->find("value")),
              project_but_revision(edit::snapshot_to_value(*preview.after)));
}

TEST(TessaryAgent, DefaultOperationIdsNeverCollide) {
    CSession session(talk_project(5, 3));
    const std::string first = session.agent(R"j({"method":"ops","source":"cut(\"s1\")"})j");
    const std::string applied_first = session.apply_plan(first);
    ASSERT_TRUE(applied_first.starts_with(R"j({"ok":true)j")) << applied_first;
    // A different edit on the next revision, then the same answer applied again: it replays.
    const std::string second = session.agent(R"j({"method":"ops","source":"cut(\"s2\")"})j");
    const std::string applied_second = session.apply_plan(second);
    ASSERT_TRUE(applied_second.starts_with(R"j({"ok":true)j")) << applied_second;
    EXPECT_EQ(session.apply_plan(second), applied_second);
    EXPECT_EQ(session.snapshot(), applied_second);
}

// 130 cuts of a sentence each are more commands than one request holds: the answer is two requests in one undo
// group, which the core accepts in turn, and one undo takes back all of it.
TEST(TessaryAgent, ManyCutsComeAsRequestsTheCoreAcceptsInTurn) {
    CSession session(talk_project(140, 1));
    const std::string before = session.snapshot();
    std::string program;
    for (int i = 1; i <= 130; ++i) program += R"j(cut(\"s)j" + std::to_string(i) + R"j(\")\n)j";
    const std::string answer = session.agent(R"j({"method":"ops","source":")j" + program + R"j("})j");
    ASSERT_TRUE(answer.starts_with(R"j({"ok":true,"value":{"errors":[],)j")) << answer.substr(0, 300);
    EXPECT_FALSE(answer.contains(R"j("request":)j"));
    EXPECT_TRUE(answer.contains(R"j("requests":[)j"));
    const std::string applied = session.apply_plan(answer);
    ASSERT_TRUE(applied.starts_with(R"j({"ok":true)j")) << applied.substr(0, 300);
    EXPECT_TRUE(applied.contains(R"j("undoAction":"Agent Edit")j")) << "one step";
    const std::string undone = take(tessary_apply(
        session.handle,
        R"j({"projectId":"project-1","expectedRevision":5,"operationId":"undo","commands":[{"type":"undo"}]})j"));
    ASSERT_TRUE(undone.starts_with(R"j({"ok":true)j")) << undone.substr(0, 300);
    const auto project_of = [](const std::string& envelope) {
        auto value = lib::parse_json(envelope);
        json::Value project = *value->find("value")->find("project");
        project.set("revision", 0);
        return json::print(project);
    };
    EXPECT_EQ(project_of(undone), project_of(before)) << "one undo takes back both requests";
}

// The C answer is the entry's answer to the whole request value, printed: however long its texts are and
// whatever they escape (a call's text, escaped again inside its error), however its numbers are held, and
// whether the source is read from the held request or from inside a code block.
TEST(TessaryAgent, AnswersWhatTheEntryAnswersTheWholeRequest) {
    const auto project = talk_project(2, 2);
    CSession session(project);
    std::string escaped;  // in the program's syntax: a quote, a backslash, a control character, a line feed
    for (int i = 0; i < 300; ++i) escaped += R"(a\"b\\c\u0001\n )";
    std::string numbers;
    for (int i = 0; i < 3000; ++i) numbers += i == 2000 ? "0.1, " : i == 2500 ? "-0, " : "7, ";
    struct Case {
        const char* method;
        std::string source;
    };
    const Case cases[] = {
        {"ops", "cut(\"" + escaped + "\")"},
        {"ops", "cut([" + numbers + "])"},
        {"ops", "```js\ncut([" + numbers + R"(], '\u00e9\u{1F600}', 'é'))" + "\n```"},
        {"ops", "cut(["},
        {"edit", "project({clips: [clip('c1', {}, [say('s9', '" + escaped + "'),\nsay('s8', 'x')])]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.substr(0, 60));
        json::Value request = json::Value::object();
        request.set("method", c.method);
        request.set("source", c.source);
        const std::string text = json::print(request);
        const auto whole = lib::handle_request(snapshot_of(project), *lib::parse_json(text));
        ASSERT_TRUE(whole.has_value()) << whole.error();
        EXPECT_EQ(session.agent(text), R"({"ok":true,"value":)" + json::print(*whole) + "}");
    }
}

}  // namespace
