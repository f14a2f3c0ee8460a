#include "TessaryProject/agent/client/agent_text_commands.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "TessaryProject/agent/client/agent_connection.hpp"
#include "TessaryProject/agent/client/agent_envelope.hpp"
#include "base/try.hpp"
#include "platform/json/json_spans.hpp"
#include "platform/sha256.hpp"
#include "project-model/core_session.hpp"

namespace tessary::agent::AgentTextCommands {
using platform::JsonStyle;
using platform::JsonValue;
using project::Result;
using project::StoreError;

namespace {

StoreError inspect_failed() { return {"inspect_failed", "The project could not be inspected."}; }

Result<JsonValue> parse(std::string_view text) {
    auto parsed = platform::parse_json(text);
    if (!parsed) return std::unexpected(StoreError{"operation_failed", parsed.error().message});
    return std::move(*parsed);
}

Result<std::string> compact(const JsonValue& value) {
    auto text = platform::write_json(value, JsonStyle::compact);
    if (!text) return std::unexpected(StoreError{"operation_failed", text.error().message});
    return std::move(*text);
}

const JsonValue* member_object(const JsonValue* value, std::string_view key) {
    const JsonValue* found = value ? value->find(key) : nullptr;
    return found && found->is_object() ? found : nullptr;
}

// The refusal a failure envelope holds, as its code and message.
StoreError refusal_of(std::string_view reply) {
    const auto parsed = platform::parse_json(reply);
    if (!parsed || !parsed->is_object()) return {"agent_failed", "The agent reply was not JSON."};
    const JsonValue* error = member_object(&*parsed, "error");
    const JsonValue* code = error ? error->find("code") : nullptr;
    const JsonValue* message = error ? error->find("message") : nullptr;
    return {code && code->is_string() && !code->as_string().empty() ? code->as_string() : "agent_failed",
            message && message->is_string() ? message->as_string() : "The agent request failed."};
}

// The value of an edit core's answer envelope, as the core wrote it; its refusal as its code and message.
Result<std::string> answer_value(std::string_view answer) {
    if (platform::json_member_at(answer, {"ok"}) != "true") return std::unexpected(refusal_of(answer));
    const auto value = platform::json_member_at(answer, {"value"});
    return value ? std::string(*value) : std::string("{}");
}

Result<JsonValue::Object> value_object(std::string_view text) {
    JsonValue value = TRY(parse(text));
    return value.is_object() ? std::move(value.as_object()) : JsonValue::Object{};
}

// A private edit-core session over the inspected project, with the sources' signals when asked for.
struct LocalSession {
    model::CoreSession core;
    std::optional<JsonValue> signals;
    std::uint64_t revision = 0;

    // Runs one request of the agent language and gives its value object.
    Result<JsonValue::Object> call(JsonValue::Object request) {
        const std::string value = TRY(runAgentRequest(core, std::move(request), signals ? &*signals : nullptr));
        return value_object(value);
    }
};

// The revision of a project's text: its "revision" when that is a JSON integer of at least 0, else 0.
std::uint64_t revision_of(std::string_view project) {
    const auto text = platform::json_member_at(project, {"revision"});
    std::uint64_t revision = 0;
    if (!text) return 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), revision);
    return error == std::errc() && end == text->data() + text->size() ? revision : 0;
}

Result<LocalSession> open_local_session(bool withSignals, const Send& send) {
    std::string inspected = TRY(send("inspect", {}));
    // The edit core reads the project where the reply holds it: a long project is megabytes, and a tree of it
    // many times that.
    const std::string_view project = TRY(inspectedProjectText(inspected));
    const std::uint64_t revision = revision_of(project);
    auto core = model::CoreSession::create(project);
    // Read: its room serves the next long reply this process reads (the MCP server behind `tessary mcp` runs on).
    keepMessageRoom(std::move(inspected));
    if (!core) return std::unexpected(agentModelError(core.error()));
    LocalSession session{std::move(*core), std::nullopt, revision};
    if (withSignals) {
        // The signals only sharpen the text: without them the view and the edit still work.
        if (auto reply = send("signals", {})) {
            if (auto parsed = platform::parse_json(*reply); parsed && parsed->is_object()) {
                const JsonValue* ok = parsed->find("ok");
                const JsonValue* value = member_object(&*parsed, "value");
                if (ok && ok->is_bool() && ok->as_bool() && value) session.signals = *value;
            }
        }
    }
    return session;
}

// What the agent language answered to one request on the project as committed, with the operation id it was run
// under (none for a view).
struct Answer {
    JsonValue::Object value;
    std::string operationId;
};

