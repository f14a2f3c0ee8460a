#include "TessaryApp/editor/tighten_pauses.hpp"

#include "TessaryApp/editor/render_plan_time.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/core_session.hpp"
#include "project-model/edit_request.hpp"
#include "project-model/model_json.hpp"

namespace tessary::editor::tighten_pauses {

namespace {

bool in_scope(const model::TranscriptElement& element, const std::optional<std::set<std::string>>& scope) {
    return !scope || scope->empty() || scope->contains(element.id);
}

std::string pause_key(const std::string& segment, const std::string& atom) { return segment + "/" + atom; }

}  // namespace

std::optional<std::set<std::string>> selectionScope(const model::RenderPlan& plan,
                                                    const std::set<std::string>& selected) {
    if (selected.empty()) return std::nullopt;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && element.pauseBounds && selected.contains(element.id)) return selected;
    return std::nullopt;
}

CommandList pauseEdgeCommands(const model::RenderPlan& plan, const std::optional<std::set<std::string>>& scope,
                              double keep) {
    CommandList commands;
    for (const model::TranscriptElement& element : plan.elements) {
        if (element.kind != "pause" || !element.pauseBounds || !in_scope(element, scope) || element.atomIds.empty())
            continue;
        const double s0 = element.source.start.seconds();
        const double s1 = element.source.end.seconds();
        if (!(s1 - s0 > keep + kMargin)) continue;
        const double centre = (s0 + s1) / 2;
        auto left = model::MediaTime::fromSeconds(centre - keep / 2, kEditTimescale);
        auto right = model::MediaTime::fromSeconds(centre + keep / 2, kEditTimescale);
        if (!left || !right) continue;
        commands.push_back(set_pause_edge_command(element, "left", *left));
        commands.push_back(set_pause_edge_command(element, "right", *right));
    }
    return commands;
}

std::set<std::string> selectedPauseKeys(const model::RenderPlan& plan,
                                        const std::optional<std::set<std::string>>& scope) {
    std::set<std::string> keys;
    for (const model::TranscriptElement& element : plan.elements)
        if (element.kind == "pause" && in_scope(element, scope) && !element.atomIds.empty())
            keys.insert(pause_key(element.segmentId, element.atomIds.front()));
    return keys;
}

bool isSelectedPauseEdge(const model::CommandDictionary& command, const std::set<std::string>& keys) {
    auto text = [&](const char* key) -> const std::string* {
        const auto found = command.find(key);
        return found != command.end() && found->second.is_string() ? &found->second.as_string() : nullptr;
    };
    const std::string* type = text("type");
    const std::string* segment = text("segmentId");
    const std::string* atom = text("atomId");
    return type && *type == "set_pause_edge" && segment && atom && keys.contains(pause_key(*segment, *atom));
}

namespace {

project::StoreError store_error(const model::ModelError& error) { return {error.code, error.message, error.path}; }

project::Result<platform::JsonValue> parsed(std::string_view text) {
    auto value = platform::parse_json(text);
    if (!value) return std::unexpected(project::StoreError{"invalid_answer", value.error().message});
    return std::move(*value);
}

// The pause edges applied in a private session, then the edit core's dead-air removal over the measured
// signals; the pause-edge commands it makes for pauses in scope, and whether it could run.
project::Result<std::pair<CommandList, bool>> silence_step(const model::Project& project, const CommandList& edges,
                                                           const std::set<std::string>& keys,
                                                           const platform::JsonValue& silenceSignals) {
    using platform::JsonValue;
    auto text = model::jsonData(project);
    if (!text) return std::unexpected(store_error(text.error()));
    auto session = model::CoreSession::create(*text);
    if (!session) return std::unexpected(store_error(session.error()));
    auto snapshot = session->snapshot();
    if (!snapshot) return std::unexpected(store_error(snapshot.error()));
    for (CommandList& slice : batched(edges)) {
        const JsonValue request = model::to_json(model::EditRequest{snapshot->project.id,
                                                                    snapshot->project.revision,
                                                                    "tighten-dry-" + platform::random_uuid(),
                                                                    std::move(slice),
                                                                    {},
                                                                    {}});
        snapshot = session->apply(*platform::write_json(request, platform::JsonStyle::compact));
        if (!snapshot) return std::unexpected(store_error(snapshot.error()));
    }
    const JsonValue call(JsonValue::Object{{"name", JsonValue("remove_dead_air")}, {"arguments", JsonValue("{}")}});
    const JsonValue agentRequest(
        JsonValue::Object{{"method", JsonValue("tools")},
                          {"operationId", JsonValue("tighten-silence-" + platform::random_uuid())},
                          {"source", JsonValue(JsonValue::Array{call})},
                          {"signals", silenceSignals}});
    auto answer = session->agent(*platform::write_json(agentRequest, platform::JsonStyle::compact));
    if (!answer) return std::unexpected(store_error(answer.error()));
    auto envelope = parsed(*answer);
    if (!envelope) return std::unexpected(envelope.error());
    const JsonValue* envelopeOk = envelope->find("ok");
    if (!envelopeOk || !envelopeOk->is_bool() || !envelopeOk->as_bool()) {
        const JsonValue* error = envelope->find("error");
        const JsonValue* code = error ? error->find("code") : nullptr;
        const JsonValue* message = error ? error->find("message") : nullptr;
        return std::unexpected(
            project::StoreError{code && code->is_string() ? code->as_string() : "agent_failed",
                                message && message->is_string() ? message->as_string() : "The silence step failed."});
    }
    const JsonValue* value = envelope->find("value");
    const JsonValue* ok = value ? value->find("ok") : nullptr;
    const bool succeeded = ok && ok->is_bool() && ok->as_bool();
    const JsonValue* request = value ? value->find("request") : nullptr;
    if (!succeeded || !request || request->is_null()) return std::pair{CommandList{}, succeeded};
    // The request comes as its JSON text or as the object itself.
    JsonValue requestValue = *request;
    if (request->is_string()) {
        auto read = parsed(request->as_string());
        if (!read) return std::unexpected(read.error());
        requestValue = std::move(*read);
    }
    CommandList kept;
    const JsonValue* commands = requestValue.find("commands");
    if (commands && commands->is_array())
        for (const JsonValue& command : commands->as_array())
            if (command.is_object() && isSelectedPauseEdge(command.as_object(), keys))
                kept.push_back(command.as_object());
    return std::pair{std::move(kept), true};
}

}  // namespace

project::Result<Plan> run(const model::Project& project, const model::RenderPlan& plan,
                          const std::optional<std::set<std::string>>& scope,
                          const std::optional<platform::JsonValue>& silenceSignals) {
    // The commands hold only JSON values already (times are written as their JSON objects).
    Plan result{pauseEdgeCommands(plan, scope, kKeep), 0, false};
    if (!silenceSignals) return result;
    auto silence = silence_step(project, result.commands, selectedPauseKeys(plan, scope), *silenceSignals);
    if (!silence) return std::unexpected(silence.error());
    result.silenceEdits = silence->first.size();
    result.silenceMeasured = silence->second;
    result.commands.insert(result.commands.end(), std::make_move_iterator(silence->first.begin()),
                           std::make_move_iterator(silence->first.end()));
    return result;
}

}  // namespace tessary::editor::tighten_pauses
