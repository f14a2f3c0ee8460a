/*
 * Turns a chat model's tool calls into one edit request by asking the edit core through a scratch
 * session. Every query goes through run, which sends a JSON request and unwraps the answer's
 * envelope; compile, text and prose then pick their fields from the value. Failures of the session
 * or the envelope come back as errors, while a batch the core turns down is an ordinary result
 * with ok false and its messages.
 */
#include "TessaryApp/core/chat/agent_compile.hpp"

#include "project-model/model_json.hpp"

namespace tessary::chat {
namespace {

using platform::JsonValue;

std::string compact_json(const JsonValue& value) {
    return platform::write_json(value, platform::JsonStyle::compact).value_or("{}");
}

}  // namespace

// The arguments are written out again in compact form, so white space in the source makes no
// difference when two calls are compared.
std::optional<ChatToolCall> ChatToolCall::fromJson(const JsonValue& value) {
    const JsonValue* name = value.find("name");
    const JsonValue* arguments = value.find("arguments");
    if (!name || !name->is_string() || !arguments || !arguments->is_object()) return std::nullopt;
    auto text = platform::write_json(*arguments, platform::JsonStyle::compact);
    if (!text) return std::nullopt;
    return ChatToolCall{name->as_string(), std::move(*text)};
}

// A field that is absent or of the wrong type keeps its default, so a step without a boolean "ok"
// counts as failed.
AgentCompile::Step AgentCompile::Step::fromJson(const JsonValue& value) {
    Step step;
    if (const JsonValue* call = value.find("call"); call && call->is_string()) step.call = call->as_string();
    if (const JsonValue* ok = value.find("ok"); ok && ok->is_bool()) step.ok = ok->as_bool();
    if (const JsonValue* message = value.find("message"); message && message->is_string())
        step.message = message->as_string();
    return step;
}

ChatResult<model::CoreSession> AgentCompile::scratchSession(const model::Project& project) {
    auto text = model::jsonData(project);
    if (!text) return std::unexpected(text.error());
    auto session = model::CoreSession::create(*text);
    if (!session) return std::unexpected(session.error());
    return std::move(*session);
}

ChatResult<JsonValue> AgentCompile::run(model::CoreSession& session, JsonValue::Object request,
                                        const std::optional<JsonValue>& signals) {
    // Given signals replace any entry of that name already in the request.
    if (signals) request["signals"] = *signals;
    auto answer = session.agent(compact_json(JsonValue(std::move(request))));
    if (!answer) return std::unexpected(answer.error());
    auto envelope = platform::parse_json(*answer);
    if (!envelope || !envelope->is_object()) return std::unexpected(ChatError::badReply("agent"));
    // Only a boolean true is success: {"ok":true,"value":{"text":"a"}} yields the inner object,
    // and {"ok":true} yields an empty one, so callers simply find no fields. A missing "ok" or the
    // text "true" falls through to the refusal below.
    if (const JsonValue* ok = envelope->find("ok"); ok && ok->is_bool() && ok->as_bool()) {
        const JsonValue* value = envelope->find("value");
        return value ? *value : JsonValue(JsonValue::Object{});
    }
    std::string message = "The agent request failed.";
    if (const JsonValue* error = envelope->find("error"); error && error->is_object())
        if (const JsonValue* text = error->find("message"); text && text->is_string()) message = text->as_string();
    return std::unexpected(model::ModelError{model::ModelError::Kind::core, std::move(message), "agent_failed", {}});
}

ChatResult<AgentCompile> AgentCompile::compile(model::CoreSession& session, const std::vector<ChatToolCall>& calls,
                                               const std::string& operationId,
                                               const std::optional<JsonValue>& signals) {
    JsonValue::Array source;
    for (const ChatToolCall& call : calls) {
        // Arguments that can't be parsed don't stop the batch; the call keeps its place and name,
        // and the core judges it with an empty object.
        auto arguments = platform::parse_json(call.arguments);
        source.emplace_back(
            JsonValue::Object{{"name", JsonValue(call.name)},
                              {"arguments", arguments ? std::move(*arguments) : JsonValue(JsonValue::Object{})}});
    }
    auto value = run(session,
                     {{"method", JsonValue("tools")},
                      {"operationId", JsonValue(operationId)},
                      {"source", JsonValue(std::move(source))}},
                     signals);
    if (!value) return std::unexpected(value.error());
    if (!value->is_object()) return std::unexpected(ChatError::badReply("tools"));
    AgentCompile result;
    // Without a boolean verdict the result stays at ok false, so an incomplete answer never passes
    // as a success.
    if (const JsonValue* ok = value->find("ok"); ok && ok->is_bool()) result.ok = ok->as_bool();
    if (const JsonValue* steps = value->find("steps"); steps && steps->is_array())
        for (const JsonValue& step : steps->as_array())
            if (step.is_object()) result.steps.push_back(Step::fromJson(step));
    if (const JsonValue* errors = value->find("errors"); errors && errors->is_array()) {
        // The errors are taken all together or not at all: ["a", 3] adds none of its entries,
        // whereas steps that aren't objects are skipped one by one.
        const bool allText = std::all_of(errors->as_array().begin(), errors->as_array().end(),
                                         [](const JsonValue& error) { return error.is_string(); });
        if (allText)
            for (const JsonValue& error : errors->as_array()) result.errors.push_back(error.as_string());
    }
    if (const JsonValue* request = value->find("request"); request && request->is_object()) {
        // A request that can't be written back as text fails the whole compile, so a caller never
        // gets a verdict of ok with its edit silently dropped.
        auto text = platform::write_json(*request, platform::JsonStyle::compact);
        if (!text) return std::unexpected(ChatError::badReply("tools"));
        result.request = std::move(*text);
    }
    // A plan of more than one request (more than 128 edits) is applied by callers that send requests in turn;
    // a chat edit is one request, so such a plan is refused here as it was before plans could be longer.
    if (const JsonValue* requests = value->find("requests"); requests && requests->is_array() && !result.request) {
        // This overrides the core's own verdict, which may be true for a long plan. The steps
        // already read stay in the result.
        result.ok = false;
        result.errors.push_back(
            "This change needs more than 128 edits, more than one chat edit holds; ask for it "
            "in smaller parts, a few sentences at a time.");
    }
    // Each key is paired with the field it fills. A length that is absent or not a number leaves
    // its field empty, which differs from a length of 0.
    for (auto [key, field] : {std::pair{"lengthBefore", &result.lengthBefore}, {"lengthAfter", &result.lengthAfter}})
        if (const JsonValue* length = value->find(key); length && length->is_number()) *field = length->as_number();
    return result;
}

ChatResult<std::string> AgentCompile::text(model::CoreSession& session, const std::string& method,
                                           const std::optional<JsonValue>& signals) {
    auto value = run(session, {{"method", JsonValue(method)}}, signals);
    if (!value) return std::unexpected(value.error());
    const JsonValue* text = value->find("text");
    // An answer without text is not an error, so callers can't tell it from an empty text.
    return text && text->is_string() ? text->as_string() : std::string{};
}

ChatResult<std::pair<std::string, std::vector<ChatToolCall>>> AgentCompile::prose(model::CoreSession& session,
                                                                                  const std::string& modelText) {
    auto value = run(session, {{"method", JsonValue("prose")}, {"text", JsonValue(modelText)}}, std::nullopt);
    if (!value) return std::unexpected(value.error());
    // Starts from the full model text, so an answer without a "text" field loses no prose. An
    // empty "text" does replace it, as when the reply was nothing but calls.
    std::pair<std::string, std::vector<ChatToolCall>> result{modelText, {}};
    if (const JsonValue* text = value->find("text"); text && text->is_string()) result.first = text->as_string();
    if (const JsonValue* calls = value->find("calls"); calls && calls->is_array())
        for (const JsonValue& call : calls->as_array())
            if (auto read = ChatToolCall::fromJson(call)) result.second.push_back(std::move(*read));
    return result;
}

}  // namespace tessary::chat
