/*
 * Tests of the agent's entry that send it JSON requests as text and mostly compare the printed
 * answer or the failure sentence byte for byte. Requests are parsed, run against a snapshot of a
 * small generated project, and printed again, with a test runner in place of the real operations
 * where a plan's result must be predictable. Later tests carry a planned edit on to a real
 * session: the answer's request is printed, read back and applied, which ties the plan's preview,
 * its revision and its operation id to what the session then does.
 */
#include "editcore/agent/lib/entry.hpp"

#include <gtest/gtest.h>

#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/parse/value_json.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/core/json/text_reader.hpp"

namespace tessary::agent::lib {
namespace {

using namespace plan::testing;

// A text that does not parse is recorded as a failure without stopping the test, and a default
// value is returned so that the caller can go on.
json::Value request_of(std::string_view text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(json::Value());
}

// Runs the request with the test runner rather than the default `run_operation`, and gives either
// the printed answer or the failure sentence. Comparing two results therefore compares bytes,
// including member order and number format.
std::expected<std::string, std::string> answer(const edit::Snapshot& snapshot, std::string_view request) {
    auto value = handle_request(snapshot, request_of(request), test_runner);
    if (!value) return std::unexpected(value.error());
    return json::print(*value);
}

// Failures of the request itself, which come back as the unexpected sentence and not as a plan
// answer with "ok" false.
TEST(AgentEntry, RequestFailures) {
    const auto snapshot = snapshot_of(talk_project(2, 2));
    struct Case {
        const char* request;
        const char* want;
    };
    // The order of the checks shows in these cases. The method must be a string first, then the
    // signals are read, and only then is the name matched: "nope" with signals 3 reports the
    // signals. Names match by exact case, so "View" is unknown. An array as source is refused by
    // edit and ops, while tools refuses a text.
    const Case cases[] = {
        {R"j({})j", "method is required"},
        {R"j({"method":3})j", "method is required"},
        {R"j({"method":"View"})j", "Unknown agent method View"},
        {R"j({"method":"edit"})j", "source is required"},
        {R"j({"method":"edit","source":["clip"]})j", "source is required"},
        {R"j({"method":"locate"})j", "target is required"},
        {R"j({"method":"locate","target":"  "})j", "Name a range such as \"s3-s5\" or \"12-18\" (seconds)"},
        {R"j({"method":"prose","text":7})j", "text is required"},
        {R"j({"method":"nope","signals":3})j", "signals must be an object"},
        {R"j({"method":"ops"})j", "source is required"},
        {R"j({"method":"ops","source":["cut"]})j", "source is required"},
        {R"j({"method":"tools","source":"cut()"})j", "source must be an array of tool calls"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto result = answer(snapshot, c.request);
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), c.want);
    }
}

// These methods answer before any plan is started, so the default runner can stay in place here.
TEST(AgentEntry, DescribingMethods) {
    const auto snapshot = snapshot_of(talk_project(2, 2));
    auto view = handle_request(snapshot, request_of(R"j({"method":"view"})j"));
    ASSERT_TRUE(view.has_value());
    ASSERT_EQ(view->as_object().size(), 1u);
    EXPECT_EQ(view->find("text")->as_string(), view_text(snapshot));
    auto signatures = handle_request(snapshot, request_of(R"j({"method":"signatures"})j"));
    ASSERT_TRUE(signatures.has_value());
    EXPECT_TRUE(signatures->find("text")->as_string().starts_with("cut(")) << signatures->find("text")->as_string();
    auto schema = handle_request(snapshot, request_of(R"j({"method":"schema"})j"));
    ASSERT_TRUE(schema.has_value());
    // The schema is an array, and this pins its number of entries: adding or removing one means
    // changing the number here.
    EXPECT_EQ(schema->as_array().size(), 25u);
}

// Whole plan answers as printed. Members stand in alphabetical order, the order in which
// `plan_answer` sets them, and optional ones are absent rather than null.
TEST(AgentEntry, PlanAnswers) {
    const auto snapshot = snapshot_of(talk_project(3, 2));
    struct Case {
        const char* name;
        const char* request;
        const char* want;
    };
    // A run that commits nothing still has both lengths but no request. A failing call ends the
    // run: the third call gets no step, and the lengths are left out. A program that does not
    // parse runs none of its calls, even the good ones before the bad line. The last case has an
    // empty operation id, which still counts as given because only its being a string is tested,
    // so no default id replaces it.
    const Case cases[] = {
        {"nothing committed", R"j({"method":"ops","source":"noop()"})j",
         R"j({"errors":[],"lengthAfter":3.3,"lengthBefore":3.3,"ok":true,"steps":[{"call":"noop()","message":"Nothing to do.","ok":true}]})j"},
        {"second of three fails", R"j({"method":"ops","source":"noop()\nfail(1, {b: true, a: null})\nnoop()"})j",
         R"j({"errors":["fail(1.0, {\"a\":null,\"b\":true}): It failed."],"ok":false,"steps":[{"call":"noop()","message":"Nothing to do.","ok":true},{"call":"fail(1.0, {\"a\":null,\"b\":true})","message":"It failed.","ok":false}]})j"},
        {"program does not parse", R"j({"method":"ops","source":"noop()\nnoop()\ncut(\"s1\""})j",
         R"j({"errors":["line 3: expected ')' but found the end"],"ok":false,"steps":[]})j"},
        {"no calls", R"j({"method":"tools","source":[]})j",
         R"j({"errors":["No operations found."],"ok":false,"steps":[]})j"},
        {"given operation id", R"j({"method":"ops","source":"```\ncut('s2')\n```","operationId":""})j",
         R"j({"errors":[],"lengthAfter":2.7,"lengthBefore":3.3,"ok":true,"request":{"actionName":"Agent Edit","commands":[{"type":"cut_units","unitIds":["UNITS"]}],"expectedRevision":3,"operationId":"","projectId":"project-1"},"steps":[{"call":"cut(\"s2\")","message":"Cut s2.","ok":true}]})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = answer(snapshot, c.request);
        ASSERT_TRUE(result.has_value()) << result.error();
        std::string want = c.want;
        // The unit ids come from the built view, so the expected text holds a placeholder. With
        // two words per sentence, s1 has units 0 and 1 and s2 has units 2 and 3. The 7 characters
        // replaced are UNITS with both its quotes, so the new text brings its own quotes.
        if (auto units = want.find("\"UNITS\""); units != std::string::npos) {
            const auto ids = word_unit_ids(view::build(snapshot.project, snapshot.render_plan));
            want.replace(units, 7, "\"" + ids[2] + "\",\"" + ids[3] + "\"");
        }
        EXPECT_EQ(*result, want);
    }
}

