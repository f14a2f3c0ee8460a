#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "TessaryProject/agent/agent_session.hpp"
#include "project-model/core_session.hpp"
#include "project-model/model_error.hpp"
#include "project-model/snapshot_text.hpp"

// The method steps of the agent session, shared by its dispatcher and its methods; internal to the endpoint.
namespace tessary::agent {

// Whether the request waits for the work it started: only the Boolean false in "wait" says no.
[[nodiscard]] bool waitRequested(const platform::JsonValue::Object& params);

// The params key by which inspect, check and apply ask for the render plan in the snapshot they answer with. A
// long project's plan is several times the project, so an answer carries it only when asked: without it the
// project of any size the store keeps fits one message. For check and apply the key is taken out of the edit
// request before the store sees it.
inline constexpr std::string_view kRenderPlanKey = "renderPlan";
// The render plan asked for: the Boolean true in "renderPlan". Absent or false asks for none; any other value is
// "invalid_request" "Render plan must be a Boolean.".
[[nodiscard]] project::Result<model::WithRenderPlan> askedRenderPlan(const platform::JsonValue::Object& params);

// The copy of the store's session that the agent language ran on last for a view or an outline, with the committed
// snapshot it holds: the edit of that view (made on the same revision, or refused as stale) runs on it too, where the
// records the view made of the plan's clips are at hand, instead of on a fresh copy that makes them again. An edit
// lets it go, and a newer committed snapshot replaces it. Any thread.
class SessionCopyKept {
public:
    struct Copy {
        SharedSnapshot snapshot;
        std::shared_ptr<model::CoreSession> core;
    };
    [[nodiscard]] Copy get() const;
    // Keeps `copy` in the place of the one kept (none: keeps nothing).
    void keep(Copy copy);

private:
    mutable std::mutex m_mutex;  // guards m_copy
    Copy m_copy;
};

// One request being answered over the open project: its params and its stop. Each step blocks its own thread
// only (a connection's worker): store calls run on the store's thread and are waited for here.
struct AgentRun {
    const AgentSession::Project& project;
    const platform::JsonValue::Object& params;
    std::stop_token stop;
    SessionCopyKept* kept = nullptr;  // none: each agent request copies the store's session anew

    // Takes in an edit of project.json made outside the application, tells onChange and reconciles the imports.
    [[nodiscard]] project::Result<void> adoptOutsideEdit() const;
    // "project_mismatch" unless params' projectId is the open project's id.
    [[nodiscard]] project::Result<void> requireProject() const;
    // The committed snapshot.
    [[nodiscard]] project::Result<SharedSnapshot> committed() const;
    // A page of the source library's rows matching the paging params, read at one revision of the project.
    [[nodiscard]] project::Result<platform::JsonValue> libraryPage(const platform::JsonValue::Object& page) const;

    // The methods whose value holds a snapshot answer with their whole reply envelope as compact text, the
    // snapshot written straight from its records.
    [[nodiscard]] project::Result<std::string> inspectReply() const;
    [[nodiscard]] project::Result<std::string> checkReply() const;
    [[nodiscard]] project::Result<std::string> applyReply() const;
    // One request of the agent language (params' "request": a view, an outline, an edit or operation calls) run on
    // a copy of the store's session, which holds the committed project with its render plan compiled; the value is
    // {"answer": the edit core's answer, "operationId": the edit's (made from the revision and the source when the
    // request has none), "revision": the one it was run on}.
    [[nodiscard]] project::Result<std::string> agentReply() const;
    [[nodiscard]] project::Result<std::string> importReply() const;
    [[nodiscard]] project::Result<std::string> collectReply() const;
    [[nodiscard]] project::Result<std::string> transcribeReply() const;
    [[nodiscard]] project::Result<platform::JsonValue> library() const;
    [[nodiscard]] project::Result<platform::JsonValue> signals() const;
    [[nodiscard]] project::Result<platform::JsonValue> analyze() const;
    [[nodiscard]] project::Result<platform::JsonValue> linkPrepared() const;
    [[nodiscard]] project::Result<platform::JsonValue> search() const;
    [[nodiscard]] project::Result<platform::JsonValue> exportVideo() const;
    [[nodiscard]] project::Result<platform::JsonValue> preview() const;
};

// Where a range target of the agent language lies in the edited video: start and end in seconds and the
// sentences it covers, found by the edit core on a private session over `project`. "invalid_range" with the
// edit core's message when it names nothing.
struct LocatedRange {
    double start = 0;
    double end = 0;
    std::vector<std::string> sentences;
};
[[nodiscard]] project::Result<LocatedRange> locateRange(const model::Project& project, std::string_view target);

}  // namespace tessary::agent
