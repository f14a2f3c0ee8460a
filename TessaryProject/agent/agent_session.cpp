#include "TessaryProject/agent/agent_session.hpp"

#include <unicode/uchar.h>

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
#include "base/utf8.hpp"

namespace tessary::agent {
using platform::JsonStyle;
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

StoreError invalid_request(std::string message) { return {"invalid_request", std::move(message)}; }

StoreError invalid_envelope() { return invalid_request("Supply a JSON object with method and params."); }

// What a method may be given in its params; `any` leaves the checking to the method itself.
struct OptionRule {
    std::string_view method;
    bool any = false;
    std::initializer_list<std::string_view> allowed = {};
    bool paging = false;                                    // query, offset and limit follow the paging rules
    bool searchWords = false;                               // the query must hold a search word
    std::initializer_list<std::string_view> booleans = {};  // keys that, when present, must be true or false
    std::string_view booleanMessage = {};                   // the refusal of a non-Boolean; {key} when empty
};

const OptionRule kOptionRules[] = {
    {.method = "library", .allowed = {"query", "offset", "limit"}, .paging = true},
    {.method = "signals", .allowed = {}},
    {.method = "search",
     .allowed = {"query", "limit", "shows"},
     .paging = true,
     .searchWords = true,
     .booleans = {"shows"},
     .booleanMessage = "Search shows must be a Boolean."},
    {.method = "analyze",
     .allowed = {"projectId", "expectedRevision", "assetId", "wait", "query", "offset", "limit"},
     .paging = true,
     .booleans = {"wait"},
     .booleanMessage = "Analysis wait must be a Boolean."},
    {.method = "link_prepared", .allowed = {"projectId", "expectedRevision", "assetId", "preparedAssetId"}},
    {.method = "import", .any = true, .booleans = {"library", "wait"}},
    {.method = "inspect", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
    {.method = "check", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
    {.method = "apply", .any = true, .booleans = {"renderPlan"}, .booleanMessage = "Render plan must be a Boolean."},
};

// Whether the text holds a letter or a number, the makings of one search word.
bool has_search_word(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const utf8::Step step = utf8::next(text, at);
        at += step.length;
        if (step.valid && (U_GET_GC_MASK(static_cast<UChar32>(step.scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0)
            return true;
    }
    return false;
}

Result<void> check_options(std::string_view method, const JsonValue::Object& params) {
    const auto rule = std::ranges::find(kOptionRules, method, &OptionRule::method);
    if (rule == std::end(kOptionRules)) return {};
    if (!rule->any) {
        for (const auto& [key, value] : params)
            if (std::ranges::find(rule->allowed, std::string_view(key)) == rule->allowed.end())
                return std::unexpected(invalid_request("An option does not apply to this command."));
    }
    if (rule->paging) {
        const Paging paging = TRY(readPaging(params));
        if (rule->searchWords && !has_search_word(paging.query))
            return std::unexpected(StoreError{"invalid_query", "Supply search text with at least one word."});
    }
    for (const std::string_view key : rule->booleans) {
        const auto found = params.find(key);
        if (found == params.end() || found->second.is_bool()) continue;
        return std::unexpected(invalid_request(rule->booleanMessage.empty()
                                                   ? "Import " + std::string(key) + " must be a Boolean."
                                                   : std::string(rule->booleanMessage)));
    }
    return {};
}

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

Result<std::uint64_t> requireExpectedRevision(const JsonValue::Object& params) {
    constexpr double kLargestSafeInteger = 9'007'199'254'740'991.0;
    const auto found = params.find("expectedRevision");
    if (found != params.end() && found->second.is_number()) {
        const double value = found->second.as_number();
        if (value >= 0 && value <= kLargestSafeInteger && value == std::round(value))
            return static_cast<std::uint64_t>(value);
    }
    return std::unexpected(invalid_request("A safe integer expectedRevision is required."));
}

Result<std::string> requireOperationID(const JsonValue::Object& params) {
    const auto refused = [] {
        return std::unexpected(invalid_request("A bounded operationId is required for mutations."));
    };
    const auto found = params.find("operationId");
    if (found == params.end() || !found->second.is_string()) return refused();
    const std::string& id = found->second.as_string();
    if (id.empty() || id.size() > 256) return refused();
    // An ill-formed part counts as a control character: the id must be text.
    for (std::size_t at = 0; at < id.size();) {
        const utf8::Step step = utf8::next(id, at);
        at += step.length;
        const int category = step.valid ? int{u_charType(static_cast<UChar32>(step.scalar))} : int{U_CONTROL_CHAR};
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return refused();
    }
    return id;
}

namespace {

Result<std::string> dispatch(const AgentSession::Project& project, std::string_view request,
                             const std::stop_token& stop) {
    if (stop.stop_requested()) return std::unexpected(cancelledError());
    if (request.size() > kMaxMessageBytes) return std::unexpected(invalid_envelope());
    auto parsed = platform::parse_json(request);
    if (!parsed) return std::unexpected(StoreError{"operation_failed", parsed.error().message});
    // The reader takes only an object or an array at the top; a bare value is the reader's own refusal.
    if (!parsed->is_object() && !parsed->is_array())
        return std::unexpected(
            StoreError{"operation_failed", "JSON text does not parse: the top level must be an object or an array."});
    const JsonValue* method = parsed->find("method");
    if (!method || !method->is_string()) return std::unexpected(invalid_envelope());
    JsonValue::Object params;
    if (const JsonValue* given = parsed->find("params")) {
        if (!given->is_object()) return std::unexpected(invalid_request("Supply params as a JSON object."));
        params = given->as_object();
    }
    const std::string& name = method->as_string();
    TRY_VOID(check_options(name, params));
    const auto known = std::ranges::find(kMethods, std::string_view(name), &Method::name);
    const AgentRun run{project, params, stop};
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

Result<Paging> readPaging(const JsonValue::Object& params) {
    constexpr double kLargestSafeInteger = 9'007'199'254'740'991.0;
    Paging paging;
    if (const auto query = params.find("query"); query != params.end()) {
        if (!query->second.is_string())
            return std::unexpected(StoreError{"invalid_query", "Search text must be a string."});
        if (query->second.as_string().size() > 4096)
            return std::unexpected(StoreError{"invalid_query", "Search text must fit within 4 KiB."});
        paging.query = query->second.as_string();
    }
    const auto whole = [&](std::string_view key, double lowest, double highest, std::uint64_t& into) {
        const auto found = params.find(key);
        if (found == params.end()) return true;
        if (!found->second.is_number()) return false;
        const double value = found->second.as_number();
        if (!std::isfinite(value) || value != std::round(value) || value < lowest || value > highest) return false;
        into = static_cast<std::uint64_t>(value);
        return true;
    };
    if (!whole("offset", 0, kLargestSafeInteger, paging.offset) || !whole("limit", 1, 128, paging.limit))
        return std::unexpected(StoreError{"invalid_query", "Supply a nonnegative offset and a limit from 1 to 128."});
    return paging;
}

AgentSession::AgentSession() = default;

AgentSession::AgentSession(Project project) : m_project(std::move(project)) {}

std::string AgentSession::handle(std::string_view request, std::stop_token stop) const {
    auto reply = dispatch(m_project, request, stop);
    return reply ? std::move(*reply) : agentError(reply.error());
}

}  // namespace tessary::agent