// A project that does not make a session is the plan answer's only error, not a failure of the request.
TEST(AgentEntry, PlanThatCannotBeCreated) {
    auto project = talk_project(2, 2);
    // The clip now names an asset the project does not have. The snapshot is assembled directly
    // below, and the fault first shows when the plan tries to make its session.
    project.main.front().asset_id = "missing";
    const edit::Snapshot snapshot{project, {}, false, false, std::nullopt, std::nullopt};
    // Called below the request level to reach the outcome itself. The noop never runs, which is
    // why the wanted answer has no steps.
    const auto outcome = run_steps(snapshot, {}, {{"noop", {}}}, "x", test_runner);
    EXPECT_EQ(json::print(plan_answer(outcome)), R"j({"errors":["Unknown asset: missing"],"ok":false,"steps":[]})j");
}

// Arguments may come as an object or as a text holding JSON, and both must end as the same call.
// The test runner fails this call, which puts the arguments as they were read into both the error
// and the step.
TEST(AgentEntry, ToolCallArgumentsAsObjectOrJsonText) {
    const auto snapshot = snapshot_of(talk_project(1, 2));
    const char* requests[] = {
        R"j({"method":"tools","source":[{"name":"tighten_pauses","arguments":{"max":0.3}}]})j",
        R"j({"method":"tools","source":[{"name":"tighten_pauses","arguments":"{\"max\": 0.3}"}]})j",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        auto result = answer(snapshot, request);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(
            *result,
            R"j({"errors":["tighten_pauses({\"max\":0.3}): It failed."],"ok":false,"steps":[{"call":"tighten_pauses({\"max\":0.3})","message":"It failed.","ok":false}]})j");
    }
    // Malformed calls are kept in their places instead of being dropped, so the list stays as long
    // as the source array. A name that is not a text becomes empty, arguments that are missing or
    // do not parse become a default value, and an entry that is no object becomes both. Spaces
    // around the JSON text are accepted.
    const auto calls = tools(
        request_of(R"j([{"name":3,"arguments":"{bad"},{"name":"cut"},3,{"name":"fix","arguments":" [\"s1\"] "}])j")
            .as_array());
    EXPECT_EQ(
        calls,
        (std::vector<ToolCall>{
            {"", json::Value()}, {"cut", json::Value()}, {"", json::Value()}, {"fix", request_of(R"j(["s1"])j")}}));
}

