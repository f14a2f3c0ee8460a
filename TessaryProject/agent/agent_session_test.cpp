/*
 * Checks the agent session's parameter rules and reply text without a project, a store or a
 * socket. The two parameter tests run tables of cases through the checks for the revision and the
 * operation id, comparing the accepted value or the refusal's message. The other two compare reply
 * envelopes as exact text, so key order and spacing count.
 */
#include "TessaryProject/agent/agent_session.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessary::agent {
namespace {
using platform::JsonValue;

JsonValue::Object params_of(std::string_view json) { return platform::parse_json(json).value().as_object(); }

TEST(AgentSession, ExpectedRevisionIsASafeInteger) {
    // An empty `want` means the parameters must be refused.
    struct Case {
        const char* params;
        std::optional<std::uint64_t> want;
    };
    // The bound is 2^53 - 1: 9007199254740991 passes and one more is refused. 3.0 counts as the
    // integer 3, while 3.5 does not.
    const Case cases[] = {
        {R"({"expectedRevision":3})", 3},
        {R"({"expectedRevision":3.0})", 3},
        {R"({"expectedRevision":0})", 0},
        {R"({"expectedRevision":9007199254740991})", 9007199254740991},
        {R"({"expectedRevision":9007199254740992})", std::nullopt},
        {R"({"expectedRevision":3.5})", std::nullopt},
        {R"({"expectedRevision":-1})", std::nullopt},
        {R"({"expectedRevision":true})", std::nullopt},
        {R"({"expectedRevision":"3"})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const auto revision = requireExpectedRevision(params_of(c.params));
        if (c.want) {
            ASSERT_TRUE(revision) << revision.error().message;
            EXPECT_EQ(*revision, *c.want);
        } else {
            ASSERT_FALSE(revision);
            EXPECT_EQ(revision.error().code, "invalid_request");
            EXPECT_EQ(revision.error().message, "A safe integer expectedRevision is required.");
        }
    }
}

TEST(AgentSession, OperationIdIsBoundedAndPrintable) {
    struct Case {
        const char* name;
        JsonValue id;
        bool accepted;
    };
    // The limit counts bytes, not letters: 128 letters of two bytes each make exactly 256 and
    // pass.
    const Case cases[] = {
        {"256 bytes", std::string(256, 'a'), true},
        {"256 bytes of two-byte letters",
         [] {
             std::string s;
             for (int i = 0; i < 128; ++i) s += "\xc3\xa9";
             return s;
         }(),
         true},
        {"257 bytes", std::string(257, 'a'), false},
        {"empty", "", false},
        {"a tab", "op\t1", false},
        {"a zero-width joiner (format)",
         "op\xe2\x80\x8d"
         "1",
         false},
        {"a number", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = requireOperationID(JsonValue::Object{{"operationId", c.id}});
        EXPECT_EQ(id.has_value(), c.accepted);
        if (c.accepted)
            EXPECT_EQ(*id, c.id.as_string());
        else
            EXPECT_EQ(id.error().message, "A bounded operationId is required for mutations.");
    }
}

// A session without a project would answer "operation_failed" to "inspect", so "cancelled" shows
// that the stop is looked at first.
TEST(AgentSession, ARequestStoppedBeforeItStartsIsCancelled) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(AgentSession{}.handle(R"({"method":"inspect"})", stop.get_token()),
              R"({"error":{"code":"cancelled","message":"The operation was cancelled."},"ok":false})");
}

TEST(AgentSession, RepliesAreCompactWithSortedKeys) {
    EXPECT_EQ(agentReply(JsonValue::Object{{"revision", 3}, {"projectId", "p"}}),
              R"({"ok":true,"value":{"projectId":"p","revision":3}})");
    // JSON has no NaN, so writing the value fails and a failure envelope takes its place. The 38
    // characters end just inside the "message" key, leaving its wording open.
    EXPECT_EQ(agentReply(JsonValue(std::nan(""))).substr(0, 38), R"({"error":{"code":"operation_failed","m)");
}

}  // namespace
}  // namespace tessary::agent