// The endpoint runs the request on a copy of its own session, which has the project read and its plan compiled; it
// makes the operation id of an edit that has none, and adds the sources' signals. An endpoint that lacks the method
// has the request run here, on a private session over its project document (the signals with it when
// `withSignals`).
Result<Answer> ask(JsonValue::Object request, bool withSignals, const Send& send) {
    const std::string replied = TRY(send("agent", {{"request", request}}));
    if (platform::json_member_at(replied, {"ok"}) == "true") {
        JsonValue reply = TRY(parse(replied));
        JsonValue* value = reply.find("value");
        JsonValue* answer = value && value->is_object() ? value->find("answer") : nullptr;
        if (!answer || !answer->is_object())
            return std::unexpected(StoreError{"agent_failed", "The agent reply was not JSON."});
        const JsonValue* id = value->find("operationId");
        return Answer{std::move(answer->as_object()), id && id->is_string() ? id->as_string() : std::string()};
    }
    if (StoreError refused = refusal_of(replied); refused.code != "unknown_method")
        return std::unexpected(std::move(refused));
    LocalSession session = TRY(open_local_session(withSignals, send));
    std::string id = requestOperationId(request, session.revision);
    JsonValue::Object value = TRY(session.call(std::move(request)));
    return Answer{std::move(value), std::move(id)};
}

Result<std::string> envelope_line(const JsonValue& reply) { return TRY(compact(reply)) + "\n"; }

// What a check's or an apply's value says of the edit, without the project it holds: the revision the edit leaves
// (or would leave) and, for an apply, its receipt and whether it was the replay of an earlier one. The steps and
// the commands beside it say what changed; the project is the endpoint's to give ("inspect").
std::string outcome_of(std::string_view value) {
    std::string text = "{";
    const auto add = [&](std::string_view key, std::optional<std::string_view> member) {
        if (!member) return;
        if (text.size() > 1) text += ',';
        text += '"';
        text += key;
        text += R"(":)";
        text += *member;
    };
    // Each member read only as far as it lies: an apply's value is its receipt, then the whole project; a check's
    // the project.
    add("receipt", platform::json_member_at(value, {"receipt"}));
    add("replayed", platform::json_member_at(value, {"replayed"}));
    auto revision = platform::json_member_at(value, {"snapshot", "project", "revision"});
    if (!revision) revision = platform::json_member_at(value, {"project", "revision"});
    add("revision", revision);
    return text + "}";
}

// What an edit that sends requests did, beside the endpoint's reply to the last one it sent.
struct Sent {
    std::string operationId;
    JsonValue steps;
    JsonValue commands;        // of every request of the plan, in order
    std::size_t requests = 1;  // of the plan; more than one are sent in turn
    std::size_t applied = 0;   // of those, committed before the last one sent (which the reply is about)
};

// The endpoint's reply to a check or apply with what its value says of the edit put under "result" of the
// summary, which takes the value's place, and a line feed; a reply that is JSON but no object as it came. The
// reply's members are copied as they stand rather than read into a tree: the value holds the whole project.
Result<std::string> with_summary(const std::string& replied, const Sent& sent) {
    auto members = platform::json_object_members(replied);
    if (!members) {
        (void)TRY(parse(replied));  // not JSON: the parser's error
        return replied;
    }
    const auto value = std::ranges::find(*members, std::string_view("value"), &platform::JsonMemberText::key);
    // The summary's members in key order, with the reply's value in the place of "result".
    std::string text = "{";
    if (sent.applied > 0) text += R"("applied":)" + std::to_string(sent.applied) + ",";
    text += R"("changed":true,"commands":)" + TRY(compact(sent.commands)) + R"(,"operationId":)" +
            TRY(compact(JsonValue(sent.operationId)));
    if (sent.requests > 1) text += R"(,"requests":)" + std::to_string(sent.requests);
    if (value != members->end()) {
        text += R"(,"result":)";
        text += value->value.starts_with('{') ? outcome_of(value->value) : std::string(value->value);
    }
    text += R"(,"steps":)" + TRY(compact(sent.steps)) + "}";
    if (value == members->end()) members->push_back({"value", {}});
    std::ranges::stable_sort(*members, {}, &platform::JsonMemberText::key);
    std::string line = "{";
    for (const platform::JsonMemberText& member : *members) {
        if (line.size() > 1) line += ',';
        line += '"';
        line += member.key;
        line += R"(":)";
        line += member.key == "value" ? std::string_view(text) : member.value;
    }
    line += "}\n";
    return line;
}

// The requests of a plan answer: its one "request", or its "requests" in order.
std::vector<const JsonValue::Object*> plan_requests(const JsonValue::Object& value) {
    std::vector<const JsonValue::Object*> requests;
    if (const auto one = value.find("request"); one != value.end() && one->second.is_object())
        requests.push_back(&one->second.as_object());
    if (const auto many = value.find("requests"); many != value.end() && many->second.is_array())
        for (const JsonValue& request : many->second.as_array())
            if (request.is_object()) requests.push_back(&request.as_object());
    return requests;
}

}  // namespace

