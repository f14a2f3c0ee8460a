/*
 * Turns a list of edit commands into the JSON text of one request and stops at the first value
 * that JSON cannot hold. encodeCommandBatch sends each command through jsonSafeCommand, which
 * treats it as one JSON object for jsonSafeValue to walk. A refusal travels up through TRY, so a
 * caller gets the whole request or an error, never part of one.
 */
#include "TessaryApp/editor/edit_request.hpp"

#include <cmath>
#include <utility>

#include "base/try.hpp"
#include "platform/random_uuid.hpp"
#include "project-model/edit_request.hpp"

namespace tessary::editor {

using platform::JsonValue;

// Objects and arrays are rebuilt member by member, so the recursion reaches a number at any depth.
project::Result<JsonValue> jsonSafeValue(const JsonValue& value) {
    if (value.is_object()) {
        JsonValue::Object object;
        for (const auto& [key, member] : value.as_object()) object.emplace(key, TRY(jsonSafeValue(member)));
        return JsonValue(std::move(object));
    }
    if (value.is_array()) {
        JsonValue::Array array;
        array.reserve(value.as_array().size());
        for (const JsonValue& element : value.as_array()) array.push_back(TRY(jsonSafeValue(element)));
        return JsonValue(std::move(array));
    }
    // Only doubles can be NaN or infinite; integers, strings, booleans and null pass as they are.
    if (value.is_double() && !std::isfinite(value.as_double()))
        return std::unexpected(
            project::StoreError{"invalid_command", "This edit contains a number that could not be saved."});
    return value;
}

project::Result<model::CommandDictionary> jsonSafeCommand(const model::CommandDictionary& command) {
    JsonValue safe = TRY(jsonSafeValue(JsonValue(command)));
    return std::move(safe.as_object());
}

project::Result<std::string> encodeCommandBatch(const std::vector<model::CommandDictionary>& commands,
                                                const model::Project& project,
                                                const std::optional<std::string>& undoGroup,
                                                const std::optional<std::string>& actionName) {
    // Each call draws a new operation id and fixes the project's revision in the text. After a
    // stale_revision the commands therefore have to be encoded again against the newer project.
    model::EditRequest request{project.id, project.revision, platform::random_uuid(), {}, undoGroup, actionName};
    request.commands.reserve(commands.size());
    for (const model::CommandDictionary& command : commands) request.commands.push_back(TRY(jsonSafeCommand(command)));
    auto text = platform::write_json(model::to_json(request), platform::JsonStyle::compact);
    if (!text)
        return std::unexpected(project::StoreError{
            "invalid_command", "This edit contains a value that could not be saved.", text.error().message});
    return std::move(*text);
}

bool isRetryableEditError(const project::StoreError& error) {
    return error.code == "project_busy" || error.code == "stale_revision";
}

}  // namespace tessary::editor