TEST(AgentEntry, DefaultOperationIdDiffersPerEditAndRepeats) {
    const auto snapshot = snapshot_of(talk_project(3, 2));
    // Gives an empty text when the answer has no request, so a plan that fails shows up in the
    // prefix check below.
    auto operation_id = [&](std::string_view request) {
        auto value = handle_request(snapshot, request_of(request), test_runner);
        EXPECT_TRUE(value.has_value());
        const auto* request_value = value ? value->find("request") : nullptr;
        return request_value ? request_value->find("operationId")->as_string() : std::string();
    };
    const auto first = operation_id(R"j({"method":"ops","source":"cut('s1')"})j");
    // The 3 is the revision the request expects, that of the snapshot. The 8 characters after it
    // are the start of the digest over the commands.
    EXPECT_TRUE(first.starts_with("agent-edit-3-")) << first;
    EXPECT_EQ(first.size(), std::string("agent-edit-3-").size() + 8);
    // An operation id that is not a string is ignored rather than refused, so the same edit gets
    // the same default id again.
    EXPECT_EQ(operation_id(R"j({"method":"ops","source":"cut('s1')","operationId":7})j"), first);
    EXPECT_NE(operation_id(R"j({"method":"ops","source":"cut('s2')"})j"), first);
}

// The ffi hands handle_request only the members it reads: every answer stays the one of the whole request.
TEST(AgentEntry, RequestValueKeepsWhatTheEntryReads) {
    const auto snapshot = snapshot_of(talk_project(2, 2));
    const char* const requests[] = {
        R"j([{"method":"view"}])j",
        R"j("view")j",
        R"j({"method":"view","padding":[0,0,{"method":"ops"}]})j",
        R"j({"method":"ops","source":"cut(\"s1\")","operationId":"op-1","extra":{}})j",
        R"j({"method":"ops","method":"nope"})j",
        R"j({"method":"ops","signals":3,"source":""})j",
        R"j({"method":"tools","source":[{"name":"cut","arguments":{"target":"s1"}}],"other":null})j",
        // Members that are not what the entry reads, and repeated keys: the last one counts.
        R"j({"method":7})j",
        R"j({"method":"locate","target":["s1"]})j",
        R"j({"method":"locate","target":["s1"],"target":"s1"})j",
        R"j({"method":"prose","text":{"a":1}})j",
        R"j({"method":"prose","text":"cut('s1')\nSure.","text":7})j",
        R"j({"method":"prose","text":7,"text":"cut('s1')\nSure."})j",
        R"j({"method":"prose","text":"","source":"cut('s2')"})j",
        R"j({"method":"ops","source":["cut('s1')"]})j",
        R"j({"method":"edit","source":5})j",
        R"j({"method":"view","signals":[0,1]})j",
        R"j({"method":"view","signals":"x"})j",
        R"j({"method":"view","signals":null})j",
        R"j({"method":"view","signals":{}})j",
        R"j({"method":"view","signals":{"zeta":1,"assets":{},"alpha":[0],"zeta":{}}})j",
        R"j({"method":"view","signals":{"assets":[1],"assets":{}}})j",
        R"j({"method":"view","signals":{"assets":{},"assets":[1]}})j",
        R"j({"method":"view","signals":{"assets":{},"other":1},"signals":{"assets":{}}})j",
        R"j({"method":"tools","source":"[]"})j",
        R"j({"method":"tools","source":{"name":"cut"}})j",
        R"j({"method":"tools","source":[]})j",
        R"j({"method":"tools","source":[3,{"name":"cut","arguments":{"target":"s1"}}]})j",
        R"j({"method":"tools","source":[{"name":"fix"}],"source":[{"name":"cut","name":"cut","arguments":"{\"target\":\"s2\"}"},{"arguments":{"target":"s1"},"name":"cut"},{"name":"cut","arguments":"{bad"}]})j",
    };
    // The test runner gives predictable steps, and the real one checks that real operations also
    // see the same arguments by both ways in.
    for (const OperationRunner& runner : {OperationRunner(test_runner), OperationRunner(run_operation)}) {
        for (const char* request : requests) {
            SCOPED_TRACE(request);
            json::TextReader reader(request);
            auto held = reader.read_held();
            ASSERT_TRUE(held.has_value());
            // The reference: the whole text built as a value and sent through the overload for
            // values. The next call takes the held form, where source and text are read in place
            // and tool calls one at a time.
            const auto whole = handle_request(snapshot, value_of(*held), runner);
            const auto kept = handle_request(snapshot, *held, runner);
            // Stops the test on a mismatch, since the comparison below reads the same side of both
            // results.
            ASSERT_EQ(whole.has_value(), kept.has_value());
            if (whole) {
                EXPECT_EQ(json::print(*whole), json::print(*kept));
            } else {
                EXPECT_EQ(whole.error(), kept.error());
            }
        }
    }
    // The member "a" is dropped because the entry does not read it, and of the two sources the
    // last one counts, whatever its kind.
    EXPECT_EQ(json::print(request_value(*json::TextReader(R"({"a":1,"source":2,"source":"s"})").read_held())),
              R"({"source":"s"})");
    // With `left_out` the text is missing from the built value, because the entry then reads it
    // from the held request.
    EXPECT_EQ(json::print(request_value(*json::TextReader(R"({"text":"t","method":"prose"})").read_held(),
                                        SourceText::left_out)),
              R"({"method":"prose"})");
}