Result<std::string_view> inspectedProjectText(std::string_view reply) {
    if (platform::json_member_at(reply, {"ok"}) == "true") {
        // Each step an object, as a tree would have it; the project's contents are the edit core's to read. The
        // reply is read only as far as the project ends.
        const auto project = platform::json_member_at(reply, {"value", "snapshot", "project"});
        if (!project || !project->starts_with('{')) return std::unexpected(inspect_failed());
        return *project;
    }
    // An error reply is short: read whole for its code and message.
    auto parsed = platform::parse_json(reply);
    if (!parsed || !parsed->is_object()) return std::unexpected(inspect_failed());
    if (const JsonValue* error = member_object(&*parsed, "error")) {
        const JsonValue* code = error->find("code");
        const JsonValue* message = error->find("message");
        if (code && code->is_string() && !code->as_string().empty())
            return std::unexpected(StoreError{
                code->as_string(), message && message->is_string() ? message->as_string() : inspect_failed().message});
    }
    return std::unexpected(inspect_failed());
}

Result<JsonValue::Object> inspectedProject(std::string_view reply) {
    const std::string_view text = TRY(inspectedProjectText(reply));
    auto project = platform::parse_json(text);
    if (!project || !project->is_object()) return std::unexpected(inspect_failed());
    return std::move(project->as_object());
}

std::string defaultOperationId(std::uint64_t revision, std::string_view source) {
    const std::string digested = std::to_string(revision) + "\n" + std::string(source);
    return "agent-edit-" + std::to_string(revision) + "-" + platform::sha256_hex(digested).substr(0, 16);
}

std::string requestOperationId(JsonValue::Object& request, std::uint64_t revision) {
    if (const auto given = request.find("operationId"); given != request.end() && given->second.is_string())
        return given->second.as_string();
    const auto source = request.find("source");
    if (source == request.end() || !source->second.is_string()) return {};
    std::string id = defaultOperationId(revision, source->second.as_string());
    request.emplace("operationId", id);
    return id;
}

Result<std::string> runAgentRequest(model::CoreSession& core, JsonValue::Object request,
                                    const JsonValue* sourceSignals) {
    if (const JsonValue* assets = member_object(sourceSignals, "assets"); assets && !assets->as_object().empty())
        request.emplace("signals", *sourceSignals);
    const std::string text = TRY(compact(JsonValue(std::move(request))));
    const auto answer = core.agent(text);
    if (!answer) return std::unexpected(agentModelError(answer.error()));
    return answer_value(*answer);
}

Result<std::string> view(bool outline, const Send& send) {
    const Answer answer = TRY(ask({{"method", outline ? "outline" : "view"}}, outline, send));
    const JsonValue::Object& value = answer.value;
    const auto text = value.find("text");
    return text != value.end() && text->second.is_string() ? text->second.as_string() : std::string();
}

Result<std::string> edit(std::string_view source, bool ops, bool dryRun, const std::optional<std::string>& operationId,
                         const Send& send) {
    JsonValue::Object request{{"method", ops ? "ops" : "edit"}, {"source", std::string(source)}};
    if (operationId) request.emplace("operationId", *operationId);
    Answer answer = TRY(ask(std::move(request), true, send));
    const JsonValue::Object& value = answer.value;
    const std::string& id = answer.operationId;
    JsonValue::Object summary{{"steps", JsonValue::Array{}}, {"operationId", id}};
    if (const auto steps = value.find("steps"); steps != value.end()) summary["steps"] = steps->second;
    const auto ok = value.find("ok");
    const bool accepted = ok != value.end() && ok->second.is_bool() && ok->second.as_bool();
    if (!accepted) {
        std::string errors;
        if (const auto listed = value.find("errors"); listed != value.end() && listed->second.is_array())
            for (const JsonValue& error : listed->second.as_array())
                if (error.is_string()) errors += (errors.empty() ? "" : "\n") + error.as_string();
        return envelope_line(
            JsonValue::Object{{"ok", false},
                              {"error", JsonValue::Object{{"code", "edit_rejected"}, {"message", std::move(errors)}}},
                              {"value", std::move(summary)}});
    }
    const std::vector<const JsonValue::Object*> requests = plan_requests(value);
    if (requests.empty()) {
        summary["changed"] = false;
        return envelope_line(JsonValue::Object{{"ok", true}, {"value", std::move(summary)}});
    }
    JsonValue::Array commands;
    for (const JsonValue::Object* request : requests)
        if (const auto listed = request->find("commands"); listed != request->end() && listed->second.is_array())
            commands.insert(commands.end(), listed->second.as_array().begin(), listed->second.as_array().end());
    Sent sent{id, summary["steps"], std::move(commands), requests.size()};
    // A dry run checks the first request against the project as it is: the requests after it expect the
    // revisions the ones before them leave, and the plan has applied them all to its copy already.
    if (dryRun) return with_summary(TRY(send("check", *requests.front())), sent);
    // A plan of several requests is applied in turn, one undo step in the end; the first refusal ends it, and
    // "applied" says how many were committed before it (sending the same edit again replays those).
    std::string replied;
    for (const JsonValue::Object* request : requests) {
        replied = TRY(send("apply", *request));
        if (platform::json_member_text(replied, "ok") != "true") break;
        ++sent.applied;
    }
    if (sent.applied == requests.size()) sent.applied = 0;  // said only of a plan that stopped on the way
    return with_summary(replied, sent);
}

}  // namespace tessary::agent::AgentTextCommands
