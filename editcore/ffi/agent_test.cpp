// Agent requests through the C interface: the envelopes, a session that never changes, and plan requests
// that the caller applies with tessary_apply.
#include "editcore/ffi/tessary_ffi.h"

#include <gtest/gtest.h>

#include <string>

#include "editcore/agent/lib/json_text.hpp"
#include "editcore/agent/plan/test_plan_projects.hpp"
#include "editcore/core/session/snapshot_json.hpp"

namespace {

using namespace tessary;
using namespace tessary::plan::testing;

std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return {};
    std::string copy(text);
    tessary_buffer_free(text);
    return copy;
}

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
        {R"j({"method":"Ops"})j",
         R"j({"error":{"code":"invalid_agent_request","message":"Unknown agent method Ops"},"ok":false})j"},
        {R"j({"method":"ops"})j", R"j({"error":{"code":"invalid_agent_request","message":"source is required"},"ok":false})j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_TRUE(session.agent(c.request).starts_with(c.want_prefix)) << session.agent(c.request);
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

}  // namespace
