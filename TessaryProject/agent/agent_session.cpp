#include "TessaryProject/agent/agent_session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <variant>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "TessaryProject/agent/agent_methods.hpp"
#include "TessaryProject/agent/client/agent_connection.hpp"
#include "base/try.hpp"

namespace tessary::agent {
using platform::JsonStyle;
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

// Every method an agent may call: whether it first takes in an outside edit of project.json, how it runs, and
// what this build lacks when it cannot run it.
using MethodStep = Result<JsonValue> (AgentRun::*)() const;
using ReplyStep = Result<std::string> (AgentRun::*)() const;  // gives the whole reply envelope
struct Method {
    std::string_view name;
    bool adoptsOutsideEdit = true;
    std::variant<std::nullptr_t, MethodStep, ReplyStep> step = nullptr;  // none: this build lacks `lacking`
    std::string_view lacking = {};
    bool needsImporter = false;
    bool needsLibrary = false;  // without the project's library it lacks `lacking` too
};

constexpr std::array kMethods = {
    Method{"inspect", true, &AgentRun::inspectReply},
    Method{"library", true, &AgentRun::library, "the source library", false, true},
    Method{"search", true, &AgentRun::search, "the source library", false, true},
    Method{"signals", true, &AgentRun::signals, "the source library", false, true},
    Method{"analyze", true, &AgentRun::analyze, "the source library", false, true},
    Method{"link_prepared", true, &AgentRun::linkPrepared, "the source library", true, true},
    Method{"check", false, &AgentRun::checkReply},
    Method{"apply", true, &AgentRun::applyReply},
    Method{"agent", true, &AgentRun::agentReply},
    Method{"import", true, &AgentRun::importReply, {}, true},
    Method{"collect", true, &AgentRun::collectReply},
    Method{"transcribe", true, &AgentRun::transcribeReply, {}, true},
    Method{"export", true, &AgentRun::exportVideo},
    Method{"preview", false, &AgentRun::preview},
};

StoreError lacks(std::string_view what, std::string_view method) {
    return {"operation_failed",
            "This build of Tessary lacks " + std::string(what) + ", so it cannot run " + std::string(method) + "."};
}

}  // namespace

namespace {

Result<std::string> dispatch(const AgentSession::Project& project, std::string_view request,
                             const std::stop_token& stop, SessionCopyKept& kept) {
    if (stop.stop_requested()) return std::unexpected(cancelledError());
    const AgentRequest read = TRY(readAgentRequest(request));
    const std::string& name = read.method;
    const JsonValue::Object& params = read.params;
    const auto known = std::ranges::find(kMethods, std::string_view(name), &Method::name);
    const AgentRun run{project, params, stop, &kept};
    // An unknown name also takes the outside edit in first: the agent learns of its typo with the project current.
    if (project.store && (known == kMethods.end() || known->adoptsOutsideEdit)) TRY_VOID(run.adoptOutsideEdit());
    if (known == kMethods.end())
        return std::unexpected(StoreError{"unknown_method", "Unknown agent method: " + name + "."});
    if (std::holds_alternative<std::nullptr_t>(known->step)) return std::unexpected(lacks(known->lacking, name));
    if (known->needsImporter && !project.importer) return std::unexpected(lacks("the import coordinator", name));
    if (known->needsLibrary && !project.library) return std::unexpected(lacks(known->lacking, name));
    if (!project.store) return std::unexpected(lacks("the project snapshot service", name));
    if (name == "export" && !project.renderer.exportVideo) return std::unexpected(lacks("the exporter", name));
    if (name == "preview" && !project.renderer.preview) return std::unexpected(lacks("the previewer", name));
    // A reply that holds a whole project goes from the snapshot straight to text.
    if (const auto* reply = std::get_if<ReplyStep>(&known->step)) return (run.**reply)();
    const JsonValue value = TRY((run.*std::get<MethodStep>(known->step))());
    return agentReply(value);
}

}  // namespace

Result<void> retryingBusy(const std::function<Result<void>()>& operation, std::stop_token stop) {
    constexpr int kRuns = 40;
    constexpr auto kPause = std::chrono::milliseconds(10);
    for (int run = 1;; ++run) {
        auto result = operation();
        if (result || result.error().code != "project_busy" || run == kRuns) return result;
        std::mutex lock;
        std::condition_variable_any woken;
        std::unique_lock held(lock);
        // Nothing notifies: the wait ends after the pause, or at once when the request is stopped.
        (void)woken.wait_for(held, stop, kPause, [] { return false; });
        if (stop.stop_requested()) return std::unexpected(cancelledError());
    }
}

bool isAbsolutePathList(const std::vector<std::string>& paths) {
    return std::ranges::all_of(paths, [](const std::string& path) { return path.starts_with('/'); });
}

AgentSession::AgentSession() : m_kept(std::make_unique<SessionCopyKept>()) {}

AgentSession::AgentSession(Project project)
    : m_project(std::move(project)), m_kept(std::make_unique<SessionCopyKept>()) {}

AgentSession::~AgentSession() = default;

std::string AgentSession::handle(std::string_view request, std::stop_token stop) const {
    auto reply = dispatch(m_project, request, stop, *m_kept);
    return reply ? std::move(*reply) : agentError(reply.error());
}

}  // namespace tessary::agent
