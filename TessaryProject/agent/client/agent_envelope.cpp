/*
 * Turns a value or an error into the JSON text of one reply; a value that cannot be written
 * becomes a failure envelope, so the caller gets a string in either case.
 */
#include "TessaryProject/agent/client/agent_envelope.hpp"

namespace tessary::agent {
using platform::JsonStyle;
using platform::JsonValue;
using project::StoreError;

std::string agentError(const StoreError& error) {
    JsonValue::Object inner{{"code", error.code}, {"message", error.message}};
    // A refusal about one file names it.
    if (!error.file.empty()) inner.emplace("file", error.file);
    const JsonValue envelope(JsonValue::Object{{"error", JsonValue(std::move(inner))}, {"ok", false}});
    auto text = platform::write_json(envelope, JsonStyle::compact);
    // A failure envelope has nothing further to fall back on: if even this cannot be written, the
    // caller gets an empty string and no error.
    return text ? std::move(*text) : std::string();
}

std::string agentReply(const JsonValue& value) {
    auto text = platform::write_json(JsonValue(JsonValue::Object{{"ok", true}, {"value", value}}), JsonStyle::compact);
    if (!text) return agentError(StoreError{"operation_failed", text.error().message});
    return std::move(*text);
}

StoreError agentModelError(const model::ModelError& error) {
    if (error.kind == model::ModelError::Kind::core) return {error.code, error.message};
    return {"operation_failed", error.message};
}

}  // namespace tessary::agent