TEST(AgentEntry, SameRequestSameBytes) {
    const auto snapshot = snapshot_of(talk_project(3, 2));
    const char* request = R"j({"method":"ops","source":"cut('s1')\ncut('s3')"})j";
    // The snapshot is unchanged by the first run, so the second starts from the same state.
    // Equality also covers the default operation id, since the request names none.
    EXPECT_EQ(answer(snapshot, request), answer(snapshot, request));
}

TEST(AgentEntry, CallText) {
    const parse::Value call{parse::Call{"cut", {parse::Value{std::string("s3")}, parse::Value{2.0}}, 1}};
    EXPECT_EQ(json::print(parse::to_json(call)), R"j({"args":["s3",2.0],"call":"cut"})j");
    // With a repeated key the last value counts, so 1.0 gives way to the identifier, which is
    // printed as the text "x". Whole numbers keep their decimal, as in 60.0.
    const parse::Object twice{{{"a", parse::Value{1.0}}, {"a", parse::Value{parse::Identifier{"x"}}}}};
    EXPECT_EQ(call_text({"f", {parse::Value{twice}, parse::Value{60.0}}}), R"j(f({"a":"x"}, 60.0))j");
}

// The caller's side: the answer's request printed, read back and applied to the session of the snapshot.
struct Caller {
    edit::Session session;

    // Plans against the session's current snapshot and leaves the session as it is. Only `apply`
    // moves it on, so a later question sees the edits applied before it.
    json::Value ask(std::string_view request) {
        auto answer = handle_request(*session.snapshot(), request_of(request), test_runner);
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(json::Value());
    }
    // Goes through printed text on purpose of the round trip: the request must survive printing
    // and reading to be applied. An answer without a request fails the expectation and is then
    // read as a default value, so no null pointer is followed.
    Result<edit::Snapshot> apply(const json::Value& answer) {
        const json::Value* request = answer.find("request");
        EXPECT_NE(request, nullptr);
        auto read = edit::read_request(json::print(request ? *request : json::Value()));
        EXPECT_TRUE(read.has_value());
        return read ? session.apply(std::move(*read)) : std::unexpected(read.error());
    }
};

TEST(AgentEntry, AppliedRequestGivesThePreviewedProject) {
    Caller caller{*edit::Session::create(talk_project(60, 5))};
    const std::string request = R"j({"method":"ops","source":"cut('s2')\ncut('s7')"})j";
    // The printed answer does not hold the project after the plan, so the same program is run
    // directly to get it. This must come before the apply below, or the preview would start from
    // the edited project.
    auto outcome = run_program(*caller.session.snapshot(), {}, "cut('s2')\ncut('s7')", "x", test_runner);
    ASSERT_TRUE(outcome.after.has_value());
    auto applied = caller.apply(caller.ask(request));
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    auto previewed = outcome.after->project;
    previewed.revision = applied->project.revision;  // the preview took one revision per operation
    EXPECT_EQ(applied->project, previewed);
}

TEST(AgentEntry, DefaultOperationIdsApplyOneAfterAnother) {
    Caller caller{*edit::Session::create(talk_project(4, 2))};
    const auto first = caller.ask(R"j({"method":"ops","source":"cut('s1')"})j");
    ASSERT_TRUE(caller.apply(first).has_value());
    // Asked only after the first edit is applied, so that it expects the revision that edit left.
    // The revision is also part of the default id.
    const auto second = caller.ask(R"j({"method":"ops","source":"cut('s3')"})j");
    auto applied = caller.apply(second);
    ASSERT_TRUE(applied.has_value()) << applied.error().message;
    // The project starts at revision 3 and each applied request adds one: 3, then 4, then 5.
    EXPECT_EQ(applied->project.revision, 5u);
    auto again = caller.apply(second);  // sent twice: replays
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // The repeat returns the earlier result whole, still at revision 5, because its operation id
    // has been applied already.
    EXPECT_EQ(*again, *applied);
}

}  // namespace
}  // namespace tessary::agent::lib
