/*
 * Turns an edit request into the JSON tree that is written out and handed to the edit core,
 * copying the already built command objects into an array in their given order.
 */
#include "project-model/edit_request.hpp"

namespace tessary::model {

platform::JsonValue to_json(const EditRequest& request) {
    platform::JsonValue::Array commands;
    commands.reserve(request.commands.size());
    for (const CommandDictionary& command : request.commands) commands.emplace_back(command);
    platform::JsonValue::Object object{{"projectId", platform::JsonValue(request.projectId)},
                                       {"expectedRevision", platform::JsonValue(request.expectedRevision)},
                                       {"operationId", platform::JsonValue(request.operationId)},
                                       {"commands", platform::JsonValue(std::move(commands))}};
    // Tests whether a value is present, not whether it is empty: an empty string that was set is
    // still written.
    if (request.undoGroup) object.emplace("undoGroup", *request.undoGroup);
    if (request.actionName) object.emplace("actionName", *request.actionName);
    return platform::JsonValue(std::move(object));
}

}  // namespace tessary::model
